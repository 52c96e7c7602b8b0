// libFuzzer target: runs the whole program, extraction included, on one input file.
//
// Every input becomes the bundle file of a scratch directory; the program runs in-process twice,
// with {"vorkelin", "-x", file} (and -k for inputs of odd length, -j for lengths divisible by 3, -e
// for every other pair of lengths, and for every third input "-t types.bundle", a bundle of trees
// written beside it; one raw bundle in five is compressed first) and with -o
// added, each through main's entry point with a fresh run, which must leave no descriptor, thread
// or open file behind (fuzz_host.h). The two runs must end alike and write the same files, the
// same once input positions are removed from the dumps: the plain run dumps lists through runs,
// the one with positions through the general walk. With -j every ".json" file must be a whole
// document. replay_main.cpp drives the same entry point without libFuzzer.
#include "asset_values.h"
#include "bundle_builder.h"
#include "consistency.h"
#include "fuzz_host.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char *kBundleName = "in.bundle";
constexpr const char *kTypesName = "types.bundle";
std::string original_dir;

void set_up_once() {
    if (!original_dir.empty()) return;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) fuzz_host::failure("getcwd");
    original_dir = cwd;
    fuzz_host::set_up("vorkelin-fuzz");
}

// The -t source: for each type number that the seeds use (and the one their missing types use),
// several trees, some of which read a seed's asset to its end and some of which do not, so that
// trials pass over candidates and borrow others.
const std::vector<uint8_t> &type_source() {
    static const std::vector<uint8_t> bytes = [] {
        bb::Bundle b;
        bb::Rng rng(17);
        for (const uint32_t typ : {1u, 5u, 28u, 99u, 100u, 101u, 102u, 103u, 999u}) {
            for (int k = 0; k < 3; ++k)
                b.formats.entries.push_back({typ, bb::random_type(rng, "Borrowed")});
            std::vector<bb::Node> ints;
            for (int n = 1; n <= 4; ++n) {
                ints.push_back(bb::leaf("int", "m_" + std::to_string(n)));
                b.formats.entries.push_back({typ, bb::node("Ints", "Base", ints)});
            }
        }
        return bb::build(b);
    }();
    return bytes;
}

void write_file(const char *name, const uint8_t *data, size_t size) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fuzz_host::failure("creating the input file");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fuzz_host::failure("writing the input file");
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Leaves the scratch directory empty: the input file and every output directory go.
void clear_scratch() {
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(fuzz_host::scratch(), ec)) {
        std::error_code rm;
        fs::remove_all(e.path(), rm);
        if (rm) fuzz_host::failure("removing the outputs");
    }
    if (ec) fuzz_host::failure("listing the scratch directory");
}

// JSON dumps must be documents that a strict parser accepts. With -k, in a run that reached its
// end, that holds for every ".json" file: documents cut short by a failure are named
// ".json.partial". Otherwise a fatal ending may have cut the last document, and only those that
// were completed are checked (only a complete one ends with a line feed: inside the document every
// line feed is escaped).
void check_json_files(const fs::path &dir, bool every) {
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        if (!every && (text.empty() || text.back() != '\n')) continue;
        if (!nlohmann::json::accept(text)) {
            std::fprintf(stderr, "fuzz host: %s is not a JSON document\n", name.c_str());
            std::abort();
        }
    }
}

// Every model that -e wrote is a JSON document (a .gltf is written only once its buffer is whole,
// and it is never cut by a failure of another file). A model is named after its asset's dump and
// stands beside it; a ".gltf" file without that dump is a text dump of a type named so.
void check_models(const fs::path &dir) {
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".gltf") != 0) continue;
        const std::string dump = name.substr(0, name.size() - 5);
        std::error_code exists;
        if (!fs::exists(dir / dump, exists) && !fs::exists(dir / (dump + ".json"), exists))
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        if (!nlohmann::json::accept(text)) {
            std::fprintf(stderr, "fuzz host: %s is not a JSON document\n", name.c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_up_once();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    // Set here rather than once: libFuzzer installs its own handler after the initialisation.
    std::signal(SIGXFSZ, SIG_IGN);
    if (chdir(fuzz_host::scratch().c_str()) != 0)
        fuzz_host::failure("chdir to the scratch directory");
    // One input in five, when it reads as a raw bundle, is run in its compressed form, so that what
    // the mutations reach inside the raw form is also read through the decompression.
    std::vector<uint8_t> packed;
    if (size % 5 == 4 && size >= 8 && std::memcmp(data, "UnityRaw", 8) == 0) {
        try {
            packed = bb::compress({data, data + size}, {.preset = 0});
        } catch (const std::exception &) {
            packed.clear(); // no room in its header for the level pair: run as it is
        }
    }
    if (packed.empty())
        write_file(kBundleName, data, size);
    else
        write_file(kBundleName, packed.data(), packed.size());

    // Every other input runs with -k, which must keep the same guarantees, and every third writes
    // JSON. VORKELIN_FUZZ_KEEP_GOING=1 in the fuzzer's environment gives -k to every input.
    static const bool always_keep_going = [] {
        const char *v = std::getenv("VORKELIN_FUZZ_KEEP_GOING");
        return v != nullptr && std::string(v) == "1";
    }();
    std::vector<std::string> args = {"-x", kBundleName};
    const bool keep_going = always_keep_going || size % 2 == 1;
    if (keep_going) args.push_back("-k");
    const bool json = size % 3 == 0;
    if (json) args.push_back("-j");
    // Half of the inputs export what they can as well.
    const bool exports = (size / 2) % 2 == 0;
    if (exports) args.push_back("-e");
    if ((size / 3) % 3 == 0) {
        write_file(kTypesName, type_source().data(), type_source().size());
        args.insert(args.end(), {"-t", kTypesName});
    }
    const int plain = fuzz_host::run_program(args);
    args.push_back("-o");
    const int offsets = fuzz_host::run_program(args);
    if (plain != offsets) {
        std::fprintf(stderr, "fuzz host: exit status %d without -o, %d with -o\n", plain, offsets);
        std::abort();
    }
    const std::string difference = consistency::compare_trees("in", "in.0");
    if (!difference.empty()) {
        std::fprintf(stderr, "fuzz host: the dumps with and without -o differ: %s",
                     difference.c_str());
        std::abort();
    }
    // (Without -j a text dump may be named ".json" too, after its type.)
    if (json) check_json_files("in", keep_going && (plain == 0 || plain == 2));
    if (exports) check_models("in");

    if (chdir(original_dir.c_str()) != 0) fuzz_host::failure("chdir back");
    clear_scratch();
    return 0;
}

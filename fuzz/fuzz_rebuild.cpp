// libFuzzer target for -p: every input is a directory (see directory_pack.h), typically one that
// `-x -j` wrote and the fuzzer then mutated, documents and manifest alike. It is unpacked into a
// scratch directory and the program runs in-process with {"vorkelin", "-p", dir}, through main's
// entry point with a fresh run, which must leave no descriptor, thread or open file behind
// (fuzz_host.h). A run must end with status 0 and exactly one new file beside the directory, or
// with a failure status and no new file at all (no bundle, no temporary file).
// replay_main.cpp drives the same entry point without libFuzzer.
#include "directory_pack.h"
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
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_host::set_up("vorkelin-rebuild-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_host::set_up("vorkelin-rebuild-fuzz");
    std::signal(SIGXFSZ, SIG_IGN);
    const fs::path root = fuzz_host::scratch();
    const fs::path dir = root / "d";
    fs::create_directory(dir);
    for (const auto &[name, bytes] : directory_pack::unpack(data, size)) {
        std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const int status = fuzz_host::run_program({"-p", dir.string()});

    const std::vector<std::string> left = entries(root);
    const size_t expected = status == 0 ? 2 : 1; // the directory, and the new file
    if (left.size() != expected) {
        std::fprintf(stderr, "fuzz host: status %d left %zu entries beside the directory:", status,
                     left.size() - 1);
        for (const std::string &n : left)
            std::fprintf(stderr, " %s", n.c_str());
        std::fprintf(stderr, "\n");
        std::abort();
    }
    if (status != 0 && status != -1 && status != 255 && status != 1) {
        std::fprintf(stderr, "fuzz host: unexpected exit status %d\n", status);
        std::abort();
    }
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root, ec))
        fs::remove_all(e.path(), ec);
    return 0;
}

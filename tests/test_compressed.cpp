// Compressed bundles: the same container with everything after the header as one LZMA stream.
// -k and -l read them as their raw form, so that every output equals the raw twin's; every
// decompression failure is refused before anything is written; -p gives a compressed bundle back.
#include "asset_values.h"
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using Json = nlohmann::ordered_json;

std::vector<uint8_t> bytes_of(const fs::path &p) {
    const std::string s = e2e::read_file(p);
    return {s.begin(), s.end()};
}

// Every file below `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path &root) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = e2e::read_file(e.path());
    return files;
}

void put_be32(std::vector<uint8_t> &file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        file.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A random bundle with room in its header for `levels` level pairs.
bb::Bundle twin(uint64_t seed, uint32_t levels) {
    bb::Bundle b = bb::random_bundle(seed, {.types = 3, .assets = 8, .missing_types = true});
    b.header.unk_c1 = b.header.unk_c2 = levels;
    b.header.gap = 8 * (levels - 1);
    return b;
}

class Compressed : public e2e::Test {
  protected:
    // Runs `args` on raw/b.bundle and on packed/b.bundle; returns both results.
    std::pair<e2e::Result, e2e::Result> both(const std::vector<uint8_t> &raw,
                                             const std::vector<uint8_t> &packed,
                                             std::vector<std::string> args) {
        fs::remove_all(dir() / "raw");
        fs::remove_all(dir() / "packed");
        fs::create_directories(dir() / "raw");
        fs::create_directories(dir() / "packed");
        put("raw/b.bundle", raw);
        put("packed/b.bundle", packed);
        args.push_back("");
        args.back() = "raw/b.bundle";
        const e2e::Result r = run(args);
        args.back() = "packed/b.bundle";
        const e2e::Result p = run(args);
        return {r, p};
    }
};

// Every option set of a reading run gives what the raw twin gives: standard output, status and
// every file, but for the manifest's header and form, in bundles of one to four levels whose
// streams hold their size or end with a marker.
TEST_F(Compressed, ReadAsTheRawTwin) {
    const std::vector<std::vector<std::string>> option_sets = {
        {"-x", "-k"}, {"-x", "-k", "-j"}, {"-x", "-k", "-j", "-e"}, {"-x", "-k", "-o"}, {"-l"},
        {"-l", "-j"}, {"-l", "-k"}};
    const struct {
        uint32_t levels;
        bool size_in_stream;
    } forms[] = {{1, true}, {1, false}, {2, true}, {4, false}};
    uint64_t seed = 1;
    for (const auto &form : forms) {
        const bb::Bundle b = twin(seed++, form.levels);
        const std::vector<uint8_t> raw = bb::build(b);
        const std::vector<uint8_t> packed =
            bb::compress(raw, {.levels = form.levels, .size_in_stream = form.size_in_stream});
        for (const auto &options : option_sets) {
            SCOPED_TRACE(testing::PrintToString(options) + " levels " +
                         std::to_string(form.levels));
            const auto [r, p] = both(raw, packed, options);
            EXPECT_EQ(p.status, r.status) << p.out << p.err;
            EXPECT_EQ(p.out, r.out);
            EXPECT_EQ(p.err, r.err);
            if (options[0] != "-x") continue;
            auto rf = files_below(dir() / "raw/b");
            auto pf = files_below(dir() / "packed/b");
            ASSERT_FALSE(rf.empty());
            if (rf.contains("manifest.json")) {
                Json rm = Json::parse(rf["manifest.json"]), pm = Json::parse(pf["manifest.json"]);
                EXPECT_EQ(pm["compressed"]["levels"].size(), form.levels);
                EXPECT_EQ(pm["compressed"]["size_in_stream"], form.size_in_stream);
                for (Json *m : {&rm, &pm}) {
                    m->erase("header");
                    m->erase("compressed");
                    m->erase("sizes");
                    // Bytes of the header that no field holds: the further level pairs.
                    m->erase("raw");
                }
                EXPECT_EQ(pm, rm);
                rf.erase("manifest.json");
                pf.erase("manifest.json");
            }
            EXPECT_TRUE(pf == rf);
            // The raw form lives in a file without a name: nothing else is left beside the bundle.
            EXPECT_EQ(e2e::list_dir(dir() / "packed"), (std::vector<std::string>{"b", "b.bundle"}));
        }
    }
}

// The strict run keeps its documented ending for a file that is no raw bundle, and names -k.
TEST_F(Compressed, StrictRunRefusesWithAHint) {
    put("c.bundle", bb::compress(bb::build(twin(3, 1))));
    const e2e::Result r = run({"-x", "c.bundle"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBanner + "ERROR:Bundle signature not found, are you sure the file is a valid "
                               "bundle?ERROR:Can't read header\n");
    EXPECT_EQ(r.err, "Hint: this bundle is compressed; -x -k and -l read it\n");
    EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"c.bundle"}));
}

// A -t library may be kept compressed: its trees are read from the raw form.
TEST_F(Compressed, TreeLibraryMayBeCompressed) {
    bb::Bundle with = bb::random_bundle(5, {.types = 3, .assets = 8});
    with.header.unk_c1 = with.header.unk_c2 = 1;
    bb::Bundle without = with;
    without.formats.entries.clear();
    put("lib.bundle", bb::compress(bb::build(with)));
    put("b.bundle", bb::build(without));
    const e2e::Result r = run({"-x", "-k", "-t", "lib.bundle", "b.bundle"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Summary: 8 assets dumped, 8 of them with borrowed types"),
              std::string::npos)
        << r.out;
}

// Every way a compressed bundle can be damaged or lie about its sizes ends the run with a message
// naming the file and, for the stream's own faults, the compressed byte position; nothing is
// written, and no temporary file is left.
TEST_F(Compressed, DamagedStreamsAreRefusedBeforeAnythingIsWritten) {
    const std::vector<uint8_t> raw = bb::build(twin(7, 1));
    const std::vector<uint8_t> good = bb::compress(raw);
    const size_t words = bb::header_words_at(good);
    const uint32_t header_size = bb::get_be32(good, words + 4);
    const uint32_t whole = static_cast<uint32_t>(raw.size() - header_size);
    // A stream of zeros whose header claims a tenth of what it yields: it has no size of its own,
    // so only the header's declaration stops it.
    std::vector<uint8_t> zeros = raw;
    zeros.resize(raw.size() + (4 << 20));
    std::vector<uint8_t> bomb = bb::compress(zeros, {.size_in_stream = false});
    put_be32(bomb, words + 20, whole);
    const auto changed = [&](auto change) {
        std::vector<uint8_t> f = good;
        change(f);
        return f;
    };
    const std::string pre = "ERROR:Decompressing c.bundle: ";
    const struct {
        const char *what;
        std::vector<uint8_t> file;
        std::string message;
    } cases[] = {
        {"cut in the stream", e2e::cut(good, good.size() - 20),
         "the stream ends at compressed byte " + std::to_string(good.size() - 20)},
        {"cut in the stream's header", e2e::cut(good, header_size + 7),
         "the stream's header at byte " + std::to_string(header_size) + " is cut short"},
        {"cut in the header", e2e::cut(good, 20), "the header is cut short"},
        {"a byte flipped", changed([&](auto &f) { f[header_size + 40] ^= 0x55; }),
         "damaged data at compressed byte"},
        {"a size past what positions address", changed([&](auto &f) {
             put_be32(f, words + 20, 0xFFFFFFF0);
             std::fill(f.begin() + header_size + 5, f.begin() + header_size + 13, 0xFF);
         }),
         "4294967280 bytes declared, more than positions can address"},
        {"stream and header disagree",
         changed([&](auto &f) { put_be32(f, words + 20, whole + 1); }),
         "the stream says " + std::to_string(whole) + " bytes and the header " +
             std::to_string(whole + 1)},
        {"zeros past the declared size", bomb,
         "the stream goes on past its " + std::to_string(whole) + " bytes at compressed byte"},
        {"no LZMA properties", changed([&](auto &f) { f[header_size] = 225; }),
         "no LZMA stream at byte " + std::to_string(header_size) + " (properties byte 0xE1)"},
        {"no room for the levels", changed([&](auto &f) { put_be32(f, words + 12, 5); }),
         "header_size " + std::to_string(header_size) + " does not hold the header's 5 levels"},
        {"no levels", changed([&](auto &f) { put_be32(f, words + 12, 0); }),
         "its header has no levels"},
        {"a huge dictionary", changed([&](auto &f) { f[header_size + 4] = 0x7F; }),
         "the stream's dictionary of 2130771968 bytes needs more memory than the run allows "
         "(256 MiB)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *mode : {"-x", "-l"}) {
            fs::remove_all(dir());
            fs::create_directories(dir());
            put("c.bundle", c.file);
            const e2e::Result r =
                mode == std::string("-x") ? run({"-x", "-k", "c.bundle"}) : run({"-l", "c.bundle"});
            EXPECT_EQ(r.status, 255) << r.out;
            const std::string &text = mode == std::string("-x") ? r.out : r.err;
            EXPECT_NE(text.find(pre + c.message), std::string::npos) << text;
            EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"c.bundle"}));
        }
    }
}

// With -k and several bundles, one that cannot be decompressed is reported and the next is read.
TEST_F(Compressed, SeveralBundlesGoOnAfterADamagedOne) {
    const std::vector<uint8_t> good = bb::compress(bb::build(twin(9, 1)));
    put("a.bundle", e2e::cut(good, good.size() / 2));
    put("b.bundle", good);
    const e2e::Result r = run({"-x", "-k", "a.bundle", "b.bundle"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ERROR:Decompressing a.bundle: the stream ends"), std::string::npos);
    EXPECT_NE(r.out.find("Bundle: b.bundle\nExtracting"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Summary: 6 assets dumped"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_directory(dir() / "b"));
}

// A file that cannot take the raw form: the write's failure is the run's, and nothing is left.
TEST_F(Compressed, RawFormThatCannotBeWrittenEndsTheRun) {
    bb::Bundle b = twin(11, 1);
    b.index.assets[0].value.zeros(256 << 10);
    put("c.bundle", bb::compress(bb::build(b)));
    e2e::RunOptions limits;
    limits.file_size = 64 << 10;
    limits.ignore_file_size_signal = true;
    const e2e::Result r = e2e::run(dir(), {"-x", "-k", "c.bundle"}, limits);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ERROR:Writing the decompressed form of c.bundle, File too large"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"c.bundle"}));
}

// The path of each descriptor that process `pid` holds open.
std::vector<std::string> open_files_of(pid_t pid) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        paths.push_back(fs::read_symlink(e.path(), link_ec).string());
    }
    return paths;
}

// A signal while the stream is being decompressed ends the run as any signal does, and the raw
// form, a file without a name, leaves nothing behind.
TEST_F(Compressed, SignalWhileDecompressingLeavesNothing) {
    bb::Bundle b = twin(17, 1);
    b.index.assets[0].value.zeros(size_t{192} << 20);
    put("c.bundle", bb::compress(bb::build(b), {.preset = 0}));
    e2e::Argv argv({"-x", "-k", "c.bundle"});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0 ||
            chdir(dir().c_str()) != 0)
            _exit(126);
        execv(VORKELIN_BIN, argv.data());
        _exit(127);
    }
    // Held as soon as the raw form is open: it shows as a deleted file among its descriptors.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        for (const std::string &path : open_files_of(pid))
            if (path.find("(deleted)") != std::string::npos) seen = true;
    }
    kill(pid, SIGSTOP);
    ASSERT_TRUE(seen);
    ASSERT_FALSE(fs::exists(dir() / "c")) << "the stream was decompressed before the signal";
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGTERM);
    EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"c.bundle"}));
}

class CompressedRebuild : public e2e::Test {
  protected:
    // -x -k -j of `name`, then -p of its directory; returns the rebuilt file's bytes.
    std::vector<uint8_t> rebuild(const std::string &name, const std::function<void()> &edit = {}) {
        const std::string stem = name.substr(0, name.find('.'));
        const e2e::Result x = run({"-x", "-k", "-j", name});
        EXPECT_TRUE(x.status == 0 || x.status == 2) << x.out;
        if (edit) edit();
        const e2e::Result p = run({"-p", stem});
        EXPECT_EQ(p.status, 0) << p.out;
        EXPECT_EQ(p.out, kBanner + "Rebuilt " + stem + ".0.bundle\n");
        return bytes_of(dir() / (stem + ".0.bundle"));
    }
};

// -p gives a compressed bundle whose stream decompresses to what the raw twin's rebuild holds
// after its header: untouched, the original's output exactly; edited, the same edit's. Its header
// says the new stream's sizes.
TEST_F(CompressedRebuild, GivesACompressedBundleBack) {
    for (const uint32_t levels : {1u, 2u}) {
        SCOPED_TRACE(levels);
        for (const char *d : {"raw", "packed", "raw.0.bundle", "packed.0.bundle"})
            fs::remove_all(dir() / d);
        bb::Bundle b = twin(13, levels);
        b.formats.entries.push_back(
            {77, bb::node("Note", "Base", {bb::string_node("m_Name"), bb::leaf("int", "m_n")})});
        b.index.assets.push_back(
            {.ID = 99, .type1 = 77, .value = bb::Bytes().text("abcd").le32(5)});
        const std::vector<uint8_t> raw = bb::build(b);
        const std::vector<uint8_t> packed = bb::compress(raw, {.levels = levels});
        put("raw.bundle", raw);
        put("packed.bundle", packed);

        const std::vector<uint8_t> same = rebuild("packed.bundle");
        EXPECT_EQ(std::string(same.begin(), same.begin() + 8), "UnityWeb");
        EXPECT_TRUE(bb::decompress(same) == bb::decompress(packed));
        fs::remove_all(dir() / "packed");
        fs::remove(dir() / "packed.0.bundle");

        // The same edit in both directories: a longer name moves what follows it.
        const auto edit = [&](const std::string &stem) {
            return [this, stem] {
                const fs::path doc = dir() / stem / "00000063_Note.json";
                std::string text = e2e::read_file(doc);
                const size_t at = text.find("\"abcd\"");
                ASSERT_NE(at, std::string::npos) << text;
                text.replace(at, 6, "\"a longer name\"");
                std::ofstream(doc, std::ios::binary | std::ios::trunc) << text;
            };
        };
        const std::vector<uint8_t> raw_back = rebuild("raw.bundle", edit("raw"));
        const std::vector<uint8_t> packed_back = rebuild("packed.bundle", edit("packed"));
        const uint32_t header_size =
            bb::get_be32(packed_back, bb::header_words_at(packed_back) + 4);
        const std::vector<uint8_t> out = bb::decompress(packed_back);
        EXPECT_TRUE(
            std::equal(out.begin(), out.end(), raw_back.begin() + header_size, raw_back.end()));
        EXPECT_EQ(out.size(), raw_back.size() - header_size);
        // Every level ends with the stream; the last holds the whole output.
        const size_t words = bb::header_words_at(packed_back);
        const uint32_t compressed = static_cast<uint32_t>(packed_back.size() - header_size);
        EXPECT_EQ(bb::get_be32(packed_back, words), packed_back.size());
        for (uint32_t k = 0; k < levels; ++k)
            EXPECT_EQ(bb::get_be32(packed_back, words + 16 + 8 * k), compressed);
        EXPECT_EQ(bb::get_be32(packed_back, words + 20 + 8 * (levels - 1)), out.size());
        EXPECT_EQ(bb::get_be32(packed_back, words + 16 + 8 * levels), packed_back.size());
        // And it reads back with the edit.
        const e2e::Result again = run({"-x", "-k", "-j", "-d", "again", "packed.0.bundle"});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_NE(e2e::read_file(dir() / "again/00000063_Note.json").find("a longer name"),
                  std::string::npos);
    }
}

// A stream that shrank below where earlier levels ended: no level may end past the whole.
TEST_F(CompressedRebuild, LevelsStayWithinAShrunkStream) {
    bb::Bundle b = twin(15, 4);
    b.formats.entries.push_back(
        {77, bb::node("Note", "Base", {bb::string_node("m_Name"), bb::leaf("int", "m_n")})});
    b.index.assets.push_back(
        {.ID = 99, .type1 = 77, .value = bb::Bytes().text(std::string(40000, 'n')).le32(5)});
    const std::vector<uint8_t> packed = bb::compress(bb::build(b), {.levels = 4});
    put("big.bundle", packed);
    const size_t before = bb::decompress(packed).size();
    const std::vector<uint8_t> back = rebuild("big.bundle", [this] {
        const fs::path doc = dir() / "big/00000063_Note.json";
        std::string text = e2e::read_file(doc);
        const size_t at = text.find("\"nnnn");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 40002, "\"short\"");
        std::ofstream(doc, std::ios::binary | std::ios::trunc) << text;
    });
    const size_t words = bb::header_words_at(back);
    const uint32_t whole = static_cast<uint32_t>(bb::decompress(back).size());
    // Shrunk to less than half: the first two levels ended past the new whole.
    EXPECT_LT(whole, before / 2);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_LE(bb::get_be32(back, words + 20 + 8 * k), whole) << "level " << k;
    EXPECT_EQ(bb::get_be32(back, words + 20 + 8 * 3), whole);
    const e2e::Result again = run({"-x", "-k", "big.0.bundle"});
    EXPECT_TRUE(again.status == 0 || again.status == 2) << again.out;
    EXPECT_EQ(again.out.find("ERROR:Decompressing"), std::string::npos) << again.out;
}

} // namespace

namespace {

// A container of three files: a library, and two serialized files, the second under a name that
// a file system cannot take as it is.
struct ThreeFiles {
    bb::Bundle first = bb::random_bundle(31, {.types = 3, .assets = 6});
    bb::Bundle second = bb::random_bundle(32, {.types = 2, .assets = 5});
    std::vector<uint8_t> library;

    ThreeFiles() {
        const std::string mz = "MZ\x90";
        library.assign(mz.begin(), mz.end());
        for (int i = 0; i < 300; ++i)
            library.push_back(static_cast<uint8_t>(i * 7));
        second.formats.entries.push_back(
            {77, bb::node("Note", "Base", {bb::string_node("m_Name"), bb::leaf("int", "m_n")})});
        second.index.assets.push_back(
            {.ID = 99, .type1 = 77, .value = bb::Bytes().text("abcd").le32(5)});
        // Each bundle alone holds its serialized file where the container does, so that positions
        // (and the blob files named after them) agree.
        const std::vector<uint8_t> c = raw();
        size_t at = bb::get_be32(c, bb::header_words_at(c) + 4);
        const size_t record = at;
        at += 4;
        std::vector<uint32_t> positions;
        for (int k = 0; k < 3; ++k) {
            while (c[at] != 0)
                ++at;
            positions.push_back(static_cast<uint32_t>(record + bb::get_be32(c, at + 1)));
            at += 9;
        }
        for (const int k : {1, 2}) {
            bb::Bundle &b = k == 1 ? first : second;
            bb::Layout lay;
            bb::build(b, &lay);
            b.bundle.gap = positions[k] - lay.info_record;
        }
    }
    std::vector<uint8_t> raw() const {
        bb::Container c;
        c.header.unk_c1 = c.header.unk_c2 = 1;
        c.entries = {{"Assembly-CSharp.dll", library},
                     {"sharedassets0.assets", bb::serialized_file(first)},
                     {"level/main:Data", bb::serialized_file(second)}};
        return bb::build_container(c);
    }
};

class Container : public e2e::Test {};

// -x -k puts each serialized file into a directory of its own, with the dumps that the file alone
// gives, and saves the library as it is; the raw and the compressed container give the same.
TEST_F(Container, EveryFileIsExtracted) {
    const ThreeFiles three;
    put("alone1.bundle", bb::build(three.first));
    put("alone2.bundle", bb::build(three.second));
    ASSERT_EQ(run({"-x", "-k", "alone1.bundle"}).status, 0);
    ASSERT_EQ(run({"-x", "-k", "alone2.bundle"}).status, 0);
    put("raw.bundle", three.raw());
    put("packed.bundle", bb::compress(three.raw()));
    for (const char *name : {"raw", "packed"}) {
        SCOPED_TRACE(name);
        const e2e::Result r = run({"-x", "-k", std::string(name) + ".bundle"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Container file Assembly-CSharp.dll: no serialized file, saved as it "
                             "is\nContainer file sharedassets0.assets\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(e2e::ends_with(r.out, "Summary: 12 assets dumped, 0 saved after a failure, 0 "
                                          "saved for a missing type\nSaved 1 files of the "
                                          "container as they are\n"))
            << r.out;
        const fs::path out = dir() / name;
        EXPECT_EQ(e2e::list_dir(out),
                  (std::vector<std::string>{"Assembly-CSharp.dll", "level_main_Data",
                                            "sharedassets0.assets"}));
        EXPECT_TRUE(bytes_of(out / "Assembly-CSharp.dll") == three.library);
        EXPECT_TRUE(files_below(out / "sharedassets0.assets") == files_below(dir() / "alone1"));
        EXPECT_TRUE(files_below(out / "level_main_Data") == files_below(dir() / "alone2"));
    }
}

// -l lists each file's assets under its name, and the library by its size.
TEST_F(Container, ListingNamesEachFile) {
    const ThreeFiles three;
    put("packed.bundle", bb::compress(three.raw()));
    const e2e::Result text = run({"-l", "packed.bundle"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("File: Assembly-CSharp.dll (303 bytes, no serialized file)\n"
                             "File: sharedassets0.assets\n",
                             0),
              0u)
        << text.out;
    const e2e::Result json = run({"-l", "-j", "packed.bundle"});
    EXPECT_EQ(json.status, 0) << json.err;
    std::map<std::string, int> lines;
    std::istringstream in(json.out);
    for (std::string line; std::getline(in, line);) {
        const Json j = Json::parse(line);
        ++lines[j["container_file"].get<std::string>()];
        if (j.contains("serialized")) {
            EXPECT_EQ(j["size"], 303);
        }
    }
    EXPECT_EQ(lines, (std::map<std::string, int>{{"Assembly-CSharp.dll", 1},
                                                 {"sharedassets0.assets", 6},
                                                 {"level/main:Data", 6}}));
}

// -p of a container's directory gives the container back: untouched, the same stream output;
// with a serialized file edited, what a container of the edited file holds; with the library
// replaced, the new library in its place and every file after it moved.
TEST_F(Container, RebuildGivesTheContainerBack) {
    const ThreeFiles three;
    const std::vector<uint8_t> packed = bb::compress(three.raw());
    put("packed.bundle", packed);
    ASSERT_EQ(run({"-x", "-k", "-j", "packed.bundle"}).status, 0);
    e2e::Result p = run({"-p", "packed"});
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_TRUE(bb::decompress(bytes_of(dir() / "packed.0.bundle")) == bb::decompress(packed));

    // The name grows by four bytes, so the files keep their alignment.
    const fs::path doc = dir() / "packed/level_main_Data/00000063_Note.json";
    std::string text = e2e::read_file(doc);
    text.replace(text.find("\"abcd\""), 6, "\"abcdefgh\"");
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << text;
    p = run({"-p", "packed"});
    ASSERT_EQ(p.status, 0) << p.out;
    ThreeFiles edited;
    edited.second.index.assets.back().value = bb::Bytes().text("abcdefgh").le32(5);
    const std::vector<uint8_t> expected = edited.raw();
    const std::vector<uint8_t> got = bytes_of(dir() / "packed.1.bundle");
    const size_t header_size = bb::get_be32(got, bb::header_words_at(got) + 4);
    EXPECT_TRUE(bb::decompress(got) ==
                std::vector<uint8_t>(expected.begin() + header_size, expected.end()));

    // A library of another length: it comes back, and the files after it read as before.
    std::vector<uint8_t> library = three.library;
    library.insert(library.end(), {1, 2, 3});
    put("packed/Assembly-CSharp.dll", library);
    p = run({"-p", "packed"});
    ASSERT_EQ(p.status, 0) << p.out;
    const e2e::Result again = run({"-x", "-k", "-d", "again", "packed.2.bundle"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(bytes_of(dir() / "again/Assembly-CSharp.dll") == library);
    EXPECT_NE(e2e::read_file(dir() / "again/level_main_Data/00000063_Note").find("abcdefgh"),
              std::string::npos);
    EXPECT_EQ(files_below(dir() / "again/level_main_Data").size(),
              files_below(dir() / "packed/level_main_Data").size() - 1); // no manifest
}

} // namespace

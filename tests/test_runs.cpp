// Where the output goes and how many bundles one run takes: -d, several file names with -k, and
// an output directory that cannot be made.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;

constexpr uint32_t kType = 1;

// One asset of type 1 (or `type1`, which the table may lack): a structure holding the int 5.
bb::Bundle one_asset(uint32_t id, uint32_t type1 = kType) {
    bb::Bundle b;
    b.formats.entries.push_back({kType, bb::node("Sample", "root", {bb::leaf("int", "m_a")})});
    b.index.assets.push_back({.ID = id, .type1 = type1, .value = bb::Bytes().le32(5)});
    return b;
}

constexpr const char *kDump = "root (Sample):{\n  m_a (int): 5;\n}\n";

std::string summary(unsigned dumped, unsigned failed, unsigned missing) {
    return strf(
        "Summary: %u assets dumped, %u saved after a failure, %u saved for a missing type\n",
        dumped, failed, missing);
}

// A file that is not a bundle but long enough for the whole header.
std::vector<uint8_t> not_a_bundle() {
    std::vector<uint8_t> bytes(64, 0);
    const std::string text = "not a bundle";
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

class Runs : public e2e::Test {
  protected:
    // Writes one_asset(id) as `name`; returns its progress line.
    std::string bundle(const std::string &name, uint32_t id, uint32_t type1 = kType) {
        bb::Layout l;
        fs::create_directories((dir() / name).parent_path());
        put(name, bb::build(one_asset(id, type1), &l));
        return e2e::progress(id, l.asset_start[0], 4, type1);
    }
};

// -d DIR: DIR itself when it can be made, else the usual name claimed inside it (the bundle's
// name without its directory part). The summary of -k names the directory used.
TEST_F(Runs, OutputDirectoryOption) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> dirs_before; // existing directories
        std::string out;                      // after the banner; `progress` stands for the
                                              // bundle's progress line
        int status;
        std::string dump_dir; // where the dump lands; empty: nowhere
    };
    const std::string progress = bundle("b.bundle", 0x2A);
    ASSERT_EQ(bundle("sub/b.bundle", 0x2A), progress);
    const std::string done = progress + summary(1, 0, 0);
    const Case cases[] = {
        {{"-x", "-d", "out", "b.bundle"}, {}, progress, 0, "out"},
        {{"-x", "-d", "out", "sub/b.bundle"}, {"out"}, progress, 0, "out/b"},
        {{"-x", "-d", "out/", "b.bundle"}, {"out", "out/b"}, progress, 0, "out/b.0"},
        {{"-k", "-x", "-d", "out", "b.bundle"}, {}, done + "Output directory: out\n", 0, "out"},
        {{"-d", "out", "-k", "-x", "b.bundle"},
         {"out"},
         done + "Output directory: out/b\n",
         0,
         "out/b"},
        // A directory that cannot be made is reported with the reason its creation was refused.
        {{"-x", "-d", "none/out", "b.bundle"},
         {},
         "ERROR:chdir('none/out') failed: No such file or directory\n",
         255,
         ""},
        {{"-x", "-d", "b.bundle", "sub/b.bundle"},
         {},
         "ERROR:chdir('b.bundle') failed: Not a directory\n",
         255,
         ""},
    };
    for (const Case &c : cases) {
        std::string cmd = "vorkelin";
        for (const std::string &arg : c.args)
            cmd += " " + arg;
        SCOPED_TRACE(cmd);
        for (const std::string &d : c.dirs_before)
            fs::create_directories(dir() / d);
        const e2e::Result r = run(c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, c.status);
        if (!c.dump_dir.empty()) {
            EXPECT_EQ(e2e::read_file(dir() / c.dump_dir / "0000002A_Sample"), kDump);
        }
        // Nothing beside the bundles.
        EXPECT_FALSE(fs::exists(dir() / "b"));
        EXPECT_FALSE(fs::exists(dir() / "sub" / "b"));
        fs::remove_all(dir() / "out");
    }
}

// With -k every file named is extracted in order, each with its own lines, directory and summary;
// a file that is not a bundle is reported and the next one goes on; relative names keep meaning
// what they meant on the command line. The run ends with the worst status: 0 < 2 < 255 < 1.
TEST_F(Runs, SeveralBundlesWithKeepGoing) {
    const std::string a = bundle("a.bundle", 1);
    const std::string b = bundle("sub/b.bundle", 2);
    const std::string c = bundle("c.bundle", 3, 9); // its type is missing
    put("junk.txt", not_a_bundle());
    const std::string not_a_bundle =
        "ERROR:Bundle signature not found, are you sure the file is a valid bundle?ERROR:Can't "
        "read header\n";

    e2e::Result r =
        run({"-x", "-k", "a.bundle", "sub/b.bundle", "junk.txt", "missing.bundle", "c.bundle"});
    EXPECT_EQ(r.out, kBanner + "Bundle: a.bundle\n" + a + summary(1, 0, 0) +
                         "Output directory: a\n" + "Bundle: sub/b.bundle\n" + b + summary(1, 0, 0) +
                         "Output directory: sub/b\n" + "Bundle: junk.txt\n" + not_a_bundle +
                         // A message that does not end its line is ended before the next bundle.
                         "Bundle: missing.bundle\n" +
                         "ERROR:Opening file missing.bundle, No such file or directory\n" +
                         "Bundle: c.bundle\n" + c +
                         "ERROR:Couldn't find type info for 0x00000009!\n" + summary(0, 0, 1) +
                         "Output directory: c\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::read_file(dir() / "a" / "00000001_Sample"), kDump);
    EXPECT_EQ(e2e::read_file(dir() / "sub" / "b" / "00000002_Sample"), kDump);
    EXPECT_EQ(e2e::list_dir(dir() / "c"), std::vector<std::string>{"00000003.entry0.asset"});
    EXPECT_EQ(e2e::list_dir(dir()),
              (std::vector<std::string>{"a", "a.bundle", "c", "c.bundle", "junk.txt", "sub"}));

    // Only saved assets: 2; all dumped: 0. With -d, every output directory is claimed inside it.
    r = run({"-x", "-k", "-d", "out", "c.bundle", "a.bundle"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(e2e::ends_with(r.out, "Output directory: out/a\n")) << r.out;
    EXPECT_EQ(e2e::list_dir(dir() / "out" / "c"),
              std::vector<std::string>{"00000003.entry0.asset"});
    r = run({"-x", "-k", "-d", "out", "a.bundle", "sub/b.bundle"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::list_dir(dir() / "out"), (std::vector<std::string>{"a", "a.0", "b", "c"}));

    // Without -k the last file name still wins.
    fs::remove_all(dir() / "a");
    r = run({"-x", "junk.txt", "a.bundle"});
    EXPECT_EQ(r.out, kBanner + a);
    EXPECT_EQ(r.status, 0);
}

// The worst status of several bundles, whatever their order: 0 < 2 < 255 (exhausted memory, 1,
// outranks them all: below).
TEST_F(Runs, WorstStatusInAnyOrder) {
    bundle("a.bundle", 1);
    bundle("c.bundle", 3, 9); // its type is missing: saved, 2
    put("junk.txt", not_a_bundle());
    const struct {
        std::vector<std::string> files;
        int status;
    } cases[] = {
        {{"a.bundle", "c.bundle"}, 2},
        {{"c.bundle", "a.bundle"}, 2},
        {{"c.bundle", "junk.txt"}, 255},
        {{"junk.txt", "c.bundle"}, 255},
        {{"a.bundle", "junk.txt"}, 255},
        {{"junk.txt", "a.bundle"}, 255},
        {{"c.bundle", "a.bundle", "junk.txt", "c.bundle"}, 255},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-x", "-k", "-d", "out"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        SCOPED_TRACE(::testing::PrintToString(c.files));
        EXPECT_EQ(run(args).status, c.status);
        fs::remove_all(dir() / "out");
    }
}

// Exhausted memory outranks every other failure of a run over several bundles.
TEST_F(Runs, ExhaustedMemoryIsTheWorstStatus) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not fit a sanitizer's reservations";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not fit a sanitizer's reservations";
#endif
#endif
    // An index that counts 2^25 entries in a sparse file large enough to hold them: its array
    // (over 700 MiB) cannot be had under a limit of 256 MiB.
    bb::Bundle big = one_asset(1);
    big.index.count = 1u << 25;
    put("big.bundle", bb::build(big));
    fs::resize_file(dir() / "big.bundle", uint64_t{1} << 30);
    bundle("a.bundle", 1);
    put("junk.txt", not_a_bundle());
    const e2e::Result r = e2e::run(dir(), {"-x", "-k", "junk.txt", "big.bundle", "a.bundle"},
                                   {.address_space = 256u << 20});
    EXPECT_NE(r.out.find("Bundle: big.bundle\n" + e2e::kNoMemory + "\nBundle: a.bundle\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::read_file(dir() / "a" / "00000001_Sample"), kDump);
}

// Makes the program run as an unprivileged user when the test runs as root (who may write
// anywhere); a hook for RunOptions::before_exec.
bool unprivileged() {
    return geteuid() != 0 ||
           (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

// A current directory that does not let the output directory be made: the report names the
// directory and the reason its creation was refused, and the run ends with 255.
TEST_F(Runs, OutputDirectoryRefused) {
    bundle("ro/b.bundle", 0x2A);
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir() / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    const e2e::Result r = e2e::run(dir() / "ro", {"-x", "b.bundle"}, {.before_exec = unprivileged});
    fs::permissions(dir() / "ro", fs::perms::owner_all);
    if (r.status == 126 || r.status == 127)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    EXPECT_EQ(r.out, kBanner + "ERROR:chdir('b') failed: " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::list_dir(dir() / "ro"), std::vector<std::string>{"b.bundle"});
}

} // namespace

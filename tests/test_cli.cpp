// Command-line rules: banner, usage text, options, file name choice and exit statuses.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

using e2e::kBanner;
using e2e::strf;

constexpr const char *kUsage = R"(Usage: vorkelin <options> file
 -x extract file
 -v verbose
 -vv extra verbose
 -o dump offsets
 
)";

// One asset of type 7: a structure holding the int 5.
bb::Bundle one_asset(uint32_t id) {
    bb::Bundle b;
    b.formats.entries.push_back({7, bb::node("Sample", "root", {bb::leaf("int", "m_Count")})});
    b.index.assets.push_back({.ID = id, .type1 = 7, .value = bb::Bytes().le32(5)});
    return b;
}

struct Case {
    std::vector<std::string> args;
    std::string out; // after the banner
    int status;
    std::vector<std::string> files; // the scratch directory afterwards
    std::string dump;               // the dump file of a.bundle, when not empty
};

class Cli : public e2e::Test {};

TEST_F(Cli, OptionRules) {
    bb::Layout la, lb;
    put("a.bundle", bb::build(one_asset(1), &la));
    put("b.bundle", bb::build(one_asset(2), &lb));
    put("empty.bundle", {});
    const std::string a = e2e::progress(1, la.asset_start[0], 4, 7);
    const std::string b = e2e::progress(2, lb.asset_start[0], 4, 7);
    const std::string &eof8 = e2e::kEof8;
    const std::string heading = "Reading Bundle Header:\n";
    const std::vector<std::string> none{"a.bundle", "b.bundle", "empty.bundle"};
    const std::vector<std::string> with_a{"a", "a.bundle", "b.bundle", "empty.bundle"};
    const std::vector<std::string> with_b{"a.bundle", "b", "b.bundle", "empty.bundle"};
    const std::string plain_dump = "root (Sample):{\n  m_Count (int): 5;\n}\n";
    const uint32_t at = la.asset_start[0];
    const std::string offset_dump =
        strf("root (Sample)@0x%08X:{\n  m_Count (int)@0x%08X: 5;\n}\n", at, at);

    const std::vector<Case> cases = {
        {{}, "Missing filename \n", 1, none, ""},
        {{"-x"}, "Missing filename \n", 1, none, ""},
        {{"-o", "-v", "-c"}, "Missing filename \n", 1, none, ""},
        {{"-h"}, std::string(kUsage) + "Missing filename \n", 1, none, ""},
        {{"-h", "a.bundle"}, kUsage, 0, none, ""},
        {{"-h", "-x", "a.bundle"}, kUsage + a, 0, with_a, plain_dump},
        // Options are all applied before the bundle is opened.
        {{"-x", "a.bundle", "-h"}, kUsage + a, 0, with_a, plain_dump},
        {{"-h", "-h"}, std::string(kUsage) + kUsage + "Missing filename \n", 1, none, ""},
        {{"a.bundle"}, "", 0, none, ""},
        {{"-c", "a.bundle"}, "", 0, none, ""},
        {{"-x", "-c", "a.bundle"}, "", 0, none, ""},
        {{"-c", "-x", "a.bundle"}, a, 0, with_a, plain_dump},
        {{"a.bundle", "-x"}, a, 0, with_a, plain_dump},
        {{"-xv", "a.bundle"}, a, 0, with_a, plain_dump},
        // Only the last file name counts; the first is never opened.
        {{"-x", "missing.bundle", "b.bundle"}, b, 0, with_b, ""},
        {{"-x", "b.bundle", "missing.bundle"},
         "ERROR:Opening file missing.bundle, No such file or directory",
         255,
         none,
         ""},
        {{"-x", "a.bundle", ""}, "ERROR:Opening file , No such file or directory", 255, none, ""},
        // Unknown options end parsing at once: no usage text, nothing opened.
        {{"-X", "a.bundle"}, "Unknown option -X \n", 1, none, ""},
        {{"-", "a.bundle"}, "Unknown option - \n", 1, none, ""},
        {{"-x", "a.bundle", "-q", "-h"}, "Unknown option -q \n", 1, none, ""},
        {{"-qx", "-x", "a.bundle"}, "Unknown option -qx \n", 1, none, ""},
        {{"-q"}, "Unknown option -q \n", 1, none, ""},
        // -vx is -v alone, -ox is -o alone: neither selects extraction.
        {{"-vx", "a.bundle"}, "", 0, none, ""},
        {{"-ox", "a.bundle"}, "", 0, none, ""},
        // Only -vv (or -v followed by another v) traces; an empty file shows where reading stops.
        {{"-x", "empty.bundle"}, eof8, 255, none, ""},
        {{"-v", "-x", "empty.bundle"}, eof8, 255, none, ""},
        {{"-vv", "-x", "empty.bundle"}, heading + eof8, 255, none, ""},
        {{"-vvv", "-x", "empty.bundle"}, heading + eof8, 255, none, ""},
        {{"-vx", "-x", "empty.bundle"}, eof8, 255, none, ""},
        {{"-v", "-vv", "-x", "empty.bundle"}, heading + eof8, 255, none, ""},
        {{"-vv", "-v", "-x", "empty.bundle"}, eof8, 255, none, ""},
        // -d takes the next argument as its directory, whatever it begins with.
        {{"-x", "a.bundle", "-d"}, "Missing directory after -d \n", 1, none, ""},
        {{"-h", "-dx", "-h"}, std::string(kUsage) + "Missing filename \n", 1, none, ""},
        {{"-d", "-x", "a.bundle"}, "", 0, none, ""},
        // -o adds input positions to the dump labels.
        {{"-o", "-o", "-x", "a.bundle"}, a, 0, with_a, offset_dump},
        {{"-ox", "-x", "a.bundle"}, a, 0, with_a, offset_dump},
    };

    for (const Case &c : cases) {
        std::string cmd = "vorkelin";
        for (const std::string &arg : c.args)
            cmd += " '" + arg + "'";
        SCOPED_TRACE(cmd);
        const e2e::Result r = run(c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(e2e::list_dir(dir()), c.files);
        if (!c.dump.empty()) {
            EXPECT_EQ(e2e::list_dir(dir() / "a"), std::vector<std::string>{"00000001_Sample"});
            EXPECT_EQ(e2e::read_file(dir() / "a" / "00000001_Sample"), c.dump);
        }
        // Each case starts from the same three files.
        std::filesystem::remove_all(dir() / "a");
        std::filesystem::remove_all(dir() / "b");
    }
}

} // namespace

// First contact: --help and --version, and the one-line hints on standard error at each dead end
// that another option gets past. Standard output and the exit status of every run stay what they
// were without the hints; a run that goes well gets none.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;

std::string hint(const std::string &text) {
    return "Hint: " + text + "\n";
}

const std::string kNothingDone =
    hint("nothing was done: -x extracts the bundle, -l lists its assets, -p rebuilds a bundle "
         "from a directory; --help shows every option");

class Hints : public e2e::Test {};

// --help prints every option on a line of its own, and how arguments are read; --version the
// name and version. Both on standard output alone, status 0, and nothing else is done, wherever
// they stand among the arguments.
TEST_F(Hints, HelpAndVersion) {
    put("a.bundle", {});
    const e2e::Result help = run({"-x", "a.bundle", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: vorkelin -x ", 0), 0u) << help.out;
    std::istringstream lines(help.out);
    std::vector<std::string> options;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line.rfind("  -", 0) == 0) options.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(options,
              (std::vector<std::string>{"-x", "-l", "-p", "-e", "-j", "-k", "-t", "-d", "-o", "-v",
                                        "-vv", "-c", "-h", "--help", "--version"}));
    EXPECT_NE(help.out.find("One option to an argument: -x -k -j, not -xkj"), std::string::npos);
    EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"a.bundle"});

    const e2e::Result version = run({"--version", "-x", "a.bundle"});
    EXPECT_EQ(version.out, "vorkelin 0.1\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);

    // Anything else that begins with two dashes is an unknown option, as before.
    const e2e::Result other = run({"--helpme", "a.bundle"});
    EXPECT_EQ(other.out, kBanner + std::string("Unknown option --helpme \n"));
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, hint("--help shows every option"));
}

// Each dead end: standard output and status exactly as the run has always ended, and one hint
// on standard error. Runs that went well: no hint at all.
TEST_F(Hints, DeadEnds) {
    // One asset of type 7 (a structure holding one int), the tree in the table.
    bb::Bundle good;
    good.formats.entries = {{7, bb::node("Sample", "root", {bb::leaf("int", "m_Count")})}};
    good.index.assets = {{.ID = 1, .type1 = 7, .value = bb::Bytes().le32(5)}};
    bb::Layout lg;
    put("a.bundle", bb::build(good, &lg));
    const std::string a_progress = e2e::progress(1, lg.asset_start[0], 4, 7);
    // The same asset, its tree left out of the table, as bundles built without trees have it.
    bb::Bundle treeless = good;
    treeless.formats.entries.clear();
    treeless.formats.count = 0;
    bb::Layout lt;
    put("treeless.bundle", bb::build(treeless, &lt));
    // The asset's one member is an unsigned int, which only -k reads.
    bb::Bundle unsigned_int = good;
    unsigned_int.formats.entries = {
        {7, bb::node("Sample", "root", {bb::leaf("unsigned int", "m_Count")})}};
    bb::Layout lu;
    put("uint.bundle", bb::build(unsigned_int, &lu));
    // A second asset, of a type the table lacks: skipped without -k, saved with it.
    bb::Bundle missing = good;
    missing.index.assets.push_back({.ID = 2, .type1 = 9, .value = bb::Bytes().le32(6)});
    bb::Layout lm;
    put("missing.bundle", bb::build(missing, &lm));
    // -p on a directory of text dumps, which has no manifest.
    ASSERT_EQ(run({"-x", "-d", "text", "a.bundle"}).status, 0);
    ASSERT_EQ(run({"-x", "-j", "-d", "json", "a.bundle"}).status, 0);

    struct Case {
        std::vector<std::string> args;
        std::string out; // after the banner: what the run has always printed
        int status;
        std::string err; // the hints
    };
    const std::vector<Case> cases = {
        {{"-x", "treeless.bundle"},
         e2e::kZeroAlloc,
         255,
         hint("this bundle has no type trees; -k saves its assets as they are, and -k -t FILE "
              "dumps them under trees borrowed from FILE (another bundle or a folder of "
              "bundles)")},
        {{"-x", "uint.bundle"},
         e2e::progress(1, lu.asset_start[0], 4, 7) + "Unknown basic type unsigned int\n",
         255,
         hint("-k also reads unsigned int, short, long long and double values, and saves an "
              "asset it still cannot read, then goes on with the next")},
        {{"-x", "missing.bundle"},
         e2e::progress(1, lm.asset_start[0], 4, 7) + e2e::progress(2, lm.asset_start[1], 4, 9) +
             "ERROR:Couldn't find type info for 0x00000009!\n",
         0,
         hint("assets without a type tree, skipped: 1; -t FILE borrows trees from FILE (another "
              "bundle or a folder of bundles), and -k saves the assets as they are")},
        // With -t given, a tree still missing gets no hint at -t.
        {{"-x", "-t", "a.bundle", "missing.bundle"},
         "Reading type trees from a.bundle\n" + e2e::progress(1, lm.asset_start[0], 4, 7) +
             e2e::progress(2, lm.asset_start[1], 4, 9) +
             "ERROR:Couldn't find type info for 0x00000009!\n",
         0,
         ""},
        // Several bundles without -k: the last one is extracted, and a hint says so.
        {{"-x", "treeless.bundle", "a.bundle"},
         a_progress,
         0,
         hint("only the last bundle named, a.bundle, is extracted; -k extracts every one, in "
              "order")},
        {{"a.bundle"}, "", 0, kNothingDone},
        {{"-c", "a.bundle"}, "", 0, kNothingDone},
        {{"-o", "a.bundle", "-v"}, "", 0, kNothingDone},
        // Only the second character counts: -xkj is -x, -vx is -v, -dout is -d taking the next
        // argument as its directory.
        {{"-xkj", "a.bundle"},
         a_progress,
         0,
         hint("-xkj was read as -x: only an option's second character counts; write -x -k -j")},
        {{"-vx", "a.bundle"},
         "",
         0,
         hint("-vx was read as -v: only an option's second character counts; write -v -x") +
             kNothingDone},
        {{"-vvx", "a.bundle"},
         "",
         0,
         hint("-vvx was read as -vv: only an option's second character counts; write -vv -x") +
             kNothingDone},
        {{"-x", "-dout", "a.bundle"},
         "Missing filename \n",
         1,
         hint("-dout was read as -d: only an option's second character counts; write -d out") +
             hint("name a bundle: -x BUNDLE extracts it, -l BUNDLE lists its assets; --help "
                  "shows every option")},
        {{"-help", "a.bundle"},
         "Usage: vorkelin <options> file\n -x extract file\n -v verbose\n -vv extra verbose\n -o "
         "dump offsets\n \n",
         0,
         hint("-help was read as -h; --help has two dashes") + kNothingDone},
        {{"-p", "text"},
         "ERROR:text/manifest.json: No such file or directory\n",
         255,
         hint("text has no manifest.json; -p rebuilds from a directory that -x -j wrote (text "
              "dumps cannot be rebuilt)")},
        {{"-p", "text", "json"},
         "Rebuilt a.0.bundle\n",
         0,
         hint("only the last directory named, json, is rebuilt; rebuild one directory per run")},
        // Runs that went well.
        {{"-x", "a.bundle"}, a_progress, 0, ""},
        {{"-x", "-k", "-j", "-d", "k", "a.bundle"},
         a_progress + "Summary: 1 assets dumped, 0 saved after a failure, 0 saved for a missing "
                      "type\nOutput directory: k\n",
         0,
         ""},
        // -k saves what has no tree; -t would dump it.
        {{"-x", "-k", "treeless.bundle"},
         e2e::progress(1, lt.asset_start[0], 4, 7) +
             "ERROR:Couldn't find type info for 0x00000007!\nSummary: 0 assets dumped, 0 saved "
             "after a failure, 1 saved for a missing type\n",
         2,
         hint("assets without a type tree, saved as they are: 1; -t FILE borrows trees from FILE "
              "(another bundle or a folder of bundles) to dump them")},
    };
    for (const Case &c : cases) {
        std::string cmd = "vorkelin";
        for (const std::string &arg : c.args)
            cmd += " '" + arg + "'";
        SCOPED_TRACE(cmd);
        const e2e::Result r = run(c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// With standard error in the same file as standard output (2>&1), the hint comes after every
// message printed before it, on a line of its own even after a message that left its line open.
TEST_F(Hints, OneFileKeepsTheOrder) {
    bb::Bundle treeless;
    treeless.formats.count = 0;
    treeless.index.assets = {{.ID = 1, .type1 = 7, .value = bb::Bytes().le32(5)}};
    put("treeless.bundle", bb::build(treeless));
    e2e::RunOptions both;
    both.before_exec = [] { return dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; };
    const e2e::Result r = e2e::run(dir(), {"-x", "treeless.bundle"}, both);
    EXPECT_EQ(r.out, kBanner + e2e::kZeroAlloc + "\n" +
                         hint("this bundle has no type trees; -k saves its assets as they are, "
                              "and -k -t FILE dumps them under trees borrowed from FILE (another "
                              "bundle or a folder of bundles)"));
    EXPECT_EQ(r.status, 255);
}

} // namespace

// Several runs started at the same moment on one bundle: each must claim an output directory of
// its own and fill it completely.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using e2e::kBanner;

constexpr int kRuns = 8;
constexpr int kRounds = 5;

struct Child {
    pid_t pid;
    std::string log;
};

// Forks `n` children that each wait on one pipe and then run the program with `args` in `cwd`,
// standard output to their own file in `logs`. Closing the pipe releases them all at once. Returns
// each child's exit status (-1 for a death by signal) and output.
std::vector<std::pair<int, std::string>> run_together(const std::filesystem::path &cwd,
                                                      const std::filesystem::path &logs,
                                                      std::vector<std::string> args, int n) {
    args.insert(args.begin(), "vorkelin");
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();

    int gate[2];
    if (pipe(gate) != 0) throw std::runtime_error("pipe failed");
    std::vector<Child> children;
    for (int k = 0; k < n; ++k) {
        const std::string log = (logs / ("run" + std::to_string(k))).string();
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Child: only async-signal-safe calls until exec.
            close(gate[1]);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
                _exit(126);
            if (chdir(dir.c_str()) != 0) _exit(126);
            char c;
            while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            execv(VORKELIN_BIN, argv.data());
            _exit(127);
        }
        children.push_back({pid, log});
    }
    close(gate[0]);
    close(gate[1]); // the release: every child's read ends now

    std::vector<std::pair<int, std::string>> results;
    for (const Child &c : children) {
        int wstatus = 0;
        while (waitpid(c.pid, &wstatus, 0) < 0)
            if (errno != EINTR) throw std::runtime_error("waitpid failed");
        const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        results.emplace_back(status, e2e::read_file(c.log));
    }
    return results;
}

TEST(Race, SimultaneousRunsNeverShareAnOutputDirectory) {
    bb::Bundle b;
    b.formats.entries = {
        {1, bb::node("Sample", "root", {bb::leaf("int", "m_Count"), bb::typeless_node("m_Data")})},
        {2, bb::node("Other", "root", {bb::string_node("m_Name")})},
    };
    b.index.assets = {
        {.ID = 1, .type1 = 1, .value = bb::Bytes().le32(42).le32(3).raw({0xAA, 0xBB, 0xCC})},
        {.ID = 2, .type1 = 2, .value = bb::Bytes().text("hello").zeros(3)},
    };
    bb::Layout l;
    const std::vector<uint8_t> bytes = bb::build(b, &l);
    const std::string blob = e2e::strf("00000001_Sample_blob_%08X", l.asset_start[0] + 11);
    const std::vector<std::string> files = {"00000001_Sample", blob, "00000002_Other"};
    const std::string dump1 = "root (Sample):{\n  m_Count (int): 42;\n"
                              "  m_Data (TypelessData):externalblob:(\"" +
                              blob + "\");\n}\n";
    const std::string dump2 = "root (Other):{\n  m_Name (string):{\n"
                              "    Array (Array):\"hello\";\n  }\n}\n";
    const std::string out = kBanner + e2e::progress(1, l.asset_start[0], 11, 1) +
                            e2e::progress(2, l.asset_start[1], 12, 2);

    // Every run takes the first free name, so together they take the plain name and the
    // numbered names from .0 on, with no gap.
    std::vector<std::string> dirs = {"b"};
    for (int k = 0; k + 1 < kRuns; ++k)
        dirs.push_back("b." + std::to_string(k));
    std::vector<std::string> entries = dirs;
    entries.push_back("b.bundle");
    std::sort(entries.begin(), entries.end());

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        e2e::TempDir work, logs;
        bb::write_file(work.path() / "b.bundle", bytes);
        const auto results = run_together(work.path(), logs.path(), {"-x", "b.bundle"}, kRuns);
        for (const auto &[status, output] : results) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(output, out);
        }
        // Two runs in one directory would leave one of these names unused.
        ASSERT_EQ(e2e::list_dir(work.path()), entries);
        for (const std::string &d : dirs) {
            SCOPED_TRACE(d);
            EXPECT_EQ(e2e::list_dir(work.path() / d), files);
            EXPECT_EQ(e2e::read_file(work.path() / d / files[0]), dump1);
            EXPECT_EQ(e2e::read_file(work.path() / d / blob), "\xAA\xBB\xCC");
            EXPECT_EQ(e2e::read_file(work.path() / d / files[2]), dump2);
        }
    }
}

} // namespace

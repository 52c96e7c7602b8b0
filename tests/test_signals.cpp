// SIGINT, SIGTERM and SIGHUP sent to a running extraction: the run stops with 128 + the signal,
// the console log names every dump on disk, every dump holds what was written of it, and the
// progress line is erased. The run is held with SIGSTOP while a signal is sent, so that it is
// always caught midway, whatever the machine's speed.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::strf;

constexpr uint32_t kAssets = 10000;
constexpr uint32_t kElements = 100;

// kAssets assets, IDs 1 to kAssets, each a list of kElements ints: every dump has the same text.
bb::Bundle many_assets() {
    bb::Bundle b;
    b.formats.entries.push_back(
        {1, bb::node("Sample", "root",
                     {bb::node("vector", "m_list", {bb::array_node(bb::leaf("int", "data"))})})});
    bb::Bytes value;
    value.le32(kElements);
    for (uint32_t i = 0; i < kElements; ++i)
        value.le32(i);
    for (uint32_t id = 1; id <= kAssets; ++id)
        b.index.assets.push_back({.ID = id, .type1 = 1, .value = value});
    return b;
}

std::string full_dump() {
    std::string text = "root (Sample):{\n  m_list (vector):{\n    Array (Array):\n";
    for (uint32_t i = 0; i < kElements; ++i)
        text += strf("      data (int): %u;\n", i);
    return text + "  }\n}\n";
}

std::string dump_name(uint32_t id) {
    return strf("%08X_Sample", id);
}

void wait_until(const std::function<bool()> &ready, const char *what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Appends what the terminal's other side holds now.
void read_terminal(int master, std::string &into) {
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, static_cast<size_t>(n));
    }
}

// The process that `parent` forked, once there is one: the process whose stat names it as its
// parent.
pid_t child_of(pid_t parent) {
    pid_t child = 0;
    wait_until(
        [&] {
            std::error_code ec;
            for (const fs::directory_entry &e : fs::directory_iterator("/proc", ec)) {
                const std::string name = e.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream in(e.path() / "stat");
                std::string stat((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
                // pid (comm) state ppid ...; the command name may hold spaces and parentheses.
                const size_t close = stat.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream rest(stat.substr(close + 1));
                std::string state;
                pid_t ppid = 0;
                rest >> state >> ppid;
                if (ppid == parent) {
                    child = static_cast<pid_t>(std::stoi(name));
                    return true;
                }
            }
            return false;
        },
        "no child process");
    return child;
}

class Signals : public e2e::Test {};

TEST_F(Signals, StopWithEverythingWrittenOut) {
    put("b.bundle", bb::build(many_assets()));
    const std::string expected = full_dump();
    const std::regex progress_line(R"(\r[0-9.]+ of [0-9.]+ MiB \([0-9]+%\), [0-9.]+ MiB/s *)");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(dir() / "b");
        // SIGINT: standard error on a terminal, where the progress line shows.
        const bool terminal = sig == SIGINT;
        int master = -1, slave = -1;
        if (terminal) {
            winsize size{};
            size.ws_col = 80;
            size.ws_row = 24;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        }
        const fs::path log = dir() / "log";
        e2e::Argv argv({"-x", "b.bundle"});
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = terminal ? slave : open("/dev/null", O_WRONLY);
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                dup2(err, STDERR_FILENO) < 0 || chdir(dir().c_str()) != 0)
                _exit(126);
            execv(VORKELIN_BIN, argv.data());
            _exit(127);
        }
        if (terminal) close(slave);
        std::string screen;
        // Held once a hundred dumps are there; with a terminal, held past the second after which
        // the progress line shows, and again once it has shown.
        wait_until([&] { return fs::exists(dir() / "b" / dump_name(100)); }, "no dumps");
        kill(pid, SIGSTOP);
        if (terminal) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            kill(pid, SIGCONT);
            wait_until(
                [&] {
                    read_terminal(master, screen);
                    return std::regex_search(screen, progress_line);
                },
                "no progress line");
            kill(pid, SIGSTOP);
        }
        ASSERT_FALSE(fs::exists(dir() / "b" / dump_name(kAssets)))
            << "the run ended before the signal: the bundle is too small for this machine";
        kill(pid, sig);
        kill(pid, SIGCONT);
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (terminal) {
            read_terminal(master, screen);
            close(master);
        }
        ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 128 + sig);

        // The log names exactly the dumps on disk: one line each, all written out.
        std::set<uint32_t> logged, on_disk;
        const std::string text = e2e::read_file(log);
        const std::regex line("Extracting 0x([0-9A-F]{8}) ofs");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            logged.insert(static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
        size_t partial = 0;
        for (const std::string &name : e2e::list_dir(dir() / "b")) {
            on_disk.insert(static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16)));
            const std::string dump = e2e::read_file(dir() / "b" / name);
            // At most one dump stopped midway, with every byte written of it.
            if (dump != expected) {
                ++partial;
                EXPECT_EQ(expected.compare(0, dump.size(), dump), 0) << name;
            }
        }
        EXPECT_LE(partial, 1u);
        EXPECT_GE(on_disk.size(), 100u);
        EXPECT_LT(on_disk.size(), kAssets);
        EXPECT_TRUE(logged == on_disk) << logged.size() << " lines, " << on_disk.size() << " dumps";
        EXPECT_EQ(text.size(),
                  logged.size() * e2e::progress(1, 0, 0, 1).size() + e2e::kBanner.size());
        // The last progress line drawn was erased.
        if (terminal) {
            const size_t last = screen.rfind(" MiB/s");
            ASSERT_NE(last, std::string::npos);
            EXPECT_TRUE(std::regex_search(screen.substr(last), std::regex(R"(\r +\r)")))
                << testing::PrintToString(screen.substr(last));
        }
    }
}

// Ctrl-C on a terminal reaches a run over several bundles and the bundle's own process at once,
// and the run passes it on as well: the bundle's process writes out what it holds all the same,
// no further bundle is started, and the run ends with 130.
TEST_F(Signals, SeveralBundlesStopTogether) {
    const std::vector<uint8_t> bytes = bb::build(many_assets());
    put("b1.bundle", bytes);
    put("b2.bundle", bytes);
    const fs::path log = dir() / "log";
    e2e::Argv argv({"-x", "-k", "b1.bundle", "b2.bundle"});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A process group of its own, as a shell gives a job: the terminal signals the group.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("/dev/null", O_WRONLY);
        if (setpgid(0, 0) != 0 || out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0 || chdir(dir().c_str()) != 0)
            _exit(126);
        execv(VORKELIN_BIN, argv.data());
        _exit(127);
    }
    setpgid(pid, pid); // either side may come first
    wait_until([&] { return fs::exists(dir() / "b1" / dump_name(100)); }, "no dumps");
    kill(-pid, SIGSTOP);
    ASSERT_FALSE(fs::exists(dir() / "b1" / dump_name(kAssets))) << "the bundle is too small";
    kill(-pid, SIGINT);
    kill(-pid, SIGCONT);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 130);
    const std::string text = e2e::read_file(log);
    EXPECT_EQ(text.find("Bundle: b2.bundle"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "b2"));
    const std::regex line("Extracting 0x([0-9A-F]{8}) ofs");
    const auto lines =
        std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
    EXPECT_EQ(static_cast<size_t>(lines), e2e::list_dir(dir() / "b1").size());
    EXPECT_EQ(text.rfind("The run on", std::string::npos), std::string::npos)
        << text.substr(0, 200);
}

// A signal sent to the process of one bundle alone (not to the run) stops that bundle as it would
// stop a run of its own, and the whole run ends with its status: the next bundle is not started.
TEST_F(Signals, SignalToOneBundleEndsTheRun) {
    const std::vector<uint8_t> bytes = bb::build(many_assets());
    put("b1.bundle", bytes);
    put("b2.bundle", bytes);
    const fs::path log = dir() / "log";
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(dir() / "b1");
        fs::remove_all(dir() / "b2");
        e2e::Argv argv({"-x", "-k", "b1.bundle", "b2.bundle"});
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open("/dev/null", O_WRONLY);
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                dup2(err, STDERR_FILENO) < 0 || chdir(dir().c_str()) != 0)
                _exit(126);
            execv(VORKELIN_BIN, argv.data());
            _exit(127);
        }
        wait_until([&] { return fs::exists(dir() / "b1" / dump_name(100)); }, "no dumps");
        const pid_t child = child_of(pid);
        kill(child, SIGSTOP);
        ASSERT_FALSE(fs::exists(dir() / "b1" / dump_name(kAssets))) << "the bundle is too small";
        kill(child, sig);
        kill(child, SIGCONT);
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
        const std::string text = e2e::read_file(log);
        EXPECT_NE(text.find("Bundle: b1.bundle\n"), std::string::npos);
        EXPECT_EQ(text.find("Bundle: b2.bundle"), std::string::npos)
            << text.substr(text.size() - 200);
        EXPECT_FALSE(fs::exists(dir() / "b2"));
    }
}

} // namespace

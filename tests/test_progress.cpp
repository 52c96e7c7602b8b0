// The progress line: on standard error when that is a terminal, standard output leaves it alone
// (a regular file, /dev/null or the same terminal) and the run has taken more than a second;
// fitted to the terminal's width of the moment and erased at the end; nowhere otherwise, and
// standard output the same either way. Runs are kept going past the second either by a reader of
// standard output that waits before it reads, or by holding the program with SIGSTOP.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Captured {
    int status = -1;
    std::string out, err;
};

// Appends what can be read from `fd` now; false once it is at its end.
bool drain(int fd, std::string &into) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) return true;
        if (n < 0 && errno == EINTR) continue;
        return false; // end of file, or EIO from a terminal whose other side is gone
    }
}

int exit_status(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Where a stalled run's standard output and standard error go.
enum class Err { Terminal, Pipe };
enum class Out { Pipe, Terminal };

// Runs the program in `cwd` with standard error on a terminal or into a pipe, and standard output
// into a pipe or onto that same terminal; standard output is not read for `stall_ms`, which holds
// the program once its buffers are full. `out` is empty when standard output is the terminal.
Captured run_stalled(const std::string &cwd, const std::vector<std::string> &args, Err err_to,
                     Out out_to, int stall_ms) {
    e2e::Argv argv(args);
    const bool terminal = err_to == Err::Terminal;
    int out[2], err[2] = {-1, -1};
    if (pipe(out) != 0 || (!terminal && pipe(err) != 0)) throw std::runtime_error("pipe");
    int master = -1;
    const pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Standard error stays on the terminal (forkpty) or goes into the second pipe.
        if (!terminal && dup2(err[1], STDERR_FILENO) < 0) _exit(126);
        if (out_to == Out::Pipe && dup2(out[1], STDOUT_FILENO) < 0) _exit(126);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(VORKELIN_BIN, argv.data());
        _exit(127);
    }
    close(out[1]);
    if (!terminal) close(err[1]);
    const int err_fd = terminal ? master : err[0];
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err_fd, F_SETFL, O_NONBLOCK);
    Captured c;
    // Standard error is read all along (but when standard output shares its terminal); standard
    // output only after the stall.
    const auto t0 = std::chrono::steady_clock::now();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const bool stalled =
            std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(stall_ms);
        const bool read_err = !(stalled && out_to == Out::Terminal);
        pollfd fds[2] = {{err_fd, static_cast<short>(read_err ? POLLIN : 0), 0},
                         {out[0], static_cast<short>(stalled ? 0 : POLLIN), 0}};
        poll(fds, 2, 20);
        if (err_open && read_err && fds[0].revents != 0) err_open = drain(err_fd, c.err);
        if (!stalled && out_open) out_open = drain(out[0], c.out);
        if (!out_open && err_open) {
            // The program is done with its output; what it writes to the terminal last (the
            // erasure) is read once it has ended.
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                drain(err_fd, c.err);
                c.status = exit_status(st);
                err_open = false;
            }
        }
    }
    if (c.status < 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        c.status = exit_status(st);
    }
    close(out[0]);
    close(err_fd);
    return c;
}

// A format table of ten thousand nodes, whose -vv trace (about 5 MB) fills every buffer.
bb::Bundle wide_table() {
    std::vector<bb::Node> fields;
    for (int i = 0; i < 10000; ++i)
        fields.push_back(bb::leaf("int", "m_field_" + std::to_string(i)));
    bb::Bundle b;
    b.formats.entries.push_back({1, bb::node("Wide", "root", fields)});
    bb::Bytes value;
    for (int i = 0; i < 10000; ++i)
        value.le32(static_cast<uint32_t>(i));
    b.index.assets.push_back({.ID = 1, .type1 = 1, .value = value});
    return b;
}

const std::regex kLine(R"(\r\d+\.\d of \d+\.\d MiB \(\d+%\), \d+\.\d MiB/s *)");
// The start of a line, which may be cut to the terminal's width.
const std::regex kLineStart(R"(\r\d+\.\d of )");

// Whether the last line drawn on `screen` was erased afterwards: by the end of the run, or by a
// message that took its place.
bool last_line_erased(const std::string &screen) {
    std::smatch m, last;
    for (auto it = screen.cbegin(); std::regex_search(it, screen.cend(), m, kLineStart);
         it = m.suffix().first)
        last = m;
    if (last.empty()) return false;
    return std::regex_search(last.suffix().first, screen.cend(), std::regex(R"(\r +\r)"));
}

class Progress : public e2e::Test {};

// Standard output into a pipe, whose reader may show it on the same terminal (tee): no line. On
// that very terminal: the line, erased before each message and at the end. Standard error not a
// terminal: nothing there.
TEST_F(Progress, OnlyWhereNothingWritesIntoIt) {
    const std::vector<uint8_t> bundle = bb::build(wide_table());
    e2e::TempDir reference;
    bb::write_file(reference.path() / "b.bundle", bundle);
    const e2e::Result plain = e2e::run(reference.path(), {"-vv", "-x", "b.bundle"});
    ASSERT_EQ(plain.status, 0);
    put("b.bundle", bundle);

    const Captured piped =
        run_stalled(dir(), {"-vv", "-x", "b.bundle"}, Err::Terminal, Out::Pipe, 1600);
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == plain.out) << "standard output differs with a terminal";
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(e2e::read_file(dir() / "b" / "00000001_Wide"),
              e2e::read_file(reference.path() / "b" / "00000001_Wide"));

    std::filesystem::remove_all(dir() / "b");
    const Captured shared =
        run_stalled(dir(), {"-vv", "-x", "b.bundle"}, Err::Terminal, Out::Terminal, 1600);
    EXPECT_EQ(shared.status, 0);
    EXPECT_TRUE(std::regex_search(shared.err, kLine)) << "no progress line";
    EXPECT_TRUE(last_line_erased(shared.err));

    std::filesystem::remove_all(dir() / "b");
    const Captured no_terminal =
        run_stalled(dir(), {"-vv", "-x", "b.bundle"}, Err::Pipe, Out::Pipe, 1600);
    EXPECT_EQ(no_terminal.status, 0);
    EXPECT_TRUE(no_terminal.out == plain.out);
    EXPECT_EQ(no_terminal.err, "");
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

// The longest stretch between two carriage returns from `from` on: the longest line drawn.
size_t widest_draw(const std::string &screen, size_t from) {
    size_t widest = 0, run = 0;
    for (size_t i = from; i < screen.size(); ++i) {
        run = screen[i] == '\r' ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    return widest;
}

// Standard output into a regular file: the line shows, within the terminal's width, and follows
// a change of width. The program is held with SIGSTOP for most of each tenth of a second, so that
// it redraws many times before it ends.
TEST_F(Progress, FitsTheTerminal) {
    bb::Bundle b;
    b.formats.entries.push_back({1, bb::node("Sample", "root", {bb::leaf("int", "m_a")})});
    // Enough assets that the run outlasts the second before the first line on a fast machine,
    // though it runs only about one part in a hundred of the time.
    constexpr uint32_t kAssets = 10000;
    for (uint32_t id = 1; id <= kAssets; ++id)
        b.index.assets.push_back({.ID = id, .type1 = 1, .value = bb::Bytes().le32(id)});
    put("b.bundle", bb::build(b));
    winsize size{};
    size.ws_col = 30;
    size.ws_row = 24;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const std::string log = (dir() / "log").string();
    e2e::Argv argv({"-x", "b.bundle"});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0 ||
            chdir(dir().c_str()) != 0)
            _exit(126);
        execv(VORKELIN_BIN, argv.data());
        _exit(127);
    }
    close(slave);
    std::string screen;
    size_t narrowed_at = std::string::npos;
    int st = 0;
    // Held until a line has been drawn after the change of width; then let go.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        read_terminal(master, screen);
        if (narrowed_at == std::string::npos && std::regex_search(screen, kLineStart)) {
            size.ws_col = 20;
            ioctl(master, TIOCSWINSZ, &size);
            narrowed_at = screen.size();
        }
        kill(pid, SIGCONT);
        if (narrowed_at != std::string::npos &&
            std::regex_search(screen.substr(narrowed_at), kLineStart)) {
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    read_terminal(master, screen);
    close(master);
    EXPECT_EQ(exit_status(st), 0);
    ASSERT_NE(narrowed_at, std::string::npos) << "no progress line";
    EXPECT_LE(widest_draw(screen.substr(0, narrowed_at), 0), 29u);
    EXPECT_LE(widest_draw(screen, narrowed_at), 19u);
    EXPECT_TRUE(std::regex_search(screen.substr(narrowed_at), kLineStart))
        << "no line drawn after the change";
    EXPECT_TRUE(last_line_erased(screen)) << testing::PrintToString(screen);
    EXPECT_EQ(e2e::read_file(dir() / "log").size(),
              e2e::kBanner.size() + kAssets * e2e::progress(1, 0, 0, 1).size());
}

} // namespace

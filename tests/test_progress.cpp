// The progress line: on standard error when that is a terminal and the run has taken more than a
// second, erased at the end; nowhere otherwise, and standard output the same either way. Runs are
// kept going past the second by a reader of standard output that waits before it reads.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/wait.h>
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

// Runs the program in `cwd` with standard output into a pipe that is not read for `stall_ms`,
// and standard error on a terminal (`terminal`) or into a pipe.
Captured run_stalled(const std::string &cwd, const std::vector<std::string> &args, bool terminal,
                     int stall_ms) {
    e2e::Argv argv(args);

    int out[2], err[2] = {-1, -1};
    if (pipe(out) != 0 || (!terminal && pipe(err) != 0)) throw std::runtime_error("pipe");
    int master = -1;
    const pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Standard error stays on the terminal (forkpty) or goes into the second pipe.
        if (!terminal && dup2(err[1], STDERR_FILENO) < 0) _exit(126);
        if (dup2(out[1], STDOUT_FILENO) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        execv(VORKELIN_BIN, argv.data());
        _exit(127);
    }
    close(out[1]);
    if (!terminal) close(err[1]);
    const int err_fd = terminal ? master : err[0];
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err_fd, F_SETFL, O_NONBLOCK);
    Captured c;
    // Standard error is read all along; standard output only after the stall.
    const auto t0 = std::chrono::steady_clock::now();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const bool stalled =
            std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(stall_ms);
        pollfd fds[2] = {{err_fd, POLLIN, 0},
                         {out[0], static_cast<short>(stalled ? 0 : POLLIN), 0}};
        poll(fds, 2, 20);
        if (err_open && fds[0].revents != 0) err_open = drain(err_fd, c.err);
        if (!stalled && out_open) out_open = drain(out[0], c.out);
        if (!out_open && err_open) {
            // The program is done with its output; what it writes to the terminal last (the
            // erasure) is read once it has ended.
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                drain(err_fd, c.err);
                c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                err_open = false;
            }
        }
    }
    if (c.status < 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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

class Progress : public e2e::Test {};

TEST_F(Progress, OnATerminalOnly) {
    const std::vector<uint8_t> bundle = bb::build(wide_table());
    e2e::TempDir reference;
    bb::write_file(reference.path() / "b.bundle", bundle);
    const e2e::Result plain = e2e::run(reference.path(), {"-vv", "-x", "b.bundle"});
    ASSERT_EQ(plain.status, 0);

    put("b.bundle", bundle);
    const Captured tty = run_stalled(dir(), {"-vv", "-x", "b.bundle"}, true, 1600);
    EXPECT_EQ(tty.status, 0);
    EXPECT_TRUE(tty.out == plain.out) << "standard output differs on a terminal";
    EXPECT_EQ(e2e::read_file(dir() / "b" / "00000001_Wide"),
              e2e::read_file(reference.path() / "b" / "00000001_Wide"));
    // Redrawn at the start of the line, then erased with spaces.
    const std::regex line(R"(\r\d+\.\d of \d+\.\d MiB \(\d+%\), \d+\.\d MiB/s *)");
    EXPECT_TRUE(std::regex_search(tty.err, line)) << testing::PrintToString(tty.err);
    EXPECT_TRUE(std::regex_search(tty.err, std::regex(R"(\r +\r$)")))
        << testing::PrintToString(tty.err);

    std::filesystem::remove_all(dir() / "b");
    const Captured piped = run_stalled(dir(), {"-vv", "-x", "b.bundle"}, false, 1600);
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == plain.out);
    EXPECT_EQ(piped.err, "");
}

} // namespace

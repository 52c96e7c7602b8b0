// End-to-end harness: scratch directories and fork/exec of the built program.
#include "e2e.h"

#include "bundle_builder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "vorkelin-test-XXXXXX").string();
    // mkdtemp overwrites the trailing X's in place, so it needs the string's own writable buffer,
    // and templ afterwards holds the real name.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
}

Argv::Argv(const std::vector<std::string> &args) : strings{"vorkelin"} {
    strings.insert(strings.end(), args.begin(), args.end());
    // Pointers are taken only once every string is in place, since growing the vector could move
    // the strings. A copied Argv would still point into the original's strings.
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
}

Result run(const fs::path &cwd, const std::vector<std::string> &args, const RunOptions &options) {
    // Built before the fork, so the child has no need to allocate for its arguments.
    Argv argv(args);

    int pipefd[2], errfd[2];
    if (pipe(pipefd) != 0 || pipe(errfd) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec, but for the hook.
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull < 0 || dup2(devnull, STDIN_FILENO) < 0) _exit(126);
        int out = pipefd[1];
        int gone[2] = {-1, -1};
        if (options.out == Stdout::Full) {
            out = open("/dev/full", O_WRONLY);
        } else if (options.out == Stdout::ReaderGone) {
            if (pipe(gone) != 0) _exit(126);
            // With the only reading end closed, the program's first write to this pipe finds no
            // reader.
            close(gone[0]);
            out = gone[1];
        }
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
        // The capture pipe's end is closed further down, and descriptor 1 itself must stay open.
        if (out != pipefd[1] && out != STDOUT_FILENO) close(out);
        if (dup2(errfd[1], STDERR_FILENO) < 0) _exit(126);
        close(pipefd[0]);
        close(pipefd[1]);
        close(errfd[0]);
        close(errfd[1]);
        close(devnull);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (options.file_size != 0) {
            // Soft and hard limit are set alike, so an unprivileged program can't raise its own
            // limit again.
            const rlimit lim{options.file_size, options.file_size};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
            // The program itself must not die of the signal, whatever its action.
            signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
        }
        if (options.address_space != 0) {
            const rlimit lim{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
        }
        if (options.before_exec && !options.before_exec()) _exit(126);
        execv(VORKELIN_BIN, argv.data());
        // Reached only when execv fails: 127 means the program didn't start, 126 that the setup
        // before it failed. _exit skips the exit handlers and stdio buffers inherited from the
        // test process.
        _exit(127);
    }
    // The parent must drop its copies of the writing ends, or read would never report end of file
    // and the loop below would not finish.
    close(pipefd[1]);
    close(errfd[1]);
    Result r;
    // Both pipes at once, so that neither fills while the other is read.
    pollfd fds[2] = {{pipefd[0], POLLIN, 0}, {errfd[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    for (int open_pipes = 2; open_pipes > 0;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, which is how a finished pipe is retired. Any event
            // counts, because a hangup can arrive without POLLIN and read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int wstatus = 0;
    rusage usage{};
    // Waiting comes after both pipes are drained; a program blocked on a full pipe would otherwise
    // never exit.
    while (wait4(pid, &wstatus, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    r.max_rss_kb = usage.ru_maxrss;
    if (WIFSIGNALED(wstatus)) {
        ADD_FAILURE() << "program killed by signal " << WTERMSIG(wstatus) << " ("
                      << strsignal(WTERMSIG(wstatus)) << ")";
        // For example, SIGSEGV (11) gives 139, as a shell reports it.
        r.status = 128 + WTERMSIG(wstatus);
    } else {
        r.status = WEXITSTATUS(wstatus);
    }
    return r;
}

std::string read_file(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream ss;
    // An empty file sets only the stream's failbit here, and the result is still an empty string.
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> list_dir(const fs::path &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool ends_with(const std::string &s, const std::string &tail) {
    // The size test comes first because the subtraction would wrap for a tail longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<uint8_t> cut(const std::vector<uint8_t> &bytes, size_t n) {
    // n is clamped: asking for 10 of 4 bytes returns all 4.
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

std::string strf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // This first pass writes nothing and only returns the length needed.
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(static_cast<size_t>(n), '\0');
    // The first pass used up the argument list, so it is started again.
    va_start(ap, fmt);
    // The extra byte lets the terminator land on the string's own closing null.
    std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    va_end(ap);
    return s;
}

std::string progress(uint32_t id, uint32_t ofs, uint32_t len, uint32_t type1) {
    return strf("Extracting 0x%08X ofs: 0x%08X len: 0x%08X basetype: 0x%08X\n", id, ofs, len,
                type1);
}

std::string Test::put(const std::string &name, const std::vector<uint8_t> &bytes) {
    // The returned name works as a program argument because run uses this directory as working
    // directory.
    bb::write_file(dir() / name, bytes);
    return name;
}

} // namespace e2e

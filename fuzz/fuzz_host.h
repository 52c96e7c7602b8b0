// What both fuzz targets set up once per process: the program's console output out of the log, a
// cap on the size of any output file, and a scratch directory of their own, removed at exit; and
// the in-process run of the program, through the same entry point as main, with a fresh run each
// time and a check that nothing of it outlives it.
#pragma once
#include "cli/vorkelin.h"
#include "io/run.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fuzz_host {

// Largest output file of one run. A blob file takes its declared size (up to 4 GiB) as a hole,
// which costs no disk; dumps and blobs past this size are refused by the system instead.
inline constexpr rlim_t kMaxOutputFileBytes = rlim_t{1} << 30;

[[noreturn]] inline void failure(const char *what) {
    std::fprintf(stderr, "fuzz host: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

[[noreturn]] inline void fault(const std::string &what) {
    std::fprintf(stderr, "fuzz host: %s\n", what.c_str());
    std::abort();
}

inline std::string &scratch() {
    static std::string dir;
    return dir;
}

inline void remove_scratch() {
    std::error_code ec;
    if (!scratch().empty()) std::filesystem::remove_all(scratch(), ec);
}

// Sends standard output to /dev/null, caps output files, and makes the scratch directory (under
// TMPDIR, named from `prefix`) the first time; returns the directory's path.
inline const std::string &set_up(const char *prefix) {
    if (!scratch().empty()) return scratch();
    // The program's console output is not what is being tested and would swamp the log.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) failure("redirecting stdout");
    close(devnull);
    // Keeps a runaway output off the disk. With SIGXFSZ ignored (the targets do so) a file growing
    // past the limit fails with EFBIG, which the program reports as a short write.
    rlimit fsize{};
    if (getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur > kMaxOutputFileBytes) {
        fsize.rlim_cur = kMaxOutputFileBytes;
        setrlimit(RLIMIT_FSIZE, &fsize);
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) failure("mkdtemp");
    scratch() = templ;
    std::atexit(remove_scratch);
    return scratch();
}

// The process's open descriptors (with what each one is) and its threads.
struct ProcessState {
    std::map<int, std::string> descriptors;
    size_t threads = 0;
};

inline ProcessState process_state() {
    ProcessState state;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) failure("listing /proc/self/fd");
    while (const dirent *e = readdir(fds)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == dirfd(fds)) continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        state.descriptors[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    closedir(fds);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++state.threads;
    if (ec) failure("listing /proc/self/task");
    return state;
}

// Runs the program in-process with these arguments after "vorkelin", through main's entry point
// with a run of its own, and returns its exit status. A run must leave the process as it found it
// but for the files it wrote: when the entry point returns it holds no bundle or output file open,
// and once it has ended no descriptor or thread of it is left, and no descriptor it did not open
// (standard output) is closed. Anything else ends the host at once.
inline int run_program(std::vector<std::string> args) {
    std::vector<std::string> storage{"vorkelin"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const ProcessState before = process_state();
    int status;
    {
        Run run;
        run.console.hint_fd = -1; // hints would swamp the fuzzer's own log on standard error
        status = vorkelin_main(run, static_cast<int>(storage.size()), argv.data());
        if (!run.open_inputs.empty())
            fault("the run left " + std::to_string(run.open_inputs.size()) + " bundle(s) open");
        for (const OutputFile *f : run.writer.open_files)
            fault("the run left the output file " + f->name + " open");
        status = run_end(run, status);
    }
    const ProcessState after = process_state();
    for (const auto &[fd, what] : after.descriptors) {
        const auto was = before.descriptors.find(fd);
        if (was == before.descriptors.end() || was->second != what)
            fault("the run left descriptor " + std::to_string(fd) + " open (" + what + ")");
    }
    for (const auto &[fd, what] : before.descriptors)
        if (after.descriptors.count(fd) == 0)
            fault("the run closed descriptor " + std::to_string(fd) + " (" + what +
                  "), which it did not open");
    if (after.threads != before.threads)
        fault("the run left " + std::to_string(after.threads - before.threads) + " thread(s)");
    std::fflush(stdout);
    return status;
}

} // namespace fuzz_host

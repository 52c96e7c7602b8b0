// What both fuzz targets set up once per process: the program's console output out of the log, a
// cap on the size of any output file, and a scratch directory of their own, removed at exit; and
// the in-process run of the program.
#pragma once
#include "cli/vorkelin.h"
#include "io/console.h"
#include "io/exit_path.h"
#include "io/memory.h"
#include "io/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

// Runs the program in-process with these arguments after "vorkelin"; returns its exit status and
// leaves the process as it found it, but for the files it wrote and the working directory.
inline int run_program(std::vector<std::string> args) {
    std::vector<std::string> storage{"vorkelin"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status;
    try {
        status = vorkelin_main(static_cast<int>(storage.size()), argv.data());
    } catch (const VorkelinExit &e) {
        // A fatal ending: the program has reported it and would have exited here.
        status = e.status;
    }
    progress_stop();
    close_open_outputs();
    console_flush();
    while (InputStream *in = bundle_current_input())
        bundle_close(in);
    memory_release_all();
    std::fflush(stdout);
    return status;
}

} // namespace fuzz_host

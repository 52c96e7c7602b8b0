// The progress line on standard error.
#include "io/progress.h"

#include "io/outfile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstAfter = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(100);

void put(const char *text, size_t n) {
    write_all(STDERR_FILENO, text, n); // nothing to be done when the terminal refuses it
}

void erase(Progress &p) {
    if (p.shown == 0) return;
    char line[128];
    const size_t n = std::min(p.shown, sizeof line - 2);
    line[0] = '\r';
    std::memset(line + 1, ' ', n);
    line[n + 1] = '\r';
    put(line, n + 2);
    p.shown = 0;
}

void draw(Progress &p) {
    const double seconds = std::chrono::duration<double>(Clock::now() - p.start).count();
    const uint64_t position = p.position.load(std::memory_order_relaxed);
    const double mib = 1024.0 * 1024.0;
    char line[128];
    int n = std::snprintf(line + 1, sizeof line - 1, "%.1f of %.1f MiB (%u%%), %.1f MiB/s",
                          static_cast<double>(position) / mib, static_cast<double>(p.size) / mib,
                          p.size == 0 ? 100u : static_cast<unsigned>(position * 100 / p.size),
                          static_cast<double>(position) / mib / seconds);
    if (n <= 0) return;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 2);
    // The line fits the terminal as it is now, with the last column left free: a line that
    // reached it would wrap, and each redraw would leave a line behind.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        if (size.ws_col < 2) return;
        len = std::min<size_t>(len, size.ws_col - 1u);
        p.shown = std::min<size_t>(p.shown, size.ws_col - 1u);
    }
    line[0] = '\r';
    // Spaces over what is left of a longer earlier line.
    while (len < p.shown && len + 2 < sizeof line)
        line[1 + len++] = ' ';
    put(line, len + 1);
    p.shown = len;
}

void run(Progress &p) {
    std::unique_lock<std::mutex> lock(p.mutex);
    while (!p.stop) {
        p.wake.wait_for(lock, kEvery, [&] { return p.stop; });
        if (!p.stop && Clock::now() - p.start >= kFirstAfter) draw(p);
    }
    erase(p);
}

// Whether standard output lets a line on standard error's terminal stand: a regular file or
// /dev/null take nothing from it, and on that same terminal the console erases the line before
// each message. Output into a pipe may be shown on the terminal by its reader (tee), which would
// write into the line.
bool output_leaves_line_alone() {
    struct stat out {
    }, err{}, null{};
    if (fstat(STDOUT_FILENO, &out) != 0) return false;
    if (S_ISREG(out.st_mode)) return true;
    if (!S_ISCHR(out.st_mode)) return false;
    if (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev)
        return true;
    return isatty(STDOUT_FILENO) != 0 && fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

} // namespace

Progress::~Progress() {
    progress_stop(*this);
}

void progress_start(Progress &p, uint64_t size) {
    if (p.running || isatty(STDERR_FILENO) == 0 || !output_leaves_line_alone()) return;
    p.size = size;
    p.start = Clock::now();
    p.stop = false;
    p.position.store(0, std::memory_order_relaxed);
    try {
        p.thread = std::thread(run, std::ref(p));
        p.running = true;
    } catch (const std::system_error &) {
        // No thread, no progress line: the run itself is the same.
    }
}

void progress_stop(Progress &p) {
    if (!p.running) return;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.stop = true;
    }
    p.wake.notify_one();
    p.thread.join();
    p.running = false;
}

void progress_hold(Progress &p) {
    if (!p.running) return;
    p.mutex.lock();
    erase(p);
}

void progress_release(Progress &p) {
    if (!p.running) return;
    p.mutex.unlock();
}

// Progress on a terminal: when standard error is a terminal, standard output is a regular file,
// /dev/null or that same terminal, and a run has taken more than a second, one line there shows
// the position in the bundle, the percentage and the rate, redrawn ten times a second to fit the
// terminal's width of the moment and erased at the end. Otherwise nothing is ever written to
// standard error.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// The progress line of a run and the thread that draws it.
struct Progress {
    // The input position, noted by the input stream where reading moves on by a block.
    std::atomic<uint64_t> position{0};
    std::mutex mutex; // the terminal: the line, and writes by others to it
    std::condition_variable wake;
    std::thread thread;
    bool running = false;
    bool stop = false;
    size_t shown = 0; // characters of the line on the screen, 0 when none
    uint64_t size = 0;
    std::chrono::steady_clock::time_point start;

    Progress() = default;
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress(); // stops the line
};

// Starts showing progress through a bundle of `size` bytes, when standard error is a terminal and
// standard output leaves the line alone.
void progress_start(Progress &p, uint64_t size);
// Erases the line and stops; the end of a run calls it.
void progress_stop(Progress &p);
// Around a write to the terminal by anyone else: the line is erased first, and not redrawn
// until the write is done.
void progress_hold(Progress &p);
void progress_release(Progress &p);

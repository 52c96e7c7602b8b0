// Progress on a terminal: when standard error is a terminal, standard output is a regular file,
// /dev/null or that same terminal, and a run has taken more than a second, one line there shows
// the position in the bundle, the percentage and the rate, redrawn ten times a second to fit the
// terminal's width of the moment and erased at the end. Otherwise nothing is ever written to
// standard error.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> g_progress_position;

// The input position, noted where reading moves on by a block.
inline void progress_note(uint64_t position) {
    g_progress_position.store(position, std::memory_order_relaxed);
}

// Starts showing progress through a bundle of `size` bytes, when standard error is a terminal and
// standard output leaves the line alone.
void progress_start(uint64_t size);
// Erases the line and stops; the exit path calls it.
void progress_stop();
// Around a write to the terminal by anyone else: the line is erased first, and not redrawn
// until the write is done.
void progress_hold();
void progress_release();

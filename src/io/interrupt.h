// Stopping on request: SIGINT, SIGTERM and SIGHUP. The handler only notes the signal; the walk,
// the record readers' loops and the extraction loop look at the note at cheap points (a node, a
// batch of list elements, an index entry) and end the run through the exit path
// (exit_if_interrupted), which writes out what is buffered, with status 128 + the signal's number.
// Nothing written is removed. This room only notes: it calls nothing.
#pragma once
#include <atomic>

extern std::atomic<int> g_interrupt_signal;

// Installs the handler for the three signals; the first one noted is the one the run ends with.
// Interrupted system calls are not restarted, so that a write blocked on a pipe or a terminal
// gives up (see write_all).
void interrupt_install();

// The number of the signal that asked the run to stop, or 0.
inline int interrupted() {
    return g_interrupt_signal.load(std::memory_order_relaxed);
}

// The exit status of a run stopped by `signal`.
inline int interrupt_status(int signal) {
    return 128 + signal;
}

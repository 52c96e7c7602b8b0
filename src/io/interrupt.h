// Stopping on request: SIGINT, SIGTERM and SIGHUP. The handler only notes the signal; the walk,
// the record readers' loops and the extraction loop look at the note at cheap points (a node, a
// batch of list elements, an index entry) and return the failure that ends the run, up to the top,
// which writes out what is buffered; the status is 128 + the signal's number. Nothing written is
// removed. This room only notes: it calls nothing. The note is the one global of a run: a signal
// handler can reach nothing else.
#pragma once
#include "base/failure.h"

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

// The failure that ends a run stopped by `signal`: its status, and nothing to print.
inline Failure interrupted_failure(int signal) {
    return {interrupt_status(signal), {}};
}

// Stopping on request.
#include "io/interrupt.h"

#include <csignal>

std::atomic<int> g_interrupt_signal{0};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into it");

extern "C" void note_signal(int signal) {
    // The first signal is the one the run ends with.
    int none = 0;
    g_interrupt_signal.compare_exchange_strong(none, signal);
}

} // namespace

void interrupt_install() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART. The handler stays: with several bundles a terminal's Ctrl-C reaches both the
    // run and the bundle's process, and the run passes it on once more, which must not end the
    // bundle's process before it has written out what it holds.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// Stopping on request.
#include "interrupt.h"

#include "exit_path.h"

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
    // No SA_RESTART; and a second signal has its default action, which ends the process at once
    // should writing out what is buffered hang.
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void exit_interrupted(int signal) {
    vorkelin_exit(interrupt_status(signal));
}

// Entry point of the vorkelin program: the process's signal set-up, then one run.
#include "cli/vorkelin.h"
#include "io/interrupt.h"
#include "io/run.h"

#include <csignal>

int main(int argc, char **argv) {
    // A console that goes away (output piped into `head`) must not cut the extraction short.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails and is reported like any failed write, instead of the
    // process being killed with its other files half written.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ctrl-C, kill and a closed terminal stop the run with everything written so far written out.
    interrupt_install();
    Run run;
    return run_end(run, vorkelin_main(run, argc, argv));
}

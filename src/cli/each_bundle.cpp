// Several bundles in one run, each in a process of its own.
#include "cli/each_bundle.h"

#include "io/console.h"
#include "io/interrupt.h"
#include "io/outfile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int status_rank(int status) {
    switch (status & 0xFF) {
    case 0:
        return 0;
    case 2:
        return 1;
    case 1:
        return 3;
    default:
        return 2;
    }
}

namespace {

// Waits for the child; a signal that asks the run to stop is passed on to it, and it ends as a
// run of its own would. Returns its exit status.
int wait_for(Console &console, pid_t child, const char *filename) {
    int wstatus = 0;
    bool passed_on = false;
    while (waitpid(child, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            print_err(console, 0, "Waiting for the run on %s, %s\n", filename,
                      std::strerror(errno));
            return -1;
        }
        if (const int signal = interrupted(); signal != 0 && !passed_on) {
            kill(child, signal);
            passed_on = true;
        }
    }
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    // Only a fault ends it otherwise: a run ends itself on every signal it expects.
    print_err(console, 0, "The run on %s ended by signal %d (%s)\n", filename, WTERMSIG(wstatus),
              strsignal(WTERMSIG(wstatus)));
    return -1;
}

} // namespace

int extract_each(Run &run, const Options &opt, const TreeLibrary &library, BundleRun each) {
    Console &console = run.console;
    // An output directory that does not exist yet becomes the parent of all of them.
    if (opt.outdir != nullptr) mkdir(opt.outdir, 0777);
    int worst = 0;
    for (const char *filename : opt.filenames) {
        if (const int signal = interrupted()) return interrupt_status(signal);
        print(console, 0, "Bundle: %s\n", filename);
        // The child starts from a written-out console and no writer thread of this process.
        console_flush(console);
        outfile_stop_writer(&run.writer);
        const pid_t child = fork();
        if (child == 0) {
            console_end_line_at_flush(console);
            std::exit(run_end(run, each(run, filename, opt, library)));
        }
        int status;
        if (child < 0) {
            print_err(console, 0, "Starting the run on %s, %s\n", filename, std::strerror(errno));
            status = -1;
        } else {
            status = wait_for(console, child, filename);
        }
        if (const int signal = interrupted()) return interrupt_status(signal);
        // A child stopped by one of the signals ends the whole run.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            if (status == interrupt_status(signal)) return status;
        if (status_rank(status) > status_rank(worst)) worst = status & 0xFF;
    }
    return worst == 255 ? -1 : worst;
}

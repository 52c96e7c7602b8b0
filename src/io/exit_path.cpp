// The process-ending path: open output files first, then the console, then the writer thread.
#include "io/exit_path.h"

#include "io/console.h"
#include "io/interrupt.h"
#include "io/progress.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

std::vector<OutputFile *> &open_outputs() {
    static std::vector<OutputFile *> outputs;
    return outputs;
}

} // namespace

void register_open_output(OutputFile *out) {
    open_outputs().push_back(out);
}

void unregister_open_output(OutputFile *out) {
    auto &outs = open_outputs();
    outs.erase(std::remove(outs.begin(), outs.end(), out), outs.end());
}

void close_open_outputs() {
    for (OutputFile *out : open_outputs())
        if (!outfile_close(out)) print_err(1, "Couldn't write file %s\n", out->name.c_str());
    open_outputs().clear();
}

void vorkelin_exit(int status) {
    // The progress line goes first. Files still open are written out and closed; one that could
    // not take all its bytes is reported like any failed write. Then the console, and the writer
    // thread stops.
    progress_stop();
    close_open_outputs();
    console_flush();
    outfile_stop_writer();
    // The console is the record of what a run reported: a run whose messages were lost did not
    // succeed.
    if (console_failed() && (status == 0 || status == 2)) status = -1;
#ifdef VORKELIN_RECOVERABLE_EXIT
    throw VorkelinExit{status};
#else
    std::exit(status);
#endif
}

void exit_if_interrupted() {
    if (const int signal = interrupted()) vorkelin_exit(interrupt_status(signal));
}

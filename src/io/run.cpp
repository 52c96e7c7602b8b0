// The state of one run, and its end.
#include "io/run.h"

#include "io/hint.h"

#include <unistd.h>

Run::Run() {
    console_open(console, writer, progress, STDOUT_FILENO);
}

int run_status(Console &console, Result<int> result) {
    if (result) return *result;
    const Failure &failure = result.failure();
    if (!failure.message.empty()) console_write(console, failure.message);
    if (failure.hint != nullptr) print_hint(console, "%s", failure.hint);
    return failure.status;
}

int run_end(Run &run, int status) {
    // The progress line goes first, then the console; the writer thread stops last.
    progress_stop(run.progress);
    console_flush(run.console);
    outfile_detach(&run.console.out);
    outfile_stop_writer(&run.writer);
    if (console_failed(run.console) && (status == 0 || status == 2)) status = -1;
    return status;
}

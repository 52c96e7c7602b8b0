// The state of one run of the program, in one place: the console, the output files' buffers and
// their writer thread, the progress line, the memory arena, and the record of the files the run
// holds open. `main` makes one and passes down what each function needs; a host that runs the
// program several times in one process makes a fresh one for each run. Nothing else of a run
// lives in a global but the note of a signal that asked it to stop (interrupt.h).
#pragma once
#include "base/failure.h"
#include "io/console.h"
#include "io/input_stream.h"
#include "io/memory.h"
#include "io/outfile.h"
#include "io/progress.h"

#include <vector>

struct Run {
    OutputWriter writer; // first made, last gone: the console and every output file use it
    Progress progress;
    Console console;
    Arena arena;
    // The bundles open now (the one being read, and a -t bundle while its tables are read); the
    // output files open now are the writer's open_files.
    std::vector<const InputStream *> open_inputs;

    // A run whose console is standard output.
    Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
};

// The status that a run's result ends it with: the status of its failure, whose message is
// printed first (and its hint after it), or the status that it reached its end with.
int run_status(Console &console, Result<int> result);

// Ends the run: the progress line is erased, the console is written out and let go, and the
// writer thread stops. Returns the exit status: `status`, but -1 for a run that ended well (0 or
// 2) while its console could not be written, since its record of what it reported is incomplete.
int run_end(Run &run, int status);

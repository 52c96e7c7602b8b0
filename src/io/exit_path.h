// The one path that ends the process, and the output files it must write out on the way.
#pragma once
#include "io/outfile.h"

// An output file that must reach the disk whatever way the process ends: registered while open.
void register_open_output(OutputFile *out);
void unregister_open_output(OutputFile *out);
// Writes out and closes every registered file, reporting one that could not take all its bytes:
// the fatal path, and a host that regains control after it.
void close_open_outputs();

// Ends the process with `status` after every buffered byte of standard output and of every open
// output file has been written (or its failed write reported). A console that could not be
// written turns a status of 0 or 2 into -1. Built with VORKELIN_RECOVERABLE_EXIT it throws
// VorkelinExit instead, so that a host running the program in-process gets control back.
[[noreturn]] void vorkelin_exit(int status);

// Ends the run with status 128 + the signal's number if SIGINT, SIGTERM or SIGHUP asked it to stop.
void exit_if_interrupted();

struct VorkelinExit {
    int status;
};

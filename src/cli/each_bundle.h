// Several bundles in one run (-x -k with more than one file name): each is extracted in order, in
// a process of its own, and the run ends with the worst of their statuses.
#pragma once
#include "cli/options.h"
#include "extract/extraction.h"
#include "io/run.h"

// The run over one bundle, with the run's -t trees; returns its exit status, its failure (if any)
// reported.
using BundleRun = int (*)(Run &run, const char *filename, const Options &opt,
                          const TreeLibrary &library);

// How bad an exit status is, for choosing the worst of several: 0 (done) < 2 (assets only saved)
// < 255 (a bundle could not be read or extracted) < 1 (memory exhausted, which says as much
// about the machine as about the bundle).
int status_rank(int status);

// Runs `each` on every file name of `opt`, in order, each in a child process that ends the run
// it inherits, after a line "Bundle: <name>". A failure that ends the reading of one bundle (a
// file that is not a bundle, a damaged table, exhausted memory) so ends only its own part, with
// its own messages and status, and the next one goes on. With -d, the directory is made first, so
// that every bundle's output directory is claimed inside it. Returns the worst status, or at once
// the status of a signal that asked the run to stop, or that stopped a child.
int extract_each(Run &run, const Options &opt, const TreeLibrary &library, BundleRun each);

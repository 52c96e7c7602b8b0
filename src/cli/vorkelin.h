// Front end: the run sequence over one bundle file, and the whole program.
#pragma once
#include "base/failure.h"
#include "bundle/records.h"
#include "cli/options.h"
#include "io/input_stream.h"
#include "io/run.h"

// The whole program over `run`: banner, options and the mode's work (with -x, the run sequence).
// Prints the failure that ends it and returns the exit status; the caller ends the run with
// run_end. `main` calls it, and so do hosts that run the program in-process, each with a fresh run.
int vorkelin_main(Run &run, int argc, char **argv);
// The two records before the info record, which the manifest of -j keeps.
struct BundleRecords {
    const bundle_Header *header = nullptr;
    const bundle_AssetBundle *bundle = nullptr;
};
// Reads the bundle's records in file order, from the header to the asset index, and links the two
// tables into the info record it returns (and, when asked, the two records before it into
// `records`). A type table of no entries is refused without -k, with a hint, unless
// `empty_types_ok` (a listing, which needs no tree).
Result<bundle_AssetBundleInfo *> bundle_read_tables(InputStream *fd, Console &console, Arena &arena,
                                                    const Options &opt, bool empty_types_ok,
                                                    BundleRecords *records = nullptr);
// The run sequence over one bundle; returns the exit status when it reaches its end, else the
// failure that ended it.
Result<int> bundle_extract(Run &run, const char *filename, const Options &opt);
// The same reading, then the listing instead of the extraction (-l).
Result<int> bundle_list(Run &run, const char *filename, const Options &opt);
// Opens the bundle `filename` into `fd` and lists it among the run's open inputs; reads that
// follow note their position for the progress line.
Status bundle_open(Run &run, InputStream *fd, const char *filename);
void bundle_close(Run &run, InputStream *fd);

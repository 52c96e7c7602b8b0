// Front end: the run sequence over one bundle file, and the whole program.
#pragma once
#include "bundle/records.h"
#include "cli/options.h"
#include "io/input_stream.h"

// The whole program: banner, options and, with -x, the run sequence. Returns the exit status for
// the endings that return normally.
int vorkelin_main(int argc, char **argv);
// The two records before the info record, which the manifest of -j keeps.
struct BundleRecords {
    const bundle_Header *header = nullptr;
    const bundle_AssetBundle *bundle = nullptr;
};
// Reads the bundle's records in file order, from the header to the asset index, and links the two
// tables into the info record it returns (and, when asked, the two records before it into
// `records`); ends the process on any failure.
bundle_AssetBundleInfo *bundle_read_tables(InputStream *fd, const Options &opt,
                                           BundleRecords *records = nullptr);
// The run sequence over one bundle; returns the exit status when it reaches its end.
int bundle_extract(const char *filename, const Options &opt);
// The same reading, then the listing instead of the extraction (-l).
int bundle_list(const char *filename, const Options &opt);
InputStream *bundle_open(const char *filename);
void bundle_close(InputStream *fd);
// The bundle opened last and still open, if any (the bundle being extracted, or a -t bundle whose
// tables are being read); a host that runs the program in-process closes each after a fatal end.
InputStream *bundle_current_input();

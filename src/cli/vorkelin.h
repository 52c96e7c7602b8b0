// Front end: the run sequence over one bundle file, and the whole program.
#pragma once
#include "base/failure.h"
#include "bundle/compressed_form.h"
#include "bundle/records.h"
#include "cli/options.h"
#include "extract/extraction.h"
#include "io/input_stream.h"
#include "io/run.h"

#include <string>
#include <vector>

// The whole program over `run`: banner, options and the mode's work (with -x, the run sequence).
// Prints the failure that ends it and returns the exit status; the caller ends the run with
// run_end. `main` calls it, and so do hosts that run the program in-process, each with a fresh run.
int vorkelin_main(Run &run, int argc, char **argv);
// The two records before the info record, which the manifest of -j keeps.
struct BundleRecords {
    const bundle_Header *header = nullptr;
    const bundle_AssetBundle *bundle = nullptr;
};
// Reads the header and the asset bundle record (and, with `every_file`, the further files of a
// container that it counts).
Result<BundleRecords> bundle_read_container(InputStream *fd, Console &console, Arena &arena,
                                            const Options &opt, bool every_file);
// Reads a serialized file's records at the stream's position, from the info record to the asset
// index, and links the two tables into the info record it returns. A type table of no entries is
// refused without -k, with a hint, unless `empty_types_ok` (a listing, which needs no tree).
// Its nodes are numbered from `first_serial` on (after those of the -t trees).
Result<bundle_AssetBundleInfo *> bundle_read_serialized(InputStream *fd, Console &console,
                                                        Arena &arena, const Options &opt,
                                                        bool empty_types_ok,
                                                        uint32_t first_serial = 0);
// The run sequence over one bundle; returns the exit status when it reaches its end, else the
// failure that ended it.
Result<int> bundle_extract(Run &run, const char *filename, const Options &opt,
                           const TreeLibrary &library);
// The same reading, then the listing instead of the extraction (-l).
Result<int> bundle_list(Run &run, const char *filename, const Options &opt,
                        const TreeLibrary &library);
// How a bundle is opened: whether a compressed one is read in its raw form (decompressed into a
// file without a name, in the first of `temp_dirs` where one can be made), and where the
// compressed form's description goes when it is.
struct OpenForm {
    bool decompress = false;
    std::vector<std::string> temp_dirs;
    CompressedForm *compressed = nullptr;
};
// Where a run keeps the raw form of a compressed bundle: with -x beside its output (the -d
// directory, then the bundle's own), else (and when those refuse) among the temporary files.
std::vector<std::string> decompress_dirs(const Options &opt, const char *filename);
// Opens the bundle `filename` into `fd` and lists it among the run's open inputs; reads that
// follow note their position for the progress line.
Status bundle_open(Run &run, InputStream *fd, const char *filename, const OpenForm &form);
void bundle_close(Run &run, InputStream *fd);

// Extraction: the loop that dumps every indexed asset into a file of its own, and what a failure
// inside an asset means for the run.
#pragma once
#include "base/failure.h"
#include "base/settings.h"
#include "bundle/compressed_form.h"
#include "bundle/records.h"
#include "dump/walk.h"
#include "io/input_stream.h"
#include "io/run.h"
#include "manifest/layout.h"

#include <cstdint>
#include <string>
#include <vector>

// A bundle named with -t: its format table lends trees to assets whose type the bundle lacks. Its
// nodes are numbered after those of the bundle and of the -t bundles before it.
struct TypeSource {
    const char *filename; // as given
    bundle_AssetFormatTable *table;
};

// The trees of every -t bundle, read once for a run: their nodes are numbered from 0, and each
// bundle's own nodes from `end_serial` on.
struct TreeLibrary {
    std::vector<TypeSource> sources;
    uint32_t end_serial = 0;
};

// What served one index entry, as the extraction loop keeps it for every entry in index order.
struct EntryService {
    enum Kind : uint8_t {
        OwnTree,      // dumped under the bundle's own tree, `tree` in its format table
        BorrowedTree, // dumped under the tree `tree` of the format table of type source `source`
                      // (its place among the -t files, from 0)
        SavedRaw,     // -k: the asset's bytes were saved as they are ("<ID>.entry<n>.asset")
        Skipped       // its type is missing, and without -k nothing was written for it
    };
    Kind kind = Skipped;
    uint32_t source = 0;
    uint32_t tree = 0;
};

// The first format-table entry whose type number is `typ`, or null.
bundle_AssetInfo *findassetinfo(bundle_AssetFormatTable *b_AssetFormatTable, uint32_t typ);

// A tree lent by a type source.
struct Borrowed {
    const bundle_AssetInfo *info = nullptr; // null when no tree fits
    uint32_t source = 0;                    // the -t file's place in the options
    uint32_t tree = 0;                      // the tree's place in that file's format table
};

// Tries the trees of type `typ` that the -t files hold, in the order the files were given and
// each file's table in its own order, on the asset's bytes; returns the first under which the
// walk reads the asset without a failure and ends exactly at its end. A trial writes nothing: its
// writer discards every event, its reads are confined to the asset, and a blob only moves the
// input. `st` is the walk's state (its input and node plans) and is left as it was found.
Borrowed borrow_tree(DumpState &st, const std::vector<TypeSource> &sources, uint32_t typ,
                     uint32_t streamstart, uint32_t len);
// What the extraction of each file of a container adds up to, for the one summary of them all.
struct ExtractionTotals {
    uint32_t dumped = 0, borrowed = 0, saved_failed = 0, saved_missing = 0;
    uint32_t files_saved = 0; // files of the container that are no serialized file, saved whole
    bool lost_data = false;
};

// One serialized file of a container of several, extracted into a directory of its own.
struct ContainerScope {
    std::string directory;      // the output directory, already made
    const char *name = nullptr; // the file's name in the container: the manifest's bundle
    const bundle_AssetBundle *record =
        nullptr;         // the record of one file that stands for the container's
    uint64_t end = 0;    // where the file ends: the manifest covers [0, end)
    ByteRange elsewhere; // the other files' bytes: zeros in the manifest
    ExtractionTotals *totals = nullptr;
};

// The summary of a -k extraction (the counts, where the output went, a hint at -t when assets
// lacked a tree); returns the run's status: -1 when data was lost, 2 when assets were saved.
int extraction_summary(Console &console, const Options &opt, const ExtractionTotals &t,
                       const std::string &outputdir);

// Creates the output directory, dumps every indexed asset, with trees borrowed from `sources` for
// the types the bundle lacks, and with -j writes the manifest (for which it takes the header, the
// asset bundle record, and the compressed form the bundle came in, if any); returns the exit
// status when the loop reaches its end. The loop decides what a failure inside an asset means: it
// reports it, and without -k (or for a signal) returns it as the failure that ends the run, its
// message already printed.
Result<int> bundle_extract_assets(Run &run, const char *filename, InputStream *fd,
                                  const bundle_Header *b_header,
                                  const bundle_AssetBundle *b_AssetBundle,
                                  bundle_AssetBundleInfo *b_AssetBundleInfo, const Options &opt,
                                  const std::vector<TypeSource> &sources,
                                  const CompressedForm *compressed = nullptr,
                                  const ContainerScope *scope = nullptr);

// Extraction: the loop that dumps every indexed asset into a file of its own, and what a failure
// inside an asset means for the run.
#pragma once
#include "bundle.h"
#include "input_stream.h"
#include "options.h"

#include <cstdint>
#include <vector>

// A bundle named with -t: its format table lends trees to assets whose type the bundle lacks. Its
// nodes are numbered after those of the bundle and of the -t bundles before it.
struct TypeSource {
    const char *filename; // as given
    bundle_AssetFormatTable *table;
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
// Creates the output directory, dumps every indexed asset, with trees borrowed from `sources` for
// the types the bundle lacks; returns the exit status when the loop reaches its end.
int bundle_extract_assets(const char *filename, InputStream *fd,
                          bundle_AssetBundleInfo *b_AssetBundleInfo, const Options &opt,
                          const std::vector<TypeSource> &sources);

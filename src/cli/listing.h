// The listing (-l): one line per index entry, and nothing written to disk.
#pragma once
#include "bundle/records.h"
#include "cli/options.h"
#include "extract/extraction.h"
#include "io/input_stream.h"
#include "io/run.h"

#include <vector>

// Writes the listing of a read bundle to standard output: for each index entry its ID, type
// number, type name, position, length and, where its root has a member that is a text named
// m_Name, that text. Types the bundle lacks are looked for in `sources` (-t), as the extraction
// does. Aligned columns under a heading on a terminal, tab-separated fields otherwise, and with -j
// one JSON object per line, which also carries the ID as references hold it and the dump's name.
// Returns the exit status when it reaches its end, else the failure that ended it (a signal), with
// the lines so far written out.
//
// In a container of several files, each file's lines come under its name: a heading line
// "File: <name>" before them, or with -j a member "container_file" at the end of each line.
struct ListedFile {
    const char *name = nullptr;
    uint32_t size = 0;
    bool opaque = false; // no serialized file: it has no assets
};
Result<int> bundle_list_assets(Run &run, InputStream *fd, bundle_AssetBundleInfo *b_AssetBundleInfo,
                               const Options &opt, const std::vector<TypeSource> &sources,
                               const ListedFile *file = nullptr);
// The line of a container's file that is no serialized file: its heading with its size, or with -j
// {"container_file":name, "size":n, "serialized":false}.
Result<int> bundle_list_file(Run &run, const Options &opt, const ListedFile &file);

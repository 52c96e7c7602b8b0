// What a rebuild works from: the directory, its manifest, and where the manifest says that the
// records and the entries' spans lay in the original file, once the manifest has been checked
// against itself.
#pragma once
#include "base/failure.h"
#include "manifest/layout.h"
#include "rebuild/manifest_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct RebuildInput {
    std::string dir_name; // as named, without trailing slashes
    int dirfd = -1;
    Manifest m;
    RecordPlaces places;
    std::vector<ByteRange> spans; // each entry's span in the original file

    // A file of the directory as messages show it.
    std::string in_dir(const std::string &name) const { return dir_name + "/" + name; }
    // "index entry 3 (ID 0x0000002A)"
    std::string entry_name(size_t i) const;
    // The tree that entry i's document is encoded under: a lent one, or the first of its type in
    // the format table; null when there is none.
    const bundle_TypeInfo *tree_of(size_t i) const;
    // The bytes of entry i's span that the original file had.
    uint64_t original_bytes(size_t i) const {
        const ByteRange &s = spans[i];
        return s.start >= m.length ? 0 : std::min(s.end, m.length) - s.start;
    }
};

// Works out the places and spans, and fails at the first thing the manifest says that contradicts
// the rest of it: names that are not plain file names, trees it lacks, bytes of the wrong length,
// patches beyond an entry, raw runs that do not fill exactly the bytes between the records and the
// spans, size fields that do not follow what they are said to follow.
Status check_manifest(RebuildInput &in);

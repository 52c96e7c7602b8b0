// Where the assets go in the new file. While every asset comes out as long as it was, everything
// stays where it was, and an unchanged directory gives the original file byte for byte. From the
// first asset (in file order) whose length changed on, each following asset is placed at the next
// multiple of the alignment that all the original index offsets share (up to 4096), after the one
// before; the bytes between moved assets that are not zeros move with the asset before them,
// zeros between them are padding and are not kept. Records never move.
#pragma once
#include "base/failure.h"
#include "bundle/records.h"
#include "rebuild/rebuild_input.h"
#include "rebuild/rebuilt_file.h"

#include <cstdint>
#include <vector>

struct Placement {
    std::vector<bundle_AssetIndexEntry> entries; // the index as placed: offsets and lengths
    uint64_t length = 0;                         // of the new file
};

// The alignment that every offset of the index shares: the largest power of two up to 4096 that
// divides them all.
uint32_t shared_alignment(const std::vector<bundle_AssetIndexEntry> &entries);

// Writes every entry's bytes (encoded, saved or from the manifest) and the raw runs into `out`.
Result<Placement> place_assets(const RebuildInput &in, OutputImage &out);

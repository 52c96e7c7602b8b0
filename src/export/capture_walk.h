// The walk that captures an asset's values for the exporters: confined to the asset's bytes and
// writing nothing, like the trial walks of borrowed trees.
#pragma once
#include "dump/walk.h"
#include "export/asset_capture.h"

// Walks the asset of `len` bytes at `start` under `root` into `capture`; `st` (its input and node
// plans) is left as it was found but for the input's position. capture.complete tells whether
// the walk read the asset to its end without a failure.
void capture_asset(DumpState &st, AssetCapture &capture, const bundle_TypeInfo *root,
                   uint32_t start, uint32_t len);

extern template DumpFailure bundle_extract_data<CaptureWriter>(DumpState &, CaptureWriter &,
                                                               const bundle_TypeInfo *, int64_t);

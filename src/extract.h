// Extraction: the loop that dumps every indexed asset into a file of its own, and what a failure
// inside an asset means for the run.
#pragma once
#include "bundle.h"
#include "input_stream.h"
#include "options.h"

// The first format-table entry whose type number is `typ`, or null.
bundle_AssetInfo *findassetinfo(bundle_AssetFormatTable *b_AssetFormatTable, uint32_t typ);
// Creates the output directory, dumps every indexed asset; returns the exit status when the loop
// reaches its end.
int bundle_extract_assets(const char *filename, InputStream *fd,
                          bundle_AssetBundleInfo *b_AssetBundleInfo, const Options &opt);

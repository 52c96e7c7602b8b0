// A rebuilt bundle written in the compressed form it came in: the raw form's header with its sizes
// worked out anew, then one LZMA stream of everything after header_size, with the stream's
// properties and dictionary size as they were and the real uncompressed size in its header (or,
// where the original's had none, an end marker).
#pragma once
#include "base/failure.h"
#include "bundle/compressed_form.h"

#include <cstdint>
#include <string>

// Reads the raw form (`raw`, `raw_length` bytes, whose header ends at `header_size` and has its
// level pairs at `levels_at`) and writes its compressed form into `out` (empty), which messages
// call `shown`. The header's sizes are set for the new stream: every level ends where the stream
// ends (a level's uncompressed end is kept where it is smaller: the levels are where a reader may
// start, and only the whole stream holds any of them), and file_size and the complete file size,
// where they gave the file's length, give the new one.
Status compressed_form_write(int raw, uint64_t raw_length, uint32_t header_size, uint64_t levels_at,
                             const CompressedForm &form, int out, const std::string &shown);

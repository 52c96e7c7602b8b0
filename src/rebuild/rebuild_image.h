// The raw form of a rebuilt bundle: the manifest of a -x -j directory read and checked, the assets
// encoded and placed, the raw bytes and the records written around them.
#pragma once
#include "base/failure.h"
#include "bundle/compressed_form.h"
#include "rebuild/rebuild_input.h"
#include "rebuild/rebuilt_file.h"

#include <cstdint>
#include <optional>
#include <string>

// What a rebuild wrote, and what the file made from it needs.
struct RebuiltImage {
    std::string bundle_name; // the name the new file takes (or, if taken, one made from it)
    uint64_t length = 0;     // of the raw form
    uint32_t header_size = 0;
    uint64_t levels_at = 0;                   // where the header's level pairs lie
    std::optional<CompressedForm> compressed; // the form to compress it into, if any
    uint32_t serialized_at = 0; // where the (first) serialized file begins: its info record
};

// Opens the directory, reads its manifest and checks it against itself.
Status rebuild_prepare(RebuildInput &in, const char *directory);
// Writes the raw form of the prepared directory into `out` (whose file messages call `shown`).
Result<RebuiltImage> rebuild_write(RebuildInput &in, OutputImage &out, const std::string &shown);
// Copies the first `length` bytes of the file `image` into `out` (which messages call `shown`).
Status copy_image(int image, uint64_t length, int out, const std::string &shown);
// "Writing file NAME, why": a write that failed.
Failure write_failure(const std::string &name, int err);
// The position of the header's level pairs: after the signature, a word, the version byte, the two
// strings and four words.
uint64_t header_levels_at(const char *ver_str, const char *ver_str_exact);

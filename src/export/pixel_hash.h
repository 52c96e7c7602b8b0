// A hash of a picture's pixels, so that a rebuild can tell whether a PNG's pixels changed: the
// same pixels give the same hash whatever the file's compression, colour type or bit depth.
#pragma once

#include "export/picture.h"

#include <cstdint>

namespace texture {

// 64-bit FNV-1a over the width and the height (4 bytes each, little-endian), then every pixel as
// R, G, B, A, top row first (A = 255 for a picture of 3 channels: an opaque RGBA picture and the
// same picture in RGB hash alike). Stable: the value is defined by these bytes alone.
uint64_t pixel_hash(const Picture &picture);

} // namespace texture

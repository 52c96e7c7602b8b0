// A picture in memory, the export's unit of exchange between textures and PNG files: 8-bit RGB or
// RGBA, top row first, as PNG files and paint programs have it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace texture {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 4;       // 3: R, G, B; 4: R, G, B, A
    std::vector<uint8_t> pixels; // top row first, width * channels bytes a row, no padding
};

// The next smaller mip level: each dimension halved (at least 1 pixel); each pixel is the mean,
// rounded, of the source pixels under it, channel by channel. A pixel covers 2x2 source pixels;
// where a source dimension is odd, the last column (or row) covers three, so that every source
// pixel counts once.
Picture half_size(const Picture &source);

// Whether some pixel's alpha is below 255 (never, with 3 channels). A format without alpha drops
// it when encoding; a caller may want to say so.
bool has_transparency(const Picture &picture);

} // namespace texture

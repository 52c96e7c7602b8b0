// The texture formats this program exports: one row per format code, with its sizes, where its
// channels lie and the functions that turn a level's bytes into pixels and back.
//
// Stored textures begin with their bottom row; pictures begin with their top row. The decode and
// encode functions of every row turn the rows over, so that nothing else has to.
#pragma once

#include "export/picture.h"

#include <cstdint>
#include <span>

namespace texture {

// Where one channel lies in a packed pixel: `bits` bits from bit `shift` of the pixel's bytes read
// as one little-endian number. bits == 0: the format has no such channel; it decodes as 0 (colour)
// or 255 (alpha) and is dropped when encoding.
struct ChannelBits {
    uint8_t shift = 0;
    uint8_t bits = 0;
};

struct Format;
// Decodes one level from its bytes (stored order: bottom row first, `format.unit_bytes` a pixel or
// a block) into `out`, whose width, height and channels (3 or 4) are set and whose pixels are
// sized; `out` is top row first.
using DecodeLevel = void (*)(const Format &format, const uint8_t *bytes, Picture &out);
// Encodes `picture` (top row first, 3 or 4 channels; alpha 255 when 3) into the level's bytes,
// stored order, exactly as many as the level takes.
using EncodeLevel = void (*)(const Format &format, const Picture &picture, uint8_t *bytes);

struct Format {
    int32_t code;
    const char *name;
    uint32_t unit_bytes;    // bytes a pixel (packed formats) or a block (block formats)
    uint32_t block_size;    // pixels a side of a block: 1 for packed formats
    bool has_alpha;         // pictures of this format are RGBA, else RGB
    ChannelBits r, g, b, a; // packed formats only: each channel within the little-endian unit
    DecodeLevel decode;
    EncodeLevel encode;
};

// The row of `code`, or nullptr for a code this program does not know (it is never guessed).
const Format *find_format(int64_t code);

// Every row, in the order of their codes.
std::span<const Format> all_formats();

} // namespace texture

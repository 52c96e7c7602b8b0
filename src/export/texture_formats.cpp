// The format table and its codecs: packed formats by their channel bits, BC1 and BC3 through
// libsquish, ETC1 through Android's libetc1.
#include "export/texture_formats.h"

#include <android/ETC1/etc1.h>
#include <squish.h>

#include <algorithm>
#include <cstring>

namespace texture {

namespace {

// ---- Packed formats: every pixel is one little-endian unit of 1 to 4 bytes.

// An n-bit value scaled to 8 bits, rounded to the nearest (exact multiples for 4 and 8 bits).
uint8_t expand(uint32_t v, uint8_t bits) {
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// An 8-bit value scaled to n bits, rounded to the nearest, so that expanding and quantising again
// gives the same value back.
uint32_t quantise(uint8_t v, uint8_t bits) {
    const uint32_t max = (1u << bits) - 1;
    return (v * max + 127) / 255;
}

uint8_t channel_of(uint32_t unit, ChannelBits c, uint8_t absent) {
    if (c.bits == 0) return absent;
    return expand((unit >> c.shift) & ((1u << c.bits) - 1), c.bits);
}

uint32_t unit_of(const uint8_t *rgba, const Format &f) {
    uint32_t unit = 0;
    const ChannelBits channels[4] = {f.r, f.g, f.b, f.a};
    for (int i = 0; i < 4; ++i)
        if (channels[i].bits != 0) unit |= quantise(rgba[i], channels[i].bits) << channels[i].shift;
    return unit;
}

void decode_packed(const Format &f, const uint8_t *bytes, Picture &out) {
    const uint32_t ch = out.channels;
    for (uint32_t stored_row = 0; stored_row < out.height; ++stored_row) {
        const uint8_t *src = bytes + size_t{stored_row} * out.width * f.unit_bytes;
        uint8_t *dst = &out.pixels[size_t{out.height - 1 - stored_row} * out.width * ch];
        for (uint32_t x = 0; x < out.width; ++x, src += f.unit_bytes, dst += ch) {
            uint32_t unit = 0;
            for (uint32_t i = 0; i < f.unit_bytes; ++i)
                unit |= uint32_t{src[i]} << (8 * i);
            dst[0] = channel_of(unit, f.r, 0);
            dst[1] = channel_of(unit, f.g, 0);
            dst[2] = channel_of(unit, f.b, 0);
            if (ch == 4) dst[3] = channel_of(unit, f.a, 255);
        }
    }
}

void encode_packed(const Format &f, const Picture &picture, uint8_t *bytes) {
    const uint32_t ch = picture.channels;
    for (uint32_t stored_row = 0; stored_row < picture.height; ++stored_row) {
        const uint8_t *src =
            &picture.pixels[size_t{picture.height - 1 - stored_row} * picture.width * ch];
        uint8_t *dst = bytes + size_t{stored_row} * picture.width * f.unit_bytes;
        for (uint32_t x = 0; x < picture.width; ++x, src += ch, dst += f.unit_bytes) {
            const uint8_t rgba[4] = {src[0], src[1], src[2], ch == 4 ? src[3] : uint8_t{255}};
            const uint32_t unit = unit_of(rgba, f);
            for (uint32_t i = 0; i < f.unit_bytes; ++i)
                dst[i] = static_cast<uint8_t>(unit >> (8 * i));
        }
    }
}

// ---- Block formats: 4x4 pixels a block, blocks row by row in stored order (the first block row
// holds the picture's bottom four rows, its first pixel row the lowest). Partial blocks at the
// right and top edges keep only their pixels inside the picture.

// The 16 pixels of one block as RGBA, row by row in stored order.
using BlockPixels = uint8_t[64];

template <typename DecodeBlock>
void decode_blocks(const Format &f, const uint8_t *bytes, Picture &out, DecodeBlock decode_block) {
    const uint32_t ch = out.channels;
    const uint32_t blocks_x = (out.width + 3) / 4, blocks_y = (out.height + 3) / 4;
    BlockPixels rgba;
    for (uint32_t by = 0; by < blocks_y; ++by)
        for (uint32_t bx = 0; bx < blocks_x; ++bx, bytes += f.unit_bytes) {
            decode_block(bytes, rgba);
            for (uint32_t py = 0; py < 4 && by * 4 + py < out.height; ++py) {
                const uint32_t row = out.height - 1 - (by * 4 + py);
                for (uint32_t px = 0; px < 4 && bx * 4 + px < out.width; ++px)
                    std::memcpy(&out.pixels[(size_t{row} * out.width + bx * 4 + px) * ch],
                                &rgba[(py * 4 + px) * 4], ch);
            }
        }
}

// `encode_block(rgba, mask, block)`: bit (px + 4 * py) of `mask` marks a pixel inside the picture.
template <typename EncodeBlock>
void encode_blocks(const Format &f, const Picture &picture, uint8_t *bytes,
                   EncodeBlock encode_block) {
    const uint32_t ch = picture.channels;
    const uint32_t blocks_x = (picture.width + 3) / 4, blocks_y = (picture.height + 3) / 4;
    BlockPixels rgba;
    for (uint32_t by = 0; by < blocks_y; ++by)
        for (uint32_t bx = 0; bx < blocks_x; ++bx, bytes += f.unit_bytes) {
            std::fill(std::begin(rgba), std::end(rgba), uint8_t{0});
            int mask = 0;
            for (uint32_t py = 0; py < 4 && by * 4 + py < picture.height; ++py) {
                const uint32_t row = picture.height - 1 - (by * 4 + py);
                for (uint32_t px = 0; px < 4 && bx * 4 + px < picture.width; ++px) {
                    const uint8_t *src =
                        &picture.pixels[(size_t{row} * picture.width + bx * 4 + px) * ch];
                    uint8_t *dst = &rgba[(py * 4 + px) * 4];
                    std::memcpy(dst, src, 3);
                    dst[3] = ch == 4 ? src[3] : 255;
                    mask |= 1 << (py * 4 + px);
                }
            }
            encode_block(rgba, mask, bytes);
        }
}

// libsquish at its best quality: the iterative cluster fit, uniform channel weights. BC1 pixels
// whose alpha is below 128 become the transparent black of the three-colour mode.
constexpr int kSquishQuality = squish::kColourIterativeClusterFit;

void decode_bc1(const Format &f, const uint8_t *bytes, Picture &out) {
    decode_blocks(f, bytes, out, [](const uint8_t *block, BlockPixels rgba) {
        squish::Decompress(rgba, block, squish::kDxt1);
    });
}

void encode_bc1(const Format &f, const Picture &picture, uint8_t *bytes) {
    encode_blocks(f, picture, bytes, [](const BlockPixels rgba, int mask, uint8_t *block) {
        squish::CompressMasked(rgba, mask, block, squish::kDxt1 | kSquishQuality);
    });
}

// BC3's colour block is always read in its four-colour mode (libsquish does so for kDxt5).
void decode_bc3(const Format &f, const uint8_t *bytes, Picture &out) {
    decode_blocks(f, bytes, out, [](const uint8_t *block, BlockPixels rgba) {
        squish::Decompress(rgba, block, squish::kDxt5);
    });
}

void encode_bc3(const Format &f, const Picture &picture, uint8_t *bytes) {
    encode_blocks(f, picture, bytes, [](const BlockPixels rgba, int mask, uint8_t *block) {
        squish::CompressMasked(rgba, mask, block, squish::kDxt5 | kSquishQuality);
    });
}

// libetc1 works on blocks of 16 RGB pixels, 3 bytes each, row by row.
void decode_etc1(const Format &f, const uint8_t *bytes, Picture &out) {
    decode_blocks(f, bytes, out, [](const uint8_t *block, BlockPixels rgba) {
        etc1_byte rgb[ETC1_DECODED_BLOCK_SIZE];
        etc1_decode_block(block, rgb);
        for (int i = 0; i < 16; ++i) {
            std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
            rgba[i * 4 + 3] = 255;
        }
    });
}

void encode_etc1(const Format &f, const Picture &picture, uint8_t *bytes) {
    encode_blocks(f, picture, bytes, [](const BlockPixels rgba, int mask, uint8_t *block) {
        etc1_byte rgb[ETC1_DECODED_BLOCK_SIZE];
        for (int i = 0; i < 16; ++i)
            std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
        etc1_encode_block(rgb, static_cast<etc1_uint32>(mask), block);
    });
}

// BC1 is RGBA: its three-colour mode holds transparent pixels, which an RGB picture would lose.
// Alpha8 decodes as black with its alpha, as graphics hardware samples it.
// clang-format off
constexpr Format kFormats[] = {
//   code name        unit block alpha  R        G        B        A
    {1,  "Alpha8",    1,   1,   true,  {},      {},      {},      {0, 8},  decode_packed, encode_packed},
    {2,  "ARGB4444",  2,   1,   true,  {8, 4},  {4, 4},  {0, 4},  {12, 4}, decode_packed, encode_packed},
    {3,  "RGB24",     3,   1,   false, {0, 8},  {8, 8},  {16, 8}, {},      decode_packed, encode_packed},
    {4,  "RGBA32",    4,   1,   true,  {0, 8},  {8, 8},  {16, 8}, {24, 8}, decode_packed, encode_packed},
    {5,  "ARGB32",    4,   1,   true,  {8, 8},  {16, 8}, {24, 8}, {0, 8},  decode_packed, encode_packed},
    {7,  "RGB565",    2,   1,   false, {11, 5}, {5, 6},  {0, 5},  {},      decode_packed, encode_packed},
    {10, "BC1",       8,   4,   true,  {},      {},      {},      {},      decode_bc1,    encode_bc1},
    {12, "BC3",       16,  4,   true,  {},      {},      {},      {},      decode_bc3,    encode_bc3},
    {13, "RGBA4444",  2,   1,   true,  {12, 4}, {8, 4},  {4, 4},  {0, 4},  decode_packed, encode_packed},
    {14, "BGRA32",    4,   1,   true,  {16, 8}, {8, 8},  {0, 8},  {24, 8}, decode_packed, encode_packed},
    {34, "ETC1",      8,   4,   false, {},      {},      {},      {},      decode_etc1,   encode_etc1},
};
// clang-format on

} // namespace

const Format *find_format(int64_t code) {
    for (const Format &f : kFormats)
        if (f.code == code) return &f;
    return nullptr;
}

std::span<const Format> all_formats() {
    return kFormats;
}

} // namespace texture

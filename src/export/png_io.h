// PNG files in and out: pictures written as 8-bit RGB or RGBA, compressed by libdeflate; any
// PNG a paint program may save (palette, grey, 16-bit, with or without alpha, interlaced) read as
// 8-bit RGBA through libpng.
#pragma once

#include "export/picture.h"
#include "export/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace texture {

// Which filter every row gets before compression; the value is its filter type in the file.
enum class PngFilters : uint8_t {
    None = 0,
    Sub = 1, // the difference from the pixel to the left
    Up = 2   // the difference from the row above
};

struct PngWriteOptions {
    // libdeflate's level, 0 to 3. Level 1 compressed the textures workload's pictures at twice
    // zlib level 1's speed into files 7 % smaller (bench/deflate_bench.cpp). ISA-L's igzip
    // measured faster still, but its streams of the same rows came out different from run to run
    // (valid, yet not the same files), which an extraction must not do.
    int compression_level = 1;
    // At level 1 the up filter gave the smallest files on atlases and the same as sub (0.1 %
    // apart) on the textures workload; no filter, 33-42 % larger files.
    PngFilters filters = PngFilters::Up;
};

// The PNG file of `picture` (3 or 4 channels, top row first), in memory.
Result<std::vector<uint8_t>> encode_png(const Picture &picture,
                                        const PngWriteOptions &options = {});

// Encodes `picture` as encode_png does, then writes the whole file to `fd` (an open file that the
// caller created, relative to a directory descriptor as it likes, and closes) from its current
// position, going on after short writes and EINTR. Any failure (encoding, or a write: a full disk,
// a file size limit, a broken pipe, a bad descriptor) is reported with the bytes written so far;
// the value is the file's size.
Result<uint64_t> write_png(int fd, const Picture &picture, const PngWriteOptions &options = {});

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t colour_type = 0; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;
};

// The header of a PNG file, read without decoding its pixels (nothing is allocated from it).
Result<PngHeader> read_png_header(std::span<const uint8_t> file);

// The pixels of a PNG file as 8-bit RGBA, top row first. A file of other dimensions than
// `width` x `height` is refused after its header is read, before anything of its size is
// allocated. 16-bit samples are scaled to 8 bits with rounding; palettes, grey and transparency
// chunks are expanded; no gamma is applied. A damaged file (a bad checksum, truncated data,
// a broken zlib stream, a missing end) is refused with libpng's message.
Result<Picture> read_png(std::span<const uint8_t> file, uint32_t width, uint32_t height);

} // namespace texture

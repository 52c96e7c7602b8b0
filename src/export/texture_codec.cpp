// Decoding and encoding whole texture images through the format table.
#include "export/texture_codec.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace texture {

Result<Picture> decode_texture_image(const TextureLayout &layout, std::span<const uint8_t> data,
                                     uint32_t image) {
    Result<Picture> r;
    if (layout.format == nullptr || layout.level_count == 0 || layout.image_size == 0) {
        r.error = "no texture layout to decode";
        return r;
    }
    // The layout was checked against the data's size; another buffer is the caller's mistake.
    if (data.size() / layout.image_size != layout.image_count ||
        data.size() % layout.image_size != 0) {
        r.error = "image data of " + std::to_string(data.size()) + " bytes does not match " +
                  std::to_string(layout.image_count) + " image(s) of " +
                  std::to_string(layout.image_size) + " bytes";
        return r;
    }
    if (image >= layout.image_count) {
        r.error = "image " + std::to_string(image) + " asked of a texture of " +
                  std::to_string(layout.image_count) + " image(s)";
        return r;
    }
    const Format &format = *layout.format;
    Picture &p = r.value;
    p.width = layout.width;
    p.height = layout.height;
    p.channels = format.has_alpha ? 4 : 3;
    p.pixels.resize(size_t{p.width} * p.height * p.channels);
    format.decode(format, data.data() + uint64_t{image} * layout.image_size, p);
    return r;
}

Result<std::vector<uint8_t>> encode_texture_image(const TextureLayout &layout,
                                                  const Picture &picture) {
    Result<std::vector<uint8_t>> r;
    if (layout.format == nullptr || layout.level_count == 0 || layout.image_size == 0) {
        r.error = "no texture layout to encode into";
        return r;
    }
    if (picture.width != layout.width || picture.height != layout.height) {
        r.error = "a " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                  " picture for a " + std::to_string(layout.width) + "x" +
                  std::to_string(layout.height) + " texture";
        return r;
    }
    if ((picture.channels != 3 && picture.channels != 4) ||
        picture.pixels.size() != size_t{picture.width} * picture.height * picture.channels) {
        r.error = "a picture of " + std::to_string(picture.channels) + " channels and " +
                  std::to_string(picture.pixels.size()) + " bytes";
        return r;
    }
    const Format &format = *layout.format;
    r.value.resize(layout.image_size);
    format.encode(format, picture, r.value.data() + layout.levels[0].offset);
    Picture level;
    const Picture *previous = &picture;
    for (uint32_t i = 1; i < layout.level_count; ++i) {
        level = half_size(*previous);
        format.encode(format, level, r.value.data() + layout.levels[i].offset);
        previous = &level;
    }
    return r;
}

namespace {

// The picture with `channels` channels: alpha added as 255, or dropped.
Picture with_channels(const Picture &p, uint32_t channels) {
    if (p.channels == channels) return p;
    Picture out;
    out.width = p.width;
    out.height = p.height;
    out.channels = channels;
    const size_t n = size_t{p.width} * p.height;
    out.pixels.resize(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out.pixels[i * channels + c] = c < p.channels ? p.pixels[i * p.channels + c] : 255;
    return out;
}

// Whether any pixel of `mask` (one channel, top row first) in rows [y0, y1) and columns [x0, x1)
// is set.
bool any_set(const Picture &mask, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            if (mask.pixels[size_t{y} * mask.width + x] != 0) return true;
    return false;
}

} // namespace

Result<std::vector<uint8_t>> encode_texture_edit(const TextureLayout &layout, const Picture &edited,
                                                 std::span<const uint8_t> original) {
    Result<std::vector<uint8_t>> r = encode_texture_image(layout, edited);
    if (!r.ok()) return r;
    if (original.size() != layout.image_size) {
        r.error = "an image of " + std::to_string(original.size()) + " bytes for a layout of " +
                  std::to_string(layout.image_size);
        return r;
    }
    const Format &format = *layout.format;
    const uint32_t channels = format.has_alpha ? 4 : 3;
    Picture exported;
    exported.width = layout.width;
    exported.height = layout.height;
    exported.channels = channels;
    exported.pixels.resize(size_t{exported.width} * exported.height * channels);
    format.decode(format, original.data() + layout.levels[0].offset, exported);
    const Picture now = with_channels(edited, channels);

    // Where the edit changed a pixel, level by level: set pixels of a one-channel picture, halved
    // as the levels are, so that a pixel of a smaller level is set when one it is made of is.
    Picture mask;
    mask.width = layout.width;
    mask.height = layout.height;
    mask.channels = 1;
    mask.pixels.resize(size_t{mask.width} * mask.height);
    for (size_t i = 0; i < mask.pixels.size(); ++i)
        mask.pixels[i] =
            std::memcmp(&now.pixels[i * channels], &exported.pixels[i * channels], channels) != 0
                ? 255
                : 0;

    // The new bytes of every level are in r.value; each unit that no change reaches takes its
    // stored bytes back.
    std::vector<uint8_t> &out = r.value;
    const uint32_t b = format.block_size;
    for (uint32_t i = 0; i < layout.level_count; ++i) {
        if (i > 0) mask = half_size(mask);
        const Level &level = layout.levels[i];
        const uint32_t blocks_x = (level.width + b - 1) / b;
        const uint32_t blocks_y = (level.height + b - 1) / b;
        for (uint32_t by = 0; by < blocks_y; ++by) {
            // Stored rows begin at the bottom: block row `by` holds the picture's rows from
            // height - by * b upwards.
            const uint32_t y1 = level.height - by * b;
            const uint32_t y0 = y1 > b ? y1 - b : 0;
            for (uint32_t bx = 0; bx < blocks_x; ++bx) {
                const uint32_t x0 = bx * b, x1 = std::min(level.width, x0 + b);
                if (any_set(mask, x0, x1, y0, y1)) continue;
                const uint64_t at =
                    level.offset + (uint64_t{by} * blocks_x + bx) * format.unit_bytes;
                std::memcpy(out.data() + at, original.data() + at, format.unit_bytes);
            }
        }
    }
    return r;
}

} // namespace texture

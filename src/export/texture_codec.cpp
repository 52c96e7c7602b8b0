// Decoding and encoding whole texture images through the format table.
#include "export/texture_codec.h"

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

} // namespace texture

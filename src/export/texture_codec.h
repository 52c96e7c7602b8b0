// A texture image as a picture and back: the full-size level of one image decoded top row first,
// and a picture encoded into one whole image (every level) of the texture's own format. Layouts
// are those that plan_texture_layout made Ready; their sizes are trusted.
#pragma once

#include "export/picture.h"
#include "export/result.h"
#include "export/texture_layout.h"

#include <cstdint>
#include <span>
#include <vector>

namespace texture {

// The full-size level of image `image` (from 0) of a texture laid out as `layout`, whose whole
// `image data` is `data`: an RGBA picture, or RGB for formats without alpha, top row first.
Result<Picture> decode_texture_image(const TextureLayout &layout, std::span<const uint8_t> data,
                                     uint32_t image);

// The bytes of one whole image (`layout.image_size` of them) from `picture` (3 or 4 channels, top
// row first, the full size): packed formats are quantised with rounding, BC1 and BC3 encoded by
// libsquish at its best quality, ETC1 by libetc1. With mips, each smaller level is made from the
// one before with `half_size` and encoded alike. A format without alpha drops the picture's alpha
// (see `has_transparency`).
Result<std::vector<uint8_t>> encode_texture_image(const TextureLayout &layout,
                                                  const Picture &picture);

// The bytes of one whole image after an edit: `original` (the image's stored bytes,
// `layout.image_size` of them, whose full-size level decodes to what was exported) with only what
// the edit touched made again. A block (a pixel, in packed formats) of the full-size level whose
// pixels in `edited` equal the exported ones keeps its stored bytes; a changed one is encoded from
// the edited pixels. In each smaller level, made from the one before as `encode_texture_image`
// makes it, a block is encoded again only where the full-size region it comes from holds a
// change. `edited` has 3 or 4 channels; alpha is dropped for a format without it.
Result<std::vector<uint8_t>> encode_texture_edit(const TextureLayout &layout, const Picture &edited,
                                                 std::span<const uint8_t> original);

} // namespace texture

// Mip levels from a picture, and the alpha check.
#include "export/picture.h"

namespace texture {

namespace {

// The source pixels that destination pixel `i` of `dst` pixels covers: [first, end). The last
// destination pixel of an odd source covers three source pixels; a source of 1 stays 1.
struct Span {
    uint32_t first, end;
};
Span source_span(uint32_t i, uint32_t dst, uint32_t src) {
    uint32_t first = i * 2;
    uint32_t end = (i + 1 == dst) ? src : first + 2;
    return {first, end};
}

} // namespace

Picture half_size(const Picture &source) {
    Picture out;
    out.width = source.width > 1 ? source.width / 2 : 1;
    out.height = source.height > 1 ? source.height / 2 : 1;
    out.channels = source.channels;
    const uint32_t ch = source.channels;
    out.pixels.resize(size_t{out.width} * out.height * ch);
    for (uint32_t y = 0; y < out.height; ++y) {
        const Span rows = source_span(y, out.height, source.height);
        for (uint32_t x = 0; x < out.width; ++x) {
            const Span cols = source_span(x, out.width, source.width);
            const uint32_t count = (rows.end - rows.first) * (cols.end - cols.first);
            for (uint32_t c = 0; c < ch; ++c) {
                uint32_t sum = 0;
                for (uint32_t sy = rows.first; sy < rows.end; ++sy)
                    for (uint32_t sx = cols.first; sx < cols.end; ++sx)
                        sum += source.pixels[(size_t{sy} * source.width + sx) * ch + c];
                out.pixels[(size_t{y} * out.width + x) * ch + c] =
                    static_cast<uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

bool has_transparency(const Picture &picture) {
    if (picture.channels != 4) return false;
    for (size_t i = 3; i < picture.pixels.size(); i += 4)
        if (picture.pixels[i] != 255) return true;
    return false;
}

} // namespace texture

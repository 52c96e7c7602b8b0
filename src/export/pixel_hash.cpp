// FNV-1a over a picture's dimensions and RGBA pixels.
#include "export/pixel_hash.h"

namespace texture {

namespace {

// Folds the width, the height and then the pixels into one running 64-bit value, byte by byte, so
// their order matters.
constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;

uint64_t mix(uint64_t h, uint8_t byte) {
    return (h ^ byte) * kPrime;
}

uint64_t mix_le32(uint64_t h, uint32_t v) {
    // Shifts make the order independent of the machine's: 258 gives 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        h = mix(h, static_cast<uint8_t>(v >> (8 * i)));
    return h;
}

} // namespace

uint64_t pixel_hash(const Picture &picture) {
    uint64_t h = mix_le32(mix_le32(kOffsetBasis, picture.width), picture.height);
    // Widened first, so the product does not wrap at 32 bits.
    const size_t count = size_t{picture.width} * picture.height;
    const uint32_t ch = picture.channels;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *px = &picture.pixels[i * ch];
        h = mix(mix(mix(h, px[0]), px[1]), px[2]);
        h = mix(h, ch == 4 ? px[3] : 255);
    }
    return h;
}

} // namespace texture

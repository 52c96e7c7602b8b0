// The picture half of export (src/export/): every format decoded against pictures made here (one
// pixel of hand-made bytes, pictures packed by the fixtures, hand-made BC1, BC3 and ETC1 blocks),
// the stored order, mips and several images, every refusal of the layout, encode round trips, PNG
// files in and out (other colour types made with libpng here, damaged files, failing writes),
// and the pixel hash.
#include "export/picture.h"
#include "export/pixel_hash.h"
#include "export/png_io.h"
#include "export/texture_codec.h"
#include "export/texture_layout.h"
#include "largest_allocation.h"
#include "texture_assets.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace texture;
using bb::RgbaPicture;

// ---------------------------------------------------------------------------------------------
// Pictures and comparisons.

RgbaPicture random_picture(uint32_t width, uint32_t height, uint64_t seed) {
    bb::Rng rng(seed);
    RgbaPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint8_t &v : p.rgba)
        v = static_cast<uint8_t>(rng.next() >> 56);
    return p;
}

// Smooth in every channel: red grows downwards, green to the right, alpha along the diagonal.
// Turned upside down, red would be off by up to 255.
RgbaPicture smooth_picture(uint32_t width, uint32_t height, bool with_alpha) {
    RgbaPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *px = &p.rgba[(size_t{y} * width + x) * 4];
            px[0] = static_cast<uint8_t>(255 * y / (height - 1));
            px[1] = static_cast<uint8_t>(255 * x / (width - 1));
            px[2] = 96;
            px[3] = with_alpha ? static_cast<uint8_t>(255 * (x + y) / (width + height - 2)) : 255;
        }
    return p;
}

Picture as_picture(const RgbaPicture &p) {
    return Picture{p.width, p.height, 4, p.rgba};
}

// A picture with `channels` of the RGBA picture's channels.
Picture with_channels(const RgbaPicture &p, uint32_t channels) {
    Picture out{p.width, p.height, channels, {}};
    for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
        out.pixels.insert(out.pixels.end(), &p.rgba[i * 4], &p.rgba[i * 4] + channels);
    return out;
}

// Every channel of `got` within `tolerance[c]` of `expected`'s (alpha 255 where `got` has 3
// channels; colour 0 where `colour_absent`). Returns the number of pixels off, reporting the
// first few.
int pixels_off(const Picture &got, const RgbaPicture &expected, std::array<int, 4> tolerance,
               bool colour_absent = false) {
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.pixels.size(), size_t{got.width} * got.height * got.channels);
    if (got.width != expected.width || got.height != expected.height) return -1;
    int off = 0;
    for (uint32_t y = 0; y < got.height; ++y)
        for (uint32_t x = 0; x < got.width; ++x) {
            const size_t i = size_t{y} * got.width + x;
            for (uint32_t c = 0; c < got.channels; ++c) {
                const int want = colour_absent && c < 3 ? 0 : expected.rgba[i * 4 + c];
                const int have = got.pixels[i * got.channels + c];
                if (std::abs(have - want) > tolerance[c]) {
                    if (++off <= 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                      << have << ", expected " << want << " +- " << tolerance[c];
                    break;
                }
            }
        }
    return off;
}

// The mean absolute difference of the colour channels (and alpha when `alpha`).
double mean_error(const Picture &got, const RgbaPicture &expected, bool alpha) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < size_t{got.width} * got.height; ++i)
        for (uint32_t c = 0; c < (alpha ? 4u : 3u); ++c, ++n)
            sum += std::abs(int(got.pixels[i * got.channels + c]) - int(expected.rgba[i * 4 + c]));
    return sum / n;
}

// The layout of `images` images of `bytes_per_image` bytes each, which the test expects to hold.
TextureLayout ready_layout(int32_t code, uint32_t width, uint32_t height, bool mipmap,
                           uint32_t images, uint64_t bytes_per_image) {
    const LayoutResult r =
        plan_texture_layout({code, width, height, mipmap, images,
                             static_cast<int64_t>(bytes_per_image), images * bytes_per_image});
    EXPECT_EQ(r.outcome, LayoutOutcome::Ready) << r.message;
    return r.layout;
}

Picture decoded(const TextureLayout &layout, const std::vector<uint8_t> &data, uint32_t image = 0) {
    Result<Picture> r = decode_texture_image(layout, data, image);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value;
}

std::vector<uint8_t> encoded(const TextureLayout &layout, const Picture &picture) {
    Result<std::vector<uint8_t>> r = encode_texture_image(layout, picture);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value;
}

// ---------------------------------------------------------------------------------------------
// Packed formats.

// One pixel of hand-made bytes per format: which byte (or bits) holds which channel.
TEST(TexturePacked, OnePixelOfEach) {
    struct Case {
        int32_t code;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> pixel; // R, G, B(, A)
    };
    const Case cases[] = {
        {1, {0x9C}, {0, 0, 0, 0x9C}},                            // alpha alone; colour black
        {2, {0x34, 0x12}, {0x22, 0x33, 0x44, 0x11}},             // 0x1234: A R G B nibbles
        {3, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},             // R G B
        {4, {0x01, 0x02, 0x03, 0x04}, {0x01, 0x02, 0x03, 0x04}}, // R G B A
        {5, {0x01, 0x02, 0x03, 0x04}, {0x02, 0x03, 0x04, 0x01}}, // A R G B
        {7, {0x00, 0xF8}, {255, 0, 0}},                          // 0xF800: red's 5 bits on top
        {7, {0xE0, 0x07}, {0, 255, 0}},                          // 0x07E0: green's 6 bits
        {7, {0x1F, 0x00}, {0, 0, 255}},                          // 0x001F: blue's 5 bits
        {7, {0x10, 0x84}, {132, 130, 132}},                      // 0x8410: 16, 32, 16 of 31, 63, 31
        {13, {0x34, 0x12}, {0x11, 0x22, 0x33, 0x44}},            // 0x1234: R G B A nibbles
        {14, {0x01, 0x02, 0x03, 0x04}, {0x03, 0x02, 0x01, 0x04}}, // B G R A
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.code));
        const TextureLayout layout = ready_layout(c.code, 1, 1, false, 1, c.bytes.size());
        const Picture p = decoded(layout, c.bytes);
        EXPECT_EQ(p.channels, c.pixel.size());
        EXPECT_EQ(p.pixels, c.pixel);
        EXPECT_EQ(encoded(layout, p), c.bytes);
    }
}

// Pictures packed by the fixtures (independently of the format table), bottom row first.
struct PackedCase {
    int32_t code;
    uint32_t channels;
    std::array<int, 4> tolerance; // half a step of each channel's bits
    bool colour_absent;
};
const PackedCase kPackedCases[] = {
    {bb::kAlpha8, 4, {0, 0, 0, 0}, true},    {bb::kARGB4444, 4, {8, 8, 8, 8}, false},
    {bb::kRGB24, 3, {0, 0, 0, 0}, false},    {bb::kRGBA32, 4, {0, 0, 0, 0}, false},
    {bb::kARGB32, 4, {0, 0, 0, 0}, false},   {bb::kRGB565, 3, {4, 2, 4, 0}, false},
    {bb::kRGBA4444, 4, {8, 8, 8, 8}, false}, {bb::kBGRA32, 4, {0, 0, 0, 0}, false},
};

TEST(TexturePacked, PicturesPackedByTheFixtures) {
    // Multiples of 17 are exact in 4 bits as in 8.
    RgbaPicture exact = random_picture(7, 5, 2);
    for (uint8_t &v : exact.rgba)
        v = static_cast<uint8_t>(v / 17 * 17);
    for (const PackedCase &c : kPackedCases) {
        SCOPED_TRACE("format " + std::to_string(c.code));
        for (const RgbaPicture &picture : {random_picture(7, 5, 1), exact}) {
            const std::vector<uint8_t> bytes = bb::texture_image_bytes(c.code, picture, false);
            const TextureLayout layout = ready_layout(c.code, 7, 5, false, 1, bytes.size());
            const Picture p = decoded(layout, bytes);
            ASSERT_EQ(p.channels, c.channels);
            std::array<int, 4> tolerance = c.tolerance;
            if (&picture == &exact && c.code != bb::kRGB565) tolerance = {0, 0, 0, 0};
            EXPECT_EQ(pixels_off(p, picture, tolerance, c.colour_absent), 0);
            // Every decoded value is exactly representable: encoding gives the bytes back.
            EXPECT_EQ(encoded(layout, p), bytes);
        }
    }
}

// Encoding rounds to the nearest value, and decode(encode(decode)) is decode.
TEST(TexturePacked, EncodingRoundsAndDecodeEncodeDecodeIsDecode) {
    const RgbaPicture picture = random_picture(9, 4, 3);
    for (const PackedCase &c : kPackedCases) {
        SCOPED_TRACE("format " + std::to_string(c.code));
        const TextureLayout layout = ready_layout(
            c.code, 9, 4, false, 1, bb::texture_image_bytes(c.code, picture, false).size());
        for (uint32_t channels : {3u, 4u}) {
            const Picture once = decoded(layout, encoded(layout, with_channels(picture, channels)));
            RgbaPicture expected = picture;
            if (channels == 3) // the picture's alpha is 255 then
                for (size_t i = 3; i < expected.rgba.size(); i += 4)
                    expected.rgba[i] = 255;
            EXPECT_EQ(pixels_off(once, expected, c.tolerance, c.colour_absent), 0);
            const Picture twice = decoded(layout, encoded(layout, once));
            EXPECT_EQ(twice.pixels, once.pixels);
        }
    }
}

// Hand-made bytes of a 2x3 RGB24 texture: the first stored row is the picture's bottom row.
TEST(TextureStoredOrder, FirstStoredRowIsTheBottom) {
    const std::vector<uint8_t> bytes = {
        10, 1, 2, 11, 1, 2, // stored row 0: the bottom
        20, 1, 2, 21, 1, 2, // stored row 1
        30, 1, 2, 31, 1, 2, // stored row 2: the top
    };
    const TextureLayout layout = ready_layout(bb::kRGB24, 2, 3, false, 1, bytes.size());
    const Picture p = decoded(layout, bytes);
    const std::vector<uint8_t> top_first = {30, 1, 2, 31, 1, 2, 20, 1, 2,
                                            21, 1, 2, 10, 1, 2, 11, 1, 2};
    EXPECT_EQ(p.pixels, top_first);
    EXPECT_EQ(encoded(layout, p), bytes);
}

// ---------------------------------------------------------------------------------------------
// Block formats: hand-made blocks, with the pixels that their layout gives.

using Indices = std::array<std::array<int, 4>, 4>; // [stored row][column] within a block

Indices indices_of(int (*f)(int x, int y)) {
    Indices ix{};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ix[y][x] = f(x, y);
    return ix;
}

void put_le16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Two RGB565 end colours, then 2-bit indices, the first pixel in the lowest bits, row by row.
void put_colour_block(std::vector<uint8_t> &out, uint16_t c0, uint16_t c1, const Indices &ix) {
    put_le16(out, c0);
    put_le16(out, c1);
    uint32_t bits = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bits |= uint32_t(ix[y][x]) << (2 * (y * 4 + x));
    put_le16(out, static_cast<uint16_t>(bits));
    put_le16(out, static_cast<uint16_t>(bits >> 16));
}

// Two end alphas, then 3-bit indices in 48 little-endian bits.
void put_alpha_block(std::vector<uint8_t> &out, uint8_t a0, uint8_t a1, const Indices &ix) {
    out.push_back(a0);
    out.push_back(a1);
    uint64_t bits = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bits |= uint64_t(ix[y][x]) << (3 * (y * 4 + x));
    for (int i = 0; i < 6; ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// An 8x4 texture of two blocks: the pixel of block `b` at (x, stored row y) must be near
// `expected(b, index of that pixel)`.
void expect_blocks(const Picture &p,
                   const std::function<std::array<int, 4>(int block, int x, int y)> &expected,
                   int tolerance) {
    ASSERT_EQ(p.width, 8u);
    ASSERT_EQ(p.height, 4u);
    for (int b = 0; b < 2; ++b)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const std::array<int, 4> want = expected(b, x, y);
                const uint8_t *have = &p.pixels[((3 - y) * 8 + b * 4 + x) * p.channels];
                for (uint32_t c = 0; c < p.channels; ++c)
                    EXPECT_NEAR(have[c], want[c], tolerance)
                        << "block " << b << " pixel (" << x << ", stored row " << y << ") channel "
                        << c;
            }
}

TEST(TextureBlocks, Bc1FourAndThreeColourBlocks) {
    const Indices ix = indices_of([](int x, int y) { return (x + y) % 4; });
    std::vector<uint8_t> bytes;
    put_colour_block(bytes, 0xF800, 0x001F, ix); // red > blue: four colours
    put_colour_block(bytes, 0x001F, 0xF800, ix); // blue <= red: three colours and transparent
    const std::array<int, 4> four[4] = {
        {255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    const std::array<int, 4> three[4] = {
        {0, 0, 255, 255}, {255, 0, 0, 255}, {128, 0, 128, 255}, {0, 0, 0, 0}};
    const TextureLayout layout = ready_layout(bb::kBC1, 8, 4, false, 1, bytes.size());
    const Picture p = decoded(layout, bytes);
    ASSERT_EQ(p.channels, 4u);
    expect_blocks(
        p, [&](int b, int x, int y) { return b == 0 ? four[ix[y][x]] : three[ix[y][x]]; }, 1);
}

TEST(TextureBlocks, Bc3AlphaInBothModesColourAlwaysFourColours) {
    const Indices alpha_ix = indices_of([](int x, int y) { return (x + 2 * y) % 8; });
    const Indices colour_ix = indices_of([](int x, int y) { return (x + y) % 4; });
    std::vector<uint8_t> bytes;
    put_alpha_block(bytes, 200, 60, alpha_ix); // first greater: 8 interpolated values
    put_colour_block(bytes, 0x001F, 0xF800, colour_ix);
    put_alpha_block(bytes, 50, 200, alpha_ix); // else 6, then 0 and 255
    put_colour_block(bytes, 0x001F, 0xF800, colour_ix);
    const int alphas[2][8] = {{200, 60, 180, 160, 140, 120, 100, 80},
                              {50, 200, 80, 110, 140, 170, 0, 255}};
    // c0 <= c1 as BC1's three-colour mode would have it, yet four colours and no transparency.
    const std::array<int, 3> colours[4] = {{0, 0, 255}, {255, 0, 0}, {85, 0, 170}, {170, 0, 85}};
    const TextureLayout layout = ready_layout(bb::kBC3, 8, 4, false, 1, bytes.size());
    const Picture p = decoded(layout, bytes);
    ASSERT_EQ(p.channels, 4u);
    expect_blocks(
        p,
        [&](int b, int x, int y) {
            const std::array<int, 3> &c = colours[colour_ix[y][x]];
            return std::array<int, 4>{c[0], c[1], c[2], alphas[b][alpha_ix[y][x]]};
        },
        1);
}

// ETC1 in its individual mode: two 4-bit base colours, a modifier table for each half, the flip
// bit (halves side by side, or one above the other), 2-bit indices whose high and low bits lie in
// two 16-bit planes, column by column. The 64 bits are big-endian.
struct Etc1Half {
    std::array<int, 3> base; // 4 bits a channel
    int table;
};
const int kEtc1Modifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                  {18, 60}, {24, 80}, {33, 106}, {47, 183}};

void put_etc1_block(std::vector<uint8_t> &out, Etc1Half first, Etc1Half second, bool flip,
                    const Indices &ix) {
    for (int c = 0; c < 3; ++c)
        out.push_back(static_cast<uint8_t>(first.base[c] << 4 | second.base[c]));
    out.push_back(static_cast<uint8_t>(first.table << 5 | second.table << 2 | (flip ? 1 : 0)));
    uint16_t msb = 0, lsb = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            msb |= uint16_t((ix[y][x] >> 1) << (x * 4 + y));
            lsb |= uint16_t((ix[y][x] & 1) << (x * 4 + y));
        }
    out.insert(out.end(), {uint8_t(msb >> 8), uint8_t(msb), uint8_t(lsb >> 8), uint8_t(lsb)});
}

std::array<int, 4> etc1_pixel(Etc1Half first, Etc1Half second, bool flip, int x, int y, int index) {
    const Etc1Half &half = (flip ? y >= 2 : x >= 2) ? second : first;
    const int magnitude = kEtc1Modifiers[half.table][index & 1];
    const int modifier = index & 2 ? -magnitude : magnitude;
    std::array<int, 4> px{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c)
        px[c] = std::clamp(half.base[c] * 17 + modifier, 0, 255);
    return px;
}

TEST(TextureBlocks, Etc1IndividualBlocksSideBySideAndFlipped) {
    const Indices ix0 = indices_of([](int x, int y) { return (x + y) % 4; });
    const Indices ix1 = indices_of([](int x, int y) { return (x + 2 * y + 1) % 4; });
    const Etc1Half a{{8, 4, 2}, 0}, b{{2, 6, 10}, 1};  // side by side
    const Etc1Half c{{15, 0, 7}, 5}, d{{1, 12, 3}, 7}; // one above the other; clamped values
    std::vector<uint8_t> bytes;
    put_etc1_block(bytes, a, b, false, ix0);
    put_etc1_block(bytes, c, d, true, ix1);
    const TextureLayout layout = ready_layout(bb::kETC1, 8, 4, false, 1, bytes.size());
    const Picture p = decoded(layout, bytes);
    ASSERT_EQ(p.channels, 3u);
    expect_blocks(
        p,
        [&](int block, int x, int y) {
            return block == 0 ? etc1_pixel(a, b, false, x, y, ix0[y][x])
                              : etc1_pixel(c, d, true, x, y, ix1[y][x]);
        },
        0);
}

// Colours on a line within every block (grey steps plus a blue that changes from one block column
// to the next), which BC1, BC3 and ETC1 all represent well; alpha grows to the right. Red and
// green grow downwards: upside down they would be off by up to 190.
RgbaPicture block_friendly_picture(uint32_t width, uint32_t height) {
    RgbaPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *px = &p.rgba[(size_t{y} * width + x) * 4];
            const uint32_t v = 190 * y / (height - 1);
            px[0] = static_cast<uint8_t>(v + 20);
            px[1] = static_cast<uint8_t>(v);
            px[2] = static_cast<uint8_t>(std::min(255u, v + 30 * (x / 4)));
            px[3] = static_cast<uint8_t>(255 * x / (width - 1));
        }
    return p;
}

// Pictures through the codecs: sizes that are not multiples of 4 (partial blocks at the right and
// at the top), the right way up, within the codecs' error on smooth content; a transparent corner
// survives BC1; encoding gives pictures as close as the fixture's own encoding.
TEST(TextureBlocks, PicturesThroughTheCodecs) {
    struct Case {
        int32_t code;
        bool alpha;
    };
    for (const Case c : {Case{bb::kBC1, false}, Case{bb::kBC3, true}, Case{bb::kETC1, false}}) {
        SCOPED_TRACE("format " + std::to_string(c.code));
        RgbaPicture picture = block_friendly_picture(10, 6);
        if (!c.alpha)
            for (size_t i = 3; i < picture.rgba.size(); i += 4)
                picture.rgba[i] = 255;
        if (c.code == bb::kBC1) // the top-left 2x2 pixels transparent
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x)
                    std::fill_n(&picture.rgba[(y * 10 + x) * 4], 4, uint8_t{0});
        const std::vector<uint8_t> bytes = bb::texture_image_bytes(c.code, picture, false);
        const TextureLayout layout = ready_layout(c.code, 10, 6, false, 1, bytes.size());
        EXPECT_EQ(layout.image_size, (c.code == bb::kBC3 ? 16u : 8u) * 3 * 2);
        const Picture from_fixture = decoded(layout, bytes);
        const std::vector<uint8_t> ours = encoded(layout, with_channels(picture, 4));
        ASSERT_EQ(ours.size(), bytes.size());
        const Picture from_ours = decoded(layout, ours);
        for (const Picture *p : {&from_fixture, &from_ours}) {
            EXPECT_EQ(p->channels, c.alpha || c.code == bb::kBC1 ? 4u : 3u);
            EXPECT_LT(mean_error(*p, picture, c.alpha), 6.0);
            EXPECT_EQ(pixels_off(*p, picture, {40, 40, 40, 40}), 0);
        }
        if (c.code == bb::kBC1)
            for (const Picture *p : {&from_fixture, &from_ours}) {
                EXPECT_EQ(p->pixels[3], 0); // top-left: transparent black
                EXPECT_EQ(p->pixels[0], 0);
                EXPECT_EQ(p->pixels[2 * 4 + 3], 255); // its neighbour opaque
            }
        EXPECT_LE(mean_error(from_ours, picture, c.alpha),
                  mean_error(from_fixture, picture, c.alpha) + 0.5);
    }
}

// ---------------------------------------------------------------------------------------------
// Layouts: mips, several images, and every refusal.

TEST(TextureLayouts, MipsOfA256SquareBc1Texture) {
    const LayoutResult r = plan_texture_layout({bb::kBC1, 256, 256, true, 1, 43704, 43704});
    ASSERT_EQ(r.outcome, LayoutOutcome::Ready) << r.message;
    const TextureLayout &l = r.layout;
    EXPECT_EQ(l.image_size, 43704u);
    const uint64_t sizes[] = {32768, 8192, 2048, 512, 128, 32, 8, 8, 8};
    ASSERT_EQ(l.level_count, 9u);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < l.level_count; ++i) {
        EXPECT_EQ(l.levels[i].width, 256u >> i);
        EXPECT_EQ(l.levels[i].height, 256u >> i);
        EXPECT_EQ(l.levels[i].size, sizes[i]) << "level " << i;
        EXPECT_EQ(l.levels[i].offset, offset) << "level " << i;
        offset += sizes[i];
    }
}

TEST(TextureLayouts, MipsOfOblongAndOddTextures) {
    struct Case {
        int32_t code;
        uint32_t width, height;
        std::vector<std::array<uint64_t, 3>> levels; // width, height, size
    };
    const Case cases[] = {
        // The shorter side stays at 1 while the longer one halves on.
        {bb::kRGB24, 8, 2, {{8, 2, 48}, {4, 1, 12}, {2, 1, 6}, {1, 1, 3}}},
        // Odd sides round down; blocks cover partial pixels; at least one block a level.
        {bb::kETC1, 6, 10, {{6, 10, 48}, {3, 5, 16}, {1, 2, 8}, {1, 1, 8}}},
        {bb::kBC3, 1, 1, {{1, 1, 16}}},
    };
    for (const Case &c : cases) {
        uint64_t total = 0;
        for (const auto &level : c.levels)
            total += level[2];
        const LayoutResult r =
            plan_texture_layout({c.code, c.width, c.height, true, 1, int64_t(total), total});
        ASSERT_EQ(r.outcome, LayoutOutcome::Ready) << r.message;
        ASSERT_EQ(r.layout.level_count, c.levels.size());
        for (uint32_t i = 0; i < r.layout.level_count; ++i) {
            EXPECT_EQ(r.layout.levels[i].width, c.levels[i][0]);
            EXPECT_EQ(r.layout.levels[i].height, c.levels[i][1]);
            EXPECT_EQ(r.layout.levels[i].size, c.levels[i][2]);
        }
    }
}

// Three images with mips, one after another: each decodes to its own picture.
TEST(TextureLayouts, SeveralImagesWithMips) {
    std::vector<RgbaPicture> pictures;
    std::vector<uint8_t> data;
    for (uint64_t k = 0; k < 3; ++k) {
        pictures.push_back(random_picture(4, 4, 10 + k));
        const std::vector<uint8_t> bytes = bb::texture_image_bytes(bb::kRGBA32, pictures[k], true);
        ASSERT_EQ(bytes.size(), 64u + 16 + 4);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    const TextureLayout layout = ready_layout(bb::kRGBA32, 4, 4, true, 3, 84);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(pixels_off(decoded(layout, data, k), pictures[k], {0, 0, 0, 0}), 0)
            << "image " << k;
    Result<Picture> beyond = decode_texture_image(layout, data, 3);
    EXPECT_EQ(beyond.error, "image 3 asked of a texture of 3 image(s)");
    data.pop_back();
    Result<Picture> short_data = decode_texture_image(layout, data, 0);
    EXPECT_EQ(short_data.error, "image data of 251 bytes does not match 3 image(s) of 84 bytes");
}

TEST(TextureLayouts, Refusals) {
    const int64_t int_max = std::numeric_limits<int32_t>::max();
    const uint64_t huge = std::numeric_limits<uint64_t>::max();
    struct Case {
        TextureFields fields; // code, width, height, mipmap, images, complete size, data size
        LayoutOutcome outcome;
        std::string message;
    };
    const Case cases[] = {
        {{1, 0, 0, false, 1, 0, 0},
         LayoutOutcome::NothingToExport,
         "a 0x0 texture without image data: nothing to export"},
        {{99, 0, 0, false, 0, 0, 0},
         LayoutOutcome::NothingToExport,
         "a 0x0 texture without image data: nothing to export"},
        {{4, 0, 4, false, 1, 16, 16},
         LayoutOutcome::Refused,
         "a 0x4 texture holds 16 bytes of image data"},
        {{99, 4, 4, false, 1, 64, 64}, LayoutOutcome::Refused, "texture format 99 is unknown"},
        {{-1, 4, 4, false, 1, 64, 64}, LayoutOutcome::Refused, "texture format -1 is unknown"},
        {{4, -4, 4, false, 1, 64, 64},
         LayoutOutcome::Refused,
         "texture dimensions -4x4 are out of range"},
        {{4, 4, int_max + 1, false, 1, 64, 64},
         LayoutOutcome::Refused,
         "texture dimensions 4x2147483648 are out of range"},
        {{4, 4, 4, false, 0, 64, 64}, LayoutOutcome::Refused, "image count 0 is out of range"},
        {{4, 4, 4, false, -2, 64, 64}, LayoutOutcome::Refused, "image count -2 is out of range"},
        {{4, 4, 4, false, 1, -64, 64},
         LayoutOutcome::Refused,
         "complete image size -64 is negative"},
        {{4, 4, 4, false, 1, 60, 64},
         LayoutOutcome::Refused,
         "complete image size 60 does not match the 64 bytes of 1 level(s) of a 4x4 RGBA32 "
         "texture"},
        {{10, 256, 256, true, 1, 32768, 43704},
         LayoutOutcome::Refused,
         "complete image size 32768 does not match the 43704 bytes of 9 level(s) of a 256x256 "
         "BC1 texture"},
        {{4, 4, 4, false, 1, 64, 63},
         LayoutOutcome::Refused,
         "a 4x4 RGBA32 level needs more than the 63 bytes of image data"},
        {{4, 4, 4, false, 1, 64, 65},
         LayoutOutcome::Refused,
         "1 image(s) of 64 bytes do not match the 65 bytes of image data"},
        {{4, 4, 4, false, 2, 64, 64},
         LayoutOutcome::Refused,
         "2 image(s) of 64 bytes do not match the 64 bytes of image data"},
        {{4, 4, 4, true, 1, 84, 80},
         LayoutOutcome::Refused,
         "the levels of a 4x4 RGBA32 texture need more than the 80 bytes of image data"},
        {{4, 4, 4, false, 4, 64, 0},
         LayoutOutcome::Refused,
         "a 4x4 RGBA32 level needs more than the 0 bytes of image data"},
        // The largest level there is, 2^64 - 2^34 + 4 bytes, just fits in 64 bits.
        {{4, int_max, int_max, false, 1, 0, huge},
         LayoutOutcome::Refused,
         "complete image size 0 does not match the 18446744056529682436 bytes of 1 level(s) of "
         "a 2147483647x2147483647 RGBA32 texture"},
        // With its mips the sum would pass 2^64: refused before adding.
        {{4, int_max, int_max, true, 1, 0, huge},
         LayoutOutcome::Refused,
         "the levels of a 2147483647x2147483647 RGBA32 texture need more than the "
         "18446744073709551615 bytes of image data"},
        // Blocks by blocks would pass the data long before 2^64: compared before multiplying.
        {{12, int_max, int_max, false, 1, 0, 1u << 20},
         LayoutOutcome::Refused,
         "a 2147483647x2147483647 BC3 level needs more than the 1048576 bytes of image data"},
        {{4, 4, 4, false, int_max, 64, huge},
         LayoutOutcome::Refused,
         "2147483647 image(s) of 64 bytes do not match the 18446744073709551615 bytes of image "
         "data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const LayoutResult r = plan_texture_layout(c.fields);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.message, c.message);
    }
}

// A 20-byte asset declaring 65536x65536 costs nothing: no allocation near its declared size.
TEST(TextureLayouts, AHugeDeclaredSizeCostsNothing) {
    const TextureFields fields{bb::kRGBA32, 65536, 65536, true, 1, 20, 20};
    LayoutResult r;
    const size_t largest = largest_allocation([&] { r = plan_texture_layout(fields); });
    EXPECT_EQ(r.outcome, LayoutOutcome::Refused);
    EXPECT_EQ(r.message, "a 65536x65536 RGBA32 level needs more than the 20 bytes of image data");
    EXPECT_LT(largest, 256u);
}

// ---------------------------------------------------------------------------------------------
// Encoding whole images with mips.

// A 5x3 RGBA32 texture with mips: levels 5x3, 2x1 and 1x1. The 2x1 level's left pixel is the
// mean of the 2x3 pixels on the left, its right pixel the mean of the 3x3 on the right (the odd
// column and row fold into the last pixel); the 1x1 level is the mean of those two.
TEST(TextureEncode, MipsFromTheEditedPicture) {
    const RgbaPicture picture = random_picture(5, 3, 20);
    const TextureLayout layout = ready_layout(bb::kRGBA32, 5, 3, true, 1, 60 + 8 + 4);
    const std::vector<uint8_t> bytes = encoded(layout, as_picture(picture));
    ASSERT_EQ(bytes.size(), 72u);
    auto mean = [&](uint32_t x0, uint32_t x1, uint32_t c) {
        uint32_t sum = 0, n = 0;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = x0; x < x1; ++x, ++n)
                sum += picture.rgba[(y * 5 + x) * 4 + c];
        return (sum + n / 2) / n;
    };
    std::vector<uint8_t> level1, level2;
    for (uint32_t c = 0; c < 4; ++c)
        level1.push_back(static_cast<uint8_t>(mean(0, 2, c)));
    for (uint32_t c = 0; c < 4; ++c)
        level1.push_back(static_cast<uint8_t>(mean(2, 5, c)));
    for (uint32_t c = 0; c < 4; ++c)
        level2.push_back(static_cast<uint8_t>((level1[c] + level1[4 + c] + 1) / 2));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60),
              bb::texture_image_bytes(bb::kRGBA32, picture, false));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 60, bytes.begin() + 68), level1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 68, bytes.end()), level2);
}

// A 64x64 BC1 texture with mips: the same length as the fixture's, and the 1x1 level near the
// picture's mean colour.
TEST(TextureEncode, BlockTextureWithMips) {
    const RgbaPicture picture = smooth_picture(64, 64, false);
    const std::vector<uint8_t> fixture = bb::texture_image_bytes(bb::kBC1, picture, true);
    const TextureLayout layout = ready_layout(bb::kBC1, 64, 64, true, 1, fixture.size());
    ASSERT_EQ(layout.level_count, 7u);
    const std::vector<uint8_t> bytes = encoded(layout, as_picture(picture));
    ASSERT_EQ(bytes.size(), fixture.size());
    const Level &last = layout.levels[6];
    const TextureLayout one = ready_layout(bb::kBC1, 1, 1, false, 1, last.size);
    const Picture smallest =
        decoded(one, std::vector<uint8_t>(bytes.begin() + last.offset, bytes.end()));
    EXPECT_NEAR(smallest.pixels[0], 127, 6); // red from 0 to 255 downwards
    EXPECT_NEAR(smallest.pixels[1], 127, 6); // green from 0 to 255 rightwards
    EXPECT_NEAR(smallest.pixels[2], 96, 6);
}

TEST(TextureEncode, Refusals) {
    const TextureLayout layout = ready_layout(bb::kRGBA32, 4, 2, false, 1, 32);
    Picture wrong_size{2, 4, 4, std::vector<uint8_t>(32)};
    EXPECT_EQ(encode_texture_image(layout, wrong_size).error, "a 2x4 picture for a 4x2 texture");
    Picture two_channels{4, 2, 2, std::vector<uint8_t>(16)};
    EXPECT_EQ(encode_texture_image(layout, two_channels).error,
              "a picture of 2 channels and 16 bytes");
    Picture short_pixels{4, 2, 4, std::vector<uint8_t>(31)};
    EXPECT_EQ(encode_texture_image(layout, short_pixels).error,
              "a picture of 4 channels and 31 bytes");
}

TEST(TexturePicture, HalfSizeOfOddAndThinPictures) {
    // 3x1: one pixel, the mean of three; 1x5: two pixels, of rows 0-1 and rows 2-4.
    Picture row{3, 1, 3, {0, 10, 200, 3, 20, 201, 9, 31, 203}};
    EXPECT_EQ(half_size(row).pixels, (std::vector<uint8_t>{4, 20, 201}));
    Picture column{1, 5, 3, {0, 0, 0, 10, 10, 10, 1, 2, 3, 4, 5, 6, 7, 8, 10}};
    const Picture half = half_size(column);
    EXPECT_EQ(half.width, 1u);
    EXPECT_EQ(half.height, 2u);
    EXPECT_EQ(half.pixels, (std::vector<uint8_t>{5, 5, 5, 4, 5, 6}));
}

// ---------------------------------------------------------------------------------------------
// PNG files.

// A PNG file made by libpng here, in any colour type: `rows` are packed as PNG stores them
// (16-bit samples big-endian, low bit depths packed from the top bit).
struct PngSpec {
    uint32_t width = 0, height = 0;
    int colour_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_color> palette;
    std::vector<uint8_t> palette_alpha;        // tRNS for a palette
    std::optional<png_color_16> transparent{}; // tRNS colour key for grey or RGB
    double gamma = 0;                          // a gAMA chunk when not 0
};

void append_to(png_structp png, png_bytep data, size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// The setjmp frame holds no objects; `out` and the rows live in the caller.
bool write_spec(png_structp png, png_infop info, const PngSpec &s, std::vector<uint8_t> *out,
                png_bytep *rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, append_to, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.palette_alpha.empty())
        png_set_tRNS(png, info, s.palette_alpha.data(), static_cast<int>(s.palette_alpha.size()),
                     nullptr);
    if (s.transparent) {
        png_color_16 key = *s.transparent;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (s.gamma != 0) png_set_gAMA(png, info, s.gamma);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

std::vector<uint8_t> make_png(const PngSpec &s) {
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows;
    for (const auto &row : s.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = write_spec(png, info, s, &out, rows.data());
    png_destroy_write_struct(&png, &info);
    EXPECT_TRUE(ok);
    return out;
}

Picture read_ok(const std::vector<uint8_t> &file, uint32_t width, uint32_t height) {
    Result<Picture> r = read_png(file, width, height);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value;
}

std::vector<uint8_t> png_of(const Picture &p, PngWriteOptions options = {}) {
    Result<std::vector<uint8_t>> r = encode_png(p, options);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value;
}

TEST(TexturePng, WrittenAndReadBackRgbAndRgba) {
    const RgbaPicture picture = random_picture(13, 7, 30);
    for (uint32_t channels : {3u, 4u}) {
        SCOPED_TRACE(channels);
        const Picture p = with_channels(picture, channels);
        const std::vector<uint8_t> file = png_of(p);
        Result<PngHeader> header = read_png_header(file);
        ASSERT_TRUE(header.ok()) << header.error;
        EXPECT_EQ(header.value.width, 13u);
        EXPECT_EQ(header.value.height, 7u);
        EXPECT_EQ(header.value.bit_depth, 8);
        EXPECT_EQ(header.value.colour_type, channels == 4 ? 6 : 2);
        EXPECT_FALSE(header.value.interlaced);
        const Picture back = read_ok(file, 13, 7);
        EXPECT_EQ(back.channels, 4u);
        RgbaPicture expected = picture;
        if (channels == 3)
            for (size_t i = 3; i < expected.rgba.size(); i += 4)
                expected.rgba[i] = 255;
        EXPECT_EQ(back.pixels, expected.rgba);

        // The same file through a file descriptor.
        char name[] = "/tmp/vorkelin_png_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        Result<uint64_t> written = write_png(fd, p);
        close(fd);
        EXPECT_TRUE(written.ok()) << written.error;
        EXPECT_EQ(written.value, file.size());
        std::vector<uint8_t> on_disk(std::filesystem::file_size(name));
        FILE *f = std::fopen(name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fread(on_disk.data(), 1, on_disk.size(), f), on_disk.size());
        std::fclose(f);
        std::remove(name);
        EXPECT_EQ(on_disk, file);
    }
}

// The chunks of a PNG file as the writer lays them out, each checked against its CRC by zlib's
// own crc32; empty when the signature, a length or a CRC is wrong, or bytes follow IEND.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};
std::vector<Chunk> chunks_of(const std::vector<uint8_t> &file) {
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return {};
    const auto be32 = [&](size_t at) {
        return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
               uint32_t{file[at + 2]} << 8 | file[at + 3];
    };
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 12) return {};
        const uint32_t length = be32(at);
        if (length > 0x7fffffff || length > file.size() - at - 12) return {};
        const uint8_t *type = &file[at + 4];
        if (crc32(crc32(0, type, 4), type + 4, length) != be32(at + 8 + length)) return {};
        chunks.push_back({std::string(type, type + 4), {type + 4, type + 4 + length}});
        at += 12 + length;
        if (chunks.back().type == "IEND") return at == file.size() ? chunks : std::vector<Chunk>{};
    }
    return {};
}

// Pictures of every shape the writer treats apart, through each filter and level: libpng reads
// back exactly the pixels written, from a file of signature, IHDR, consecutive IDATs and an empty
// IEND. Half of each picture is noise (literals), half smooth (long matches). 70001 pixels of
// RGBA make a row longer than the writer hands igzip at once; 1023x1023, half noise, takes more
// than one IDAT chunk and several deflate blocks.
TEST(TexturePng, EncodedPixelsReadBackExactly) {
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{1, 1}, Size{1, 9}, Size{7, 1}, Size{3, 5}, Size{13, 7},
                            Size{255, 3}, Size{70001, 3}, Size{1023, 1023}})
        for (uint32_t channels : {3u, 4u}) {
            RgbaPicture picture = random_picture(size.width, size.height, size.width + channels);
            for (size_t i = 0; i < picture.rgba.size() / 2; ++i) {
                const size_t pixel = i / 4, x = pixel % size.width, y = pixel / size.width;
                picture.rgba[i] = static_cast<uint8_t>(x / 4 + y + 50 * (i % 4));
            }
            const Picture p = with_channels(picture, channels);
            RgbaPicture expected = picture;
            if (channels == 3)
                for (size_t i = 3; i < expected.rgba.size(); i += 4)
                    expected.rgba[i] = 255;
            for (PngFilters filters : {PngFilters::None, PngFilters::Sub, PngFilters::Up})
                for (int level = 0; level <= 3; ++level) {
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " channels " + std::to_string(channels) + " filter " +
                                 std::to_string(int(filters)) + " level " + std::to_string(level));
                    const std::vector<uint8_t> file = png_of(p, {level, filters});
                    const std::vector<Chunk> chunks = chunks_of(file);
                    ASSERT_GE(chunks.size(), 3u);
                    EXPECT_EQ(chunks.front().type, "IHDR");
                    const uint32_t w = size.width, h = size.height;
                    const std::vector<uint8_t> ihdr = {uint8_t(w >> 24),
                                                       uint8_t(w >> 16),
                                                       uint8_t(w >> 8),
                                                       uint8_t(w),
                                                       uint8_t(h >> 24),
                                                       uint8_t(h >> 16),
                                                       uint8_t(h >> 8),
                                                       uint8_t(h),
                                                       8,
                                                       uint8_t(channels == 4 ? 6 : 2),
                                                       0,
                                                       0,
                                                       0};
                    EXPECT_EQ(chunks.front().data, ihdr);
                    EXPECT_EQ(chunks.back().type, "IEND");
                    EXPECT_TRUE(chunks.back().data.empty());
                    for (size_t i = 1; i + 1 < chunks.size(); ++i)
                        EXPECT_EQ(chunks[i].type, "IDAT") << i;
                    if (size.width == 1023) {
                        EXPECT_GE(chunks.size(), 4u); // two IDATs at least
                    }
                    const Picture back = read_ok(file, size.width, size.height);
                    ASSERT_EQ(back.pixels.size(), expected.rgba.size());
                    EXPECT_TRUE(back.pixels == expected.rgba);
                }
        }
}

// Files as paint programs save them, each against the RGBA pixels it stands for.
TEST(TexturePng, OtherColourTypesReadAsRgba) {
    struct Case {
        const char *what;
        PngSpec spec;
        std::vector<uint8_t> rgba; // 2x2, top row first
    };
    auto spec = [](int colour_type, int bit_depth, std::vector<std::vector<uint8_t>> rows) {
        PngSpec s;
        s.width = 2;
        s.height = 2;
        s.colour_type = colour_type;
        s.bit_depth = bit_depth;
        s.rows = std::move(rows);
        return s;
    };
    std::vector<Case> cases = {
        {"grey 8",
         spec(PNG_COLOR_TYPE_GRAY, 8, {{0, 80}, {160, 255}}),
         {0, 0, 0, 255, 80, 80, 80, 255, 160, 160, 160, 255, 255, 255, 255, 255}},
        // 16-bit samples v * 257 come out as v; others are rounded (0x12FF is 18.92 of 255).
        {"grey 16",
         spec(PNG_COLOR_TYPE_GRAY, 16, {{0x12, 0x12, 0xAB, 0xAB}, {0x12, 0xFF, 0xFF, 0xFF}}),
         {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255, 0x13, 0x13, 0x13, 255, 255, 255, 255, 255}},
        // 1-bit grey, packed from the top bit: 0 and 1 are black and white.
        {"grey 1",
         spec(PNG_COLOR_TYPE_GRAY, 1, {{0x40}, {0x80}}),
         {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"grey and alpha 8",
         spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{10, 20, 30, 40}, {50, 60, 70, 80}}),
         {10, 10, 10, 20, 30, 30, 30, 40, 50, 50, 50, 60, 70, 70, 70, 80}},
        {"RGB 16",
         spec(PNG_COLOR_TYPE_RGB, 16,
              {{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, {7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12}}),
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        {"RGBA 16",
         spec(PNG_COLOR_TYPE_RGB_ALPHA, 16,
              {{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8},
               {9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16}}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    // A 4-bit palette with a transparency chunk for its first two entries.
    Case palette{"palette 4 with alpha",
                 spec(PNG_COLOR_TYPE_PALETTE, 4, {{0x01}, {0x23}}),
                 {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 100, 110, 120, 255}};
    palette.spec.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    palette.spec.palette_alpha = {0, 128};
    cases.push_back(palette);
    // An RGB colour key: that colour becomes transparent.
    Case key{"RGB 8 with a colour key",
             spec(PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 7, 8, 9}}),
             {1, 2, 3, 0, 4, 5, 6, 255, 1, 2, 3, 0, 7, 8, 9, 255}};
    key.spec.transparent = png_color_16{0, 1, 2, 3, 0};
    cases.push_back(key);
    // A gamma chunk changes nothing: the samples are the picture.
    Case gamma{"grey 8 with gamma",
               spec(PNG_COLOR_TYPE_GRAY, 8, {{1, 100}, {200, 254}}),
               {1, 1, 1, 255, 100, 100, 100, 255, 200, 200, 200, 255, 254, 254, 254, 255}};
    gamma.spec.gamma = 1.0;
    cases.push_back(gamma);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_ok(make_png(c.spec), 2, 2).pixels, c.rgba);
    }

    // Interlaced (Adam7), 9x9 so that every pass holds pixels.
    const RgbaPicture picture = random_picture(9, 9, 31);
    PngSpec interlaced;
    interlaced.width = interlaced.height = 9;
    interlaced.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    interlaced.interlaced = true;
    for (uint32_t y = 0; y < 9; ++y)
        interlaced.rows.emplace_back(&picture.rgba[y * 36], &picture.rgba[y * 36] + 36);
    const std::vector<uint8_t> file = make_png(interlaced);
    EXPECT_TRUE(read_png_header(file).value.interlaced);
    EXPECT_EQ(read_ok(file, 9, 9).pixels, picture.rgba);
}

// The 32-bit big-endian CRC of a chunk's type and data, put back after a change.
void fix_crc(std::vector<uint8_t> &file, size_t chunk) {
    const uint32_t length = uint32_t(file[chunk]) << 24 | file[chunk + 1] << 16 |
                            file[chunk + 2] << 8 | file[chunk + 3];
    uLong crc = crc32(0, &file[chunk + 4], length + 4);
    for (int i = 0; i < 4; ++i)
        file[chunk + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// The position of the first chunk of `type`.
size_t find_chunk(const std::vector<uint8_t> &file, const char *type) {
    size_t pos = 8;
    while (pos + 8 <= file.size()) {
        const uint32_t length =
            uint32_t(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        if (std::memcmp(&file[pos + 4], type, 4) == 0) return pos;
        pos += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// A chunk: length, type, data, CRC.
std::vector<uint8_t> chunk(const char *type, const uint8_t *data, uint32_t length) {
    std::vector<uint8_t> c = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                              uint8_t(length)};
    for (int i = 0; i < 4; ++i)
        c.push_back(static_cast<uint8_t>(type[i]));
    for (uint32_t i = 0; i < length; ++i)
        c.push_back(data[i]);
    c.resize(c.size() + 4); // the CRC's place
    fix_crc(c, 0);
    return c;
}

TEST(TexturePng, DamagedFilesAreRefused) {
    const std::vector<uint8_t> good = png_of(as_picture(random_picture(6, 5, 40)));
    ASSERT_TRUE(read_png(good, 6, 5).ok());
    const size_t idat = find_chunk(good, "IDAT");
    const size_t ihdr = find_chunk(good, "IHDR");

    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "not a PNG file"});
    cases.push_back({"empty", {}, "not a PNG file"});
    const uint32_t idat_length = uint32_t(good[idat + 2]) << 8 | good[idat + 3];
    {
        // A bit of the pixel data flipped: zlib's checksum or the chunk's CRC fails, whichever
        // libpng meets first.
        std::vector<uint8_t> f = good;
        f[idat + 8 + 10] ^= 0x10;
        cases.push_back({"IDAT bit flipped", f, ""});
    }
    {
        std::vector<uint8_t> f = good; // the pixel data intact, the CRC wrong
        f[idat + 8 + idat_length] ^= 1;
        cases.push_back({"IDAT CRC", f, "PNG file refused: IDAT: CRC error"});
    }
    {
        // zlib's checksum of the pixel data (its last 4 bytes) wrong, the chunk's CRC made right:
        // every row decodes, the stream's end does not check.
        std::vector<uint8_t> f = good;
        f[idat + 8 + idat_length - 1] ^= 1;
        fix_crc(f, idat);
        cases.push_back({"zlib checksum", f, "PNG file refused: IDAT: incorrect data check"});
    }
    {
        std::vector<uint8_t> f = good; // the header's CRC
        f[ihdr + 8 + 13] ^= 1;
        cases.push_back({"IHDR CRC", f, "PNG file refused: IHDR: CRC error"});
    }
    {
        std::vector<uint8_t> f = good; // the header's width changed, CRC made right
        f[ihdr + 8 + 3] = 7;
        fix_crc(f, ihdr);
        cases.push_back({"other width", f, "the PNG file is 7x5, not 6x5"});
    }
    {
        std::vector<uint8_t> f = good; // bit depth 3 does not exist
        f[ihdr + 8 + 8] = 3;
        fix_crc(f, ihdr);
        cases.push_back({"bit depth 3", f, ""});
    }
    {
        // The pixel data split in two chunks, the second holding zlib's checksum alone, wrong:
        // libpng meets it only after the last row and calls it a warning.
        std::vector<uint8_t> f(good.begin(), good.begin() + idat);
        const uint8_t *data = &good[idat + 8];
        const std::vector<uint8_t> first = chunk("IDAT", data, idat_length - 4);
        std::vector<uint8_t> check(data + idat_length - 4, data + idat_length);
        check[3] ^= 1;
        const std::vector<uint8_t> second = chunk("IDAT", check.data(), 4);
        f.insert(f.end(), first.begin(), first.end());
        f.insert(f.end(), second.begin(), second.end());
        f.insert(f.end(), good.begin() + idat + 12 + idat_length, good.end());
        cases.push_back(
            {"zlib checksum after the rows", f, "PNG file refused: IDAT: incorrect data check"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result<Picture> r = read_png(c.file, 6, 5);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.value.pixels.empty());
        if (!c.message.empty())
            EXPECT_EQ(r.error, c.message);
        else
            EXPECT_EQ(r.error.rfind("PNG file refused: ", 0), 0u) << r.error;
    }
    // Cut anywhere, the end chunk included: refused, never decoded in part.
    for (size_t n = 0; n < good.size(); ++n) {
        Result<Picture> r = read_png(std::span(good.data(), n), 6, 5);
        EXPECT_FALSE(r.ok()) << "cut at " << n;
    }
}

// A header declaring 2^30 x 2^30 is read without allocating; the file is refused for another
// size before anything of its declared size is allocated.
TEST(TexturePng, AHostileHeaderCostsNothing) {
    std::vector<uint8_t> file = png_of(as_picture(random_picture(4, 4, 41)));
    const size_t ihdr = find_chunk(file, "IHDR");
    file[ihdr + 8] = 0x40; // width 0x40000004
    file[ihdr + 12] = 0x40;
    fix_crc(file, ihdr);
    Result<PngHeader> header;
    Result<Picture> picture;
    const size_t largest = largest_allocation([&] {
        header = read_png_header(file);
        picture = read_png(file, 4, 4);
    });
    ASSERT_TRUE(header.ok()) << header.error;
    EXPECT_EQ(header.value.width, 0x40000004u);
    EXPECT_EQ(header.value.height, 0x40000004u);
    EXPECT_EQ(picture.error, "the PNG file is 1073741828x1073741828, not 4x4");
    EXPECT_LT(largest, 4096u);
}

TEST(TexturePng, WriteRefusals) {
    Picture two_channels{2, 2, 2, std::vector<uint8_t>(8)};
    EXPECT_EQ(encode_png(two_channels).error,
              "no PNG file for a 2x2 picture of 2 channels and 8 bytes");
    Picture empty{0, 0, 4, {}};
    EXPECT_EQ(encode_png(empty).error, "no PNG file for a 0x0 picture of 4 channels and 0 bytes");
    const Picture p = as_picture(random_picture(2, 2, 1));
    EXPECT_EQ(encode_png(p, {4, texture::PngFilters::Sub}).error,
              "compression level 4 is not one of 0 to 3");
    EXPECT_EQ(encode_png(p, {1, texture::PngFilters{3}}).error, "filter 3 is not none, sub or up");
}

// Failed writes caused for real: each is reported, with how far the file got.
TEST(TexturePng, WriteFailuresAreReported) {
    const Picture p = as_picture(random_picture(32, 32, 42)); // noise: about 4 KiB of PNG
    const size_t size = png_of(p).size();
    ASSERT_GT(size, 1000u);
    const std::string total = std::to_string(size);

    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_png(full, p).error, "writing the PNG file failed after 0 of " + total +
                                            " bytes: No space left on device");
    close(full);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_png(fds[1], p).error,
              "writing the PNG file failed after 0 of " + total + " bytes: Broken pipe");
    std::signal(SIGPIPE, old);
    close(fds[1]);

    EXPECT_EQ(write_png(fds[1], p).error,
              "writing the PNG file failed after 0 of " + total + " bytes: Bad file descriptor");

    // A file size limit of 1000 bytes: the first write is cut short, the next fails (EFBIG).
    // In a child, whose limit touches no file of this process.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        char name[] = "/tmp/vorkelin_png_XXXXXX";
        const int fd = mkstemp(name);
        const std::string error = fd < 0 ? "no file" : write_png(fd, p).error;
        unlink(name);
        const ssize_t n = write(report[1], error.data(), error.size());
        _exit(n == ssize_t(error.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string error;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
        error.append(buf, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(error,
              "writing the PNG file failed after 1000 of " + total + " bytes: File too large");
}

// ---------------------------------------------------------------------------------------------
// The pixel hash.

TEST(TexturePixelHash, StableAndBlindToHowTheFileWasSaved) {
    // FNV-1a of 02 00 00 00 01 00 00 00 01 02 03 04 05 06 07 08, worked out apart.
    EXPECT_EQ(pixel_hash(Picture{2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}}), 0xf86dd2cd636ccf86ull);
    // RGB hashes as opaque RGBA.
    EXPECT_EQ(pixel_hash(Picture{2, 1, 3, {1, 2, 3, 5, 6, 7}}), 0x23de3afb89eee7aeull);
    EXPECT_EQ(pixel_hash(Picture{2, 1, 4, {1, 2, 3, 255, 5, 6, 7, 255}}), 0x23de3afb89eee7aeull);

    // The same pixels saved with other compression, filters and colour type: the same hash.
    const RgbaPicture picture = random_picture(16, 9, 50);
    RgbaPicture opaque = picture;
    for (size_t i = 3; i < opaque.rgba.size(); i += 4)
        opaque.rgba[i] = 255;
    const uint64_t h = pixel_hash(as_picture(opaque));
    for (int level : {0, 1, 3})
        for (texture::PngFilters filters :
             {texture::PngFilters::None, texture::PngFilters::Sub, texture::PngFilters::Up})
            for (uint32_t channels : {3u, 4u}) {
                const std::vector<uint8_t> file =
                    png_of(with_channels(opaque, channels), {level, filters});
                EXPECT_EQ(pixel_hash(read_ok(file, 16, 9)), h)
                    << "level " << level << " filters " << int(filters) << " channels " << channels;
            }
    // One step of one channel, or the same bytes in other dimensions: another hash.
    Picture changed = as_picture(opaque);
    changed.pixels[77] ^= 1;
    EXPECT_NE(pixel_hash(changed), h);
    Picture turned = as_picture(opaque);
    std::swap(turned.width, turned.height);
    EXPECT_NE(pixel_hash(turned), h);
}

// ---------------------------------------------------------------------------------------------
// The fixtures' assets, byte for byte.

TEST(TextureFixtureBytes, Texture2DBytes) {
    bb::TextureAsset t;
    t.name = "ab";
    t.format = bb::kRGB24;
    t.images = {RgbaPicture{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}};
    bb::Bytes expected;
    expected.text("ab").zeros(2);               // m_Name, aligned
    expected.le32(1).le32(2).le32(6).le32(3);   // width, height, complete size, format
    expected.u8(0).u8(0).u8(1).zeros(1);        // mip map, readable, read allowed; aligned
    expected.le32(1).le32(2);                   // image count, dimension
    expected.le32(1).le32(1).f32(0.0f).le32(0); // filter, aniso, mip bias, wrap
    expected.le32(0).le32(1);                   // lightmap format, colour space
    expected.le32(6).raw({5, 6, 7, 1, 2, 3});   // image data: the bottom row first
    EXPECT_EQ(bb::texture2d_bytes(t).vec(), expected.vec());

    const bb::Node type = bb::texture2d_type();
    ASSERT_EQ(type.children.size(), 14u);
    EXPECT_EQ(type.children[7].id, "m_ReadAllowed");
    EXPECT_EQ(type.children[7].flags, bb::kAlign);
    EXPECT_EQ(type.children[10].type, "GLTextureSettings");
    EXPECT_EQ(type.children[10].size, 16u);
    EXPECT_EQ(type.children[13].type, "TypelessData");
}

TEST(TextureFixtureBytes, TextAssetBytes) {
    bb::Bytes expected;
    expected.text("n").zeros(3).text("line\n").zeros(3).text("a/b.txt").zeros(1);
    EXPECT_EQ(bb::text_asset_bytes("n", "line\n", "a/b.txt").vec(), expected.vec());
}

} // namespace

// Times libspng against libpng on texture-like pictures: encoding (time and size) at several
// compression levels and filter choices, and decoding into 8-bit RGBA. Each figure is the median
// of the rounds with its min-max; the order of the two libraries alternates round by round.
//
//   png_bench [--rounds N] [--sizes 256,512,1024]
//
// Pictures: gradients with noise, a photo-like picture (fractal value noise with hard-edged
// shapes and sensor noise), and that picture after a BC1 (RGB) or BC3 (RGBA) round trip through
// libsquish, as decoded textures look. Each in RGB and RGBA (the alpha of the photo-like one is a
// cut-out with soft edges, as sprites have). Every decode is checked against the picture.
#include <png.h>
#include <spng.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Synthetic pictures are built in memory from fixed seeds, then each one passes through both
// libraries under every setting. An encoder turns a Picture into a byte vector, a decoder turns
// such a vector into RGBA, and main compares that with the as_rgba expansion outside the timed
// part. Both decoders read the file spng wrote, so an spng encode has to come before the first
// libpng decode. Times are reduced by stats to median, min and max, and their ratios are gathered
// per setting for the closing table. A library error or a pixel mismatch ends the process with
// status 1.
struct Picture {
    std::string content;
    uint32_t width = 0, height = 0, channels = 4;
    std::vector<uint8_t> pixels; // top row first
};

// xorshift64*, seeded per picture so that every run measures the same bytes.
struct Rng {
    // Must not be zero: shifts and xors of zero give zero, so the sequence would never leave it.
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    int noise(int amplitude) {
        // The shift leaves 24 bits, so the int is never negative and the remainder stays in range.
        // For amplitude 6 the remainder is 0 to 12 and the result -6 to 6.
        return static_cast<int>(next() >> 40) % (2 * amplitude + 1) - amplitude;
    }
};

uint8_t clamp8(double v) {
    // Clamping has to come before the narrowing cast: 260.4 rounds to 260 and becomes 255, where
    // the cast alone would wrap it to 4.
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

// Smooth value noise on a lattice of `cell` pixels, several octaves: the base of the photo-like
// picture.
struct ValueNoise {
    std::vector<double> lattice;
    uint32_t n = 64;
    explicit ValueNoise(uint64_t seed) : lattice(64 * 64) {
        Rng rng{seed};
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them into the range
        // from 0 up to but not including 1.
        for (double &v : lattice)
            v = static_cast<double>(rng.next() >> 11) * 0x1.0p-53;
    }
    double at(double x, double y) const {
        // The slope of this curve is zero at 0 and at 1, so neighbouring cells meet without a
        // crease. It maps 0.25 to 0.15625 and leaves 0.5 in place.
        auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        // floor, unlike a plain cast, also rounds negative coordinates down: -0.25 falls in cell
        // -1 with fraction 0.75, so the weights stay within 0 to 1.
        int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        double fx = smooth(x - x0), fy = smooth(y - y0);
        // The masks repeat the lattice every 64 cells in both directions: column 64 reads column
        // 0, and -1 reads 63. They work only because the side is a power of two.
        auto l = [&](int i, int j) { return lattice[((j & 63) * 64) + (i & 63)]; };
        double top = l(x0, y0) * (1 - fx) + l(x0 + 1, y0) * fx;
        double bottom = l(x0, y0 + 1) * (1 - fx) + l(x0 + 1, y0 + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }
    double fractal(double x, double y) const {
        double sum = 0, amplitude = 0.5;
        // The amplitudes run from 1/2 down to 1/64 and add up to 0.984375, so the sum stays below
        // 1. With a step of exactly 2 instead of 2.03, the lattice points of one octave would fall
        // on those of the next.
        for (int octave = 0; octave < 6; ++octave) {
            sum += amplitude * at(x, y);
            x *= 2.03;
            y *= 2.03;
            amplitude *= 0.5;
        }
        return sum;
    }
};

Picture gradient_noise(uint32_t size, uint32_t channels) {
    Picture p{"gradient+noise", size, size, channels, {}};
    p.pixels.resize(size_t{size} * size * channels);
    // The channel count is part of the seed, so the RGB and RGBA pictures of one size carry
    // different noise and not merely an added alpha.
    Rng rng{size * 7 + channels};
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            uint8_t *px = &p.pixels[(size_t{y} * size + x) * channels];
            double u = double(x) / size, v = double(y) / size;
            px[0] = clamp8(255 * u + rng.noise(6));
            px[1] = clamp8(255 * v + rng.noise(6));
            // Spans 22 to 234 with the noise included, so unlike red and green this channel never
            // reaches the clamp.
            px[2] = clamp8(128 + 100 * std::sin(6 * (u + v)) + rng.noise(6));
            // Alpha is highest at the centre, about 255, and falls with distance to about 75 in
            // the corners, before noise.
            if (channels == 4)
                px[3] = clamp8(255 * (1 - std::hypot(u - 0.5, v - 0.5)) + rng.noise(3));
        }
    return p;
}

Picture photo_like(uint32_t size, uint32_t channels) {
    Picture p{"photo-like", size, size, channels, {}};
    p.pixels.resize(size_t{size} * size * channels);
    ValueNoise hue(1), light(2), detail(3);
    Rng rng{size * 13 + channels};
    // One lattice cell of the light noise covers 32 pixels in its first octave, so a 256 pixel
    // picture spans 8 cells and a 1024 pixel one 32. Hue uses cells twice as wide, detail cells a
    // quarter as wide.
    const double scale = 8.0 / 256; // features keep their size in pixels at every picture size
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            uint8_t *px = &p.pixels[(size_t{y} * size + x) * channels];
            double fx = x * scale, fy = y * scale;
            double h = hue.fractal(fx * 0.5, fy * 0.5), l = light.fractal(fx, fy);
            double d = detail.fractal(fx * 4, fy * 4);
            // The brightest sums pass 255 (red can reach about 276), and clamp8 cuts them when the
            // pixel is stored. Hue pushes red and green in opposite directions.
            double r = 60 + 150 * l + 40 * h + 30 * d, g = 50 + 120 * l + 70 * (1 - h) + 30 * d;
            double b = 40 + 90 * l + 60 * h * h + 20 * d;
            // Hard-edged shapes: a bright disc and a dark bar with its own texture.
            double cx = x - size * 0.62, cy = y - size * 0.35;
            // Compares squared distances, which needs no root. At size 256 the radius is 30.72
            // pixels.
            if (cx * cx + cy * cy < (size * 0.12) * (size * 0.12)) {
                r = 230 - 40 * d;
                g = 210 - 30 * d;
                b = 120;
            }
            // A grey between 30 and about 79 in the lower half. The disc starts at half the width,
            // so the two shapes never overlap.
            if (x > size * 0.15 && x < size * 0.3 && y > size * 0.5) r = g = b = 30 + 50 * d;
            px[0] = clamp8(r + rng.noise(3));
            px[1] = clamp8(g + rng.noise(3));
            px[2] = clamp8(b + rng.noise(3));
            if (channels == 4) {
                // A cut-out: opaque inside a wobbly outline, transparent outside, soft edge.
                double ux = double(x) / size - 0.5, uy = double(y) / size - 0.5;
                // Signed distance to the outline as a fraction of the picture size, positive
                // inside. The noise moves the radius between 0.38 and 0.44 depending on the angle,
                // and the + 10 keeps the lattice coordinate positive.
                double edge =
                    0.38 + 0.06 * hue.at(std::atan2(uy, ux) * 3 + 10, 0) - std::hypot(ux, uy);
                // The distance in pixels times 31.875, around 128 on the outline. Two pixels
                // inside gives 192; about four pixels either way reaches 255 or 0, so the soft
                // edge is equally wide at every picture size.
                px[3] = clamp8(edge * size * 0.5 * 255 / 4 + 128);
            }
        }
    return p;
}

// The photo-like picture after BC1 (RGB) or BC3 (RGBA), as a decoded texture looks.
Picture block_decoded(uint32_t size, uint32_t channels) {
    // The generator is deterministic, so this starts from the very pixels of the photo-like
    // picture of the same size and channels.
    Picture photo = photo_like(size, channels);
    // squish takes four bytes per pixel whatever the format, so an RGB picture is widened with
    // opaque alpha first and narrowed again at the end.
    std::vector<uint8_t> rgba(size_t{size} * size * 4);
    for (size_t i = 0; i < size_t{size} * size; ++i)
        for (uint32_t c = 0; c < 4; ++c)
            rgba[i * 4 + c] = c < channels ? photo.pixels[i * channels + c] : 255;
    int flags = (channels == 4 ? squish::kDxt5 : squish::kDxt1) | squish::kColourClusterFit;
    // Both formats store 4x4 blocks, 8 bytes each for BC1 and 16 for BC3: a 256x256 picture takes
    // 32768 or 65536 bytes. The same flags must go to all three calls, or size and layout would
    // disagree.
    std::vector<uint8_t> blocks(squish::GetStorageRequirements(size, size, flags));
    squish::CompressImage(rgba.data(), size, size, blocks.data(), flags);
    // Overwrites the input pixels, so from here on rgba holds the lossy version.
    squish::DecompressImage(rgba.data(), size, size, blocks.data(), flags);
    Picture p{channels == 4 ? "BC3-decoded" : "BC1-decoded", size, size, channels, {}};
    p.pixels.resize(size_t{size} * size * channels);
    for (size_t i = 0; i < size_t{size} * size; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            p.pixels[i * channels + c] = rgba[i * 4 + c];
    return p;
}

// ---- libspng

std::vector<uint8_t> spng_encode(const Picture &p, int level, int filters) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Makes the context collect the file in memory of its own; spng_get_png_buffer below depends
    // on it.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
    spng_ihdr ihdr{};
    ihdr.width = p.width;
    ihdr.height = p.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = p.channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says the pixels already have the layout given in the header, so the length must
    // be width * height * channels. Finalizing also writes the closing chunk.
    int err = spng_encode_image(ctx, p.pixels.data(), p.pixels.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE);
    std::vector<uint8_t> out;
    if (err == 0) {
        size_t len = 0;
        // The buffer passes to the caller, hence the copy and the free. A failure here lands in
        // err and is reported by the same check as an encoding error.
        void *buf = spng_get_png_buffer(ctx, &len, &err);
        if (buf) {
            out.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
            std::free(buf);
        }
    }
    if (err) {
        std::fprintf(stderr, "spng encode: %s\n", spng_strerror(err));
        std::exit(1);
    }
    spng_ctx_free(ctx);
    return out;
}

std::vector<uint8_t> spng_decode(const std::vector<uint8_t> &file) {
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    size_t len = 0;
    // Four bytes per pixel whatever the file's colour type. Asking for RGBA8 gives RGB files an
    // alpha of 255, which is what as_rgba expects.
    int err = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &len);
    std::vector<uint8_t> out;
    if (err == 0) {
        out.resize(len);
        err = spng_decode_image(ctx, out.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (err) {
        std::fprintf(stderr, "spng decode: %s\n", spng_strerror(err));
        std::exit(1);
    }
    spng_ctx_free(ctx);
    return out;
}

// ---- libpng

void png_append(png_structp png, png_bytep data, png_size_t length) {
    // The pointer is the output vector that libpng_encode registered with png_set_write_fn.
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> libpng_encode(const Picture &p, int level, int filters) {
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        rows[y] = const_cast<png_bytep>(&p.pixels[size_t{y} * p.width * p.channels]);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the calls that may
    // fail.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng encode failed\n");
        std::exit(1);
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, p.width, p.height, 8,
                 p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct MemoryReader {
    const std::vector<uint8_t> *file;
    size_t pos = 0;
};

void png_take(png_structp png, png_bytep data, png_size_t length) {
    auto *in = static_cast<MemoryReader *>(png_get_io_ptr(png));
    // Comparing with what remains, instead of adding length to pos, cannot overflow, as pos never
    // exceeds the size. png_error does not return: it jumps to the setjmp in libpng_decode.
    if (length > in->file->size() - in->pos) png_error(png, "read beyond the end");
    std::memcpy(data, in->file->data() + in->pos, length);
    in->pos += length;
}

// Into 8-bit RGBA whatever the colour type, as the export reads edited pictures.
std::vector<uint8_t> libpng_decode(const std::vector<uint8_t> &file) {
    MemoryReader in{&file};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng decode failed\n");
        std::exit(1);
    }
    png_set_read_fn(png, &in, png_take);
    png_read_info(png, info);
    // These transformations bring any colour type to four 8-bit channels, which the row pointers
    // below rely on. For the 8-bit RGB and RGBA files made here, only the alpha filler changes
    // anything.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Has to follow the transformation calls and precede the reading of rows, since it puts them
    // into effect.
    png_read_update_info(png, info);
    uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    out.resize(size_t{width} * height * 4);
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = &out[size_t{y} * width * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// ---- timing

struct Stats {
    double median, min, max;
};

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty. An even
// count yields the upper middle value: 1, 2, 3, 4 gives 3.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

double seconds_of(const std::function<void()> &f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<uint8_t> as_rgba(const Picture &p) {
    std::vector<uint8_t> rgba(size_t{p.width} * p.height * 4);
    for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
        for (uint32_t c = 0; c < 4; ++c)
            rgba[i * 4 + c] = c < p.channels ? p.pixels[i * p.channels + c] : 255;
    return rgba;
}

struct Setting {
    // Also the key of the ratio maps in main, so two settings with the same name would be merged
    // into one summary row.
    const char *name;
    int level;
    // Each library has its own filter constants, so one choice is stored twice.
    int spng_filters;
    int libpng_filters;
};

} // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    std::vector<uint32_t> sizes = {256, 512, 1024};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, and the max turns that into one round, so
            // stats gets at least one value.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (char *s = argv[++i]; *s;) {
                // strtoul moves s past the digits it read: with "256,512" it stops at the comma,
                // which the next line skips.
                sizes.push_back(static_cast<uint32_t>(std::strtoul(s, &s, 10)));
                if (*s == ',') ++s;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--sizes 256,512,1024]\n", argv[0]);
            return 2;
        }
    }

    const Setting settings[] = {
        {"level 1, no filter", 1, SPNG_FILTER_CHOICE_NONE, PNG_FILTER_NONE},
        {"level 1, adaptive", 1, SPNG_FILTER_CHOICE_ALL, PNG_ALL_FILTERS},
        {"level 1, up", 1, SPNG_FILTER_CHOICE_UP, PNG_FILTER_UP},
        {"level 6, no filter", 6, SPNG_FILTER_CHOICE_NONE, PNG_FILTER_NONE},
        {"level 6, adaptive", 6, SPNG_FILTER_CHOICE_ALL, PNG_ALL_FILTERS},
        {"level 9, no filter", 9, SPNG_FILTER_CHOICE_NONE, PNG_FILTER_NONE},
        {"level 9, adaptive", 9, SPNG_FILTER_CHOICE_ALL, PNG_ALL_FILTERS},
    };

    std::vector<Picture> pictures;
    for (uint32_t size : sizes)
        for (uint32_t channels : {3u, 4u}) {
            pictures.push_back(gradient_noise(size, channels));
            pictures.push_back(photo_like(size, channels));
            pictures.push_back(block_decoded(size, channels));
        }

    // Per setting, the spng/libpng ratios of every picture (encode time, size, decode time).
    std::map<std::string, std::vector<double>> time_ratios, size_ratios, decode_ratios;

    std::printf("%d rounds; times in ms as median (min-max); sizes in bytes\n", rounds);
    std::printf("%-15s %-5s %-4s %-19s | %-22s %9s | %-22s %9s | %-20s %-20s\n", "picture", "size",
                "ch", "setting", "spng encode", "bytes", "libpng encode", "bytes", "spng decode",
                "libpng decode");
    for (const Picture &p : pictures) {
        const std::vector<uint8_t> expected = as_rgba(p);
        for (const Setting &s : settings) {
            std::vector<double> spng_t, libpng_t, spng_d, libpng_d;
            std::vector<uint8_t> spng_file, libpng_file;
            for (int r = 0; r < rounds + 1; ++r) { // the first round warms up, untimed
                double a = 0, b = 0, c = 0, d = 0;
                auto spng_round = [&] {
                    a = seconds_of([&] { spng_file = spng_encode(p, s.level, s.spng_filters); });
                    std::vector<uint8_t> back;
                    c = seconds_of([&] { back = spng_decode(spng_file); });
                    if (back != expected) {
                        std::fprintf(stderr, "spng: decoded pixels differ\n");
                        std::exit(1);
                    }
                };
                auto libpng_round = [&] {
                    b = seconds_of(
                        [&] { libpng_file = libpng_encode(p, s.level, s.libpng_filters); });
                    std::vector<uint8_t> back;
                    // libpng decodes the file spng wrote and the other way round below, so that
                    // both decoders see the same bytes within one setting.
                    d = seconds_of([&] { back = libpng_decode(spng_file); });
                    if (back != expected) {
                        std::fprintf(stderr, "libpng: decoded pixels differ\n");
                        std::exit(1);
                    }
                };
                // Round 0 must run spng first, because libpng_round decodes spng_file, which is
                // empty until then. With 5 rounds, the timed ones are 1 to 5: libpng leads in
                // three and spng in two.
                if (r % 2 == 0) {
                    spng_round();
                    libpng_round();
                } else {
                    // spng_file holds the previous round's file: the same bytes.
                    libpng_round();
                    spng_round();
                }
                if (r == 0) continue;
                spng_t.push_back(a * 1e3);
                libpng_t.push_back(b * 1e3);
                spng_d.push_back(c * 1e3);
                libpng_d.push_back(d * 1e3);
            }
            Stats st = stats(spng_t), lt = stats(libpng_t), sd = stats(spng_d),
                  ld = stats(libpng_d);
            char cell[4][40];
            std::snprintf(cell[0], 40, "%.2f (%.2f-%.2f)", st.median, st.min, st.max);
            std::snprintf(cell[1], 40, "%.2f (%.2f-%.2f)", lt.median, lt.min, lt.max);
            std::snprintf(cell[2], 40, "%.2f (%.2f-%.2f)", sd.median, sd.min, sd.max);
            std::snprintf(cell[3], 40, "%.2f (%.2f-%.2f)", ld.median, ld.min, ld.max);
            std::printf("%-15s %-5u %-4u %-19s | %-22s %9zu | %-22s %9zu | %-20s %-20s\n",
                        p.content.c_str(), p.width, p.channels, s.name, cell[0], spng_file.size(),
                        cell[1], libpng_file.size(), cell[2], cell[3]);
            std::fflush(stdout);
            // Below 1 means spng was faster: 8 ms against 10 ms gives 0.8. The size ratio reads
            // the same way, with smaller files below 1.
            time_ratios[s.name].push_back(st.median / lt.median);
            size_ratios[s.name].push_back(double(spng_file.size()) / libpng_file.size());
            decode_ratios[s.name].push_back(sd.median / ld.median);
        }
    }

    std::printf(
        "\nspng / libpng over the %zu pictures: median (min-max) of the per-picture ratios\n",
        pictures.size());
    std::printf("%-19s | %-22s | %-22s | %-22s\n", "setting", "encode time", "size", "decode time");
    // Walks the array, not the maps, which would sort the rows by name. Each vector has one ratio
    // per picture: 18 with the default sizes, so the median is the tenth smallest.
    for (const Setting &s : settings) {
        Stats t = stats(time_ratios[s.name]), z = stats(size_ratios[s.name]),
              d = stats(decode_ratios[s.name]);
        std::printf("%-19s | %.3f (%.3f-%.3f)    | %.4f (%.4f-%.4f) | %.3f (%.3f-%.3f)\n", s.name,
                    t.median, t.min, t.max, z.median, z.min, z.max, d.median, d.min, d.max);
    }
    return 0;
}

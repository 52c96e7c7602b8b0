// The deflate libraries side by side on the rows a PNG file holds (a filter byte, then the row
// filtered): zlib (what libpng uses), libdeflate and ISA-L's igzip, each at its fastest levels and
// with the filters -e may choose. Every figure is one thread's: MB/s of picture bytes (MB = 10^6)
// as the median over the rounds with the min-max, and the compressed size of all pictures. Each
// stream is inflated again by zlib and compared with its input before anything is timed.
//
//   deflate_bench [--rounds N] [--atlases] [RAW_DIR]...
//
// RAW_DIR holds pictures as `png_floor prepare` writes them (the textures workload's, say);
// --atlases adds five sprite atlases of real size (2048x2048 to 1024x512 RGBA, 34 MB of pixels):
// shaded sprites with soft-edged cut-outs on a transparent background, as games pack them.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The code relies on pixels holding exactly width * height * channels bytes: read_raw_dir refuses
// a file that breaks this and atlas allocates that size. rows_of indexes without checking again.
struct Picture {
    uint32_t width = 0, height = 0, channels = 4;
    std::vector<uint8_t> pixels; // top row first
};

enum class Filter { None, Sub, Up };
const char *name_of(Filter f) {
    return f == Filter::None ? "none" : f == Filter::Sub ? "sub" : "up";
}

// The bytes deflate sees in a PNG file: each row after its filter byte, filtered.
std::vector<uint8_t> rows_of(const Picture &p, Filter f) {
    // Widened to size_t before multiplying, so the product is not cut to 32 bits.
    const size_t stride = size_t{p.width} * p.channels;
    std::vector<uint8_t> out((stride + 1) * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t *row = &p.pixels[y * stride];
        // Each output row is one byte longer than its picture row. Once o has stepped past the
        // filter byte, o[i] and row[i] are the same position.
        uint8_t *o = &out[y * (stride + 1)];
        *o++ = static_cast<uint8_t>(f == Filter::None ? 0 : f == Filter::Sub ? 1 : 2);
        for (size_t i = 0; i < stride; ++i) {
            // The subtracted byte is taken from the unfiltered picture, not from the output. Sub
            // looks one whole pixel back, so a channel is compared with itself: with 4 channels,
            // byte 5 subtracts byte 1. The first pixel of a row (Sub) and the first row (Up) have
            // no neighbour and subtract 0, which also keeps the reads inside pixels.
            const uint8_t before = f == Filter::None  ? 0
                                   : f == Filter::Sub ? (i >= p.channels ? row[i - p.channels] : 0)
                                   : y > 0            ? row[i - stride]
                                                      : 0;
            // The cast wraps modulo 256, as PNG filtering requires: 3 - 5 is stored as 254.
            o[i] = static_cast<uint8_t>(row[i] - before);
        }
    }
    return out;
}

// --- compressors: each makes a zlib stream of `in` into `out`, returns its size (0: failed) ----

size_t with_zlib(int level, const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
    // compress2 takes the room in out through n and replaces it with the size written, so n must
    // be set again for each call.
    uLongf n = out.size();
    return compress2(out.data(), &n, in.data(), in.size(), level) == Z_OK ? n : 0;
}

size_t with_libdeflate(libdeflate_compressor *c, const std::vector<uint8_t> &in,
                       std::vector<uint8_t> &out) {
    // libdeflate itself returns 0 when the stream does not fit, so its result can be passed on as
    // it is.
    return libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
}

// The level and its working memory, kept across calls so that the timed runs do not allocate it.
// Level 0 has an empty buffer.
struct Igzip {
    int level = 1;
    std::vector<uint8_t> level_buf;
};

size_t with_igzip(Igzip &g, const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
    isal_zstream s;
    // Must come before the settings below, since it resets the stream's fields to their defaults.
    isal_deflate_init(&s);
    // Asks for the zlib header and checksum trailer; without them uncompress in main would reject
    // the stream.
    s.gzip_flag = IGZIP_ZLIB;
    s.level = static_cast<uint32_t>(g.level);
    s.level_buf = g.level_buf.empty() ? nullptr : g.level_buf.data();
    s.level_buf_size = static_cast<uint32_t>(g.level_buf.size());
    // The whole input is handed over in one call, so this first block is also the last.
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    s.next_in = const_cast<uint8_t *>(in.data());
    s.avail_in = static_cast<uint32_t>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uint32_t>(out.size());
    // isal_deflate also returns COMP_OK when the output room runs out. Only the end state shows
    // that the trailer was written and the stream is complete.
    if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END) return 0;
    return s.total_out;
}

// --- pictures ----------------------------------------------------------------------------------

std::vector<uint8_t> read_all(const std::string &path) {
    // A file that cannot be opened yields an empty vector, which read_raw_dir then refuses as
    // shorter than a header.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends the directory's pictures and stops with false at the first bad file, leaving those
// already read in the vector. A directory without .raw files returns true, so the caller has to
// test for an empty result.
bool read_raw_dir(const std::string &dir, std::vector<Picture> &pictures) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".raw") == 0) names.push_back(n);
    }
    closedir(d);
    // readdir gives no particular order; sorting makes each run compress the pictures in the same
    // sequence.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::vector<uint8_t> raw = read_all(dir + "/" + n);
        // The header is width, height and channels as three 32-bit numbers in the machine's byte
        // order. A 2x2 picture with 4 channels is therefore a file of 12 + 16 = 28 bytes.
        uint32_t head[3] = {};
        if (raw.size() < sizeof head) return false;
        std::memcpy(head, raw.data(), sizeof head);
        Picture p{head[0], head[1], head[2], {raw.begin() + sizeof head, raw.end()}};
        if (p.pixels.size() != size_t{p.width} * p.height * p.channels) return false;
        pictures.push_back(std::move(p));
    }
    return true;
}

// An xorshift generator with a multiplied output. The state must not be zero, because the shifts
// would keep it there; main seeds from 100 upwards.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    // Keeps the top 53 bits, as many as a double holds exactly, giving a value from 0 up to but
    // not including 1.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

uint8_t clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

// Sprites of 32 to 288 pixels packed in rows (shelf packing, as atlas tools do), each a shaded
// shape with its own colours, fine texture and grain, cut out by a soft-edged ellipse.
Picture atlas(uint32_t width, uint32_t height, uint64_t seed) {
    // Zeroed pixels are the transparent background; only pixels inside a sprite's ellipse are
    // written later.
    Picture p{width, height, 4, std::vector<uint8_t>(size_t{width} * height * 4, 0)};
    Rng rng{seed};
    uint32_t x = 2, y = 2, shelf = 0;
    for (;;) {
        const uint32_t w = 32 + static_cast<uint32_t>(rng.unit() * 256);
        const uint32_t h = 32 + static_cast<uint32_t>(rng.unit() * 256);
        // Starts a new shelf below the tallest sprite of the current one, keeping 2 pixels of gap.
        // With width 1024 and x at 800, a sprite 223 wide needs 1025 and moves down.
        if (x + w + 2 > width) {
            x = 2;
            y += shelf + 2;
            shelf = 0;
        }
        // The only way out of the loop: the first sprite too tall for the remaining height ends
        // the packing.
        if (y + h + 2 > height) break;
        const double base[3] = {rng.unit(), rng.unit(), rng.unit()};
        const double waves = 4 + rng.unit() * 20, phase = rng.unit() * 6.28;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                // Maps pixel centres to -1..1 across the sprite: for w = 32, i = 0 gives -0.96875.
                const double u = (i + 0.5) / w * 2 - 1, v = (j + 0.5) / h * 2 - 1;
                // 1 at the centre, 0 on the ellipse and negative in the corners, which stay
                // transparent.
                const double edge = 1 - std::sqrt(u * u + v * v);
                if (edge <= 0) continue;
                uint8_t *px = &p.pixels[(size_t{y + j} * width + x + i) * 4];
                // v is negative at the top, so the light falls from about 0.9 there to 0.2 at the
                // bottom before the waves are added.
                const double light = 0.55 + 0.35 * v * -1 +
                                     0.1 * std::sin(waves * u + phase) * std::cos(waves * 0.7 * v);
                for (int c = 0; c < 3; ++c)
                    px[c] = clamp8(255 * base[c] * light + (rng.unit() - 0.5) * 12);
                // Alpha ramps up over the outer twelfth of the radius: edge 0.05 gives 0.6 * 255 =
                // 153, and from 1/12 inwards it is 255.
                px[3] = clamp8(std::min(1.0, edge * 12) * 255);
            }
        x += w + 2;
        shelf = std::max(shelf, h);
    }
    return p;
}

// Takes a copy to sort, so the caller's rates and iterators into them stay as they are. The vector
// must not be empty, which main ensures with at least one round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    bool atlases = false;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--atlases")
            atlases = true;
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: %s [--rounds N] [--atlases] [RAW_DIR]...\n", argv[0]);
            return 2;
        } else
            dirs.push_back(a);
    }
    std::vector<std::pair<std::string, std::vector<Picture>>> sets;
    for (const std::string &d : dirs) {
        std::vector<Picture> pictures;
        if (!read_raw_dir(d, pictures) || pictures.empty()) {
            std::fprintf(stderr, "deflate_bench: no pictures read from %s\n", d.c_str());
            return 1;
        }
        sets.emplace_back(d, std::move(pictures));
    }
    if (atlases) {
        static constexpr uint32_t kSizes[][2] = {
            {2048, 2048}, {2048, 1024}, {1024, 1024}, {1024, 1024}, {1024, 512}};
        std::vector<Picture> pictures;
        // The seed changes with k, so the two 1024x1024 atlases differ, while each run produces
        // the same pictures.
        for (size_t k = 0; k < std::size(kSizes); ++k)
            pictures.push_back(atlas(kSizes[k][0], kSizes[k][1], 100 + k));
        sets.emplace_back("atlases", std::move(pictures));
    }
    if (sets.empty()) {
        std::fprintf(stderr, "deflate_bench: no pictures (give RAW_DIR or --atlases)\n");
        return 2;
    }

    struct Method {
        std::string name;
        std::function<size_t(const std::vector<uint8_t> &, std::vector<uint8_t> &)> run;
    };
    // Owns the compressors: the lambdas below only borrow the pointers, so they are freed after
    // the last run.
    std::vector<libdeflate_compressor *> deflaters;
    std::vector<Method> methods;
    for (int level : {1, 2})
        methods.push_back({"zlib " + std::to_string(level),
                           [level](auto &in, auto &out) { return with_zlib(level, in, out); }});
    for (int level : {1, 2, 3}) {
        libdeflate_compressor *c = libdeflate_alloc_compressor(level);
        deflaters.push_back(c);
        methods.push_back({"libdeflate " + std::to_string(level),
                           [c](auto &in, auto &out) { return with_libdeflate(c, in, out); }});
    }
    static const uint32_t kIgzipBuffers[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                             ISAL_DEF_LVL3_DEFAULT};
    // Sized once and not grown afterwards, because each igzip lambda keeps a reference to its
    // element.
    std::vector<Igzip> igzips(4);
    for (int level = 0; level <= 3; ++level) {
        Igzip &g = igzips[level];
        g.level = level;
        g.level_buf.resize(kIgzipBuffers[level]);
        methods.push_back({"igzip " + std::to_string(level),
                           [&g](auto &in, auto &out) { return with_igzip(g, in, out); }});
    }

    std::printf("%-28s %-6s %-14s %-26s %12s\n", "pictures", "filter", "deflate",
                "MB/s median (min-max)", "size bytes");
    for (const auto &[set_name, pictures] : sets) {
        size_t pixel_bytes = 0;
        for (const Picture &p : pictures)
            pixel_bytes += p.pixels.size();
        for (Filter f : {Filter::None, Filter::Sub, Filter::Up}) {
            // Filtered before any clock starts, so the rates cover compression alone.
            std::vector<std::vector<uint8_t>> inputs;
            size_t largest = 0;
            for (const Picture &p : pictures) {
                inputs.push_back(rows_of(p, f));
                largest = std::max(largest, inputs.back().size());
            }
            // igzip level 0 writes literals with a fixed code: up to 9/8 of its input.
            std::vector<uint8_t> out(largest + largest / 4 + 65536), back(largest);
            for (const Method &m : methods) {
                size_t total = 0;
                for (const auto &in : inputs) {
                    const size_t n = m.run(in, out);
                    // Offers exactly the input's size as room, so a stream that inflates to more
                    // makes uncompress fail, and one that inflates to less fails the size
                    // comparison.
                    uLongf back_size = in.size();
                    if (n == 0 || uncompress(back.data(), &back_size, out.data(), n) != Z_OK ||
                        back_size != in.size() || std::memcmp(back.data(), in.data(), in.size())) {
                        std::fprintf(stderr, "deflate_bench: %s gave a wrong stream\n",
                                     m.name.c_str());
                        return 1;
                    }
                    total += n;
                }
                std::vector<double> rates;
                for (int r = 0; r < rounds; ++r) {
                    const auto t0 = std::chrono::steady_clock::now();
                    for (const auto &in : inputs)
                        m.run(in, out);
                    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
                    // Divides by picture bytes without the filter bytes: the atlases' 35.65 MB in
                    // 0.1 s give 357 MB/s.
                    rates.push_back(pixel_bytes / 1e6 / s.count());
                }
                const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
                char range[64];
                std::snprintf(range, sizeof range, "%.0f (%.0f-%.0f)", median(rates), *lo, *hi);
                char label[64];
                // Cuts the set's name to 20 bytes to keep the column aligned, so long directories
                // with the same beginning look alike.
                std::snprintf(label, sizeof label, "%.20s %.1f MB", set_name.c_str(),
                              pixel_bytes / 1e6);
                std::printf("%-28s %-6s %-14s %-26s %12zu\n", label, name_of(f), m.name.c_str(),
                            range, total);
                // Shows each row as soon as it is measured, even when the output goes to a pipe or
                // file.
                std::fflush(stdout);
            }
        }
    }
    for (libdeflate_compressor *c : deflaters)
        libdeflate_free_compressor(c);
    return 0;
}

// PNG files written by the program's own framing around libdeflate, and read through
// libpng's full interface. libpng reports errors by longjmp: each reading function below keeps
// every C++ object in its caller, and the one frame that calls setjmp holds none, so that a jump
// back skips no destructor; callbacks that may fail record the failure and jump outside any try
// block.
#include "export/png_io.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <memory>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace texture {

namespace {

// What libpng's callbacks share with the calls.
struct PngContext {
    std::string message; // libpng's error message
    // libpng reports a damaged zlib stream found after the last row (a bad checksum, extra data)
    // as a warning; the first such warning about the pixel data, to refuse the file for it.
    char pixel_data_warning[160] = {};
    // The file and the position in it.
    std::span<const uint8_t> in{};
    size_t pos = 0;
};

PngContext &context_of(png_structp png) {
    return *static_cast<PngContext *>(png_get_error_ptr(png));
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    context_of(png).message = message;
    png_longjmp(png, 1);
}

// Warnings about ancillary chunks (an odd colour profile, say) are no reason to refuse a file;
// those about the pixel data are kept. A library writes nothing to standard error.
void on_warning(png_structp png, png_const_charp message) {
    PngContext &c = context_of(png);
    if (std::strncmp(message, "IDAT", 4) == 0 && c.pixel_data_warning[0] == 0)
        std::snprintf(c.pixel_data_warning, sizeof c.pixel_data_warning, "%s", message);
}

void take(png_structp png, png_bytep data, size_t length) {
    PngContext &c = *static_cast<PngContext *>(png_get_io_ptr(png));
    if (length > c.in.size() - c.pos) png_error(png, "the file ends too early");
    std::memcpy(data, c.in.data() + c.pos, length);
    c.pos += length;
}

// Owns libpng's structures for one call.
struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

bool make_read_structs(ReadStructs &s, PngContext &c, std::span<const uint8_t> file) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, on_error, on_warning);
    if (s.png == nullptr) return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return false;
    c.in = file;
    png_set_read_fn(s.png, &c, take);
    // Any bad checksum refuses the file, in ancillary chunks too.
    png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    return true;
}

bool run_read_header(const ReadStructs &s, PngHeader &header) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    png_read_info(s.png, s.info);
    header.width = png_get_image_width(s.png, s.info);
    header.height = png_get_image_height(s.png, s.info);
    header.bit_depth = png_get_bit_depth(s.png, s.info);
    header.colour_type = png_get_color_type(s.png, s.info);
    header.interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    return true;
}

// The pixels, after run_read_header, into `rows` (width * 4 bytes each, as the caller sized them).
bool run_decode(const ReadStructs &s, png_bytep *rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_expand(s.png); // palette to RGB, grey below 8 bits to 8, transparency chunk to alpha
    png_set_scale_16(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != size_t{png_get_image_width(s.png, s.info)} * 4)
        png_error(s.png, "the pixels do not come out as 8-bit RGBA");
    png_read_image(s.png, rows);
    png_read_end(s.png, nullptr); // the chunks after the pixels, to the end, checksums included
    return true;
}

std::string damaged(const PngContext &c) {
    return "PNG file refused: " + (c.message.empty() ? std::string("libpng failed") : c.message);
}

// The rows as the file stores them, each after its filter byte, made a piece at a time so that
// the whole filtered picture is never held; a piece may end inside a row.
struct FilteredRows {
    const Picture &picture;
    PngFilters filters;
    size_t stride = size_t{picture.width} * picture.channels;
    uint32_t y = 0;
    size_t x = 0; // the row's next byte, its filter byte counting as 0
    bool done() const { return y == picture.height; }

    size_t fill(uint8_t *out, size_t room) {
        size_t n = 0;
        while (n < room && !done()) {
            if (x == 0) {
                out[n++] = static_cast<uint8_t>(filters);
                x = 1;
                continue;
            }
            const size_t from = x - 1, count = std::min(room - n, stride - from);
            const uint8_t *row = &picture.pixels[size_t{y} * stride];
            uint8_t *o = out + n;
            if (filters == PngFilters::Up && y > 0) {
                const uint8_t *above = row - stride;
                for (size_t i = from; i < from + count; ++i)
                    *o++ = static_cast<uint8_t>(row[i] - above[i]);
            } else if (filters == PngFilters::Sub) {
                const size_t bpp = picture.channels;
                for (size_t i = from; i < from + count; ++i)
                    *o++ = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
            } else {
                std::memcpy(o, row + from, count); // none, and up on the first row
            }
            n += count;
            x += count;
            if (x - 1 == stride) {
                ++y;
                x = 0;
            }
        }
        return n;
    }
};

void put_u32_be(std::vector<uint8_t> &out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<uint8_t> &out, const char (&type)[5], const uint8_t *data, size_t size) {
    put_u32_be(out, static_cast<uint32_t>(size));
    const auto *t = reinterpret_cast<const uint8_t *>(type);
    out.insert(out.end(), t, t + 4);
    out.insert(out.end(), data, data + size);
    // (libdeflate_crc32 starts again from 0 when given no buffer, as IEND's empty data is.)
    const uint32_t crc = libdeflate_crc32(0, t, 4);
    put_u32_be(out, size == 0 ? crc : libdeflate_crc32(crc, data, size));
}

// The most one IDAT chunk holds.
constexpr size_t kIdatMax = 1024 * 1024;

// The zlib stream of the picture's filtered rows, as IDAT chunks onto `out`; an empty string,
// or why libdeflate refused. libdeflate compresses a whole buffer at once: the filtered rows are
// made whole first (the picture's size and a row more).
std::string put_pixel_data(std::vector<uint8_t> &out, const Picture &picture,
                           const PngWriteOptions &options) {
    FilteredRows rows{picture, options.filters};
    const size_t total = (rows.stride + 1) * picture.height;
    std::vector<uint8_t> filtered(total);
    if (rows.fill(filtered.data(), total) != total) return "PNG encoding failed: rows missing";
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
        libdeflate_alloc_compressor(options.compression_level), libdeflate_free_compressor);
    if (!compressor) throw std::bad_alloc();
    std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), total));
    const size_t n = libdeflate_zlib_compress(compressor.get(), filtered.data(), total,
                                              stream.data(), stream.size());
    if (n == 0) return "PNG encoding failed: libdeflate found no room for the stream";
    for (size_t at = 0; at < n; at += kIdatMax)
        put_chunk(out, "IDAT", stream.data() + at, std::min(kIdatMax, n - at));
    return {};
}

} // namespace

Result<std::vector<uint8_t>> encode_png(const Picture &picture, const PngWriteOptions &options) {
    Result<std::vector<uint8_t>> r;
    if ((picture.channels != 3 && picture.channels != 4) || picture.width == 0 ||
        picture.height == 0 || picture.width > 0x7fffffff || picture.height > 0x7fffffff ||
        picture.pixels.size() != size_t{picture.width} * picture.height * picture.channels) {
        r.error = "no PNG file for a " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height) + " picture of " +
                  std::to_string(picture.channels) + " channels and " +
                  std::to_string(picture.pixels.size()) + " bytes";
        return r;
    }
    if (options.compression_level < 0 || options.compression_level > 3) {
        r.error = "compression level " + std::to_string(options.compression_level) +
                  " is not one of 0 to 3";
        return r;
    }
    if (options.filters != PngFilters::None && options.filters != PngFilters::Sub &&
        options.filters != PngFilters::Up) {
        r.error = "filter " + std::to_string(int(options.filters)) + " is not none, sub or up";
        return r;
    }
    std::vector<uint8_t> &out = r.value;
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.assign(std::begin(kSignature), std::end(kSignature));
    std::vector<uint8_t> header;
    put_u32_be(header, picture.width);
    put_u32_be(header, picture.height);
    // 8 bits, RGBA or RGB, deflate, the five filters, no interlacing.
    const uint8_t rest[] = {8, static_cast<uint8_t>(picture.channels == 4 ? 6 : 2), 0, 0, 0};
    header.insert(header.end(), std::begin(rest), std::end(rest));
    put_chunk(out, "IHDR", header.data(), header.size());
    r.error = put_pixel_data(out, picture, options);
    if (!r.ok()) {
        out.clear();
        return r;
    }
    put_chunk(out, "IEND", nullptr, 0);
    return r;
}

Result<uint64_t> write_png(int fd, const Picture &picture, const PngWriteOptions &options) {
    Result<uint64_t> r;
    Result<std::vector<uint8_t>> file = encode_png(picture, options);
    if (!file.ok()) {
        r.error = file.error;
        return r;
    }
    const std::vector<uint8_t> &bytes = file.value;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : ENOSPC; // a write of 0 bytes makes no progress
            r.error = "writing the PNG file failed after " + std::to_string(done) + " of " +
                      std::to_string(bytes.size()) + " bytes: " + std::strerror(why);
            return r;
        }
        done += static_cast<size_t>(n);
    }
    r.value = bytes.size();
    return r;
}

Result<PngHeader> read_png_header(std::span<const uint8_t> file) {
    Result<PngHeader> r;
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        r.error = "not a PNG file";
        return r;
    }
    PngContext c;
    ReadStructs s;
    if (!make_read_structs(s, c, file) || !run_read_header(s, r.value)) r.error = damaged(c);
    return r;
}

Result<Picture> read_png(std::span<const uint8_t> file, uint32_t width, uint32_t height) {
    Result<Picture> r;
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        r.error = "not a PNG file";
        return r;
    }
    PngContext c;
    ReadStructs s;
    PngHeader header;
    if (!make_read_structs(s, c, file) || !run_read_header(s, header)) {
        r.error = damaged(c);
        return r;
    }
    // Refused before anything of the file's size is allocated.
    if (header.width != width || header.height != height) {
        r.error = "the PNG file is " + std::to_string(header.width) + "x" +
                  std::to_string(header.height) + ", not " + std::to_string(width) + "x" +
                  std::to_string(height);
        return r;
    }
    Picture &p = r.value;
    p.width = width;
    p.height = height;
    p.channels = 4;
    p.pixels.resize(size_t{width} * height * 4);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = &p.pixels[size_t{y} * width * 4];
    if (!run_decode(s, rows.data()))
        r.error = damaged(c);
    else if (c.pixel_data_warning[0] != 0)
        r.error = "PNG file refused: " + std::string(c.pixel_data_warning);
    if (!r.ok()) p = {};
    return r;
}

} // namespace texture

// PNG files through libpng's full interface. libpng reports errors by longjmp: each function
// below keeps every C++ object in its caller, and the one frame that calls setjmp holds none, so
// that a jump back skips no destructor; callbacks that may fail record the failure and jump
// outside any try block.
#include "export/png_io.h"

#include <png.h>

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
    // Writing: the file in memory.
    std::vector<uint8_t> *out = nullptr;
    // Reading: the file and the position in it.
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

void append(png_structp png, png_bytep data, size_t length) {
    PngContext &c = *static_cast<PngContext *>(png_get_io_ptr(png));
    bool ok = true;
    try {
        c.out->insert(c.out->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory for the PNG file");
}

void flush_nothing(png_structp) {}

void take(png_structp png, png_bytep data, size_t length) {
    PngContext &c = *static_cast<PngContext *>(png_get_io_ptr(png));
    if (length > c.in.size() - c.pos) png_error(png, "the file ends too early");
    std::memcpy(data, c.in.data() + c.pos, length);
    c.pos += length;
}

// Owns libpng's structures for one call.
struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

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

// The one frame with setjmp: `rows` points into the caller's buffers.
bool run_encode(const WriteStructs &s, const Picture &picture, const PngWriteOptions &options,
                png_bytep *rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, png_get_error_ptr(s.png), append, flush_nothing);
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    png_set_compression_level(s.png, options.compression_level);
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE,
                   options.filters == PngFilters::Up         ? PNG_FILTER_UP
                   : options.filters == PngFilters::Adaptive ? PNG_ALL_FILTERS
                                                             : PNG_FILTER_NONE);
    png_set_IHDR(s.png, s.info, picture.width, picture.height, 8,
                 picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(s.png, s.info);
    png_write_image(s.png, rows);
    png_write_end(s.png, s.info);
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

} // namespace

Result<std::vector<uint8_t>> encode_png(const Picture &picture, const PngWriteOptions &options) {
    Result<std::vector<uint8_t>> r;
    if ((picture.channels != 3 && picture.channels != 4) || picture.width == 0 ||
        picture.height == 0 ||
        picture.pixels.size() != size_t{picture.width} * picture.height * picture.channels) {
        r.error = "no PNG file for a " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height) + " picture of " +
                  std::to_string(picture.channels) + " channels and " +
                  std::to_string(picture.pixels.size()) + " bytes";
        return r;
    }
    if (options.compression_level < 0 || options.compression_level > 9) {
        r.error = "compression level " + std::to_string(options.compression_level) +
                  " is not one of 0 to 9";
        return r;
    }
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        rows[y] =
            const_cast<png_bytep>(&picture.pixels[size_t{y} * picture.width * picture.channels]);
    PngContext c;
    c.out = &r.value;
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, on_error, on_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.info == nullptr || !run_encode(s, picture, options, rows.data())) {
        r.value.clear();
        r.error = "PNG encoding failed: " +
                  (c.message.empty() ? std::string("libpng could not start") : c.message);
    }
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

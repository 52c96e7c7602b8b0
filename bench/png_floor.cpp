// The floors of exporting pictures, on every processor the program may use, with nothing else
// to do: the same pictures compressed into PNG files the way -e does it (through the export's own
// writer), and the same pictures' rows, filtered as the writer filters them, compressed by
// libdeflate alone at the writer's level into zlib streams (no chunks, no checksums of ours).
// bench/run times both beside `vorkelin -x -e` on the textures workload.
//
//   png_floor prepare PNG_DIR RAW_DIR   each PNG of PNG_DIR decoded into RAW_DIR, and its rows
//                                       filtered beside it (untimed)
//   png_floor encode RAW_DIR OUT_DIR    every picture of RAW_DIR read and written as a PNG file
//   png_floor deflate RAW_DIR OUT_DIR   every picture's filtered rows read and written as a zlib
//                                       stream
//
// A .raw file holds the width, the height and the channels as three little-endian 32-bit words,
// then the pixels, top row first; a .rows file, the bytes a PNG file's zlib stream holds.
#include "export/picture_writer.h"
#include "export/png_io.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> names_ending(const std::string &dir, const std::string &tail) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
            names.push_back(n);
    }
    closedir(d);
    return names;
}

std::vector<uint8_t> read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// The rows as the PNG writer hands them to libdeflate: each after its filter byte, under the up
// filter.
std::vector<uint8_t> up_filtered_rows(const texture::Picture &p) {
    const size_t stride = size_t{p.width} * p.channels;
    std::vector<uint8_t> rows((stride + 1) * p.height);
    for (size_t y = 0; y < p.height; ++y) {
        const uint8_t *row = &p.pixels[y * stride];
        uint8_t *out = &rows[y * (stride + 1)];
        *out++ = 2;
        for (size_t i = 0; i < stride; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (y > 0 ? row[i - stride] : 0));
    }
    return rows;
}

int prepare(const std::string &png_dir, const std::string &raw_dir) {
    for (const std::string &name : names_ending(png_dir, ".png")) {
        const std::vector<uint8_t> file = read_all(png_dir + "/" + name);
        const texture::Result<texture::PngHeader> header = texture::read_png_header(file);
        if (!header.ok()) {
            std::fprintf(stderr, "png_floor: %s: %s\n", name.c_str(), header.error.c_str());
            return 1;
        }
        texture::Result<texture::Picture> rgba =
            texture::read_png(file, header.value.width, header.value.height);
        if (!rgba.ok()) {
            std::fprintf(stderr, "png_floor: %s: %s\n", name.c_str(), rgba.error.c_str());
            return 1;
        }
        // As the export wrote it: RGB for a picture without alpha.
        const uint32_t channels = header.value.colour_type == 2 ? 3 : 4;
        const texture::Picture &p = rgba.value;
        std::ofstream out(raw_dir + "/" + name + ".raw", std::ios::binary);
        const uint32_t head[3] = {p.width, p.height, channels};
        out.write(reinterpret_cast<const char *>(head), sizeof head);
        for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
            out.write(reinterpret_cast<const char *>(&p.pixels[4 * i]), channels);
        texture::Picture packed{p.width, p.height, channels, {}};
        packed.pixels.reserve(size_t{p.width} * p.height * channels);
        for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
            packed.pixels.insert(packed.pixels.end(), &p.pixels[4 * i],
                                 &p.pixels[4 * i] + channels);
        const std::vector<uint8_t> rows = up_filtered_rows(packed);
        std::ofstream rows_out(raw_dir + "/" + name + ".rows", std::ios::binary);
        rows_out.write(reinterpret_cast<const char *>(rows.data()), std::streamsize(rows.size()));
        if (!out || !rows_out) {
            std::fprintf(stderr, "png_floor: cannot write %s.raw or .rows\n", name.c_str());
            return 1;
        }
    }
    return 0;
}

int encode(const std::string &raw_dir, const std::string &out_dir) {
    const int dirfd = open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        std::fprintf(stderr, "png_floor: %s: %s\n", out_dir.c_str(), std::strerror(errno));
        return 1;
    }
    const unsigned processors = processors_available();
    PictureWriter writer(dirfd, processors > 1 ? processors : 0, false);
    uint32_t entry = 0;
    for (const std::string &name : names_ending(raw_dir, ".raw")) {
        const std::vector<uint8_t> raw = read_all(raw_dir + "/" + name);
        uint32_t head[3] = {};
        if (raw.size() < sizeof head) return 1;
        std::memcpy(head, raw.data(), sizeof head);
        texture::Picture p{head[0], head[1], head[2], {raw.begin() + sizeof head, raw.end()}};
        writer.submit(entry++, name.substr(0, name.size() - 4), std::move(p));
    }
    int status = 0;
    for (const PictureOutcome &o : writer.finish())
        if (!o.error.empty()) {
            std::fprintf(stderr, "png_floor: %s: %s\n", o.file.c_str(), o.error.c_str());
            status = 1;
        }
    close(dirfd);
    return status;
}

// The zlib stream of `in` at libdeflate's level `level`, as the PNG writer makes it, into `out`
// (sized by the caller); its size, 0 on a failure.
size_t deflate_stream(const std::vector<uint8_t> &in, int level, std::vector<uint8_t> &out) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return 0;
    const size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

// The rows that prepare filtered, each compressed whole, on every processor.
int deflate_only(const std::string &raw_dir, const std::string &out_dir) {
    const std::vector<std::string> names = names_ending(raw_dir, ".rows");
    const texture::PngWriteOptions options;
    std::atomic<size_t> next{0};
    std::atomic<int> status{0};
    const auto work = [&] {
        std::vector<uint8_t> out;
        for (size_t i; (i = next++) < names.size();) {
            const std::vector<uint8_t> rows = read_all(raw_dir + "/" + names[i]);
            // Level 0's fixed code takes up to 9/8 of its input.
            if (out.size() < rows.size() + rows.size() / 4 + 65536)
                out.resize(rows.size() + rows.size() / 4 + 65536);
            const size_t n = deflate_stream(rows, options.compression_level, out);
            const std::string path = out_dir + "/" + names[i] + ".zlib";
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char *>(out.data()), std::streamsize(n));
            file.close();
            if (n == 0 || !file) {
                std::fprintf(stderr, "png_floor: %s: not written\n", path.c_str());
                status = 1;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < processors_available(); ++k)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "prepare") == 0) return prepare(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "encode") == 0) return encode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "deflate") == 0) return deflate_only(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s prepare PNG_DIR RAW_DIR | encode RAW_DIR OUT_DIR | deflate RAW_DIR "
                 "OUT_DIR\n",
                 argv[0]);
    return 2;
}

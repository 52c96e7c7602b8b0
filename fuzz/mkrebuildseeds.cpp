// Writes the seed corpus of the rebuild fuzz target: generated bundles of every shape the builder
// makes (with missing types, repeated IDs, and -k), each extracted with -j by the program itself,
// in-process, and its directory packed (directory_pack.h); and bundles of textures of every format
// and a text asset extracted with -j -e, whose pictures and texts -p puts back: as exported, a
// picture painted over, a damaged PNG, an edited text.
//
//   mkrebuildseeds <output directory>
#include "asset_values.h"
#include "bundle_builder.h"
#include "cli/vorkelin.h"
#include "directory_pack.h"
#include "export/png_io.h"
#include "io/run.h"
#include "texture_assets.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the program in-process, as main would.
void run_program(std::vector<std::string> storage) {
    storage.insert(storage.begin(), "vorkelin");
    std::vector<char *> args;
    for (std::string &a : storage)
        args.push_back(a.data());
    args.push_back(nullptr);
    Run run;
    run_end(run, vorkelin_main(run, static_cast<int>(storage.size()), args.data()));
}

void write_seed(const fs::path &out, const std::string &name, const fs::path &dir) {
    const std::string packed = directory_pack::pack(dir);
    std::ofstream f(out / name, std::ios::binary);
    f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
}

std::string read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small picture in four colours, with some transparency.
bb::RgbaPicture quarters(uint32_t width, uint32_t height) {
    bb::RgbaPicture p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const bool right = x >= width / 2, low = y >= height / 2;
            p.rgba.insert(p.rgba.end(), {uint8_t(right ? 255 : 0), uint8_t(low ? 255 : 0), 128,
                                         uint8_t(right && low ? 128 : 255)});
        }
    return p;
}

// Textures of every format (mips on every other one, two images on one) and a text asset,
// extracted with -j -e into `work`/e; each variant of the directory is a seed.
void export_seeds(const fs::path &out, const fs::path &work) {
    const int32_t formats[] = {bb::kAlpha8,   bb::kARGB4444, bb::kRGB24, bb::kRGBA32,
                               bb::kARGB32,   bb::kRGB565,   bb::kBC1,   bb::kBC3,
                               bb::kRGBA4444, bb::kBGRA32,   bb::kETC1};
    bb::Bundle b;
    b.formats.entries.push_back({.typ = 28, .root = bb::texture2d_type()});
    b.formats.entries.push_back({.typ = 49, .root = bb::text_asset_type()});
    uint32_t id = 0x10;
    for (size_t k = 0; k < std::size(formats); ++k) {
        bb::TextureAsset t;
        t.format = formats[k];
        t.mipmap = k % 2 == 0;
        t.images = {quarters(8, 4)};
        if (k == 3) t.images.push_back(quarters(8, 4));
        b.index.assets.push_back(
            {.ID = id++, .type1 = 28, .type2 = 28, .value = bb::texture2d_bytes(t)});
    }
    const uint32_t text_id = id;
    b.index.assets.push_back({.ID = text_id,
                              .type1 = 49,
                              .type2 = 49,
                              .value = bb::text_asset_bytes("init.lua", "return 1\n", "init")});
    bb::write_file(work / "e.bundle", bb::build(b));
    run_program({"-j", "-x", "-e", "e.bundle"});
    const fs::path dir = work / "e";
    write_seed(out, "export-untouched", dir);

    char name[64];
    std::snprintf(name, sizeof name, "%08X_TextAsset.lua", text_id);
    const std::string text = read_bytes(dir / name);
    write_bytes(dir / name, "return 2 -- edited\n");
    write_seed(out, "export-edited-text", dir);
    write_bytes(dir / name, text);

    for (uint32_t k = 0; k < std::size(formats); ++k) {
        std::snprintf(name, sizeof name, "%08X_Texture2D.png", 0x10 + k);
        const std::string png = read_bytes(dir / name);
        const auto *bytes = reinterpret_cast<const uint8_t *>(png.data());
        texture::Result<texture::Picture> picture = texture::read_png({bytes, png.size()}, 8, 4);
        if (!picture.ok()) continue;
        for (size_t i = 0; i < 4 * 4; ++i) // the top row's first half, painted white
            picture.value.pixels[i] = 255;
        const texture::Result<std::vector<uint8_t>> painted = texture::encode_png(picture.value);
        write_bytes(dir / name, std::string(painted.value.begin(), painted.value.end()));
        write_seed(out, "export-painted-format" + std::to_string(formats[k]), dir);
        if (k % 4 == 0) {
            // Damaged: a byte of the pixel data changed, under an intact length.
            std::string damaged = png;
            damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
            write_bytes(dir / name, damaged);
            write_seed(out, "export-damaged-format" + std::to_string(formats[k]), dir);
        }
        write_bytes(dir / name, png);
    }
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    const fs::path work = fs::temp_directory_path() / "vorkelin-rebuild-seeds";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const bool keep_going = seed % 2 == 0;
        bb::Bundle b = bb::random_bundle(seed, {.types = 2 + static_cast<uint32_t>(seed % 3),
                                                .assets = 3 + static_cast<uint32_t>(seed % 5),
                                                .missing_types = seed % 3 == 0,
                                                .repeated_ids = seed % 4 == 0});
        bb::write_file("b.bundle", bb::build(b));
        std::vector<std::string> args{"-j", "-x", "b.bundle"};
        if (keep_going) args.push_back("-k");
        run_program(args);
        write_seed(out, "seed" + std::to_string(seed), work / "b");
        fs::remove_all(work / "b");
    }
    export_seeds(out, work);
    fs::remove_all(work);
    return 0;
}

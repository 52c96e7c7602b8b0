// -e through the real program: textures as PNG files (read back with libpng's own reader), text
// assets as the files they hold, the messages of what could not be exported, and the dumps left
// exactly as a run without -e writes them.
#include "e2e.h"
#include "texture_assets.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::list_dir;
using e2e::read_file;

class Export : public e2e::Test {};

using bb::blocks;

struct Png {
    bool ok = false;
    bool has_alpha = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Reads a PNG file with libpng's simplified reader, as RGBA.
Png read_png_file(const std::filesystem::path &path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    return out;
}

bb::Bundle texture_bundle(std::vector<bb::TextureAsset> textures, uint32_t first_id = 0x10) {
    bb::Bundle b;
    b.formats.entries.push_back({.typ = 28, .root = bb::texture2d_type()});
    uint32_t id = first_id;
    for (const bb::TextureAsset &t : textures)
        b.index.assets.push_back(
            {.ID = id++, .type1 = 28, .type2 = 28, .value = bb::texture2d_bytes(t)});
    return b;
}

TEST_F(Export, EveryFormatComesOutAsItsPicture) {
    struct Case {
        int32_t code;
        bool alpha;      // the format keeps alpha: the PNG is RGBA
        int tolerance;   // per channel
        bool colourless; // only alpha: decoded as black
    };
    const Case cases[] = {
        {bb::kAlpha8, true, 0, true},    {bb::kARGB4444, true, 0, false},
        {bb::kRGB24, false, 0, false},   {bb::kRGBA32, true, 0, false},
        {bb::kARGB32, true, 0, false},   {bb::kRGB565, false, 0, false},
        {bb::kBC1, true, 0, false},      {bb::kBC3, true, 0, false},
        {bb::kRGBA4444, true, 0, false}, {bb::kBGRA32, true, 0, false},
        {bb::kETC1, false, 8, false},
    };
    std::vector<bb::TextureAsset> textures;
    for (const Case &c : cases) {
        bb::TextureAsset t;
        t.format = c.code;
        // BC1 keeps only 1-bit alpha, and only in blocks of its three-colour mode: opaque here.
        t.images = {blocks(12, 8, c.alpha && c.code != bb::kBC1)};
        textures.push_back(t);
    }
    put("t.bundle", bb::build(texture_bundle(textures)));
    const e2e::Result r = run({"-x", "-e", "t.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("format " + std::to_string(c.code));
        const Png png = read_png_file(dir() / "t" / e2e::strf("%08zX_Texture2D.png", 0x10 + i));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.has_alpha, c.alpha);
        ASSERT_EQ(png.width, 12u);
        ASSERT_EQ(png.height, 8u);
        const bb::RgbaPicture &want = textures[i].images[0];
        int worst = 0;
        for (size_t k = 0; k < want.rgba.size(); ++k) {
            int expected = want.rgba[k];
            if (k % 4 == 3 && !c.alpha) expected = 255;
            if (k % 4 != 3 && c.colourless) expected = 0;
            worst = std::max(worst, std::abs(int(png.rgba[k]) - expected));
        }
        EXPECT_LE(worst, c.tolerance);
    }
    // The dumps are those of a run without -e, and nothing else is new but the pictures.
    e2e::TempDir plain;
    std::filesystem::copy_file(dir() / "t.bundle", plain.path() / "t.bundle");
    const e2e::Result p = e2e::run(plain.path(), {"-x", "t.bundle"});
    EXPECT_EQ(p.out, r.out);
    std::vector<std::string> without_pictures;
    for (const std::string &name : list_dir(dir() / "t"))
        if (!e2e::ends_with(name, ".png")) without_pictures.push_back(name);
    EXPECT_EQ(without_pictures, list_dir(plain.path() / "t"));
    for (const std::string &name : list_dir(plain.path() / "t"))
        EXPECT_EQ(read_file(dir() / "t" / name), read_file(plain.path() / "t" / name)) << name;
}

TEST_F(Export, TheFirstImageAtFullSizeAndTheSameNameWithJson) {
    bb::TextureAsset t;
    t.format = bb::kRGBA32;
    t.mipmap = true;
    bb::RgbaPicture second = blocks(8, 12, true);
    second.rgba[0] = 17;
    t.images = {blocks(8, 12, true), second};
    put("t.bundle", bb::build(texture_bundle({t})));
    const e2e::Result r = run({"-x", "-j", "-e", "t.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    const Png png = read_png_file(dir() / "t" / "00000010_Texture2D.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 8u);
    EXPECT_EQ(png.height, 12u);
    EXPECT_EQ(png.rgba, t.images[0].rgba);
}

TEST_F(Export, TexturesThatCannotBeExportedAreNamedAndTheRunGoesOn) {
    struct Case {
        const char *what;
        void (*change)(bb::TextureAsset &);
        std::string message;
    };
    const Case cases[] = {
        {"unknown format",
         [](bb::TextureAsset &t) {
             t.image_data = std::string(64, 'x');
             t.format = 99;
             t.width = t.height = 4;
             t.complete_image_size = 64;
             t.image_count = 1;
         },
         "texture format 99 is unknown"},
        {"a complete size that is not its levels'",
         [](bb::TextureAsset &t) { t.complete_image_size = 100; },
         "complete image size 100 does not match the 64 bytes of 1 level(s)"},
        {"data that is not its images'", [](bb::TextureAsset &t) { t.image_count = 2; },
         "2 image(s) of 64 bytes do not match the 64 bytes of image data"},
        {"a huge picture in a few bytes",
         [](bb::TextureAsset &t) {
             t.width = 65536;
             t.height = 65536;
         },
         "a 65536x65536 RGBA32 level needs more than the 64 bytes of image data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bb::TextureAsset bad;
        bad.images = {blocks(4, 4, true)};
        c.change(bad);
        if (bad.image_data) bad.images.clear();
        bb::TextureAsset good;
        good.images = {blocks(4, 4, true)};
        const e2e::TempDir d;
        bb::write_file(d.path() / "t.bundle", bb::build(texture_bundle({bad, good})));
        const e2e::Result r = e2e::run(d.path(), {"-x", "-e", "t.bundle"});
        EXPECT_EQ(r.status, 0);
        const std::string head = "Warning:00000010_Texture2D not exported: ";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        if (!c.message.empty()) {
            EXPECT_EQ(r.out.substr(at + head.size(), c.message.size()), c.message);
        }
        // One message, after the asset's progress line and before the next one's.
        EXPECT_EQ(r.out.find(head, at + 1), std::string::npos);
        EXPECT_LT(r.out.find("Extracting 0x00000010"), at);
        EXPECT_GT(r.out.find("Extracting 0x00000011"), at);
        EXPECT_FALSE(std::filesystem::exists(d.path() / "t" / "00000010_Texture2D.png"));
        EXPECT_TRUE(std::filesystem::exists(d.path() / "t" / "00000011_Texture2D.png"));
    }
}

TEST_F(Export, TextAssetsAsTheFilesTheyHold) {
    struct Case {
        std::string name;
        std::string file;
    };
    const Case cases[] = {
        {"headers.lua", "00000010_TextAsset.lua"},
        {"readme", "00000011_TextAsset.txt"},
        {"settings.json", "00000012_TextAsset.text.json"},
        {"odd.na/me", "00000013_TextAsset.txt"},
        {"notes.TXT", "00000014_TextAsset.TXT"},
        // Eight characters are the most an extension may have; a JSON one in any case is moved
        // aside, as a file system that ignores case would take it for the dump.
        {"a.abcdefgh", "00000015_TextAsset.abcdefgh"},
        {"a.abcdefghi", "00000016_TextAsset.txt"},
        {"DATA.JSON", "00000017_TextAsset.text.JSON"},
        {"b.Json", "00000018_TextAsset.text.Json"},
    };
    bb::Bundle b;
    b.formats.entries.push_back({.typ = 49, .root = bb::text_asset_type()});
    std::string script = "local x = 1\n";
    script += std::string("\0\xff\xfe", 3);
    script += std::string(100000, 'a'); // longer than what a capture keeps of a text
    uint32_t id = 0x10;
    for (const Case &c : cases)
        b.index.assets.push_back({.ID = id++,
                                  .type1 = 49,
                                  .type2 = 49,
                                  .value = bb::text_asset_bytes(c.name, script, "path")});
    put("t.bundle", bb::build(b));
    const e2e::Result r = run({"-x", "-j", "-e", "t.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const Case &c : cases)
        EXPECT_EQ(read_file(dir() / "t" / c.file), script) << c.file;
    // Nothing else was written beside the dumps and the manifest.
    EXPECT_EQ(e2e::list_dir(dir() / "t").size(), 2 * std::size(cases) + 1);
}

TEST_F(Export, AFileThatCannotBeWrittenIsAFailure) {
    // Noise, in a format that stores it in far fewer bytes than its picture takes.
    bb::TextureAsset t;
    t.format = bb::kBC1;
    bb::RgbaPicture noise{64, 64, {}};
    uint32_t seed = 1;
    for (int i = 0; i < 64 * 64 * 4; ++i) {
        seed = seed * 1103515245 + 12345;
        noise.rgba.push_back(static_cast<uint8_t>(seed >> 16));
    }
    t.images = {noise};
    put("t.bundle", bb::build(texture_bundle({t})));
    // Room for the dump and the blob (2048 bytes), not for the picture.
    e2e::RunOptions o;
    o.file_size = 4096;
    o.ignore_file_size_signal = true;
    const e2e::Result r = e2e::run(dir(), {"-x", "-e", "t.bundle"}, o);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("ERROR:Couldn't write file 00000010_Texture2D.png\n"), std::string::npos)
        << r.out;
}

} // namespace

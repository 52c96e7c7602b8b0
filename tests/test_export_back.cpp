// -p with the files of -x -j -e: a PNG painted over and a text file edited go back into their
// assets (the picture encoded into the texture's own format, its smaller levels made again from
// it), untouched files change nothing, and what cannot go back is refused with status 255, a
// message naming the file, and no bundle.
#include "e2e.h"
#include "texture_assets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <squish.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::read_file;
using Json = nlohmann::ordered_json;

using bb::blocks;

// The picture with the rectangle [x0, x1) x [y0, y1) painted in one colour.
bb::RgbaPicture painted(bb::RgbaPicture p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                        std::array<uint8_t, 4> colour) {
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            std::copy(colour.begin(), colour.end(), &p.rgba[(size_t{y} * p.width + x) * 4]);
    return p;
}

// Each pixel the rounded mean of the 2x2 pixels under it (even dimensions only).
bb::RgbaPicture halved(const bb::RgbaPicture &p) {
    bb::RgbaPicture h{p.width / 2, p.height / 2, {}};
    for (uint32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < h.width; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (uint32_t k = 0; k < 4; ++k)
                    sum += p.rgba[((2 * y + k / 2) * size_t{p.width} + 2 * x + k % 2) * 4 + c];
                h.rgba.push_back(static_cast<uint8_t>((sum + 2) / 4));
            }
    return h;
}

bb::RgbaPicture read_png_file(const fs::path &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    bb::RgbaPicture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return p;
    return {image.width, image.height, rgba};
}

// Saves a picture as a paint program would: RGBA, libpng's own choices of compression.
void write_png_file(const fs::path &path, const bb::RgbaPicture &p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr));
}

// The largest difference of a channel between two pictures of one size.
int worst(const bb::RgbaPicture &a, const bb::RgbaPicture &b, bool alpha = true) {
    EXPECT_EQ(a.rgba.size(), b.rgba.size());
    int w = 0;
    for (size_t k = 0; k < a.rgba.size() && k < b.rgba.size(); ++k)
        if (alpha || k % 4 != 3) w = std::max(w, std::abs(int(a.rgba[k]) - int(b.rgba[k])));
    return w;
}

void write_bytes(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

Json read_json(const fs::path &p) {
    return Json::parse(read_file(p));
}

constexpr uint32_t kText = 49;

bb::Bundle bundle_of(const std::vector<bb::TextureAsset> &textures, const std::string &script) {
    bb::Bundle b;
    b.formats.entries.push_back({.typ = 28, .root = bb::texture2d_type()});
    b.formats.entries.push_back({.typ = kText, .root = bb::text_asset_type()});
    uint32_t id = 0x10;
    for (const bb::TextureAsset &t : textures)
        b.index.assets.push_back(
            {.ID = id++, .type1 = 28, .type2 = 28, .value = bb::texture2d_bytes(t)});
    b.index.assets.push_back({.ID = id,
                              .type1 = kText,
                              .type2 = kText,
                              .value = bb::text_asset_bytes("init.lua", script, "Assets/init")});
    return b;
}

class ExportBack : public e2e::Test {
  protected:
    // Extracts `name`.bundle with -x -j -e into the directory `name`.
    void extract(const std::string &name) {
        const e2e::Result r = run({"-x", "-j", "-e", name + ".bundle"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Rebuilds b/ as b.0.bundle and extracts that into b.0/.
    void rebuild_and_extract() {
        const e2e::Result p = run({"-p", "b"});
        ASSERT_EQ(p.out, kBanner + "Rebuilt b.0.bundle\n");
        ASSERT_EQ(p.status, 0);
        extract("b.0");
    }

  public:
    fs::path in_b(const std::string &name) const { return dir() / "b" / name; }
    fs::path in_b0(const std::string &name) const { return dir() / "b.0" / name; }
};

const std::string kScript = "return { speed = 3 }\n";

TEST_F(ExportBack, UntouchedFilesGiveTheBundleBackByteForByte) {
    bb::TextureAsset t;
    t.format = bb::kBC3;
    t.mipmap = true;
    t.images = {blocks(16, 8, true)};
    const std::vector<uint8_t> original = bb::build(bundle_of({t}, kScript));
    put("b.bundle", original);
    extract("b");
    // The same pixels saved again by another program, in another colour type and compression.
    write_png_file(in_b("00000010_Texture2D.png"), read_png_file(in_b("00000010_Texture2D.png")));
    const e2e::Result p = run({"-p", "b"});
    ASSERT_EQ(p.status, 0) << p.out;
    const std::string rebuilt = read_file(dir() / "b.0.bundle");
    EXPECT_TRUE(rebuilt == std::string(original.begin(), original.end()));
}

TEST_F(ExportBack, TheManifestSaysWhatEachFileHeldAndOnlyWithE) {
    bb::TextureAsset t;
    t.format = bb::kRGBA32;
    t.mipmap = true;
    t.images = {blocks(8, 4, true), blocks(8, 4, false)};
    put("b.bundle", bb::build(bundle_of({t}, kScript)));
    extract("b");
    fs::copy_file(dir() / "b.bundle", dir() / "plain.bundle");
    const e2e::Result r = run({"-x", "-j", "plain.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;

    Json with_e = read_json(in_b("manifest.json"));
    const Json &picture = with_e["index"][0]["picture"];
    EXPECT_EQ(picture["png"], "00000010_Texture2D.png");
    EXPECT_EQ(picture["blob"], read_json(in_b("00000010_Texture2D.json"))["image data"]["blob"]);
    EXPECT_TRUE(fs::exists(in_b(picture["blob"])));
    EXPECT_EQ(picture["pixels"].get<std::string>().size(), 16u);
    EXPECT_EQ(picture["blob_hash"].get<std::string>().size(), 16u);
    EXPECT_EQ(picture["format"], 4);
    EXPECT_EQ(picture["width"], 8);
    EXPECT_EQ(picture["height"], 4);
    EXPECT_EQ(picture["mips"], 4); // 8x4, 4x2, 2x1, 1x1
    EXPECT_EQ(picture["images"], 2);
    EXPECT_EQ(picture["image_size"], (32 + 8 + 2 + 1) * 4);
    const Json &text = with_e["index"][1]["text"];
    EXPECT_EQ(text["file"], "00000011_TextAsset.lua");
    EXPECT_EQ(text["hash"].get<std::string>().size(), 16u);

    // Without -e, the manifest is the one that -x -j has always written: byte for byte the same
    // but for the bundle's name and these two members.
    std::string text_with_e = read_file(in_b("manifest.json"));
    text_with_e =
        std::regex_replace(text_with_e, std::regex(",\"(picture|text)\":\\{[^}]*\\}"), "");
    text_with_e = std::regex_replace(text_with_e, std::regex("\"b\\.bundle\""), "\"plain.bundle\"");
    EXPECT_EQ(text_with_e, read_file(dir() / "plain" / "manifest.json"));
}

// The bytes of level `level` of the first image, decoded by libsquish (BC3), as RGBA top row first.
bb::RgbaPicture bc3_level(const std::string &blob, uint32_t width, uint32_t height, int level) {
    size_t at = 0;
    for (int k = 0; k < level; ++k) {
        at += static_cast<size_t>(
            squish::GetStorageRequirements(int(width), int(height), squish::kDxt5));
        width /= 2;
        height /= 2;
    }
    std::vector<uint8_t> rows(size_t{width} * height * 4);
    squish::DecompressImage(rows.data(), int(width), int(height), blob.data() + at, squish::kDxt5);
    bb::RgbaPicture p{width, height, {}};
    for (uint32_t y = height; y-- > 0;) // stored bottom row first
        p.rgba.insert(p.rgba.end(), &rows[size_t{y} * width * 4], &rows[size_t{y + 1} * width * 4]);
    return p;
}

TEST_F(ExportBack, APaintedPictureGoesBackWithItsMipsAndNothingElseChanges) {
    struct Case {
        int32_t format;
        bool mipmap;
        int tolerance; // of the full-size level, per channel
        bool alpha;    // the format keeps alpha
        bool plain;    // one colour under the paint: BC3's blocks of every level keep two colours
    };
    const Case cases[] = {
        {bb::kRGBA32, true, 0, true, false},   {bb::kRGB565, false, 0, false, false},
        {bb::kARGB4444, true, 0, true, false}, {bb::kBC1, false, 0, false, false},
        {bb::kBC3, true, 0, true, true},       {bb::kETC1, true, 8, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        for (const char *d : {"b", "b.0"})
            fs::remove_all(dir() / d);
        fs::remove(dir() / "b.0.bundle");
        // The texture to paint, with a second image and another texture beside it.
        bb::TextureAsset t;
        t.format = c.format;
        t.mipmap = c.mipmap;
        t.images = {blocks(16, 16, c.alpha && c.format != bb::kBC1), blocks(16, 16, false)};
        if (c.plain) t.images[0] = painted(t.images[0], 0, 0, 16, 16, {0, 0, 255, 255});
        bb::TextureAsset other = t;
        other.images = {blocks(8, 8, false)};
        put("b.bundle", bb::build(bundle_of({t, other}, kScript)));
        extract("b");

        // Paint a 4x4-aligned square over the top left, as a user would in a paint program.
        const bb::RgbaPicture exported = read_png_file(in_b("00000010_Texture2D.png"));
        ASSERT_EQ(exported.width, 16u);
        const bb::RgbaPicture edit = painted(exported, 0, 0, 8, 8, {255, 0, 255, 255});
        write_png_file(in_b("00000010_Texture2D.png"), edit);
        rebuild_and_extract();

        // The new extraction shows the edit.
        const bb::RgbaPicture back = read_png_file(in_b0("00000010_Texture2D.png"));
        ASSERT_EQ(back.width, 16u);
        EXPECT_LE(worst(back, edit, c.alpha), c.tolerance);
        // Its smaller levels follow the edit, and its second image is as it was.
        const Json manifest = read_json(in_b0("manifest.json"));
        const Json &picture = manifest["index"][0]["picture"];
        const std::string blob = read_file(in_b0(picture["blob"]));
        const std::string old_blob = read_file(in_b(picture["blob"]));
        const size_t image_size = picture["image_size"];
        ASSERT_EQ(blob.size(), 2 * image_size);
        EXPECT_EQ(blob.substr(image_size), old_blob.substr(image_size));
        if (c.format == bb::kRGBA32) {
            const std::vector<uint8_t> want = bb::texture_image_bytes(c.format, edit, true);
            EXPECT_TRUE(blob.substr(0, image_size) == std::string(want.begin(), want.end()));
        }
        if (c.format == bb::kBC3) {
            // Down to 1x1, where the magenta quarter mixes into the blue.
            bb::RgbaPicture want = edit;
            for (int level = 1; level <= 4; ++level) {
                SCOPED_TRACE("level " + std::to_string(level));
                want = halved(want);
                EXPECT_LE(worst(bc3_level(blob, 16, 16, level), want), 4);
            }
            EXPECT_EQ(want.rgba, (std::vector<uint8_t>{64, 0, 255, 255}));
        }
        // Every other file of the extraction is as it was: documents, the other texture's picture
        // and blob, the text file; the manifest differs in the two hashes of the painted picture.
        const std::vector<std::string> names = e2e::list_dir(dir() / "b");
        ASSERT_EQ(names, e2e::list_dir(dir() / "b.0"));
        for (const std::string &name : names) {
            if (name == "00000010_Texture2D.png" || name == picture["blob"] ||
                name == "manifest.json")
                continue;
            EXPECT_EQ(read_file(in_b0(name)), read_file(in_b(name))) << name;
        }
        Json old_manifest = read_json(in_b("manifest.json"));
        EXPECT_NE(old_manifest["index"][0]["picture"]["pixels"], picture["pixels"]);
        old_manifest["index"][0]["picture"]["pixels"] = picture["pixels"];
        old_manifest["index"][0]["picture"]["blob_hash"] = picture["blob_hash"];
        old_manifest["bundle"] = "b.0.bundle";
        EXPECT_EQ(old_manifest, manifest);
    }
}

// Only what an edit reaches is encoded again: a mark of a few pixels, painted away from the
// block grid, changes the blocks (pixels, in packed formats) that cover it in each level, where
// the level is made from the region that holds it; every other block keeps its stored bytes.
TEST_F(ExportBack, OnlyTheBlocksAnEditReachesChange) {
    struct Case {
        int32_t format;
        uint32_t unit;  // bytes a block or a pixel
        uint32_t block; // pixels a side of a block
        bool alpha;
    };
    const Case cases[] = {
        {bb::kBC1, 8, 4, false},    {bb::kBC3, 16, 4, true},     {bb::kETC1, 8, 4, false},
        {bb::kRGB565, 2, 1, false}, {bb::kARGB4444, 2, 1, true}, {bb::kRGBA32, 4, 1, true},
    };
    // The mark: columns [5, 7), rows [9, 11) of a 32x32 picture, top row first.
    constexpr uint32_t kSide = 32, kX0 = 5, kX1 = 7, kY0 = 9, kY1 = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        for (const char *d : {"b", "b.0"})
            fs::remove_all(dir() / d);
        fs::remove(dir() / "b.0.bundle");
        bb::TextureAsset t;
        t.format = c.format;
        t.mipmap = true;
        t.images = {blocks(kSide, kSide, c.alpha)};
        put("b.bundle", bb::build(bundle_of({t}, kScript)));
        extract("b");
        const bb::RgbaPicture exported = read_png_file(in_b("00000010_Texture2D.png"));
        write_png_file(in_b("00000010_Texture2D.png"),
                       painted(exported, kX0, kY0, kX1, kY1, {255, 0, 255, 255}));
        rebuild_and_extract();
        const Json picture = read_json(in_b("manifest.json"))["index"][0]["picture"];
        const std::string before = read_file(in_b(picture["blob"]));
        const std::string after =
            read_file(in_b0(read_json(in_b0("manifest.json"))["index"][0]["picture"]["blob"]));
        ASSERT_EQ(before.size(), after.size());
        uint64_t offset = 0;
        uint32_t changed_in_reach = 0;
        for (uint32_t side = kSide, level = 0; side >= 1; side /= 2, ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            // The mark's region in this level, and the units of the stored order (bottom row
            // first) that cover it.
            const uint32_t x0 = kX0 >> level, x1 = ((kX1 - 1) >> level) + 1;
            const uint32_t y0 = kY0 >> level, y1 = ((kY1 - 1) >> level) + 1;
            const uint32_t units = (side + c.block - 1) / c.block;
            for (uint32_t by = 0; by < units; ++by)
                for (uint32_t bx = 0; bx < units; ++bx) {
                    const uint32_t top = side - std::min(side, (by + 1) * c.block);
                    const uint32_t bottom = side - by * c.block;
                    const bool reached =
                        bx * c.block < x1 && (bx + 1) * c.block > x0 && top < y1 && bottom > y0;
                    const uint64_t at = offset + (uint64_t{by} * units + bx) * c.unit;
                    const bool same = before.compare(at, c.unit, after, at, c.unit) == 0;
                    if (reached)
                        changed_in_reach += !same;
                    else
                        EXPECT_TRUE(same) << "unit " << bx << "," << by << " changed";
                }
            offset += uint64_t{units} * units * c.unit;
            if (side == 1) break;
        }
        EXPECT_EQ(offset, before.size());
        EXPECT_GT(changed_in_reach, 0u);
        // And the new extraction shows the mark: exactly, or (ETC1, with little colour to spend on
        // two pixels of a block) nearer to magenta than what was there.
        const bb::RgbaPicture back = read_png_file(in_b0("00000010_Texture2D.png"));
        ASSERT_EQ(back.width, kSide);
        const size_t at = (size_t{kY0} * kSide + kX0) * 4;
        auto from_magenta = [&](const bb::RgbaPicture &p) {
            return std::abs(255 - p.rgba[at]) + p.rgba[at + 1] + std::abs(255 - p.rgba[at + 2]);
        };
        if (c.format == bb::kETC1)
            EXPECT_LT(from_magenta(back), from_magenta(exported));
        else
            EXPECT_LE(from_magenta(back), c.format == bb::kRGBA32 ? 0 : 24);
    }
}

// A texture's layout may change when its members and its data change together: a 16x8 RGB24
// texture turned 8x16 keeps its bytes and reads as the new shape.
TEST_F(ExportBack, AConsistentLayoutEditGoesThrough) {
    bb::TextureAsset t;
    t.format = bb::kRGB24;
    t.images = {blocks(16, 8, false)};
    put("b.bundle", bb::build(bundle_of({t}, kScript)));
    const e2e::Result x = run({"-x", "-j", "b.bundle"});
    ASSERT_EQ(x.status, 0) << x.out;
    Json doc = read_json(in_b("00000010_Texture2D.json"));
    doc["m_Width"] = 8;
    doc["m_Height"] = 16;
    write_bytes(in_b("00000010_Texture2D.json"), doc.dump());
    const e2e::Result p = run({"-p", "b"});
    EXPECT_EQ(p.status, 0) << p.out;
    extract("b.0");
    const bb::RgbaPicture back = read_png_file(in_b0("00000010_Texture2D.png"));
    EXPECT_EQ(back.width, 8u);
    EXPECT_EQ(back.height, 16u);
}

// A blob file edited while its picture is untouched: the blob's bytes go back as they are.
TEST_F(ExportBack, AnEditedBlobGoesBackWhileItsPictureIsUntouched) {
    bb::TextureAsset t;
    t.format = bb::kRGB24;
    t.images = {blocks(16, 8, false)};
    put("b.bundle", bb::build(bundle_of({t}, kScript)));
    extract("b");
    const std::string blob = read_json(in_b("manifest.json"))["index"][0]["picture"]["blob"];
    std::string bytes = read_file(in_b(blob));
    bytes[0] = static_cast<char>(bytes[0] ^ 0x40);
    write_bytes(in_b(blob), bytes);
    rebuild_and_extract();
    EXPECT_EQ(read_file(in_b0(blob)), bytes);
}

TEST_F(ExportBack, AnEditedTextGoesBackIntoItsScript) {
    bb::TextureAsset t;
    t.images = {blocks(4, 4, true)};
    put("b.bundle", bb::build(bundle_of({t}, kScript)));
    extract("b");
    // Longer than it was, with bytes that are not UTF-8: the document will hold it as base64.
    const std::string edited = "return { speed = 5, name = \"\xff\xfe\" }\n-- faster\n";
    write_bytes(in_b("00000011_TextAsset.lua"), edited);
    rebuild_and_extract();
    EXPECT_EQ(read_file(in_b0("00000011_TextAsset.lua")), edited);
    const Json doc = read_json(in_b0("00000011_TextAsset.json"));
    EXPECT_TRUE(doc["m_Script"].contains("base64"));
    EXPECT_EQ(doc["m_Name"], "init.lua");
    EXPECT_EQ(doc["m_PathName"], "Assets/init");
    for (const char *name : {"00000010_Texture2D.json", "00000010_Texture2D.png"})
        EXPECT_EQ(read_file(in_b0(name)), read_file(in_b(name))) << name;
}

TEST_F(ExportBack, WhatCannotGoBackIsRefusedAndNoBundleIsWritten) {
    struct Case {
        const char *what;
        std::function<void(ExportBack &)> change;
        std::string message;
    };
    const std::string png = "00000010_Texture2D.png";
    auto paint = [png](ExportBack &t) {
        write_png_file(t.in_b(png),
                       painted(read_png_file(t.in_b(png)), 0, 0, 4, 4, {9, 9, 9, 255}));
    };
    const Case cases[] = {
        {"a picture of other dimensions",
         [&](ExportBack &t) {
             bb::RgbaPicture p = read_png_file(t.in_b(png));
             p.height = 4;
             p.rgba.resize(16 * 4 * 4);
             write_png_file(t.in_b(png), p);
         },
         "ERROR:b/" + png + ": the picture is 16x4, its texture 16x8\n"},
        {"a damaged PNG: a byte of its pixel data changed",
         [&](ExportBack &t) {
             std::string bytes = read_file(t.in_b(png));
             bytes[bytes.find("IDAT") + 12] ^= 0x55;
             write_bytes(t.in_b(png), bytes);
         },
         "ERROR:b/" + png + ": PNG file refused: IDAT: "},
        {"a damaged PNG: cut short",
         [&](ExportBack &t) {
             const std::string bytes = read_file(t.in_b(png));
             write_bytes(t.in_b(png), bytes.substr(0, bytes.size() - 20));
         },
         "ERROR:b/" + png + ": PNG file refused: "},
        {"a missing PNG", [&](ExportBack &t) { fs::remove(t.in_b(png)); },
         "ERROR:b/" + png + ": No such file or directory\n"},
        {"a painted picture whose document names another blob file",
         [&](ExportBack &t) {
             paint(t);
             const std::string blob =
                 read_json(t.in_b("manifest.json"))["index"][0]["picture"]["blob"];
             fs::copy_file(t.in_b(blob), t.in_b("copy"));
             std::string doc = read_file(t.in_b("00000010_Texture2D.json"));
             doc.replace(doc.find(blob), blob.size(), "copy");
             write_bytes(t.in_b("00000010_Texture2D.json"), doc);
         },
         "ERROR:b/" + png +
             ": 00000010_Texture2D.json no longer names the blob file BLOB that it "
             "was made of\n"},
        {"not a PNG at all", [&](ExportBack &t) { write_bytes(t.in_b(png), "GIF89a"); },
         "ERROR:b/" + png + ": not a PNG file\n"},
        {"the picture and its blob both edited",
         [&](ExportBack &t) {
             paint(t);
             const std::string blob =
                 read_json(t.in_b("manifest.json"))["index"][0]["picture"]["blob"];
             std::string bytes = read_file(t.in_b(blob));
             ASSERT_FALSE(bytes.empty());
             bytes[0] ^= 1;
             write_bytes(t.in_b(blob), bytes);
         },
         "ERROR:b/" + png + ": both this picture and its texture's blob file BLOB were edited\n"},
        {"a format that cannot be encoded",
         [&](ExportBack &t) {
             paint(t);
             Json m = read_json(t.in_b("manifest.json"));
             m["index"][0]["picture"]["format"] = 99;
             write_bytes(t.in_b("manifest.json"), m.dump());
         },
         "ERROR:b/" + png + ": texture format 99 cannot be encoded\n"},
        {"transparency painted into a format without alpha",
         [&](ExportBack &t) {
             write_png_file(t.in_b(png),
                            painted(read_png_file(t.in_b(png)), 2, 1, 7, 4, {9, 9, 9, 128}));
         },
         "ERROR:b/" + png +
             ": 15 pixels carry alpha below 255, which texture format 3 (RGB24) "
             "cannot hold; flatten the picture onto a background first\n"},
        {"a texture document whose size no longer fits its image data",
         [&](ExportBack &t) {
             Json doc = read_json(t.in_b("00000010_Texture2D.json"));
             doc["m_Width"] = 32;
             write_bytes(t.in_b("00000010_Texture2D.json"), doc.dump());
         },
         "ERROR:b/00000010_Texture2D.json: its texture no longer fits its image data: a 32x8 "
         "RGB24 level needs more than the 384 bytes of image data (m_TextureFormat 3, m_Width 32, "
         "m_Height 8, m_MipMap 0, m_ImageCount 1, m_CompleteImageSize 384, image data 384 "
         "bytes)\n"},
        {"a texture document whose format no longer fits its image data",
         [&](ExportBack &t) {
             Json doc = read_json(t.in_b("00000010_Texture2D.json"));
             doc["m_TextureFormat"] = bb::kRGBA32;
             write_bytes(t.in_b("00000010_Texture2D.json"), doc.dump());
         },
         "ERROR:b/00000010_Texture2D.json: its texture no longer fits its image data: a 16x8 "
         "RGBA32 level needs more than the 384 bytes of image data (m_TextureFormat 4, m_Width 16, "
         "m_Height 8, m_MipMap 0, m_ImageCount 1, m_CompleteImageSize 384, image data 384 "
         "bytes)\n"},
        {"a texture document without m_Height",
         [&](ExportBack &t) {
             Json doc = read_json(t.in_b("00000010_Texture2D.json"));
             doc.erase("m_Height");
             write_bytes(t.in_b("00000010_Texture2D.json"), doc.dump());
         },
         "ERROR:b/00000010_Texture2D.json: line 1, at /m_Height: member \"m_Height\" missing "
         "before"},
        {"a text edited in its file and in its document",
         [&](ExportBack &t) {
             write_bytes(t.in_b("00000011_TextAsset.lua"), "return 1\n");
             std::string doc = read_file(t.in_b("00000011_TextAsset.json"));
             doc.replace(doc.find("speed = 3"), 9, "speed = 4");
             write_bytes(t.in_b("00000011_TextAsset.json"), doc);
         },
         "ERROR:b/00000011_TextAsset.lua: both this file and m_Script in 00000011_TextAsset.json "
         "were edited\n"},
    };
    bb::TextureAsset t;
    t.format = bb::kRGB24;
    t.images = {blocks(16, 8, false)};
    put("b.bundle", bb::build(bundle_of({t}, kScript)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir() / "b");
        extract("b");
        c.change(*this);
        std::string message = c.message;
        if (const size_t at = message.find("BLOB"); at != std::string::npos)
            message.replace(at, 4, read_json(in_b("manifest.json"))["index"][0]["picture"]["blob"]);
        const e2e::Result r = run({"-p", "b"});
        EXPECT_EQ(r.status, 255);
        // A message from libpng may go on after what the table knows of it.
        EXPECT_EQ(r.out.substr(0, kBanner.size() + message.size()), kBanner + message);
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"b", "b.bundle"}));
    }
}

} // namespace

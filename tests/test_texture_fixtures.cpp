// The texture fixtures through the real program: a bundle of Texture2D and TextAsset assets made
// by tools/texture_assets is extracted with -x -j, and what the JSON dumps and blob files hold is
// what the fixtures put in. The texture is then exported as an export stage would: its members
// laid out, its blob decoded, written as PNG and read back.
#include "e2e.h"
#include "export/pixel_hash.h"
#include "export/png_io.h"
#include "export/texture_codec.h"
#include "export/texture_layout.h"
#include "texture_assets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using e2e::read_file;
using nlohmann::json;

class TextureFixtures : public e2e::Test {};

bb::RgbaPicture picture(uint32_t width, uint32_t height) {
    bb::RgbaPicture p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p.rgba.insert(p.rgba.end(), {uint8_t(40 * x), uint8_t(60 * y), 200, uint8_t(255 - x)});
    return p;
}

TEST_F(TextureFixtures, ExtractedAndExported) {
    bb::Bundle b;
    b.formats.entries.push_back({.typ = 28, .root = bb::texture2d_type()});
    b.formats.entries.push_back({.typ = 49, .root = bb::text_asset_type()});
    bb::TextureAsset texture;
    texture.name = "bricks";
    texture.format = bb::kRGBA32;
    texture.mipmap = true;
    texture.images = {picture(5, 3), picture(5, 3)};
    texture.images[1].rgba[0] = 7;
    b.index.assets.push_back(
        {.ID = 0x2A, .type1 = 28, .type2 = 28, .value = bb::texture2d_bytes(texture)});
    b.index.assets.push_back(
        {.ID = 0x2B,
         .type1 = 49,
         .type2 = 49,
         .value = bb::text_asset_bytes("readme", "first line\nsecond line\n", "docs/readme.txt")});
    put("t.bundle", bb::build(b));
    const e2e::Result r = run({"-x", "-j", "t.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;

    const json text = json::parse(read_file(dir() / "t" / "0000002B_TextAsset.json"));
    EXPECT_EQ(text, json({{"m_Name", "readme"},
                          {"m_Script", "first line\nsecond line\n"},
                          {"m_PathName", "docs/readme.txt"}}));

    const json t = json::parse(read_file(dir() / "t" / "0000002A_Texture2D.json"));
    EXPECT_EQ(t["m_Name"], "bricks");
    EXPECT_EQ(t["m_Width"], 5);
    EXPECT_EQ(t["m_Height"], 3);
    EXPECT_EQ(t["m_CompleteImageSize"], 60 + 8 + 4);
    EXPECT_EQ(t["m_TextureFormat"], 4);
    EXPECT_EQ(t["m_MipMap"], true);
    EXPECT_EQ(t["m_ReadAllowed"], true);
    EXPECT_EQ(t["m_ImageCount"], 2);
    EXPECT_EQ(t["m_TextureSettings"]["m_MipBias"], 0.0);
    EXPECT_EQ(t["image data"]["size"], 144);
    const std::string blob = read_file(dir() / "t" / t["image data"]["blob"].get<std::string>());
    const std::vector<uint8_t> data(blob.begin(), blob.end());

    // Export, as the export stage will do it.
    const texture::LayoutResult layout = texture::plan_texture_layout(
        {t["m_TextureFormat"], t["m_Width"], t["m_Height"], t["m_MipMap"], t["m_ImageCount"],
         t["m_CompleteImageSize"], data.size()});
    ASSERT_EQ(layout.outcome, texture::LayoutOutcome::Ready) << layout.message;
    for (uint32_t k = 0; k < 2; ++k) {
        texture::Result<texture::Picture> decoded =
            texture::decode_texture_image(layout.layout, data, k);
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        EXPECT_EQ(decoded.value.pixels, texture.images[k].rgba) << "image " << k;
        texture::Result<std::vector<uint8_t>> png = texture::encode_png(decoded.value);
        ASSERT_TRUE(png.ok()) << png.error;
        texture::Result<texture::Picture> back = texture::read_png(png.value, 5, 3);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(texture::pixel_hash(back.value), texture::pixel_hash(decoded.value));
        // The PNG's pixels encode back to the image's full-size level (the smaller levels are
        // each side's own mean of the level before, which differ for odd sizes).
        texture::Result<std::vector<uint8_t>> bytes =
            texture::encode_texture_image(layout.layout, back.value);
        ASSERT_TRUE(bytes.ok()) << bytes.error;
        ASSERT_EQ(bytes.value.size(), 72u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.value.begin(), bytes.value.begin() + 60),
                  std::vector<uint8_t>(data.begin() + k * 72, data.begin() + k * 72 + 60));
    }
}

} // namespace

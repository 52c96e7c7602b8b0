// Writes a small sample bundle: two asset types with structures, texts, element lists, a blob and
// references, and three assets. With --model, a bundle of the things -e exports instead: a game
// object with its mesh filter, renderer, mesh and two materials (tools/mesh_assets.h), the
// texture of its main material (a picture with an arrow pointing up and a red bar at its top
// left, as BC1 with mips) and a text asset.
//
//   mksample <output file>
//   mksample --model <output file>
#include "bundle_builder.h"
#include "mesh_assets.h"
#include "texture_assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace bb;

namespace {

Bundle model_sample() {
    Bundle b = model_bundle();
    b.bundle.name = "flag";
    // The main material shows the whole picture.
    for (Asset &a : b.index.assets)
        if (a.ID == 0x30)
            a.value = encode(material_type(), material_value({"cloth",
                                                              0x40,
                                                              {{"_MainTex", 0x2A, {1, 1}, {0, 0}}},
                                                              {},
                                                              {{"_Color", {1, 1, 1, 1}}}}));
    b.formats.entries.push_back({28, texture2d_type()});
    b.formats.entries.push_back({49, text_asset_type()});
    RgbaPicture p{128, 128, {}};
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            const bool arrow = (x > 54 && x < 74 && y > 40) ||
                               (y > 10 && y <= 40 && std::abs(int(x) - 64) < int(y) - 8);
            const bool bar = y < 16 && x < 48;
            p.rgba.insert(p.rgba.end(), {uint8_t(bar || arrow ? 255 : 2 * x),
                                         uint8_t(bar     ? 0
                                                 : arrow ? 255
                                                         : 2 * y),
                                         uint8_t(bar     ? 0
                                                 : arrow ? 255
                                                         : 128),
                                         255});
        }
    TextureAsset t;
    t.name = "flag picture";
    t.format = kBC1;
    t.mipmap = true;
    t.images = {p};
    b.index.assets.push_back({.ID = 0x2A, .type1 = 28, .type2 = 28, .value = texture2d_bytes(t)});
    b.index.assets.push_back(
        {.ID = 0x50,
         .type1 = 49,
         .type2 = 49,
         .value = text_asset_bytes("wave.lua", "-- the flag waves\nreturn { speed = 2 }\n",
                                   "scripts/wave.lua")});
    return b;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--model") == 0) {
        write_file(argv[2], build(model_sample()));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--model] <output file>\n", argv[0]);
        return 2;
    }
    Bundle b;
    b.bundle.name = "sample";

    // A game object: name, flags, a position, tags and a reference to its owner.
    b.formats.entries.push_back(
        {.typ = 1,
         .root = node("GameObject", "Base",
                      {string_node("m_Name"), leaf("bool", "m_IsActive", kAlign),
                       node("Vector3f", "m_Position",
                            {leaf("float", "x"), leaf("float", "y"), leaf("float", "z")}),
                       node("vector", "m_Tags", {array_node(leaf("UInt16", "data"))}),
                       pptr_node("m_Owner", "Transform")})});
    // A texture: size, format and its pixels in a blob.
    b.formats.entries.push_back(
        {.typ = 28,
         .root = node("Texture2D", "Base",
                      {string_node("m_Name"), leaf("int", "m_Width"), leaf("int", "m_Height"),
                       leaf("SInt8", "m_Format"), leaf("char", "m_Quality", kAlign),
                       typeless_node("image data")})});

    auto game_object = [](const char *name, float x, bool active, uint32_t owner) {
        Bytes v;
        v.text(name);
        while (v.size() % 4 != 0)
            v.u8(0);
        v.u8(active ? 1 : 0).zeros(3);
        v.f32(x).f32(-2.0f).f32(0.1f);
        v.le32(3).le16(1).le16(2).le16(65535);
        v.le32(0).le32(owner);
        return v;
    };
    b.index.assets.push_back(
        {.ID = 0x10, .type1 = 1, .type2 = 1, .value = game_object("Player", 1.5f, true, 0x2A)});
    b.index.assets.push_back({.ID = 0x11,
                              .type1 = 1,
                              .type2 = 1,
                              .value = game_object("Lamp \"north\"", 0.0f, false, 0x10)});

    Bytes texture;
    texture.text("bricks");
    while (texture.size() % 4 != 0)
        texture.u8(0);
    texture.le32(2).le32(2).u8(0xF6).u8('A').zeros(2);
    texture.le32(8).raw({0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF});
    b.index.assets.push_back({.ID = 0x2A, .type1 = 28, .type2 = 28, .value = texture});

    write_file(argv[1], build(b));
    return 0;
}

// Writes a small sample bundle: two asset types with structures, texts, element lists, a blob and
// references, and three assets.
//
//   mksample <output file>
#include "bundle_builder.h"

#include <cstdio>

using namespace bb;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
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

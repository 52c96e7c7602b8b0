// Writes the fuzz seed corpus: a few dozen small, well-formed bundles that between them use every
// kind of type node (basic types, structures, texts, element lists, nested lists, blobs,
// references), alignment flags, several assets and types, and assets whose type is missing.
//
//   mkseeds <output directory>
#include "bundle_builder.h"
#include "kind_assets.h"
#include "mesh_assets.h"
#include "texture_assets.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace bb;

namespace {

struct Seed {
    std::string name;
    Bundle bundle;
};

// Pads a value to the next multiple of 4, as an alignment flag on the node just written asks.
Bytes &align4(Bytes &v) {
    while (v.size() % 4 != 0)
        v.u8(0);
    return v;
}

Bundle one_asset(Node root, Bytes value, uint32_t typ = 1) {
    Bundle b;
    b.formats.entries.push_back({.typ = typ, .root = std::move(root)});
    b.index.assets.push_back({.ID = 1, .type1 = typ, .type2 = typ, .value = std::move(value)});
    return b;
}

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    auto add = [&out](std::string name, Bundle b) {
        out.push_back({std::move(name), std::move(b)});
    };

    // Every basic type on its own, as the root and inside a structure.
    struct Basic {
        const char *type;
        unsigned bytes;
    };
    for (const Basic &t :
         {Basic{"SInt32", 4}, Basic{"SInt16", 2}, Basic{"SInt8", 1}, Basic{"UInt32", 4},
          Basic{"UInt16", 2}, Basic{"UInt8", 1}, Basic{"char", 1}, Basic{"int", 4},
          Basic{"float", 4}, Basic{"bool", 1}}) {
        Bytes v;
        for (unsigned i = 0; i < t.bytes; ++i)
            v.u8(static_cast<uint8_t>(0x80 + i));
        add(std::string("basic_") + t.type, one_asset(leaf(t.type, "m_Value"), v));
        Bytes s;
        s.raw(v).raw(v);
        add(std::string("struct_") + t.type,
            one_asset(node("Holder", "Base", {leaf(t.type, "a"), leaf(t.type, "b")}), s));
    }

    // Basic types with alignment flags between them.
    {
        Bytes v;
        v.u8(1).zeros(3).le16(7).zeros(2).u8('x').zeros(3).le32(9);
        add("aligned", one_asset(node("Packed", "Base",
                                      {leaf("bool", "m_On", kAlign), leaf("UInt16", "m_N", kAlign),
                                       leaf("char", "m_C", kAlign), leaf("int", "m_I")}),
                                 v));
    }
    // A structure aligned after its last child.
    {
        Bytes v;
        v.u8(2).u8(3).zeros(2).le32(5);
        add("aligned_struct",
            one_asset(node("Outer", "Base",
                           {node("Pair", "m_P", {leaf("UInt8", "a"), leaf("UInt8", "b")}, kAlign),
                            leaf("SInt32", "m_After")}),
                      v));
    }
    // Texts: empty, short, with an embedded zero, long.
    for (const std::string &s :
         {std::string(), std::string("name"), std::string("a\0b", 3), std::string(300, 'q')}) {
        Bytes v;
        v.text(s);
        align4(v);
        add("text_" + std::to_string(s.size()),
            one_asset(node("Named", "Base", {string_node("m_Name")}), v));
    }
    // Element lists of basic types, of structures, of texts, and lists of lists.
    {
        Bytes v;
        v.le32(3).le16(1).le16(2).le16(3);
        align4(v);
        add("list_u16", one_asset(node("Tags", "Base",
                                       {node("vector", "m_Tags",
                                             {array_node(leaf("UInt16", "data"))}, kAlign)}),
                                  v));
    }
    {
        Bytes v;
        v.le32(2).le32(10).f32(0.5f).le32(20).f32(-1.0f);
        add("list_struct",
            one_asset(node("Points", "Base",
                           {node("vector", "m_Points",
                                 {array_node(node("Point", "data",
                                                  {leaf("int", "id"), leaf("float", "w")}))})}),
                      v));
    }
    {
        Bytes v;
        v.le32(2).text("ab");
        align4(v).text("cde");
        align4(v);
        add("list_text",
            one_asset(node("Names", "Base",
                           {node("vector", "m_Names", {array_node(string_node("data"))})}),
                      v));
    }
    {
        Bytes v;
        v.le32(2).le32(2).u8(1).u8(2).le32(1).u8(3);
        align4(v);
        add("list_nested",
            one_asset(node("Grid", "Base",
                           {node("vector", "m_Rows",
                                 {array_node(node("vector", "data",
                                                  {array_node(leaf("SInt8", "data"))}, kAlign))})}),
                      v));
    }
    {
        Bytes v;
        v.le32(0);
        add("list_empty",
            one_asset(node("Empty", "Base",
                           {node("vector", "m_None", {array_node(leaf("UInt32", "data"))})}),
                      v));
    }
    // Blobs: empty and small, alone and after other fields.
    for (uint32_t n : {0u, 5u, 64u}) {
        Bytes v;
        v.le32(7).le32(n);
        for (uint32_t i = 0; i < n; ++i)
            v.u8(static_cast<uint8_t>(i * 37));
        align4(v);
        add("blob_" + std::to_string(n),
            one_asset(node("Texture2D", "Base",
                           {leaf("int", "m_Width"), typeless_node("image data", kAlign)}),
                      v));
    }
    // References, alone and in a list.
    {
        Bytes v;
        v.le32(0).le32(0x2A).le32(2).le32(1).le32(2).le32(3).le32(4);
        add("pptr", one_asset(node("Owner", "Base",
                                   {pptr_node("m_Owner", "Transform"),
                                    node("vector", "m_Children",
                                         {array_node(pptr_node("data", "GameObject"))})}),
                              v));
    }
    // Several types and assets, including one whose type is missing.
    {
        Bundle b;
        b.formats.entries.push_back(
            {.typ = 1,
             .root = node("GameObject", "Base",
                          {string_node("m_Name"), leaf("bool", "m_IsActive", kAlign),
                           pptr_node("m_Owner", "Transform")})});
        b.formats.entries.push_back(
            {.typ = 28,
             .root =
                 node("Texture2D", "Base", {leaf("int", "m_Width"), typeless_node("image data")})});
        Bytes go;
        go.text("Player");
        align4(go).u8(1).zeros(3).le32(0).le32(0x2A);
        Bytes tex;
        tex.le32(2).le32(4).raw({1, 2, 3, 4});
        b.index.assets.push_back({.ID = 0x10, .type1 = 1, .type2 = 1, .value = go});
        b.index.assets.push_back({.ID = 0x2A, .type1 = 28, .type2 = 28, .value = tex});
        b.index.assets.push_back({.ID = 0x30, .type1 = 99, .type2 = 99, .value = Bytes().le32(1)});
        b.index.assets.push_back({.ID = 0x11, .type1 = 1, .type2 = 1, .value = go});
        add("several", b);
    }
    {
        Bundle b = one_asset(leaf("int", "m_Value"), Bytes().le32(1));
        b.index.assets[0].type1 = 5;
        add("missing_type", b);
    }
    // Gaps between the records, and a header with two verbose-only fields set.
    {
        Bundle b = one_asset(node("Gapped", "Base", {leaf("int", "m_A")}), Bytes().le32(3));
        b.header.gap = 12;
        b.bundle.gap = 8;
        b.data_gap = 16;
        b.index.assets[0].gap = 4;
        b.header.unk_c1 = 1;
        b.header.unk_atend = 2;
        add("gaps", b);
    }
    // A fairly deep but small structure.
    {
        Node n = leaf("UInt8", "leaf", kAlign);
        for (int i = 0; i < 12; ++i)
            n = node("Level" + std::to_string(i), "m_L", {std::move(n)});
        add("deep12", one_asset(std::move(n), Bytes().u8(9).zeros(3)));
    }
    // What -e exports: small textures of every format (with mips, two images), a text asset, and
    // a game object with its mesh filter, renderer, mesh and materials.
    {
        Bundle b;
        b.formats.entries.push_back({28, texture2d_type()});
        b.formats.entries.push_back({49, text_asset_type()});
        uint32_t id = 0x10;
        for (const int32_t format : {kAlpha8, kARGB4444, kRGB24, kRGBA32, kARGB32, kRGB565, kBC1,
                                     kBC3, kRGBA4444, kBGRA32, kETC1}) {
            RgbaPicture p{8, 4, {}};
            for (uint8_t i = 0; i < 8 * 4 * 4; ++i)
                p.rgba.push_back(static_cast<uint8_t>(i * 37));
            TextureAsset t;
            t.format = format;
            t.mipmap = format % 2 == 0;
            t.images = {p, p};
            b.index.assets.push_back({id++, 28, 28, texture2d_bytes(t)});
        }
        b.index.assets.push_back({id++, 49, 49, text_asset_bytes("init.lua", "return 1\n", "x")});
        add("export_textures", b);
        add("export_model", model_bundle());
    }
    // The kinds exported as their members' files: a sound of each kind of magic the export tells
    // apart, a clip with no sound, a TrueType font and a bitmap one, a shader and a movie.
    {
        Bundle b;
        b.formats.entries.push_back({83, audio_clip_type()});
        b.formats.entries.push_back({128, font_type()});
        b.formats.entries.push_back({48, shader_type()});
        b.formats.entries.push_back({152, movie_texture_type()});
        uint32_t id = 0x10;
        for (const std::string &sound :
             {std::string("OggS\0\2", 6), std::string("RIFF\4\0\0\0WAVEfmt ", 16),
              std::string("ID3\3\0"), std::string("IMPM"), std::string(44, '\0') + "SCRM",
              std::string("Extended Module: "), std::string()})
            b.index.assets.push_back(
                {id++, 83, 83, audio_clip_bytes({.stream = 2, .data = sound})});
        b.index.assets.push_back({id++, 128, 128, font_bytes("f", std::string("\0\1\0\0\0\1", 6))});
        b.index.assets.push_back({id++, 128, 128, font_bytes("bitmap", "")});
        b.index.assets.push_back({id++, 48, 48, shader_bytes("s", "Shader \"s\" { }\n")});
        b.index.assets.push_back({id++, 152, 152, movie_texture_bytes("m", "OggS\0\2theora")});
        add("export_kinds", b);
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<Seed> all = seeds();
    size_t written = 0;
    for (const Seed &s : all) {
        write_file(dir / (s.name + ".bundle"), build(s.bundle));
        ++written;
    }
    // Compressed seeds: a few of them in the compressed form (one level, the stream's size in its
    // header or an end marker), and a container of several files, raw and compressed.
    for (size_t k = 0; k < all.size(); k += 4) {
        Bundle b = all[k].bundle;
        b.header.unk_c1 = b.header.unk_c2 = 1;
        write_file(dir / (all[k].name + ".compressed.bundle"),
                   compress(build(b), {.size_in_stream = k % 8 == 0, .preset = 1}));
        ++written;
    }
    // A serialized file first (what a run without -k reads of it), a library between two.
    Container c;
    c.header.unk_c1 = c.header.unk_c2 = 1;
    c.entries.push_back({all[1].name + ".assets", serialized_file(all[1].bundle)});
    c.entries.push_back({"library.dll", {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF}});
    c.entries.push_back({all[6].name + ".assets", serialized_file(all[6].bundle)});
    const std::vector<uint8_t> container = build_container(c);
    write_file(dir / "container.bundle", container);
    write_file(dir / "container.compressed.bundle", compress(container, {.preset = 1}));
    written += 2;
    std::printf("%zu seeds written to %s\n", written, dir.c_str());
    return 0;
}

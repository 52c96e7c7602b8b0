// Writes one benchmark workload bundle.
//
//   mkworkload <name> <output file>
//
//   floats  one mesh-like asset holding 16 million floats: a list of 4,000,000 three-float
//           points (elements without the alignment flag) and a list of 4,000,000 plain floats
//           (elements with the alignment flag)
//   mixed   20,000 assets of twelve types, each a structure with integers, bools, texts, nested
//           element lists and references; one type also carries a small blob
//   blobs   16 assets, each with a 32 MiB opaque byte run
//   trace   a format table of 200,000 nodes and one tiny asset (meant to be run with -vv)
//   textures  40 textures with mips, 256x256 to 1024x1024, in every format of the export, with
//           photo-like pictures (meant to be run with -e)
//   compressed  the floats mesh, 80 such textures and the mixed assets in one bundle (about
//           240 MB), written in the LZMA-compressed form; with a second file name, the raw
//           bundle of the same header words and body goes there too (its "raw twin")
//
// Everything is generated from fixed seeds, so a workload is the same file on every run. The
// builder lays out the header and the tables; the blob workload streams its 512 MiB of asset
// bytes to the file itself instead of holding them.
#include "asset_values.h"
#include "bundle_builder.h"
#include "texture_assets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace bb;

namespace {

void pad4(Bytes &v) {
    while (v.size() % 4 != 0)
        v.u8(0);
}

// ---------------------------------------------------------------------------------------------
// floats

// A coordinate as meshes hold them: mostly moderate magnitudes, some tiny or large ones.
float coordinate(Rng &rng) {
    static constexpr double kScales[] = {0.01, 1.0, 1.0, 10.0, 100.0, 100.0, 1000.0, 100000.0};
    const double scale = kScales[rng.below(8)];
    return static_cast<float>((rng.unit() * 2.0 - 1.0) * scale);
}

Bundle floats_bundle() {
    constexpr uint32_t kPoints = 4'000'000; // three floats each
    constexpr uint32_t kWeights = 4'000'000;
    Bundle b;
    b.bundle.name = "floats";
    b.formats.entries.push_back(
        {.typ = 43,
         .root = node(
             "Mesh", "Base",
             {string_node("m_Name"),
              node(
                  "vector", "m_Vertices",
                  {array_node(node("Vector3f", "data",
                                   {leaf("float", "x"), leaf("float", "y"), leaf("float", "z")}))}),
              node("vector", "m_Weights", {array_node(leaf("float", "data", kAlign), kAlign)}),
              leaf("bool", "m_IsReadable", kAlign)})});

    Rng rng(43);
    Bytes v;
    v.vec().reserve(64 + 4 * (3 * size_t{kPoints} + kWeights));
    v.text("terrain mesh");
    pad4(v);
    v.le32(kPoints);
    for (uint32_t i = 0; i < kPoints; ++i)
        v.f32(coordinate(rng)).f32(coordinate(rng)).f32(coordinate(rng));
    v.le32(kWeights);
    for (uint32_t i = 0; i < kWeights; ++i) {
        // Weights in [0, 1], with a sprinkling of the values that print specially.
        float w = static_cast<float>(rng.unit());
        if (i % 1000003 == 7) w = std::nanf("");
        if (i % 1000003 == 11) w = -INFINITY;
        if (i % 1000003 == 13) w = 1e-40f; // subnormal
        if (i % 1000003 == 17) w = 3.0e38f;
        if (i % 1000003 == 19) w = -0.0f;
        v.f32(w);
    }
    v.u8(1).zeros(3);
    b.index.assets.push_back({.ID = 1, .type1 = 43, .type2 = 43, .value = std::move(v)});
    return b;
}

// ---------------------------------------------------------------------------------------------
// mixed

// Random type trees built from a menu of field kinds, and values generated to match a tree.

std::string field_name(Rng &rng, int k) {
    static constexpr const char *kWords[] = {"Name",   "Layer",  "Tag",     "Enabled", "Mode",
                                             "Count",  "Speed",  "Range",   "Color",   "Owner",
                                             "Target", "Parent", "Flags",   "Offset",  "Scale",
                                             "Weight", "Index",  "Channel", "Group",   "Limit"};
    return std::string("m_") + kWords[rng.below(20)] + std::to_string(k);
}

Node basic_leaf(Rng &rng, const std::string &id) {
    switch (rng.below(11)) {
    case 0:
    case 1:
        return leaf("int", id);
    case 2:
        return leaf("UInt32", id);
    case 3:
        return leaf("SInt16", id);
    case 4:
        return leaf("UInt16", id);
    case 5:
        return leaf("SInt8", id, kAlign);
    case 6:
        return leaf("UInt8", id);
    case 7:
        return leaf("float", id);
    case 8:
        return leaf("bool", id, kAlign);
    case 9:
        return leaf("bool", id); // unaligned: the next field starts off the 4-byte grid
    default:
        return leaf("SInt32", id);
    }
}

Node vector3(const std::string &id) {
    return node("Vector3f", id, {leaf("float", "x"), leaf("float", "y"), leaf("float", "z")});
}

Node random_field(Rng &rng, int k, int depth);

Node random_struct(Rng &rng, const std::string &type, const std::string &id, int fields,
                   int depth) {
    std::vector<Node> children;
    for (int k = 0; k < fields; ++k)
        children.push_back(random_field(rng, k, depth + 1));
    return node(type, id, std::move(children));
}

Node random_field(Rng &rng, int k, int depth) {
    const std::string id = field_name(rng, k);
    const uint32_t kind = rng.below(depth >= 2 ? 5 : 9);
    switch (kind) {
    case 0:
    case 1:
        return basic_leaf(rng, id);
    case 2:
        return string_node(id);
    case 3:
        return pptr_node(id, rng.chance(50) ? "Entity" : "Material");
    case 4:
        return vector3(id);
    case 5: // a list of numbers
        return node("vector", id, {array_node(basic_leaf(rng, "data"))}, kAlign);
    case 6: // a list of references
        return node("vector", id, {array_node(pptr_node("data", "Entity"))});
    case 7: // a list of name/reference pairs
        return node("map", id,
                    {array_node(node("pair", "data",
                                     {string_node("first"), pptr_node("second", "Component")}))});
    default: // a list of nested structures
        return node("vector", id,
                    {array_node(random_struct(rng, "Entry" + std::to_string(depth), "data",
                                              static_cast<int>(rng.range(2, 5)), depth + 1))});
    }
}

// The value bytes of `n`, appended to `v`. `v` starts at a 4-byte boundary of the file, so its
// size modulo 4 is the file position modulo 4. `lists` counts the element lists around `n`.
void emit_value(Bytes &v, const Node &n, Rng &rng, int lists) {
    const std::string &t = n.type;
    if (t == "int" || t == "SInt32") {
        const uint32_t r = rng.below(4);
        v.le32(r == 0 ? static_cast<uint32_t>(rng.next())
                      : static_cast<uint32_t>(static_cast<int32_t>(rng.range(0, 2000)) - 1000));
    } else if (t == "UInt32") {
        v.le32(rng.chance(50) ? rng.range(0, 100000) : static_cast<uint32_t>(rng.next()));
    } else if (t == "SInt16" || t == "UInt16") {
        v.le16(static_cast<uint16_t>(rng.next()));
    } else if (t == "SInt8" || t == "UInt8") {
        v.u8(static_cast<uint8_t>(rng.next()));
    } else if (t == "char") {
        v.u8(static_cast<uint8_t>(rng.range('a', 'z')));
    } else if (t == "bool") {
        v.u8(rng.chance(50) ? 1 : 0);
    } else if (t == "float") {
        v.f32(coordinate(rng));
    } else if (t.starts_with("PPtr<")) {
        v.le32(rng.chance(80) ? 0 : rng.range(1, 3)).le32(rng.range(1, 40000));
    } else if (t == "TypelessData") {
        const uint32_t n_bytes = rng.range(16, 1024);
        v.le32(n_bytes);
        for (uint32_t i = 0; i < n_bytes; ++i)
            v.u8(static_cast<uint8_t>(rng.next()));
    } else if (t == "Array") {
        const Node &element = n.children[1];
        if (element.type == "char") {
            static constexpr std::string_view kLetters =
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-./";
            const uint32_t len = rng.range(0, 40);
            v.le32(len);
            for (uint32_t i = 0; i < len; ++i)
                v.u8(static_cast<uint8_t>(kLetters[rng.below(kLetters.size())]));
        } else {
            const uint32_t count = rng.range(0, lists > 0 ? 4 : 16);
            v.le32(count);
            for (uint32_t i = 0; i < count; ++i)
                emit_value(v, element, rng, lists + 1);
        }
    } else {
        for (const Node &c : n.children)
            emit_value(v, c, rng, lists);
    }
    if (n.flags & kAlign) pad4(v);
}

Bundle mixed_bundle() {
    static constexpr const char *kTypes[] = {"Entity",  "Placement", "Renderer", "Material",
                                             "Texture", "Sound",     "Motion",   "Behaviour",
                                             "Light",   "Camera",    "Shape",    "Emitter"};
    constexpr uint32_t kAssets = 20'000;
    Bundle b;
    b.bundle.name = "mixed";
    Rng types(7);
    for (uint32_t k = 0; k < 12; ++k) {
        std::vector<Node> fields{string_node("m_Name")};
        const uint32_t count = types.range(6, 14);
        for (uint32_t f = 0; f < count; ++f)
            fields.push_back(random_field(types, static_cast<int>(f), 0));
        if (k == 4) fields.push_back(typeless_node("image data"));
        b.formats.entries.push_back(
            {.typ = 100 + k, .root = node(kTypes[k], "Base", std::move(fields))});
    }
    Rng values(11);
    for (uint32_t i = 0; i < kAssets; ++i) {
        const uint32_t k = values.below(12);
        Bytes v;
        emit_value(v, b.formats.entries[k].root, values, 0);
        b.index.assets.push_back(
            {.ID = 0x1000 + i, .type1 = 100 + k, .type2 = 100 + k, .value = std::move(v)});
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// trace

Bundle trace_bundle() {
    // 20 big trees of 10,000 nodes (root, 99 structures of 100 leaves each), the last one two
    // nodes short, plus a two-node type for the single asset: 200,000 nodes.
    Bundle b;
    b.bundle.name = "trace";
    for (uint32_t e = 0; e < 20; ++e) {
        std::vector<Node> groups;
        for (uint32_t g = 0; g < 99; ++g) {
            std::vector<Node> leaves;
            const uint32_t n_leaves = (e == 19 && g == 98) ? 98 : 100;
            for (uint32_t l = 0; l < n_leaves; ++l)
                leaves.push_back(leaf(l % 3 == 0 ? "float" : "int", "m_Value" + std::to_string(l),
                                      l % 7 == 0 ? kAlign : 0));
            groups.push_back(node("Group", "m_Group" + std::to_string(g), std::move(leaves)));
        }
        b.formats.entries.push_back(
            {.typ = 200 + e,
             .root = node("Record" + std::to_string(e), "Base", std::move(groups))});
    }
    b.formats.entries.push_back({.typ = 1, .root = node("Tiny", "Base", {leaf("int", "m_Value")})});
    Bytes v;
    v.le32(42);
    b.index.assets.push_back({.ID = 1, .type1 = 1, .type2 = 1, .value = std::move(v)});
    return b;
}

// ---------------------------------------------------------------------------------------------
// blobs

void write_blobs(const char *path) {
    constexpr uint32_t kAssets = 16;
    constexpr uint32_t kBlob = 32u << 20;
    Bundle b;
    b.bundle.name = "blobs";
    b.formats.entries.push_back(
        {.typ = 28,
         .root = node("Texture", "Base",
                      {string_node("m_Name"), leaf("int", "m_Width"), leaf("int", "m_Height"),
                       typeless_node("image data")})});

    // Each asset: name text "texture_NN" (4 + 10 bytes, padded to 16), width, height, the blob's
    // count and its bytes.
    auto head = [](uint32_t k) {
        char name[16];
        std::snprintf(name, sizeof name, "texture_%02u", k);
        Bytes v;
        v.text(name);
        pad4(v);
        v.le32(4096).le32(2048).le32(kBlob);
        return v;
    };
    const uint32_t asset_len = static_cast<uint32_t>(head(0).size()) + kBlob;

    // The asset values are left out of the builder's buffer: their offsets, lengths and the
    // total sizes are given explicitly, and the bytes are streamed after the tables.
    for (uint32_t k = 0; k < kAssets; ++k)
        b.index.assets.push_back({.ID = 0x100 + k,
                                  .type1 = 28,
                                  .type2 = 28,
                                  .value = {},
                                  .offset = k * asset_len,
                                  .len = asset_len});
    Layout lay;
    build(b, &lay);
    const uint32_t total = lay.data_base + kAssets * asset_len;
    b.header.file_size = total;
    b.header.data_size = total - lay.header_size;
    b.bundle.size = total - lay.bundle_record;
    b.info.size0 = total - lay.info_record;
    b.info.asset_size = total - lay.data_base;
    std::vector<uint8_t> tables = build(b, &lay);
    if (tables.size() != lay.data_base) throw std::logic_error("mkworkload: unexpected layout");

    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error(std::string("mkworkload: cannot create ") + path);
    f.write(reinterpret_cast<const char *>(tables.data()),
            static_cast<std::streamsize>(tables.size()));
    Rng rng(28);
    std::vector<uint64_t> chunk((1u << 20) / 8);
    for (uint32_t k = 0; k < kAssets; ++k) {
        const Bytes h = head(k);
        f.write(reinterpret_cast<const char *>(h.vec().data()),
                static_cast<std::streamsize>(h.size()));
        for (uint32_t done = 0; done < kBlob; done += 1u << 20) {
            for (uint64_t &w : chunk)
                w = rng.next();
            f.write(reinterpret_cast<const char *>(chunk.data()), 1 << 20);
        }
    }
    if (!f.flush()) throw std::runtime_error(std::string("mkworkload: cannot write ") + path);
}

// ---------------------------------------------------------------------------------------------
// textures

// A photo-like picture: smooth light and colour over the whole, finer waves, and grain.
RgbaPicture photo_like(uint32_t width, uint32_t height, Rng &rng) {
    RgbaPicture p{width, height, {}};
    p.rgba.resize(size_t{width} * height * 4);
    const double fx = 1 + rng.unit() * 3, fy = 0.3 + rng.unit(), phase = rng.unit() * 6.28;
    uint8_t *out = p.rgba.data();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double light = 0.5 + 0.35 * std::sin(6.28 * (fx * u + fy * v) + phase);
            const double fine = 0.08 * std::sin(60 * u + 9 * std::sin(20 * v));
            const auto channel = [&](double tint) {
                const double grain = (double(rng.below(17)) - 8) / 255;
                const double c = (light + fine) * tint + grain;
                return static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
            };
            *out++ = channel(0.9 + 0.1 * u);
            *out++ = channel(0.6 + 0.4 * v);
            *out++ = channel(0.5);
            *out++ = static_cast<uint8_t>(u < 0.75 ? 255 : 255 - 200 * (u - 0.75) * 4);
        }
    return p;
}

// Block formats' bytes made directly, every level: each block's two end colours from the
// picture's smooth light and varying indices, as an encoder gives them (any bytes are blocks).
std::string synthetic_blocks(int32_t format, uint32_t width, uint32_t height, Rng &rng) {
    const unsigned unit = format == kBC3 ? 16 : 8;
    std::string out;
    for (uint32_t w = width, h = height;; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
        const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
        for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 0; bx < bw; ++bx) {
                const uint16_t c0 =
                    static_cast<uint16_t>(((bx * 31 / bw) << 11) | ((by * 63 / bh) << 5) | 12);
                const uint16_t c1 = static_cast<uint16_t>(c0 > 0x0841 ? c0 - 0x0841 : 0);
                const uint32_t indices = static_cast<uint32_t>(rng.next());
                if (unit == 16) { // an alpha block, then a colour block
                    out += static_cast<char>(255);
                    out += static_cast<char>(200);
                    for (int k = 0; k < 6; ++k)
                        out += static_cast<char>(rng.next());
                }
                if (format == kETC1) {
                    const uint64_t word = rng.next() & ~(uint64_t{0xFF} << 56);
                    for (int k = 7; k >= 0; --k)
                        out += static_cast<char>(word >> (8 * k));
                    continue;
                }
                for (const uint16_t c : {c0, c1}) {
                    out += static_cast<char>(c & 0xFF);
                    out += static_cast<char>(c >> 8);
                }
                for (int k = 0; k < 4; ++k)
                    out += static_cast<char>(indices >> (8 * k));
            }
        if (w == 1 && h == 1) break;
    }
    return out;
}

Bundle textures_bundle(uint32_t count = 40) {
    static constexpr int32_t kFormats[] = {kRGB24, kBC1,      kRGBA32, kETC1,   kARGB32,
                                           kBC3,   kRGBA4444, kRGB565, kBGRA32, kARGB4444};
    static constexpr uint32_t kSizes[][2] = {{1024, 1024}, {512, 512}, {1024, 512}, {256, 256}};
    Bundle b;
    b.bundle.name = "textures";
    b.formats.entries.push_back({.typ = 28, .root = texture2d_type()});
    Rng rng(2026);
    for (uint32_t k = 0; k < count; ++k) {
        TextureAsset t;
        t.name = "texture" + std::to_string(k);
        t.format = kFormats[k % std::size(kFormats)];
        t.mipmap = true;
        const uint32_t w = kSizes[k % 4][0], h = kSizes[k % 4][1];
        if (t.format == kBC1 || t.format == kBC3 || t.format == kETC1) {
            t.width = static_cast<int32_t>(w);
            t.height = static_cast<int32_t>(h);
            t.image_data = synthetic_blocks(t.format, w, h, rng);
            t.complete_image_size = static_cast<int32_t>(t.image_data->size());
            t.image_count = 1;
        } else {
            t.images = {photo_like(w, h, rng)};
        }
        b.index.assets.push_back(
            {.ID = 0x100 + k, .type1 = 28, .type2 = 28, .value = texture2d_bytes(t)});
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// compressed

// One bundle of every kind of content: the floats workload's mesh, 80 textures and the mixed
// workload's 20,000 assets, with the level count of a compressed form of one level in its header.
Bundle compressed_source() {
    Bundle b = floats_bundle();
    b.bundle.name = "compressed";
    b.header.unk_c1 = b.header.unk_c2 = 1;
    auto append = [&b](Bundle part) {
        std::move(part.formats.entries.begin(), part.formats.entries.end(),
                  std::back_inserter(b.formats.entries));
        std::move(part.index.assets.begin(), part.index.assets.end(),
                  std::back_inserter(b.index.assets));
    };
    append(textures_bundle(80));
    append(mixed_bundle());
    return b;
}

// The compressed form, and the raw bundle with the same header words and body when `raw_path` is
// given. LZMA preset 1 with a 1 MiB dictionary: moderate, so that making it takes minutes at most.
void write_compressed(const char *path, const char *raw_path) {
    const std::vector<uint8_t> raw = build(compressed_source());
    if (raw_path != nullptr) write_file(raw_path, raw);
    write_file(path, compress(raw, Compression{.levels = 1,
                                               .size_in_stream = true,
                                               .dictionary_size = 1u << 20,
                                               .preset = 1}));
}

} // namespace

int main(int argc, char **argv) {
    const std::string_view name = argc > 1 ? argv[1] : "";
    if (argc != 3 && !(argc == 4 && name == "compressed")) {
        std::fprintf(stderr,
                     "usage: %s floats|mixed|blobs|trace|textures|compressed <output file>\n"
                     "       %s compressed <output file> <raw twin file>\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        if (name == "floats") {
            write_file(argv[2], build(floats_bundle()));
        } else if (name == "mixed") {
            write_file(argv[2], build(mixed_bundle()));
        } else if (name == "trace") {
            write_file(argv[2], build(trace_bundle()));
        } else if (name == "blobs") {
            write_blobs(argv[2]);
        } else if (name == "textures") {
            write_file(argv[2], build(textures_bundle()));
        } else if (name == "compressed") {
            write_compressed(argv[2], argc == 4 ? argv[3] : nullptr);
        } else {
            std::fprintf(stderr, "%s: unknown workload %s\n", argv[0], argv[1]);
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}

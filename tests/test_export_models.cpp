// -e through the real program, models: meshes and game objects as glTF files, read back with
// tinygltf's loader (a reader nobody here wrote), and the meshes it refuses.
#include "e2e.h"
#include "gltf_read.h"
#include "mesh_assets.h"
#include "texture_assets.h"

#include <gtest/gtest.h>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using e2e::read_file;
namespace fs = std::filesystem;

// Builds bundles in memory, runs the program on them with -x -e, and checks the exit status, the
// console text and the glTF files left in a directory named after the bundle. Meshes come from
// two_stream_quad() or are built in the test, and mesh_bundle() wraps them. On the way back,
// load() parses a model, attribute() turns a semantic into an accessor number, and floats() and
// indices() copy that accessor's values out for comparison. Tests that export a model worth
// validating end with keep_for_validator(), which has to come after the run because it copies the
// run's output.
class ExportModels : public e2e::Test {};

// With VORKELIN_GLTF_OUT set, a test's models, their buffers and pictures are copied there for the
// Khronos validator, which CTest runs after the tests.
void keep_for_validator(const fs::path &dir, const std::string &test) {
    const char *root = std::getenv("VORKELIN_GLTF_OUT");
    // An empty value counts as unset, so a plain test run copies nothing.
    if (root == nullptr || *root == '\0') return;
    // Each caller needs its own test name: two tests both produce 00000020_Mesh.gltf, and in a
    // shared directory the later copy would replace the earlier one.
    const fs::path to = fs::path(root) / "export" / test;
    fs::create_directories(to);
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        const std::string ext = e.path().extension().string();
        // The files stay side by side under their own names because a model refers to its buffer
        // and pictures by relative name. Overwriting lets the tests run again into the same root.
        if (ext == ".gltf" || ext == ".bin" || ext == ".png")
            fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
    }
}

tinygltf::Model load(const fs::path &file) {
    return load_gltf(file);
}

// Reads an accessor as rows of N floats. The component type is not checked, so the caller must
// pass a float32 accessor with N components. An absent attribute arrives here as -1, which at()
// rejects by throwing, so the test fails instead of reading stray memory.
template <size_t N> std::vector<std::array<float, N>> floats(const tinygltf::Model &m, int acc) {
    const tinygltf::Accessor &a = m.accessors.at(acc);
    const tinygltf::BufferView &view = m.bufferViews.at(a.bufferView);
    const uint8_t *p = m.buffers.at(view.buffer).data.data() + view.byteOffset + a.byteOffset;
    // In glTF a missing byteStride means the elements are tightly packed, so three floats then
    // advance by 12 bytes.
    const size_t stride = view.byteStride != 0 ? view.byteStride : N * 4;
    std::vector<std::array<float, N>> out(a.count);
    for (size_t i = 0; i < a.count; ++i)
        std::memcpy(out[i].data(), p + i * stride, N * 4);
    return out;
}

// Widens 16-bit indices to 32 bits, so tests compare one type whatever width was written. Any
// other component type is read as four bytes. Index data has no stride in glTF, hence the fixed
// steps.
std::vector<uint32_t> indices(const tinygltf::Model &m, int acc) {
    const tinygltf::Accessor &a = m.accessors.at(acc);
    const tinygltf::BufferView &view = m.bufferViews.at(a.bufferView);
    const uint8_t *p = m.buffers.at(view.buffer).data.data() + view.byteOffset + a.byteOffset;
    std::vector<uint32_t> out(a.count);
    for (size_t i = 0; i < a.count; ++i) {
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], p + 4 * i, 4);
        }
    }
    return out;
}

int attribute(const tinygltf::Primitive &p, const std::string &name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
}

// A quad of four vertices in two streams, with a channel of each format: positions as float32,
// normals and tangents as float16, colours as bytes, texture coordinates 0 as float32 in the
// second stream, texture coordinates 1 absent. Each triangle is a submesh of its own.
bb::MeshAsset two_stream_quad() {
    struct V {
        float x, y, u, v;
        uint8_t r;
    };
    // All four corners differ in position, texture coordinates and red value, and the last one
    // breaks the symmetry with 0.5 and 0.25, so swapped or shifted vertices show up.
    const V vertices[] = {
        {-1, 0, 0, 0, 10}, {-1, 2, 0, 1, 20}, {1, 2, 1, 1, 30}, {1, 0.5f, 1, 0.25f, 40}};
    bb::Bytes first, second;
    for (const V &v : vertices) {
        first.f32(v.x).f32(v.y).f32(3);                   // position
        first.le16(0).le16(0).le16(0xBC00).le16(0);       // normal (0, 0, -1) and two bytes unused
        first.raw({v.r, 128, 255, 255});                  // colour
        second.f32(v.u).f32(v.v);                         // texture coordinates 0
        second.le16(0x3C00).le16(0).le16(0).le16(0xBC00); // tangent (1, 0, 0, -1)
    }
    bb::Bytes idx;
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
        idx.le16(i);
    bb::MeshAsset m;
    m.name = "quad";
    // A submesh starts at a byte offset, not at an index number: the second begins at 6, after
    // three 16-bit indices.
    m.submeshes = {{0, 3, 0, 0, 3, {{0, 1, 3}, {1, 1, 0}}},
                   {6, 3, 0, 0, 4, {{0, 1, 3}, {1, 1, 0}}}};
    m.index_bytes.assign(idx.vec().begin(), idx.vec().end());
    // One bit per channel: 0x2F sets bits 0 to 3 and 5, leaving out bit 4, the second set of
    // texture coordinates.
    m.current_channels = 0x2F;
    m.vertex_count = 4;
    // Each entry gives stream, byte offset within the vertex, format and dimension. The colour has
    // dimension 1 although it takes four bytes. The offsets must match the order in which the loop
    // above wrote the values.
    m.channels = {{0, 0, 0, 3}, {0, 12, 1, 3}, {0, 20, 2, 1},
                  {1, 0, 0, 2}, {0, 0, 0, 0},  {1, 8, 1, 4}};
    // The masks name the channels each stream carries: 0x07 is channels 0 to 2, 0x28 is channels 3
    // and 5. A vertex takes 12 + 8 + 4 = 24 bytes in the first stream and 8 + 8 = 16 in the
    // second, which starts at byte 96. Together they fill 160 bytes, the bound that the refusal
    // cases below go past.
    m.streams[0] = {0x07, 0, 24, 0, 0, 0};
    m.streams[1] = {0x28, 4 * 24, 16, 0, 0, 0};
    std::string bytes(first.vec().begin(), first.vec().end());
    bytes.append(second.vec().begin(), second.vec().end());
    m.vertex_bytes = bytes;
    // Centre and extent: x runs from -1 to 1, y from 0 to 2, and z is 3 throughout.
    m.local_aabb = {{0, 1, 3}, {1, 1, 0}};
    return m;
}

// Numbers the meshes from 0x20 in the order given, so the first is exported as 00000020_Mesh and
// the second as 00000021_Mesh. Tests rely on these names.
bb::Bundle mesh_bundle(const std::vector<bb::MeshAsset> &meshes) {
    bb::Bundle b;
    b.formats.entries = {{43, bb::mesh_type()}};
    uint32_t id = 0x20;
    for (const bb::MeshAsset &m : meshes)
        b.index.assets.push_back({.ID = id++,
                                  .type1 = 43,
                                  .type2 = 43,
                                  .value = bb::encode(bb::mesh_type(), bb::mesh_value(m))});
    return b;
}

TEST_F(ExportModels, AMeshOfTwoStreamsAndEveryChannelFormat) {
    const bb::MeshAsset mesh = two_stream_quad();
    put("m.bundle", bb::build(mesh_bundle({mesh})));
    const e2e::Result r = run({"-x", "-e", "m.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const tinygltf::Model model = load(dir() / "m" / "00000020_Mesh.gltf");
    ASSERT_EQ(model.meshes.size(), 1u);
    ASSERT_EQ(model.meshes[0].primitives.size(), 2u);
    const tinygltf::Primitive &p = model.meshes[0].primitives[0];
    // x negated; (u, 1 - v).
    const auto positions = floats<3>(model, attribute(p, "POSITION"));
    const std::vector<std::array<float, 3>> want_positions = {
        {1, 0, 3}, {1, 2, 3}, {-1, 2, 3}, {-1, 0.5f, 3}};
    EXPECT_EQ(positions, want_positions);
    const auto uv = floats<2>(model, attribute(p, "TEXCOORD_0"));
    const std::vector<std::array<float, 2>> want_uv = {{0, 1}, {0, 0}, {1, 0}, {1, 0.75f}};
    EXPECT_EQ(uv, want_uv);
    const auto normals = floats<3>(model, attribute(p, "NORMAL"));
    // Negating x turns 0 into -0.0, which compares equal to 0, so the sign of the zero is not
    // tested.
    EXPECT_EQ(normals[2], (std::array<float, 3>{-0.0f, 0, -1}));
    const auto tangents = floats<4>(model, attribute(p, "TANGENT"));
    // The stored tangent is (1, 0, 0, -1). Mirroring x flips its direction and also the handedness
    // in w.
    EXPECT_EQ(tangents[0], (std::array<float, 4>{-1, 0, 0, 1}));
    EXPECT_NE(attribute(p, "COLOR_0"), -1);
    EXPECT_EQ(attribute(p, "TEXCOORD_1"), -1); // absent in the mesh
    // Each submesh its own indices, each triangle's winding reversed.
    EXPECT_EQ(indices(model, model.meshes[0].primitives[0].indices),
              (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(indices(model, model.meshes[0].primitives[1].indices),
              (std::vector<uint32_t>{0, 3, 2}));
    keep_for_validator(dir() / "m", "two-streams");
}

// 65,536 vertices: an index may be 65,535, which a 16-bit glTF index cannot hold (it is the
// restart value), so the indices are 32-bit. An empty submesh before the others has no primitive,
// and each of the others keeps its own indices.
TEST_F(ExportModels, IndicesWideEnoughAndEmptySubmeshesLeftOut) {
    constexpr uint32_t kVertices = 65536;
    bb::Bytes positions, idx;
    for (uint32_t v = 0; v < kVertices; ++v)
        positions.f32(static_cast<float>(v % 256)).f32(static_cast<float>(v / 256)).f32(0);
    // The first triangle uses the highest vertex, 65,535, and the second only 2, 3 and 4.
    for (const uint16_t i : {65535, 0, 1, 2, 3, 4})
        idx.le16(i);
    bb::MeshAsset m;
    m.name = "wide";
    // The last submesh covers vertices 2 to 4 and starts at byte 6 of the index list. Its indices
    // are expected back unchanged apart from the winding.
    m.submeshes = {{0, 0, 0, 0, 0, {}}, {0, 3, 0, 0, kVertices, {}}, {6, 3, 0, 2, 3, {}}};
    m.index_bytes.assign(idx.vec().begin(), idx.vec().end());
    m.current_channels = 0x01;
    m.vertex_count = kVertices;
    m.channels = {{0, 0, 0, 3}};
    m.streams[0] = {0x01, 0, 12, 0, 0, 0};
    m.vertex_bytes.assign(positions.vec().begin(), positions.vec().end());
    m.local_aabb = {{127.5f, 127.5f, 0}, {127.5f, 127.5f, 0}};
    put("m.bundle", bb::build(mesh_bundle({m})));
    const e2e::Result r = run({"-x", "-e", "m.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const tinygltf::Model model = load(dir() / "m" / "00000020_Mesh.gltf");
    ASSERT_EQ(model.meshes.size(), 1u);
    const std::vector<tinygltf::Primitive> &p = model.meshes[0].primitives;
    ASSERT_EQ(p.size(), 2u);
    // The second primitive is held to 32 bits too, although its largest index is 4.
    for (const tinygltf::Primitive &prim : p)
        EXPECT_EQ(model.accessors.at(prim.indices).componentType,
                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
    EXPECT_EQ(indices(model, p[0].indices), (std::vector<uint32_t>{65535, 1, 0}));
    EXPECT_EQ(indices(model, p[1].indices), (std::vector<uint32_t>{2, 4, 3}));
    keep_for_validator(dir() / "m", "wide-indices");
}

TEST_F(ExportModels, AGameObjectWithItsMaterialsAndPicture) {
    bb::Bundle b = bb::model_bundle();
    b.formats.entries.push_back({28, bb::texture2d_type()});
    bb::TextureAsset t;
    // 4 x 4 pixels of four bytes each make the 64 bytes.
    t.images = {bb::RgbaPicture{4, 4, std::vector<uint8_t>(64, 200)}};
    // ID 0x2A is 42, the m_PathID that the cloth material refers to. The next test leaves this
    // asset out and gets a warning for the same number.
    b.index.assets.push_back(
        {.ID = 0x2A, .type1 = 28, .type2 = 28, .value = bb::texture2d_bytes(t)});
    put("model.bundle", bb::build(b));
    const e2e::Result r = run({"-x", "-e", "model.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *file : {"00000020_Mesh.gltf", "00000020_Mesh.bin", "00000010_GameObject.gltf",
                             "00000010_GameObject.bin", "0000002A_Texture2D.png"})
        EXPECT_TRUE(fs::exists(dir() / "model" / file)) << file;
    const tinygltf::Model model = load(dir() / "model" / "00000010_GameObject.gltf");
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.images[0].uri, "0000002A_Texture2D.png");
    ASSERT_EQ(model.materials.size(), 2u);
    const tinygltf::Material &cloth = model.materials[0];
    EXPECT_EQ(cloth.name, "cloth");
    EXPECT_EQ(cloth.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 0.5, 0.25, 1}));
    const auto transform =
        cloth.pbrMetallicRoughness.baseColorTexture.extensions.at("KHR_texture_transform");
    EXPECT_EQ(transform.Get("scale").Get(0).GetNumberAsDouble(), 2);
    EXPECT_EQ(transform.Get("scale").Get(1).GetNumberAsDouble(), 3);
    // The v flip moves the offset: 1 - scale - offset.
    EXPECT_EQ(transform.Get("offset").Get(0).GetNumberAsDouble(), 0.25);
    // With scale 3 and offset 0.5, a source v of 1 - t maps to 3.5 - 3t, and flipping that gives
    // 3t - 2.5. These values are exact in binary, so plain equality works.
    EXPECT_EQ(transform.Get("offset").Get(1).GetNumberAsDouble(), 1 - 3 - 0.5);
    EXPECT_EQ(model.materials[1].name, "pointer");
    // tinygltf leaves the index at -1 when a material has no texture.
    EXPECT_EQ(model.materials[1].pbrMetallicRoughness.baseColorTexture.index, -1);
    keep_for_validator(dir() / "model", "game-object");
}

TEST_F(ExportModels, WhatDoesNotResolveIsSaid) {
    // The texture of the material is not in the bundle: the model is written without it.
    put("model.bundle", bb::build(bb::model_bundle()));
    // An unresolved texture is only a warning: the status stays 0 and the model must still load.
    const e2e::Result r = run({"-x", "-e", "model.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Warning:00000010_GameObject: texture {m_FileID 0, m_PathID 42} of "
                         "material cloth has no picture\n"),
              std::string::npos)
        << r.out;
    const tinygltf::Model model = load(dir() / "model" / "00000010_GameObject.gltf");
    EXPECT_TRUE(model.images.empty());
}

TEST_F(ExportModels, MeshesThatCannotBeExportedAreNamed) {
    struct Case {
        const char *what;
        void (*change)(bb::MeshAsset &);
    };
    // Each change breaks one thing in a valid quad. Byte 2 is the low byte of the second index,
    // making it 4 where 3 is the highest. Offset 12 puts the last vertex's eight bytes at 156 to
    // 164, past 160. Six indices from byte 6 end at 18 in a 12-byte list. The huge vertex count
    // times a stride of 24 no longer fits in 32 bits.
    const Case cases[] = {
        {"an index at the vertex count", [](bb::MeshAsset &m) { m.index_bytes[2] = 4; }},
        {"a channel past the vertex bytes", [](bb::MeshAsset &m) { m.channels[3].offset = 12; }},
        {"a stream past the vertex bytes", [](bb::MeshAsset &m) { m.streams[1].offset = 200; }},
        {"a submesh past the index list", [](bb::MeshAsset &m) { m.submeshes[1].index_count = 6; }},
        {"a vertex count whose bytes overflow",
         [](bb::MeshAsset &m) { m.vertex_count = 0x7FFFFFFF; }},
        {"compressed", [](bb::MeshAsset &m) { m.compression = 1; }},
        {"submeshes that repeat the index list many times",
         [](bb::MeshAsset &m) {
             // Each of the five ranges is valid alone, but together they ask for 30 indices from a
             // list of six, so checking submeshes one by one would not catch it.
             m.submeshes.assign(5, {0, 6, 0, 0, 4, {}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bb::MeshAsset bad = two_stream_quad();
        c.change(bad);
        // A new directory for each case keeps the output directory named m and free of files from
        // the case before.
        const e2e::TempDir d;
        // The intact second mesh shows that a refused mesh does not stop the export of those after
        // it.
        bb::write_file(d.path() / "m.bundle", bb::build(mesh_bundle({bad, two_stream_quad()})));
        const e2e::Result r = e2e::run(d.path(), {"-x", "-e", "m.bundle"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string head = "Warning:00000020_Mesh not exported: ";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        // No further warning may follow, so the intact mesh is exported without complaint.
        EXPECT_EQ(r.out.find("Warning", at + 1), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(d.path() / "m" / "00000020_Mesh.gltf"));
        EXPECT_FALSE(fs::exists(d.path() / "m" / "00000020_Mesh.bin"));
        EXPECT_TRUE(fs::exists(d.path() / "m" / "00000021_Mesh.gltf"));
    }
}

} // namespace

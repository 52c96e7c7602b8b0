// The model export (src/export/): meshes built in code, written as glTF and read back with
// tinygltf's loader, which nobody here wrote; the refusals of the mesh check; write failures
// caused for real. With VORKELIN_GLTF_OUT set, each test leaves its files in a directory of its
// own under it, for the Khronos validator (tests/gltf/validate.mjs) to go over.
#include "export/gltf_export.h"
#include "export/mesh_check.h"
#include "gltf_read.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace mesh_export;

namespace {

// ---- Building meshes -------------------------------------------------------------------------

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

// One vertex's values in the source's own coordinates.
struct Vertex {
    Vec3 position;
    Vec3 normal;
    std::array<uint8_t, 4> color;
    Vec2 uv0, uv1;
    Vec4 tangent;
};

// Where a channel goes: its stream and format. Absent channels have no placement.
struct Placement {
    uint32_t stream = 0;
    uint32_t format = kFloat32;
};

// Half precision bits of a float that half precision holds exactly (the tests use only such).
uint16_t to_half(float f) {
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    if ((bits & 0x7FFFFFFF) == 0) return sign;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    EXPECT_TRUE(exponent > 0 && exponent < 31 && (bits & 0x1FFF) == 0) << f << " is not a half";
    return static_cast<uint16_t>(sign | exponent << 10 | (bits >> 13 & 0x3FF));
}

// A mesh and the bytes its record points to. Streams are laid out one after the other, each at
// a multiple of 16, channels in a stream in channel order; colours are four bytes.
struct TestMesh {
    std::vector<Vertex> vertices;
    std::array<std::optional<Placement>, kChannelCount> placement;
    std::vector<std::vector<uint16_t>> submesh_indices;
    std::string name = "test mesh";

    std::vector<uint8_t> vertex_bytes, index_bytes;
    MeshRecord record;

    // Lays out the bytes and fills `record`; call again after changing the description.
    void build() {
        record = MeshRecord{};
        record.name = name;
        record.vertex_count = static_cast<uint32_t>(vertices.size());
        record.channels.assign(kChannelCount, ChannelInfo{});
        static constexpr uint32_t kDims[kChannelCount] = {3, 3, 1, 2, 2, 4};
        for (uint32_t c = 0; c < kChannelCount; ++c)
            if (placement[c]) {
                const uint32_t format = placement[c]->format;
                const uint32_t dim = c == kColor ? (format == kByte ? 1 : 4) : kDims[c];
                StreamInfo &s = record.streams[placement[c]->stream];
                record.channels[c] = {placement[c]->stream, s.stride, format, dim};
                s.stride += format == kByte ? 4 : format == kFloat16 ? 2 * dim : 4 * dim;
                s.channel_mask |= 1u << c;
            }
        vertex_bytes.clear();
        for (StreamInfo &s : record.streams) {
            if (s.stride == 0) continue;
            vertex_bytes.resize((vertex_bytes.size() + 15) / 16 * 16);
            s.offset = static_cast<uint32_t>(vertex_bytes.size());
            vertex_bytes.resize(vertex_bytes.size() + size_t{s.stride} * vertices.size());
        }
        for (size_t v = 0; v < vertices.size(); ++v)
            for (uint32_t c = 0; c < kChannelCount; ++c)
                if (placement[c]) put_channel(c, v);
        index_bytes.clear();
        record.submeshes.clear();
        for (const auto &indices : submesh_indices) {
            SubMesh sub;
            sub.first_byte = static_cast<uint32_t>(index_bytes.size());
            sub.index_count = static_cast<uint32_t>(indices.size());
            sub.vertex_count = record.vertex_count;
            for (uint16_t i : indices) {
                index_bytes.push_back(static_cast<uint8_t>(i));
                index_bytes.push_back(static_cast<uint8_t>(i >> 8));
            }
            record.submeshes.push_back(sub);
        }
        record.vertex_bytes = vertex_bytes;
        record.index_bytes = index_bytes;
    }

  private:
    void put_channel(uint32_t c, size_t v) {
        const ChannelInfo &info = record.channels[c];
        const StreamInfo &s = record.streams[info.stream];
        uint8_t *p = vertex_bytes.data() + s.offset + v * s.stride + info.offset;
        const Vertex &x = vertices[v];
        if (info.format == kByte) {
            std::memcpy(p, x.color.data(), 4);
            return;
        }
        float values[4];
        switch (c) {
        case kPosition:
            std::memcpy(values, x.position.data(), 12);
            break;
        case kNormal:
            std::memcpy(values, x.normal.data(), 12);
            break;
        case kColor: // byte / 256, which half precision holds exactly
            for (int k = 0; k < 4; ++k)
                values[k] = x.color[k] / 256.0f;
            break;
        case kTexCoord0:
            std::memcpy(values, x.uv0.data(), 8);
            break;
        case kTexCoord1:
            std::memcpy(values, x.uv1.data(), 8);
            break;
        default:
            std::memcpy(values, x.tangent.data(), 16);
        }
        for (uint32_t k = 0; k < info.dimension; ++k) {
            if (info.format == kFloat16) {
                const uint16_t h = to_half(values[k]);
                p[2 * k] = static_cast<uint8_t>(h);
                p[2 * k + 1] = static_cast<uint8_t>(h >> 8);
            } else {
                const uint32_t bits = std::bit_cast<uint32_t>(values[k]);
                for (int b = 0; b < 4; ++b)
                    p[4 * k + b] = static_cast<uint8_t>(bits >> (8 * b));
            }
        }
    }
};

Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 sub(const Vec3 &a, const Vec3 &b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float dot(const Vec3 &a, const Vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A bent strip of 6 vertices (a winged shape in miniature): triangles whose front faces the
// normal of their first corner, in the source's convention (left-handed: cross(b - a, c - a)
// along it), tangents of both handedness signs, and values that half precision holds exactly.
std::vector<Vertex> strip_vertices() {
    std::vector<Vertex> v;
    const float xs[3] = {-1.0f, 0.5f, 2.0f};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) {
            const float x = xs[i], y = static_cast<float>(j) * 1.5f;
            const float z = i == 1 ? 0.25f : 0.0f;
            Vertex vx;
            vx.position = {x, y, z};
            // The far end turned to face +x, so that a normal's x is not always 0 (whose
            // negation compares equal).
            vx.normal = i == 2 ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, -1.0f};
            vx.color = {static_cast<uint8_t>(40 * i), static_cast<uint8_t>(200 + j), 7, 255};
            vx.uv0 = {static_cast<float>(i) * 0.5f, static_cast<float>(j) * 0.75f};
            vx.uv1 = {0.125f * i, 1.0f - 0.25f * j};
            vx.tangent = i == 2 ? Vec4{0.0f, 0.0f, 1.0f, -1.0f} : Vec4{1.0f, 0.0f, 0.0f, 1.0f};
            v.push_back(vx);
        }
    return v;
}

// Vertex (i, j) of the strip is 2 i + j; a quad is the triangles (0, 1, 3) and (0, 3, 2) of
// its corners, clockwise as the source sees its front.
std::vector<uint16_t> strip_quad(uint16_t i) {
    const uint16_t a = 2 * i, b = 2 * i + 1, c = 2 * i + 3, d = 2 * i + 2;
    return {a, b, c, a, c, d};
}

TestMesh creature_like() {
    TestMesh m;
    m.vertices = strip_vertices();
    for (uint32_t c = 0; c < kChannelCount; ++c)
        m.placement[c] = Placement{0, c == kColor ? uint32_t{kByte} : uint32_t{kFloat32}};
    m.submesh_indices = {strip_quad(0), strip_quad(1)};
    m.build();
    return m;
}

// ---- Output directories and reading back -----------------------------------------------------

// A directory for one test's files: under $VORKELIN_GLTF_OUT (kept for the validator) or a
// temporary one (removed). `keep` false: always temporary (files that are meant to be broken).
class OutDir {
  public:
    explicit OutDir(bool keep = true) {
        const char *root = std::getenv("VORKELIN_GLTF_OUT");
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : leaf)
            if (c == '/') c = '_';
        if (keep && root != nullptr && *root != '\0') {
            path_ = fs::path(root) / leaf;
        } else {
            static int made = 0;
            path_ = fs::temp_directory_path() / ("vorkelin-gltf-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(++made) + "-" + leaf);
            remove_ = true;
        }
        fs::remove_all(path_);
        fs::create_directories(path_);
        fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~OutDir() {
        close(fd_);
        if (remove_) fs::remove_all(path_);
    }
    int fd() const { return fd_; }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
    int fd_ = -1;
    bool remove_ = false;
};

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

tinygltf::Model load(const fs::path &file) {
    return load_gltf(file);
}

// The bytes of an accessor's elements, tightly packed as the export writes them.
const uint8_t *accessor_data(const tinygltf::Model &m, int accessor, size_t element_size) {
    const tinygltf::Accessor &a = m.accessors.at(accessor);
    const tinygltf::BufferView &view = m.bufferViews.at(a.bufferView);
    EXPECT_TRUE(view.byteStride == 0 || view.byteStride == element_size);
    const tinygltf::Buffer &buffer = m.buffers.at(view.buffer);
    EXPECT_LE(view.byteOffset + a.byteOffset + a.count * element_size, buffer.data.size());
    return buffer.data.data() + view.byteOffset + a.byteOffset;
}

template <size_t N> std::vector<std::array<float, N>> floats(const tinygltf::Model &m, int acc) {
    const tinygltf::Accessor &a = m.accessors.at(acc);
    EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    EXPECT_EQ(tinygltf::GetNumComponentsInType(a.type), static_cast<int>(N));
    const uint8_t *p = accessor_data(m, acc, 4 * N);
    std::vector<std::array<float, N>> out(a.count);
    for (size_t i = 0; i < a.count; ++i)
        std::memcpy(out[i].data(), p + i * 4 * N, 4 * N);
    return out;
}

std::vector<uint32_t> indices(const tinygltf::Model &m, int acc) {
    const tinygltf::Accessor &a = m.accessors.at(acc);
    const size_t size = a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2 : 4;
    const uint8_t *p = accessor_data(m, acc, size);
    std::vector<uint32_t> out(a.count);
    for (size_t i = 0; i < a.count; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, p + i * size, size);
        out[i] = v;
    }
    return out;
}

int attribute(const tinygltf::Primitive &p, const std::string &name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
}

// The source's triangles of a submesh, each with its winding reversed.
std::vector<uint32_t> reversed_winding(const std::vector<uint16_t> &source) {
    std::vector<uint32_t> out;
    for (size_t t = 0; t < source.size(); t += 3)
        out.insert(out.end(), {source[t], source[t + 2], source[t + 1]});
    return out;
}

ExportResult write_mesh(const OutDir &dir, const TestMesh &m, const char *base = "0000002A_Mesh") {
    return write_mesh_gltf(dir.fd(), base, m.record);
}

// Every attribute of every vertex read back against the source's values: x negated in
// positions, normals and tangents, the tangent's w negated, (u, 1 - v) in both coordinate sets.
void expect_vertices(const tinygltf::Model &model, const TestMesh &m) {
    ASSERT_EQ(model.meshes.size(), 1u);
    const tinygltf::Primitive &p = model.meshes[0].primitives.at(0);
    const size_t n = m.vertices.size();
    const auto pos = floats<3>(model, attribute(p, "POSITION"));
    ASSERT_EQ(pos.size(), n);
    const tinygltf::Accessor &pa = model.accessors[attribute(p, "POSITION")];
    for (size_t v = 0; v < n; ++v) {
        const Vertex &s = m.vertices[v];
        EXPECT_EQ(pos[v], (Vec3{-s.position[0], s.position[1], s.position[2]})) << v;
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(pa.minValues.at(k), pos[v][k]);
            EXPECT_GE(pa.maxValues.at(k), pos[v][k]);
        }
    }
    for (int k = 0; k < 3; ++k) { // the bounds are attained, not merely bounds
        bool min_hit = false, max_hit = false;
        for (const Vec3 &q : pos) {
            min_hit = min_hit || q[k] == pa.minValues[k];
            max_hit = max_hit || q[k] == pa.maxValues[k];
        }
        EXPECT_TRUE(min_hit && max_hit) << k;
    }
    if (m.placement[kNormal]) {
        const auto normal = floats<3>(model, attribute(p, "NORMAL"));
        for (size_t v = 0; v < n; ++v)
            EXPECT_EQ(normal.at(v), (Vec3{-m.vertices[v].normal[0], m.vertices[v].normal[1],
                                          m.vertices[v].normal[2]}));
    } else {
        EXPECT_EQ(attribute(p, "NORMAL"), -1);
    }
    if (m.placement[kTangent]) {
        const auto tangent = floats<4>(model, attribute(p, "TANGENT"));
        const auto normal = floats<3>(model, attribute(p, "NORMAL"));
        for (size_t v = 0; v < n; ++v) {
            const Vertex &s = m.vertices[v];
            EXPECT_EQ(tangent.at(v),
                      (Vec4{-s.tangent[0], s.tangent[1], s.tangent[2], -s.tangent[3]}));
            // The bitangent glTF derives, cross(N, T) × w, is the source's bitangent mirrored.
            const Vec3 b_src = cross(s.normal, {s.tangent[0], s.tangent[1], s.tangent[2]});
            const Vec3 b_out = cross(normal[v], {tangent[v][0], tangent[v][1], tangent[v][2]});
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(b_out[k] * tangent[v][3], (k == 0 ? -1 : 1) * b_src[k] * s.tangent[3]);
        }
    } else {
        EXPECT_EQ(attribute(p, "TANGENT"), -1);
    }
    const std::pair<uint32_t, const char *> uv_sets[] = {{kTexCoord0, "TEXCOORD_0"},
                                                         {kTexCoord1, "TEXCOORD_1"}};
    for (const auto &[channel, name] : uv_sets) {
        if (!m.placement[channel]) {
            EXPECT_EQ(attribute(p, name), -1) << name;
            continue;
        }
        const auto uv = floats<2>(model, attribute(p, name));
        for (size_t v = 0; v < n; ++v) {
            const Vec2 &s = channel == kTexCoord0 ? m.vertices[v].uv0 : m.vertices[v].uv1;
            EXPECT_EQ(uv.at(v), (Vec2{s[0], 1.0f - s[1]})) << name << " " << v;
        }
    }
    if (!m.placement[kColor]) {
        EXPECT_EQ(attribute(p, "COLOR_0"), -1);
    } else if (m.placement[kColor]->format == kByte) {
        const tinygltf::Accessor &a = model.accessors.at(attribute(p, "COLOR_0"));
        EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE);
        EXPECT_TRUE(a.normalized);
        EXPECT_EQ(a.type, TINYGLTF_TYPE_VEC4);
        const uint8_t *bytes = accessor_data(model, attribute(p, "COLOR_0"), 4);
        for (size_t v = 0; v < n; ++v)
            EXPECT_EQ(0, std::memcmp(bytes + 4 * v, m.vertices[v].color.data(), 4)) << v;
    } else {
        const auto color = floats<4>(model, attribute(p, "COLOR_0"));
        for (size_t v = 0; v < n; ++v)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(color.at(v)[k], m.vertices[v].color[k] / 256.0f);
    }
}

// One primitive per submesh, each with its own indices in reversed winding, all sharing the
// vertex attributes; and every written triangle faces the way its normals point (glTF's front
// faces are counter-clockwise in right-handed coordinates).
void expect_primitives(const tinygltf::Model &model, const TestMesh &m) {
    const auto &prims = model.meshes.at(0).primitives;
    ASSERT_EQ(prims.size(), m.submesh_indices.size());
    const auto pos = floats<3>(model, attribute(prims[0], "POSITION"));
    for (size_t s = 0; s < prims.size(); ++s) {
        EXPECT_EQ(prims[s].mode, TINYGLTF_MODE_TRIANGLES);
        EXPECT_EQ(prims[s].attributes, prims[0].attributes);
        const std::vector<uint32_t> got = indices(model, prims[s].indices);
        EXPECT_EQ(got, reversed_winding(m.submesh_indices[s])) << "submesh " << s;
        if (!m.placement[kNormal]) continue;
        const auto normal = floats<3>(model, attribute(prims[s], "NORMAL"));
        for (size_t t = 0; t + 2 < got.size(); t += 3) {
            const Vec3 face =
                cross(sub(pos[got[t + 1]], pos[got[t]]), sub(pos[got[t + 2]], pos[got[t]]));
            EXPECT_GT(dot(face, normal[got[t]]), 0.0f) << "submesh " << s << " triangle " << t;
        }
    }
}

// ---- A small PNG, for the models that point at a picture -------------------------------------

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// An RGB picture `w` × `h`, rows top first, zlib-compressed with stored blocks.
void write_png(const fs::path &file, uint32_t w, uint32_t h, const std::vector<uint8_t> &rgb) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
    }
    ASSERT_LT(raw.size(), 65536u);
    std::vector<uint8_t> z = {0x78,
                              0x01,
                              1,
                              static_cast<uint8_t>(raw.size()),
                              static_cast<uint8_t>(raw.size() >> 8),
                              static_cast<uint8_t>(~raw.size()),
                              static_cast<uint8_t>(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    for (int s = 24; s >= 0; s -= 8)
        z.push_back(static_cast<uint8_t>(adler >> s));
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(static_cast<uint8_t>(data.size() >> s));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uint32_t crc = crc32(png.data() + start, png.size() - start);
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(static_cast<uint8_t>(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<uint8_t>(v >> s));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()),
               static_cast<std::streamsize>(png.size()));
}

void write_test_picture(const fs::path &file) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 4; ++i)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(60 * i), 90, 200});
    write_png(file, 2, 2, rgb);
}

// ---- Meshes ----------------------------------------------------------------------------------

TEST(GltfMesh, EveryChannelInOneStreamReadsBackMirrored) {
    const TestMesh m = creature_like();
    ASSERT_EQ(m.record.streams[0].stride, 60u); // the creature's layout: 12+12+4+8+8+16
    OutDir dir;
    const ExportResult r = write_mesh(dir, m);
    ASSERT_EQ(r.status, ExportStatus::Written) << r.message;
    EXPECT_TRUE(r.left_out.empty());
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"0000002A_Mesh.bin", "0000002A_Mesh.gltf"}));
    const tinygltf::Model model = load(dir.path() / "0000002A_Mesh.gltf");
    ASSERT_EQ(model.buffers.size(), 1u);
    EXPECT_EQ(model.buffers[0].uri, "0000002A_Mesh.bin");
    EXPECT_EQ(model.meshes.at(0).name, "test mesh");
    expect_vertices(model, m);
    expect_primitives(model, m);
}

// The character's parts: no colour and no second coordinates, and in its body the first
// coordinates in a stream of their own after the first.
TEST(GltfMesh, TwoStreamsAndMissingChannels) {
    TestMesh m;
    m.vertices = strip_vertices();
    m.placement[kPosition] = Placement{0, kFloat32};
    m.placement[kNormal] = Placement{0, kFloat32};
    m.placement[kTangent] = Placement{0, kFloat32};
    m.placement[kTexCoord0] = Placement{1, kFloat32};
    m.submesh_indices = {strip_quad(1), strip_quad(0)};
    m.build();
    ASSERT_EQ(m.record.streams[0].stride, 40u);
    ASSERT_EQ(m.record.streams[1].stride, 8u);
    ASSERT_GT(m.record.streams[1].offset, 0u);
    ASSERT_EQ(m.record.channels[kColor].dimension, 0u);
    OutDir dir;
    const ExportResult r = write_mesh(dir, m);
    ASSERT_EQ(r.status, ExportStatus::Written) << r.message;
    const tinygltf::Model model = load(dir.path() / "0000002A_Mesh.gltf");
    expect_vertices(model, m);
    expect_primitives(model, m);
}

// Float16 channels are written as float32 (glTF has no half floats for these attributes), and a
// colour of floats as FLOAT VEC4; a mesh of positions alone has nothing else.
TEST(GltfMesh, Float16AndFloatColoursAndPositionsAlone) {
    struct Case {
        const char *name;
        std::array<std::optional<Placement>, kChannelCount> placement;
    };
    const Placement h{0, kFloat16};
    const Case cases[] = {
        {"half", {h, h, std::nullopt, h, h, h}},
        {"half_colour", {h, std::nullopt, h, std::nullopt, std::nullopt, std::nullopt}},
        {"float_colour",
         {Placement{}, std::nullopt, Placement{1, kFloat32}, std::nullopt, std::nullopt,
          std::nullopt}},
        {"positions_alone", {Placement{}}},
    };
    OutDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh m;
        m.vertices = strip_vertices();
        m.placement = c.placement;
        m.submesh_indices = {strip_quad(0)};
        m.build();
        const ExportResult r = write_mesh(dir, m, c.name);
        ASSERT_EQ(r.status, ExportStatus::Written) << r.message;
        const tinygltf::Model model = load(dir.path() / (std::string(c.name) + ".gltf"));
        expect_vertices(model, m);
        expect_primitives(model, m);
    }
}

// The half conversion on its own, on the values at the edges of the format.
TEST(GltfMesh, HalfPrecisionEdges) {
    TestMesh m;
    m.vertices = strip_vertices();
    m.placement[kPosition] = Placement{0, kFloat16};
    m.submesh_indices = {strip_quad(0)};
    m.build();
    const struct {
        uint16_t half;
        float value;
    } table[] = {{0x3C00, 1.0f},     {0xC000, -2.0f},     {0x7BFF, 65504.0f},
                 {0x0400, 0x1p-14f}, {0x0001, 0x1p-24f},  {0x03FF, 0x3FFp-24f},
                 {0x8000, -0.0f},    {0x3555, 0x555p-12f}};
    for (const auto &row : table) {
        m.vertex_bytes[0] = static_cast<uint8_t>(row.half);
        m.vertex_bytes[1] = static_cast<uint8_t>(row.half >> 8);
        OutDir dir(false);
        ASSERT_EQ(write_mesh(dir, m).status, ExportStatus::Written);
        const tinygltf::Model model = load(dir.path() / "0000002A_Mesh.gltf");
        const float x = floats<3>(model, 0).at(0)[0];
        EXPECT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(-row.value))
            << std::hex << row.half;
    }
}

// Past 65535 vertices the indices are written as 32-bit, so that none is the 16-bit restart
// value 65535 that glTF forbids.
TEST(GltfMesh, ManyVerticesGetThirtyTwoBitIndices) {
    TestMesh m;
    m.vertices.resize(70000);
    for (size_t v = 0; v < m.vertices.size(); ++v)
        m.vertices[v].position = {static_cast<float>(v % 256), static_cast<float>(v / 256), 1};
    m.placement[kPosition] = Placement{};
    m.submesh_indices = {{0, 255, 65535}, {65535, 65534, 65279}};
    m.build();
    OutDir dir;
    ASSERT_EQ(write_mesh(dir, m).status, ExportStatus::Written);
    const tinygltf::Model model = load(dir.path() / "0000002A_Mesh.gltf");
    const auto &prims = model.meshes.at(0).primitives;
    ASSERT_EQ(prims.size(), 2u);
    for (size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(model.accessors[prims[s].indices].componentType,
                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        EXPECT_EQ(indices(model, prims[s].indices), reversed_winding(m.submesh_indices[s]));
    }
}

// A submesh without indices has no primitive (glTF has no empty ones); names are JSON-escaped
// and bytes that are not UTF-8 become U+0080 to U+00FF; the buffer's name is percent-encoded.
TEST(GltfMesh, EmptySubmeshNamesAndUris) {
    TestMesh m = creature_like();
    m.submesh_indices = {{}, strip_quad(1)};
    m.name = std::string("wing \"left\"\\\n\xFF\xC3\xA9", 16);
    m.build();
    OutDir dir;
    ASSERT_EQ(write_mesh(dir, m, "a b#").status, ExportStatus::Written);
    const tinygltf::Model model = load(dir.path() / "a b#.gltf");
    EXPECT_EQ(model.buffers.at(0).uri, "a%20b%23.bin");
    EXPECT_EQ(model.meshes.at(0).name, "wing \"left\"\\\n\xC3\xBF\xC3\xA9");
    ASSERT_EQ(model.meshes.at(0).primitives.size(), 1u);
    EXPECT_EQ(indices(model, model.meshes[0].primitives[0].indices),
              reversed_winding(strip_quad(1)));
}

// ---- Refusals --------------------------------------------------------------------------------

TEST(GltfMeshCheck, EachProblemIsRefusedWithOneMessage) {
    struct Case {
        const char *what;
        std::function<void(TestMesh &)> damage;
        std::string message;
    };
    const Case cases[] = {
        {"compressed", [](TestMesh &m) { m.record.compression = 1; },
         "compressed (m_MeshCompression 1): not exported"},
        {"no vertices", [](TestMesh &m) { m.record.vertex_count = 0; }, "the mesh has no vertices"},
        {"no positions", [](TestMesh &m) { m.record.channels[kPosition].dimension = 0; },
         "the mesh has no positions (channel 0)"},
        {"unknown format", [](TestMesh &m) { m.record.channels[kNormal].format = 3; },
         "channel 1 (normal) has the unknown format 3"},
        {"unknown dimension", [](TestMesh &m) { m.record.channels[kTexCoord0].dimension = 3; },
         "channel 3 (texture coordinates 0) has the unknown dimension 3 for format float32"},
        {"byte normal", [](TestMesh &m) { m.record.channels[kNormal].format = kByte; },
         "channel 1 (normal) has the unknown dimension 3 for format byte"},
        {"fifth stream", [](TestMesh &m) { m.record.channels[kTangent].stream = 4; },
         "channel 5 (tangent) names stream 4, past the last stream (3)"},
        {"channel past stride", [](TestMesh &m) { m.record.channels[kTangent].offset = 48; },
         "channel 5 (tangent) runs past its stream's stride: offset 48 + 16 bytes > stride 60 "
         "of stream 0"},
        {"stream past the bytes",
         [](TestMesh &m) { m.record.vertex_bytes = m.record.vertex_bytes.first(359); },
         "stream 0 (of channel 0 (position)) runs past the vertex bytes: offset 0 + 6 vertices "
         "× stride 60 > 359 bytes"},
        {"stream offset past the bytes", [](TestMesh &m) { m.record.streams[0].offset = 361; },
         "stream 0 (of channel 0 (position)) runs past the vertex bytes: offset 361 + 6 "
         "vertices × stride 60 > 360 bytes"},
        // (2^26 + 1) × 64 wraps in 32 bits to 64, a size that the bytes would hold.
        {"vertex count whose product overflows",
         [](TestMesh &m) {
             m.record.vertex_count = 0x04000001;
             m.record.streams[0].stride = 64;
         },
         "stream 0 (of channel 0 (position)) runs past the vertex bytes: offset 0 + 67108865 "
         "vertices × stride 64 > 360 bytes"},
        {"odd index bytes", [](TestMesh &m) { m.record.index_bytes = m.index_bytes; },
         "the index list has an odd number of bytes (25) for 16-bit indices"},
        {"submesh past the indices", [](TestMesh &m) { m.record.submeshes[1].first_byte = 14; },
         "submesh 1 runs past the index list: first byte 14 + 6 indices × 2 > 24 bytes"},
        // (2^31 + 6) × 2 wraps in 32 bits to 12, which would end at the list's end.
        {"submesh count whose product overflows",
         [](TestMesh &m) { m.record.submeshes[1].index_count = 0x80000006; },
         "submesh 1 runs past the index list: first byte 12 + 2147483654 indices × 2 > 24 "
         "bytes"},
        {"index at the vertex count", [](TestMesh &m) { m.index_bytes[12 + 2 * 4] = 6; },
         "submesh 1's index 4 is 6, not below the vertex count 6"},
        {"index far beyond", [](TestMesh &m) { m.index_bytes[1] = 0xFF; },
         "submesh 0's index 0 is 65280, not below the vertex count 6"},
        {"strip topology", [](TestMesh &m) { m.record.submeshes[0].topology = 1; },
         "submesh 0 has topology 1, not triangles (0); only triangles are exported"},
        {"not whole triangles", [](TestMesh &m) { m.record.submeshes[1].index_count = 5; },
         "submesh 1 has 5 indices, not a whole number of triangles"},
        {"no triangles",
         [](TestMesh &m) {
             for (SubMesh &s : m.record.submeshes)
                 s.index_count = 0;
         },
         "the mesh has no triangles"},
        {"position not finite",
         [](TestMesh &m) {
             const uint32_t nan = 0x7FC00000;
             std::memcpy(m.vertex_bytes.data() + 2 * 60 + 4, &nan, 4);
         },
         "vertex 2's position is not a finite number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestMesh m = creature_like();
        m.index_bytes.push_back(0); // an odd tail that only the "odd index bytes" case shows
        m.record.index_bytes = std::span<const uint8_t>(m.index_bytes).first(24);
        ASSERT_EQ(mesh_problem(m.record), std::nullopt);
        c.damage(m);
        EXPECT_EQ(mesh_problem(m.record), std::optional<std::string>(c.message));
        OutDir dir(false);
        const ExportResult r = write_mesh(dir, m);
        EXPECT_EQ(r.status, ExportStatus::Refused);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(names_in(dir.path()).empty()) << "a refused mesh writes nothing";
    }
}

// ---- Write failures, caused for real ---------------------------------------------------------

// Runs `write` in a child process with a file size limit of `limit` bytes (SIGXFSZ ignored, so
// that an oversized write fails with EFBIG) and returns the result's status and message.
std::pair<ExportStatus, std::string>
in_child_with_size_limit(rlim_t limit, const std::function<ExportResult()> &write) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        const ExportResult r = write();
        const std::string out = std::to_string(static_cast<int>(r.status)) + ":" + r.message;
        (void)!::write(pipe_fds[1], out.data(), out.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const size_t colon = got.find(':');
    if (colon == std::string::npos) return {ExportStatus::Written, "no report from the child"};
    return {static_cast<ExportStatus>(std::stoi(got.substr(0, colon))), got.substr(colon + 1)};
}

TEST(GltfWriteFailures, EveryFailureIsReported) {
    const TestMesh m = creature_like();
    OutDir whole(false);
    ASSERT_EQ(write_mesh(whole, m).status, ExportStatus::Written);
    const auto bin_size = fs::file_size(whole.path() / "0000002A_Mesh.bin");
    const auto gltf_size = fs::file_size(whole.path() / "0000002A_Mesh.gltf");

    { // The buffer cut short: the glTF file is not written at all.
        OutDir dir(false);
        const auto [status, message] =
            in_child_with_size_limit(bin_size - 1, [&] { return write_mesh(dir, m); });
        EXPECT_EQ(status, ExportStatus::WriteFailed);
        EXPECT_EQ(message, "cannot write 0000002A_Mesh.bin: File too large");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"0000002A_Mesh.bin"});
    }
    { // The buffer whole, the document cut short.
        OutDir dir(false);
        const auto [status, message] = in_child_with_size_limit(std::max(bin_size, gltf_size - 1),
                                                                [&] { return write_mesh(dir, m); });
        ASSERT_LT(bin_size, gltf_size) << "the test needs a document larger than its buffer";
        EXPECT_EQ(status, ExportStatus::WriteFailed);
        EXPECT_EQ(message, "cannot write 0000002A_Mesh.gltf: File too large");
    }
    { // A buffer larger than the output buffer (64 KiB), cut in its second block.
        TestMesh big;
        big.vertices.resize(20000);
        big.placement[kPosition] = Placement{};
        big.submesh_indices = {{0, 1, 2}};
        big.build();
        OutDir dir(false);
        const auto [status, message] =
            in_child_with_size_limit(100000, [&] { return write_mesh(dir, big); });
        EXPECT_EQ(status, ExportStatus::WriteFailed);
        EXPECT_EQ(message, "cannot write 0000002A_Mesh.bin: File too large");
    }
    { // A symbolic link where a file goes is not followed.
        OutDir dir(false);
        fs::create_symlink(whole.path() / "0000002A_Mesh.gltf", dir.path() / "0000002A_Mesh.gltf");
        const ExportResult r = write_mesh(dir, m);
        EXPECT_EQ(r.status, ExportStatus::WriteFailed);
        EXPECT_EQ(r.message, "cannot create 0000002A_Mesh.gltf: Too many levels of symbolic links");
        EXPECT_EQ(fs::file_size(whole.path() / "0000002A_Mesh.gltf"), gltf_size);
    }
    { // No directory at all.
        const ExportResult r = write_mesh_gltf(-1, "x", m.record);
        EXPECT_EQ(r.status, ExportStatus::WriteFailed);
        EXPECT_EQ(r.message, "cannot create x.bin: Bad file descriptor");
    }
}

// ---- Game objects ----------------------------------------------------------------------------

TEST(GltfGameObject, MaterialsPointAtTheirPicturesWithTheTransform) {
    const TestMesh m = creature_like();
    OutDir dir;
    write_test_picture(dir.path() / "0000002A_Texture2D.png");
    write_test_picture(dir.path() / "0000002B_Texture2D.png");
    GameObjectInput object;
    object.name = "Winged";
    object.mesh = &m.record;
    MaterialInput body{"body", Vec4{1.0f, 0.5f, 0.25f, 1.0f},
                       TextureInput{"0000002A_Texture2D.png", {2.0f, 3.0f}, {0.25f, 0.5f}}};
    MaterialInput wing{"wing", std::nullopt, TextureInput{"0000002B_Texture2D.png"}};
    object.materials = {body, wing};
    const ExportResult r = write_game_object_gltf(dir.fd(), "00000010_GameObject", object);
    ASSERT_EQ(r.status, ExportStatus::Written) << r.message;
    EXPECT_TRUE(r.left_out.empty());
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"00000010_GameObject.bin", "00000010_GameObject.gltf",
                                        "0000002A_Texture2D.png", "0000002B_Texture2D.png"}));

    const tinygltf::Model model = load(dir.path() / "00000010_GameObject.gltf");
    EXPECT_EQ(model.nodes.at(0).name, "Winged");
    expect_vertices(model, m);
    expect_primitives(model, m);
    EXPECT_EQ(model.extensionsUsed, std::vector<std::string>{"KHR_texture_transform"});
    const auto &prims = model.meshes[0].primitives;
    const tinygltf::Material &m0 = model.materials.at(prims[0].material);
    const tinygltf::Material &m1 = model.materials.at(prims[1].material);
    EXPECT_EQ(m0.name, "body");
    EXPECT_EQ(m0.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 0.5, 0.25, 1}));
    EXPECT_EQ(m0.pbrMetallicRoughness.metallicFactor, 0.0);
    EXPECT_EQ(m1.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 1, 1, 1}));
    auto picture_of = [&](const tinygltf::Material &mat) {
        const int t = mat.pbrMetallicRoughness.baseColorTexture.index;
        return model.images.at(model.textures.at(t).source).uri;
    };
    EXPECT_EQ(picture_of(m0), "0000002A_Texture2D.png");
    EXPECT_EQ(picture_of(m1), "0000002B_Texture2D.png");
    EXPECT_EQ(model.images[0].width, 2); // the loader found and read the picture
    EXPECT_TRUE(m1.pbrMetallicRoughness.baseColorTexture.extensions.empty());

    // The transform samples the texel the source samples. The source reads its picture at
    // v_s × sy + oy from the bottom row; the picture file has the top row first, so that texel
    // lies at 1 - (v_s × sy + oy) from the top. glTF reads v' × sy' + oy' from the top, with v'
    // the coordinate it was given for the vertex.
    const auto &ext = m0.pbrMetallicRoughness.baseColorTexture.extensions;
    ASSERT_EQ(ext.count("KHR_texture_transform"), 1u);
    const tinygltf::Value &tt = ext.at("KHR_texture_transform");
    const double ox = tt.Get("offset").Get(0).GetNumberAsDouble();
    const double oy = tt.Get("offset").Get(1).GetNumberAsDouble();
    const double sx = tt.Get("scale").Get(0).GetNumberAsDouble();
    const double sy = tt.Get("scale").Get(1).GetNumberAsDouble();
    EXPECT_FALSE(tt.Has("rotation"));
    const auto uv = floats<2>(model, attribute(prims[0], "TEXCOORD_0"));
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        const Vec2 src = m.vertices[v].uv0;
        EXPECT_NEAR(uv[v][0] * sx + ox, src[0] * 2.0 + 0.25, 1e-6) << v;
        EXPECT_NEAR(uv[v][1] * sy + oy, 1.0 - (src[1] * 3.0 + 0.5), 1e-6) << v;
    }
}

// What did not resolve stays out: a missing material leaves glTF's default; a texture on a mesh
// without texture coordinates and colours or transforms that are not numbers are left out and
// said; one picture used twice is one image.
TEST(GltfGameObject, UnresolvedAndUnusableParts) {
    TestMesh m = creature_like();
    m.submesh_indices = {strip_quad(0), strip_quad(1), {0, 1, 3}};
    m.build();
    OutDir dir;
    write_test_picture(dir.path() / "0000002A_Texture2D.png");
    GameObjectInput object;
    object.name = "Partly";
    object.mesh = &m.record;
    const TextureInput picture{"0000002A_Texture2D.png"};
    object.materials = {
        std::nullopt, MaterialInput{"a", Vec4{NAN, 0, 0, 1}, picture},
        MaterialInput{"b", std::nullopt, TextureInput{"0000002A_Texture2D.png", {INFINITY, 1}, {}}},
        MaterialInput{"past the submeshes", std::nullopt, std::nullopt}};
    const ExportResult r = write_game_object_gltf(dir.fd(), "00000011_GameObject", object);
    ASSERT_EQ(r.status, ExportStatus::Written) << r.message;
    EXPECT_EQ(r.left_out, (std::vector<std::string>{
                              "material 1: its colour is not a finite number",
                              "material 2: its texture's scale and offset are not finite"}));
    const tinygltf::Model model = load(dir.path() / "00000011_GameObject.gltf");
    const auto &prims = model.meshes.at(0).primitives;
    ASSERT_EQ(prims.size(), 3u);
    EXPECT_EQ(prims[0].material, -1);
    ASSERT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.materials[prims[1].material].pbrMetallicRoughness.baseColorTexture.index,
              model.materials[prims[2].material].pbrMetallicRoughness.baseColorTexture.index);
    EXPECT_TRUE(model.extensionsUsed.empty());

    // Without texture coordinates the picture cannot be placed.
    TestMesh bare = m;
    bare.placement[kTexCoord0].reset();
    bare.placement[kTexCoord1].reset();
    bare.build();
    object.mesh = &bare.record;
    object.materials = {MaterialInput{"c", Vec4{0, 1, 0, 1}, picture}};
    const ExportResult r2 = write_game_object_gltf(dir.fd(), "00000012_GameObject", object);
    ASSERT_EQ(r2.status, ExportStatus::Written) << r2.message;
    EXPECT_EQ(r2.left_out, std::vector<std::string>{
                               "material 0: its texture, as the mesh has no texture coordinates"});
    const tinygltf::Model bare_model = load(dir.path() / "00000012_GameObject.gltf");
    EXPECT_TRUE(bare_model.textures.empty());
    EXPECT_EQ(bare_model.materials.at(0).pbrMetallicRoughness.baseColorFactor,
              (std::vector<double>{0, 1, 0, 1}));

    object.mesh = nullptr;
    EXPECT_EQ(write_game_object_gltf(dir.fd(), "x", object).status, ExportStatus::Refused);
}

} // namespace

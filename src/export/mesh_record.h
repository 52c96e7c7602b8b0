// What the model export reads from a mesh asset: plain records whose byte runs point into the
// caller's memory (nothing is copied). mesh_problem() (mesh_check.h) says whether a record can be
// written as a model; the glTF writers take only records it accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mesh_export {

// The vertex channels by their place in m_Channels.
enum Channel : uint32_t {
    kPosition = 0,
    kNormal = 1,
    kColor = 2,
    kTexCoord0 = 3,
    kTexCoord1 = 4,
    kTangent = 5,
    kChannelCount = 6
};

// A channel's element format.
enum Format : uint32_t { kFloat32 = 0, kFloat16 = 1, kByte = 2 };

inline constexpr uint32_t kStreamCount = 4;
inline constexpr int32_t kTopologyTriangles = 0;

struct ChannelInfo {
    uint32_t stream = 0;
    uint32_t offset = 0; // from the start of a vertex in its stream
    uint32_t format = kFloat32;
    uint32_t dimension = 0; // 0: the channel is absent
};

struct StreamInfo {
    uint32_t channel_mask = 0;
    uint32_t offset = 0; // of the stream's first vertex in the vertex bytes
    uint32_t stride = 0;
};

struct Aabb {
    std::array<float, 3> center{};
    std::array<float, 3> extent{};
};

struct SubMesh {
    uint32_t first_byte = 0; // into the index bytes
    uint32_t index_count = 0;
    int32_t topology = kTopologyTriangles;
    uint32_t first_vertex = 0;
    uint32_t vertex_count = 0;
    Aabb local_aabb;
};

struct MeshRecord {
    std::string_view name; // m_Name, as its bytes
    uint32_t vertex_count = 0;
    std::vector<ChannelInfo> channels; // by Channel; entries past the list are absent
    std::array<StreamInfo, kStreamCount> streams{};
    std::span<const uint8_t> vertex_bytes; // the m_VertexData blob
    std::span<const uint8_t> index_bytes;  // m_IndexBuffer: little-endian 16-bit indices
    std::vector<SubMesh> submeshes;
    Aabb local_aabb;
    uint32_t compression = 0; // m_MeshCompression; only 0 (uncompressed) is exported
};

// Whether channel `c` is present in `mesh`.
inline bool has_channel(const MeshRecord &mesh, uint32_t c) {
    return c < mesh.channels.size() && mesh.channels[c].dimension != 0;
}

} // namespace mesh_export

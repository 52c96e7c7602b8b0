// The binary buffer of a mesh's glTF: where each array lies, worked out before anything is
// written, and the arrays themselves, converted from the vertex and index bytes on the way out.
#pragma once

#include "export/gltf_output_file.h"
#include "export/mesh_record.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mesh_export {

// One vertex channel's array: float32 values, tightly packed, or four bytes per colour.
struct AttributeBlock {
    uint32_t channel = 0;
    uint32_t components = 0; // floats per vertex (or 4 bytes of a byte colour)
    bool byte_color = false; // UNSIGNED_BYTE, normalised
    uint64_t offset = 0;     // in the buffer
    uint64_t length = 0;     // bytes
};

// The indices of one submesh that has triangles.
struct IndexBlock {
    size_t submesh = 0;
    uint32_t count = 0;
    uint64_t offset = 0;
    uint64_t length = 0; // count × index size; the next block starts at a multiple of 4
};

struct BufferLayout {
    std::vector<AttributeBlock> attributes; // the present channels, in channel order
    std::vector<IndexBlock> indices;        // submeshes without indices are left out
    uint32_t index_size = 2; // 4 when the vertex count passes 65535, so that no index is 65535
    uint64_t length = 0;     // of the whole buffer
};

struct PositionBounds {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};

// The layout of the buffer of a mesh that mesh_problem() accepted. Its sizes cannot overflow:
// each array is at most 18 times the vertex bytes or twice the index bytes that it comes from,
// both held in memory.
BufferLayout plan_buffer(const MeshRecord &mesh);

// Writes the buffer as `layout` places it: x negated in positions, normals and tangents, the
// tangents' w negated (a mirror turns the tangent frame's handedness), texture coordinates as
// (u, 1 - v), each triangle's winding reversed. Returns the bounds of the written positions.
PositionBounds write_buffer(OutputFile &out, const MeshRecord &mesh, const BufferLayout &layout);

} // namespace mesh_export

// The glTF buffer of a mesh: its layout and its bytes.
#include "export/gltf_buffer.h"

#include "export/mesh_vertices.h"

#include <bit>

namespace mesh_export {

namespace {

// Adding 3 and clearing the low two bits gives the next multiple of 4: 6 becomes 8, while 0 and 8
// stay as they are.
uint64_t round_up4(uint64_t n) {
    return (n + 3) & ~uint64_t{3};
}

// Shifting the bytes out gives little-endian order, which glTF buffers require, whatever the
// host's own byte order.
void put_le32(OutputFile &out, uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    out.put(bytes, 4);
}

void put_floats(OutputFile &out, const float *values, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        put_le32(out, std::bit_cast<uint32_t>(values[i]));
}

void write_attribute(OutputFile &out, const MeshRecord &mesh, const AttributeBlock &block,
                     PositionBounds &bounds) {
    const ChannelInfo &info = mesh.channels[block.channel];
    for (uint32_t v = 0; v < mesh.vertex_count; ++v) {
        const uint8_t *p = channel_bytes(mesh, block.channel, v);
        // Byte colours go out unconverted, four bytes per vertex, matching the length plan_buffer
        // gives such a block.
        if (block.byte_color) {
            out.put(p, 4);
            continue;
        }
        float f[4];
        read_floats(p, info.format, info.dimension, f);
        switch (block.channel) {
        case kPosition:
            f[0] = -f[0];
            // Taken after x is negated, since the bounds must describe the written values: source
            // x of 2 and 5 gives min -5 and max -2. Vertex 0 seeds them; otherwise the initial
            // zeros could survive as a false bound.
            for (int k = 0; k < 3; ++k) {
                if (v == 0 || f[k] < bounds.min[k]) bounds.min[k] = f[k];
                if (v == 0 || f[k] > bounds.max[k]) bounds.max[k] = f[k];
            }
            break;
        case kNormal:
            f[0] = -f[0];
            break;
        case kTangent:
            f[0] = -f[0];
            f[3] = -f[3];
            break;
        case kTexCoord0:
        case kTexCoord1:
            f[1] = 1.0f - f[1];
            break;
        default: // colour
            break;
        }
        put_floats(out, f, block.components);
    }
}

void write_indices(OutputFile &out, const MeshRecord &mesh, const IndexBlock &block,
                   uint32_t index_size) {
    const SubMesh &sub = mesh.submeshes[block.submesh];
    const uint8_t *p = mesh.index_bytes.data() + sub.first_byte;
    // Each triangle (a, b, c) becomes (a, c, b): mirroring x turns front faces into back faces.
    static constexpr uint32_t kOrder[3] = {0, 2, 1};
    // Source indices are two bytes each. The loop writes whole triangles, so the count must be a
    // multiple of 3 for the output to fill exactly the planned length.
    for (uint32_t t = 0; t < block.count; t += 3)
        for (uint32_t k : kOrder) {
            const uint8_t *q = p + size_t{t + k} * 2;
            if (index_size == 2) {
                out.put(q, 2);
            } else {
                put_le32(out, uint32_t{q[0]} | uint32_t{q[1]} << 8);
            }
        }
    static constexpr uint8_t kZeros[3] = {0, 0, 0};
    out.put(kZeros, round_up4(block.length) - block.length);
}

} // namespace

// Attribute lengths are multiples of 4 by construction, so only index blocks need rounding. Three
// vertices with positions alone take 36 bytes; one triangle follows at 36 with length 6, padded to
// 8, so the buffer's length is 44.
BufferLayout plan_buffer(const MeshRecord &mesh) {
    BufferLayout layout;
    uint64_t at = 0;
    for (uint32_t c = 0; c < kChannelCount; ++c) {
        if (!has_channel(mesh, c)) continue;
        AttributeBlock block;
        block.channel = c;
        block.byte_color = mesh.channels[c].format == kByte;
        block.components = block.byte_color ? 4 : channel_rule(c).float_dimension;
        block.offset = at;
        block.length = uint64_t{mesh.vertex_count} * (block.byte_color ? 4 : 4 * block.components);
        at += block.length;
        layout.attributes.push_back(block);
    }
    layout.index_size = mesh.vertex_count > 0xFFFF ? 4 : 2;
    for (size_t s = 0; s < mesh.submeshes.size(); ++s) {
        const uint32_t count = mesh.submeshes[s].index_count;
        if (count == 0) continue;
        const IndexBlock block{s, count, at, uint64_t{count} * layout.index_size};
        at += round_up4(block.length);
        layout.indices.push_back(block);
    }
    layout.length = at;
    return layout;
}

// Blocks are written one after another without consulting their offsets, so the order here,
// attributes and then indices, must stay the order in which plan_buffer assigned them.
PositionBounds write_buffer(OutputFile &out, const MeshRecord &mesh, const BufferLayout &layout) {
    PositionBounds bounds;
    for (const AttributeBlock &block : layout.attributes)
        write_attribute(out, mesh, block, bounds);
    for (const IndexBlock &block : layout.indices)
        write_indices(out, mesh, block, layout.index_size);
    return bounds;
}

} // namespace mesh_export

// Reading one vertex's channel out of a mesh's vertex bytes, and what each channel may hold. The
// rules are one table (mesh_vertices.cpp); mesh_problem() refuses what it does not list, so the
// readers here assume a record it accepted.
#pragma once

#include "export/mesh_record.h"

#include <cstdint>

namespace mesh_export {

// What a channel may hold: float32 or float16 elements in `float_dimension`, and for the colour
// also one four-byte colour, which the data shows with dimension 1.
struct ChannelRule {
    const char *name;         // for messages and glTF attribute names' readers
    uint32_t float_dimension; // elements of a float32 or float16 channel
    bool byte_color;          // format kByte with dimension 1 is four bytes, RGBA
};

const ChannelRule &channel_rule(uint32_t channel);
// The name of a format (for messages), or nullptr when it is not a known format.
const char *format_name(uint32_t format);
// Whether `info` is a form of channel `channel` that the export reads.
bool channel_form_known(uint32_t channel, const ChannelInfo &info);
// Bytes of one vertex's value of a channel whose form is known.
uint32_t channel_size(const ChannelInfo &info);

// The first byte of vertex `vertex`'s value of channel `channel` (present, checked).
inline const uint8_t *channel_bytes(const MeshRecord &mesh, uint32_t channel, uint32_t vertex) {
    const ChannelInfo &c = mesh.channels[channel];
    const StreamInfo &s = mesh.streams[c.stream];
    return mesh.vertex_bytes.data() + s.offset + size_t{vertex} * s.stride + c.offset;
}

// IEEE 754 half precision bits to single precision (exact: every half is a float).
float half_to_float(uint16_t half);

// The `dimension` floats of a float32 or float16 channel's value at `p`.
void read_floats(const uint8_t *p, uint32_t format, uint32_t dimension, float *out);

} // namespace mesh_export

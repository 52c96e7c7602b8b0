// The checks that stand between a mesh record and its glTF files.
#include "export/mesh_check.h"

#include "export/mesh_vertices.h"

#include <cmath>
#include <string>

namespace mesh_export {

namespace {

// Decides whether a mesh record can be exported and words the first reason against it.
// mesh_problem() runs the cheap structural checks first, using channel_problem() and
// submesh_problem() to prove that the byte ranges fit, and only then reads indices and positions.
// That order is what keeps index_at() and channel_bytes(), which check nothing themselves, inside
// their spans.
std::string channel_label(uint32_t c) {
    return "channel " + std::to_string(c) + " (" + channel_rule(c).name + ")";
}

// The channel must be present and below kChannelCount, because channel_rule() indexes its table
// unchecked. The checks build on each other: a known format and dimension give channel_size() its
// meaning, and a valid stream number must come before streams is indexed.
std::optional<std::string> channel_problem(const MeshRecord &mesh, uint32_t c) {
    const ChannelInfo &info = mesh.channels[c];
    if (format_name(info.format) == nullptr)
        return channel_label(c) + " has the unknown format " + std::to_string(info.format);
    if (!channel_form_known(c, info))
        return channel_label(c) + " has the unknown dimension " + std::to_string(info.dimension) +
               " for format " + format_name(info.format);
    if (info.stream >= kStreamCount)
        return channel_label(c) + " names stream " + std::to_string(info.stream) +
               ", past the last stream (" + std::to_string(kStreamCount - 1) + ")";
    const StreamInfo &stream = mesh.streams[info.stream];
    const uint32_t size = channel_size(info);
    // The first comparison keeps the unsigned subtraction from wrapping. With offset 12, size 12
    // and stride 20, only 8 bytes are left and the channel is refused. Passing also proves that
    // the stride is not 0, which the division below relies on.
    if (info.offset > stream.stride || size > stream.stride - info.offset)
        return channel_label(c) + " runs past its stream's stride: offset " +
               std::to_string(info.offset) + " + " + std::to_string(size) + " bytes > stride " +
               std::to_string(stream.stride) + " of stream " + std::to_string(info.stream);
    // The stream's vertices must lie within the vertex bytes: offset + count × stride <= size,
    // with the product compared by division (the stride is at least the channel's size here).
    const size_t total = mesh.vertex_bytes.size();
    // With 1000 bytes, offset 40 and stride 32, 960 / 32 leaves room for 30 vertices, so a vertex
    // count of 31 is refused.
    if (stream.offset > total || (total - stream.offset) / stream.stride < mesh.vertex_count)
        return "stream " + std::to_string(info.stream) + " (of " + channel_label(c) +
               ") runs past the vertex bytes: offset " + std::to_string(stream.offset) + " + " +
               std::to_string(mesh.vertex_count) + " vertices × stride " +
               std::to_string(stream.stride) + " > " + std::to_string(total) + " bytes";
    return std::nullopt;
}

uint32_t index_at(const MeshRecord &mesh, size_t byte) {
    // Little-endian, so bytes 34 12 give 0x1234. Both bytes must lie inside the index bytes.
    return uint32_t{mesh.index_bytes[byte]} | uint32_t{mesh.index_bytes[byte + 1]} << 8;
}

std::optional<std::string> submesh_problem(const MeshRecord &mesh, size_t s) {
    const SubMesh &sub = mesh.submeshes[s];
    const std::string label = "submesh " + std::to_string(s);
    if (sub.topology != kTopologyTriangles)
        return label + " has topology " + std::to_string(sub.topology) +
               ", not triangles (0); only triangles are exported";
    const size_t total = mesh.index_bytes.size();
    // Divides instead of multiplying, so a huge index count cannot wrap: with 12 bytes and first
    // byte 6, three indices fit and a count of 4 is refused.
    if (sub.first_byte > total || (total - sub.first_byte) / 2 < size_t{sub.index_count})
        return label + " runs past the index list: first byte " + std::to_string(sub.first_byte) +
               " + " + std::to_string(sub.index_count) + " indices × 2 > " + std::to_string(total) +
               " bytes";
    if (sub.index_count % 3 != 0)
        return label + " has " + std::to_string(sub.index_count) +
               " indices, not a whole number of triangles";
    return std::nullopt;
}

// Reads the index bytes without range checks, so submesh_problem() must have accepted this submesh
// first.
std::optional<std::string> index_problem(const MeshRecord &mesh, size_t s) {
    const SubMesh &sub = mesh.submeshes[s];
    const std::string label = "submesh " + std::to_string(s);
    for (uint32_t i = 0; i < sub.index_count; ++i) {
        const uint32_t index = index_at(mesh, sub.first_byte + size_t{i} * 2);
        if (index >= mesh.vertex_count)
            return label + "'s index " + std::to_string(i) + " is " + std::to_string(index) +
                   ", not below the vertex count " + std::to_string(mesh.vertex_count);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> mesh_problem(const MeshRecord &mesh) {
    if (mesh.compression != 0)
        return "compressed (m_MeshCompression " + std::to_string(mesh.compression) +
               "): not exported";
    if (mesh.vertex_count == 0) return std::string("the mesh has no vertices");
    if (!has_channel(mesh, kPosition)) return std::string("the mesh has no positions (channel 0)");
    // Entries past the sixth have no row in the rule table, so they are neither checked nor looked
    // up.
    const uint32_t channels = mesh.channels.size() < kChannelCount
                                  ? static_cast<uint32_t>(mesh.channels.size())
                                  : uint32_t{kChannelCount};
    for (uint32_t c = 0; c < channels; ++c)
        if (has_channel(mesh, c))
            if (auto problem = channel_problem(mesh, c)) return problem;
    if (mesh.index_bytes.size() % 2 != 0)
        return "the index list has an odd number of bytes (" +
               std::to_string(mesh.index_bytes.size()) + ") for 16-bit indices";
    bool any_triangle = false;
    for (size_t s = 0; s < mesh.submeshes.size(); ++s) {
        if (auto problem = submesh_problem(mesh, s)) return problem;
        any_triangle = any_triangle || mesh.submeshes[s].index_count != 0;
    }
    // Submeshes share the index list out among them. Many that cover the same indices would each
    // repeat them in the model, whose size would then grow with the square of the asset's.
    uint64_t taken = 0;
    for (const SubMesh &sub : mesh.submeshes)
        taken += sub.index_count;
    const uint64_t listed = mesh.index_bytes.size() / 2;
    // A list of 300 bytes holds 150 indices, so the submeshes may take 600 in total and are
    // refused at 603. The test comes before the index scan, which therefore reads at most four
    // times the list. The 64-bit sum does not wrap as a 32-bit one could.
    if (taken > 4 * listed)
        return "its submeshes take " + std::to_string(taken) +
               " indices, more than four times the " + std::to_string(listed) +
               " of its index list";
    for (size_t s = 0; s < mesh.submeshes.size(); ++s)
        if (auto problem = index_problem(mesh, s)) return problem;
    // Catches both a mesh without submeshes and one whose submeshes are all empty; with an empty
    // index list these pass the test above, since 0 is not more than 0.
    if (!any_triangle) return std::string("the mesh has no triangles");
    const ChannelInfo &position = mesh.channels[kPosition];
    for (uint32_t v = 0; v < mesh.vertex_count; ++v) {
        float p[3];
        // Reading three floats is within bounds because channel_problem() accepts a position only
        // as three float32 or float16 elements. Float16 values need the finite test too, as
        // half_to_float() keeps infinities and NaNs.
        read_floats(channel_bytes(mesh, kPosition, v), position.format, 3, p);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return "vertex " + std::to_string(v) + "'s position is not a finite number";
    }
    return std::nullopt;
}

} // namespace mesh_export

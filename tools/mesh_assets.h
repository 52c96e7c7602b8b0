// Type trees and values of the assets a textured model is made of: Mesh, GameObject, MeshFilter,
// MeshRenderer and Material, with the members, order and alignment flags of real trees, for
// end-to-end tests of the model export and for sample bundles. Values are described by plain
// records and turned into bb::Value trees that bb::encode() lays out under the type.
#pragma once

#include "asset_values.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bb {

// Real trees type the unsigned 32-bit members of a mesh (m_CurrentChannels, m_VertexCount, each
// stream's channelMask and offset, the submeshes' counts) and m_Layer as "unsigned int", which
// the program reads only with -k. `UInt32` gives the same bytes under a name that every run
// reads; `UnsignedInt` gives the real trees' names.
enum class UnsignedNames : uint8_t { UInt32, UnsignedInt };

struct MeshChannel {
    uint8_t stream = 0, offset = 0, format = 0, dimension = 0;
};
struct MeshStream {
    uint32_t channel_mask = 0, offset = 0;
    uint8_t stride = 0, align = 0, divider_op = 0;
    uint16_t frequency = 0;
};
struct MeshAabb {
    std::array<float, 3> center{}, extent{};
};
struct MeshSubMesh {
    uint32_t first_byte = 0, index_count = 0;
    int32_t topology = 0;
    uint32_t first_vertex = 0, vertex_count = 0;
    MeshAabb local_aabb;
};
struct MeshAsset {
    std::string name;
    std::vector<MeshSubMesh> submeshes;
    uint8_t compression = 0;
    std::string index_bytes; // little-endian 16-bit indices
    uint32_t current_channels = 0;
    uint32_t vertex_count = 0;
    std::vector<MeshChannel> channels;
    std::array<MeshStream, 4> streams{};
    std::string vertex_bytes;
    MeshAabb local_aabb;
};

Node mesh_type(UnsignedNames names = UnsignedNames::UInt32);
Value mesh_value(const MeshAsset &mesh);

// A textured quad with a small triangle on its right (as its front is seen), in the layout of
// real meshes: all six channels in stream 0 with stride 60 (position, normal, four-byte colour,
// two texture coordinate sets, tangent), two submeshes (the quad, the triangle), AABBs that
// hold every position. Front faces are clockwise as seen from -z, where the quad faces.
MeshAsset sample_mesh(const std::string &name = "flag");

// References are written as {m_FileID 0, m_PathID id}.
struct GameObjectAsset {
    std::string name;
    std::vector<std::pair<int32_t, int32_t>> components; // {class number, component's ID}
    uint32_t layer = 0;
    uint16_t tag = 0;
    bool active = true;
};
Node game_object_type(UnsignedNames names = UnsignedNames::UInt32);
Value game_object_value(const GameObjectAsset &object);

struct MeshFilterAsset {
    int32_t game_object = 0, mesh = 0;
};
Node mesh_filter_type();
Value mesh_filter_value(const MeshFilterAsset &filter);

struct MeshRendererAsset {
    int32_t game_object = 0;
    bool enabled = true, cast_shadows = true, receive_shadows = true;
    uint8_t lightmap_index = 255;
    std::vector<int32_t> materials; // one per submesh
};
Node mesh_renderer_type();
Value mesh_renderer_value(const MeshRendererAsset &renderer);

struct MaterialTexEnv {
    std::string name; // "_MainTex" for the main picture
    int32_t texture = 0;
    std::array<float, 2> scale{1.0f, 1.0f}, offset{0.0f, 0.0f};
};
struct MaterialAsset {
    std::string name;
    int32_t shader = 0;
    std::vector<MaterialTexEnv> tex_envs;
    std::vector<std::pair<std::string, float>> floats;
    std::vector<std::pair<std::string, std::array<float, 4>>> colors; // "_Color": RGBA
};
Node material_type();
Value material_value(const MaterialAsset &material);

// A bundle of one textured model: game object 0x10 with its mesh filter 0x11 and renderer 0x12,
// mesh 0x20 (sample_mesh()), material 0x30 (_MainTex: texture 0x2A, scale (2, 3), offset
// (0.25, 0.5); _Color) for the quad and 0x31 (_Color only) for the triangle. Texture 0x2A is not
// in it. Type numbers are the class numbers that the game object's m_Component pairs name.
Bundle model_bundle(UnsignedNames names = UnsignedNames::UInt32);

} // namespace bb

// The assets a model is made of, read from their captured values: a mesh as the glTF writers'
// record, and what game objects, mesh filters, renderers and materials say about each other.
#pragma once
#include "export/asset_capture.h"
#include "export/mesh_record.h"
#include "io/input_stream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A mesh's record with the bytes it points into.
struct MeshSource {
    mesh_export::MeshRecord record;
    std::string name;
    std::vector<uint8_t> vertex_bytes; // read from the bundle
    std::string index_bytes;           // the captured m_IndexBuffer
};

// Fills `out` from a Mesh asset's values, reading its vertex bytes from `bundle`. Returns why it
// cannot, or an empty text.
std::string mesh_source(const AssetCapture &c, const InputStream *bundle, MeshSource &out);

// A reference to another asset: {m_FileID, m_PathID}. Only file 0, this bundle, resolves here.
struct AssetRef {
    int32_t file_id = 0;
    int32_t path_id = 0;
};

// What the model of a game object needs from each kind of asset, read as each is extracted.
struct GameObjectLinks {
    std::string name;
    std::vector<AssetRef> components; // m_Component, in order
};
struct MeshFilterLinks {
    AssetRef mesh;
};
struct RendererLinks {
    std::vector<AssetRef> materials; // m_Materials, one per submesh
    std::optional<AssetRef> mesh;    // a skinned renderer's own m_Mesh
};
struct MaterialLinks {
    std::string name;
    std::optional<std::array<float, 4>> color; // _Color
    std::optional<AssetRef> main_texture;      // _MainTex's m_Texture
    std::array<float, 2> scale{1.0f, 1.0f};    // _MainTex's m_Scale
    std::array<float, 2> offset{0.0f, 0.0f};   // _MainTex's m_Offset
};

GameObjectLinks game_object_links(const AssetCapture &c);
MeshFilterLinks mesh_filter_links(const AssetCapture &c);
RendererLinks renderer_links(const AssetCapture &c);
MaterialLinks material_links(const AssetCapture &c);

// The model export's entry points: a mesh as `<base>.gltf` with its buffer in `<base>.bin`, and a
// game object's mesh with its materials the same way. Both check the mesh first (mesh_problem)
// and write nothing when it is refused. Files are created in the directory `dirfd`, the buffer
// first, so that a glTF file is only written once the buffer it points to is whole.
//
// The buffer is a file of its own rather than a data URI inside the document: base64 would make
// it a third larger and need a pass of its own, and the buffer is streamed to its file through a
// 64 KiB block as it is converted, so memory stays flat whatever the mesh's size. The document is
// written by our own small JSON writer (gltf_json.h): glTF's JSON is a few dozen objects, and a
// library that builds a model in memory would hold a copy of every converted array, create its
// files by path instead of relative to the directory descriptor, and give the program a runtime
// dependency; the tests read the files back with tinygltf, which thus checks a writer it did not
// write.
#pragma once

#include "export/mesh_record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mesh_export {

// A material's main picture (_MainTex), resolved by the caller to the picture file the export
// writes for its texture.
struct TextureInput {
    // The picture's file name relative to the glTF file, e.g. "0000002A_Texture2D.png"; the
    // writer percent-encodes it into the image's URI.
    std::string file_name;
    std::array<float, 2> scale{1.0f, 1.0f};  // m_Scale
    std::array<float, 2> offset{0.0f, 0.0f}; // m_Offset
};

// One material, resolved. What did not resolve is absent, and the caller reports it.
struct MaterialInput {
    std::string_view name;                     // m_Name
    std::optional<std::array<float, 4>> color; // _Color, RGBA
    std::optional<TextureInput> main_texture;
};

struct GameObjectInput {
    std::string_view name; // the game object's m_Name
    const MeshRecord *mesh = nullptr;
    // One per submesh, in the renderer's m_Materials order; nullopt (or a list shorter than the
    // submeshes) leaves the submesh with glTF's default material. Entries past the submeshes are
    // not used.
    std::vector<std::optional<MaterialInput>> materials;
};

enum class ExportStatus : uint8_t {
    Written,     // both files are whole
    Refused,     // the mesh cannot be exported (message says why); nothing was written
    WriteFailed, // a file could not be created or written (message names it); parts may remain
};

struct ExportResult {
    ExportStatus status = ExportStatus::Written;
    std::string message;
    // Written, but a part of the input was left out of the model, one line each (a texture on a
    // mesh without texture coordinates, a colour or transform that is not a finite number).
    std::vector<std::string> left_out;
};

ExportResult write_mesh_gltf(int dirfd, std::string_view base_name, const MeshRecord &mesh);
ExportResult write_game_object_gltf(int dirfd, std::string_view base_name,
                                    const GameObjectInput &object);

} // namespace mesh_export

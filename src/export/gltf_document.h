// The JSON document of a mesh's glTF file: buffer, views, accessors, one primitive per submesh
// with triangles, one node and scene; with a game object, its name and materials too.
#pragma once

#include "export/gltf_buffer.h"
#include "export/gltf_export.h"

#include <string>
#include <string_view>
#include <vector>

namespace mesh_export {

// `object` is null for a mesh alone. Parts of the object left out are added to `left_out`.
std::string gltf_document(const MeshRecord &mesh, const BufferLayout &layout,
                          const PositionBounds &bounds, std::string_view buffer_file,
                          const GameObjectInput *object, std::vector<std::string> &left_out);

// `name` as a relative URI: every byte but letters, digits, "-._~" and "/" percent-encoded.
std::string relative_uri(std::string_view name);

} // namespace mesh_export

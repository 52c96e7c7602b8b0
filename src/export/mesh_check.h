// Whether a mesh record can be written as a model, and if not, why.
#pragma once

#include "export/mesh_record.h"

#include <optional>
#include <string>

namespace mesh_export {

// nullopt when the glTF writers can write `mesh`; otherwise one message naming the first problem
// found. Refused: compression other than 0; no vertices or no positions; a channel of unknown
// format or dimension, or in a stream past the fourth; a channel that runs past its stream's
// stride (its bytes would overlap the next vertex's) or any stream past the vertex bytes; index
// bytes of odd length; a submesh past the index bytes, whose topology is not triangles, or whose
// index count is not a multiple of 3; an index at or beyond the vertex count; no triangles at
// all; a position that is not finite. Every size is worked out without overflow, before anything
// reads the bytes.
std::optional<std::string> mesh_problem(const MeshRecord &mesh);

} // namespace mesh_export

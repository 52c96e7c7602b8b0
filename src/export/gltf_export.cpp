// Writing a mesh or a game object as a glTF file and its buffer.
#include "export/gltf_export.h"

#include "export/gltf_buffer.h"
#include "export/gltf_document.h"
#include "export/gltf_output_file.h"
#include "export/mesh_check.h"

namespace mesh_export {

namespace {

// Exports one mesh in a fixed order: check the record, plan the layout, stream the converted
// vertices and indices to the .bin file, then write the JSON that describes them. write_buffer
// also returns the position bounds, which the document needs, so the buffer has to be written
// first. Each early return carries its own status, and the default status, Written, survives only
// when both finish() calls report no error.
ExportResult write_model(int dirfd, std::string_view base_name, const MeshRecord &mesh,
                         const GameObjectInput *object) {
    ExportResult result;
    if (auto problem = mesh_problem(mesh)) {
        result.status = ExportStatus::Refused;
        result.message = std::move(*problem);
        return result;
    }
    const BufferLayout layout = plan_buffer(mesh);
    // One string both names the file on disk and becomes the URI in the document, so the two
    // cannot drift apart.
    const std::string buffer_name = std::string(base_name) + ".bin";
    OutputFile bin(dirfd, buffer_name);
    const PositionBounds bounds = write_buffer(bin, mesh, layout);
    if (auto error = bin.finish()) {
        result.status = ExportStatus::WriteFailed;
        result.message = std::move(*error);
        return result;
    }
    const std::string document =
        gltf_document(mesh, layout, bounds, buffer_name, object, result.left_out);
    OutputFile gltf(dirfd, std::string(base_name) + ".gltf");
    gltf.put(document.data(), document.size());
    if (auto error = gltf.finish()) {
        result.status = ExportStatus::WriteFailed;
        result.message = std::move(*error);
    }
    return result;
}

} // namespace

ExportResult write_mesh_gltf(int dirfd, std::string_view base_name, const MeshRecord &mesh) {
    // A null object makes gltf_document leave out the name and materials.
    return write_model(dirfd, base_name, mesh, nullptr);
}

ExportResult write_game_object_gltf(int dirfd, std::string_view base_name,
                                    const GameObjectInput &object) {
    if (object.mesh == nullptr) return {ExportStatus::Refused, "the game object has no mesh", {}};
    return write_model(dirfd, base_name, *object.mesh, &object);
}

} // namespace mesh_export

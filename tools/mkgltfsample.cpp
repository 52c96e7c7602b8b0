// Writes the sample model (tools/mesh_assets.h's flag: a textured quad with a triangle on its
// right) as glTF through the model export, for looking at it (tools/gltf_view/):
//
//   mkgltfsample DIRECTORY
//
// writes 00000020_Mesh.gltf (the mesh alone), 00000010_GameObject.gltf (the quad showing the
// whole of 0000002A_Texture2D.png, the triangle green) and 00000011_GameObject.gltf (the quad
// showing the picture's top left quarter, the one with the F, through scale (0.5, 0.5) and
// offset (0, 0.5): v from 0.5 to 1 is the top half in the source's coordinates), each with its
// .bin. The picture itself is made by tools/gltf_view/make_texture.mjs.
#include "export/gltf_export.h"
#include "mesh_assets.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace mesh_export;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::perror(argv[1]);
        return 1;
    }
    // The fixture's asset, read as the extraction will read it into a record.
    const bb::MeshAsset asset = bb::sample_mesh();
    MeshRecord mesh;
    mesh.name = asset.name;
    mesh.vertex_count = asset.vertex_count;
    for (const bb::MeshChannel &c : asset.channels)
        mesh.channels.push_back({c.stream, c.offset, c.format, c.dimension});
    for (size_t s = 0; s < kStreamCount; ++s)
        mesh.streams[s] = {asset.streams[s].channel_mask, asset.streams[s].offset,
                           asset.streams[s].stride};
    mesh.vertex_bytes = {reinterpret_cast<const uint8_t *>(asset.vertex_bytes.data()),
                         asset.vertex_bytes.size()};
    mesh.index_bytes = {reinterpret_cast<const uint8_t *>(asset.index_bytes.data()),
                        asset.index_bytes.size()};
    for (const bb::MeshSubMesh &s : asset.submeshes)
        mesh.submeshes.push_back({s.first_byte,
                                  s.index_count,
                                  s.topology,
                                  s.first_vertex,
                                  s.vertex_count,
                                  {s.local_aabb.center, s.local_aabb.extent}});
    mesh.local_aabb = {asset.local_aabb.center, asset.local_aabb.extent};

    const MaterialInput green{"pointer", std::array<float, 4>{0.1f, 0.8f, 0.2f, 1.0f}, {}};
    GameObjectInput whole{
        "Flag", &mesh, {MaterialInput{"cloth", {}, TextureInput{"0000002A_Texture2D.png"}}, green}};
    GameObjectInput quarter = whole;
    quarter.name = "Flag quarter";
    quarter.materials[0] = MaterialInput{
        "cloth quarter", {}, TextureInput{"0000002A_Texture2D.png", {0.5f, 0.5f}, {0.0f, 0.5f}}};

    int status = 0;
    const ExportResult results[] = {write_mesh_gltf(dir, "00000020_Mesh", mesh),
                                    write_game_object_gltf(dir, "00000010_GameObject", whole),
                                    write_game_object_gltf(dir, "00000011_GameObject", quarter)};
    for (const ExportResult &r : results) {
        if (r.status != ExportStatus::Written) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            status = 1;
        }
        for (const std::string &line : r.left_out)
            std::fprintf(stderr, "left out: %s\n", line.c_str());
    }
    close(dir);
    return status;
}

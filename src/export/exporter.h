// -e: beside the dumps, the assets people open bundles for, as files that other programs open:
// textures as PNG pictures; text assets, shaders, sounds, fonts and movies as the files their
// members hold (export/asset_kinds.h); meshes as glTF models; and game objects whose mesh,
// materials and pictures are in the bundle as one textured model.
//
// The extraction loop hands each dumped asset to export_asset; the exporter captures the values
// it needs with a walk of its own (confined to the asset, writing nothing) and writes its files
// into the output directory. Pictures are compressed on worker threads while the extraction goes
// on; export_finish waits for them, writes the game objects' models and gives the messages of
// what failed, in asset order, so that a run's output does not depend on the threads' timing.
#pragma once
#include "bundle/records.h"
#include "dump/walk.h"
#include "export/asset_capture.h"
#include "export/model_assets.h"
#include "manifest/manifest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class PictureWriter;

// What the exporter made of one index entry, for the manifest of -j.
struct ExportedFile {
    enum Kind : uint8_t { None, Picture, Member } kind = None;
    ExportedPicture picture; // Picture: the PNG, its pixels' hash, the blob it came from
    ExportedText text;       // Member: the file of its kind's member and its bytes' hash
    bool written = false;    // the file was written whole (a picture's: after export_finish)
};

struct Exporter {
    int outdir = -1; // the output directory
    // Messages to print after the current asset's: "Warning:<dump> not exported: why\n".
    std::vector<std::string> messages;
    // Index entries' exports, by entry number.
    std::vector<ExportedFile> files;
    // What the game objects' models are made of, by ID (the path ID references give).
    struct Located {
        uint32_t entry = 0;
        const bundle_TypeInfo *root = nullptr;
        uint32_t start = 0, len = 0;
        std::string dump_name;
    };
    std::unordered_map<int32_t, Located> meshes;
    std::unordered_map<int32_t, std::string> pictures; // texture ID -> its PNG's name
    std::unordered_map<int32_t, GameObjectLinks> game_objects;
    std::vector<int32_t> game_object_order; // in index order
    std::unordered_map<int32_t, std::string> game_object_dumps;
    std::unordered_map<int32_t, MeshFilterLinks> mesh_filters;
    std::unordered_map<int32_t, RendererLinks> renderers;
    std::unordered_map<int32_t, MaterialLinks> materials;
    std::unordered_map<int32_t, std::string> type_of; // every dumped asset's root type name
    AssetCapture capture;
    std::unique_ptr<PictureWriter> pictures_out;
    bool lost_data = false;    // a file could not be written whole
    bool for_manifest = false; // keep what a rebuild needs to know of each file

    Exporter();
    ~Exporter();
};

// Starts an export into the directory `outdir`; with `for_manifest` it keeps what a rebuild
// needs to know of each file (ExportedFile: hashes of the pictures' pixels, of the blobs they came
// from and of the texts' bytes).
void export_start(Exporter &x, int outdir, size_t entries, bool for_manifest);
// Exports what -e writes for the dumped asset of index entry `entry` (ID `id`, `len` bytes at
// `start`, read under `root`), whose text dump is named `dump_name`. `st` is the extraction's
// walk state; its input's position is not kept.
void export_asset(Exporter &x, DumpState &st, uint32_t entry, uint32_t id,
                  const bundle_TypeInfo *root, uint32_t start, uint32_t len,
                  const std::string &dump_name);
// After the last asset: waits for the pictures, writes the game objects' models.
void export_finish(Exporter &x, DumpState &st);
// After a failure that ends the run early: waits for the pictures already handed on, so that they
// reach their files whole, and keeps the messages of those that could not be written.
void export_stop(Exporter &x);

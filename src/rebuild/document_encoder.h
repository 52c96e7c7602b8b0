// An asset's JSON document encoded back into the asset's bytes under its type info tree (-p). The
// document is read once, front to back, through the JSON parser's event interface: each value is
// checked against the node the tree expects there and encoded at once, so that memory does not
// grow with the document (the largest single value, a long text, is the most held at a time).
#pragma once
#include "base/failure.h"
#include "bundle/records.h"
#include "dump/node_plans.h"
#include "dump/node_table.h"
#include "export/texture_layout.h"
#include "io/json_event_queue.h"
#include "manifest/asset_encoder.h"
#include "rebuild/rebuilt_file.h"

#include <cstdint>
#include <string>
#include <vector>

// What the encoding of one document came to.
struct EncodedAsset {
    uint64_t end = 0;  // the position after the asset's last byte
    uint64_t hash = 0; // the encoder's hash, to compare with the manifest's
    // The root's texture layout members and the size of its image data, as encoded: whatever of
    // them the document has, so that an edited texture can be checked against its data.
    texture::TextureMembers texture;
};

// What files exported with -e change in a document's encoding: a blob file's bytes taken from
// memory instead (an edited picture encoded into its texture's image data), and a member of the
// root (a text or a list of bytes, as export/asset_kinds.h names it) taken from its edited file.
struct DocumentEdits {
    std::string blob;         // the blob file whose bytes `blob_bytes` replace; "" for none
    std::string blob_bytes;   //
    std::string member;       // the root's member replaced by `member_bytes`; "" for none...
    std::string member_bytes; //
    uint64_t member_hash = 0; // ...when the document's own value still hashes to this
    std::string member_file;  // the exported file, for messages
    std::string picture_file; // the PNG that `blob_bytes` came from, for messages
};

// Names and plans of the nodes of the trees that documents are encoded under.
struct EncodeTables {
    DumpPlans plans;
    NodeTable<std::string> keys; // each node's member name as the JSON writer writes it
};

// Encodes the document `name` of the directory `dirfd` (blob files are read from there too) under
// the tree `root`, for an asset whose first byte goes to the absolute position `start` of `out`.
// Messages call the directory `dir_name`. With `edits`, their bytes go in where the document names
// that blob or has that member; a document whose member was edited as well as its file, that no
// longer names the blob, or whose tree has no such member of text or bytes, is refused with a
// message naming the exported file. With
// `events`, the document is parsed on that queue's worker thread while it is encoded.
Result<EncodedAsset> encode_document(int dirfd, const std::string &dir_name,
                                     const std::string &name, const bundle_TypeInfo &root,
                                     EncodeTables &tables, uint64_t start, OutputImage *out,
                                     const DocumentEdits *edits = nullptr,
                                     JsonEventQueue *events = nullptr);

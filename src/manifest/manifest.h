// The manifest of a JSON extraction (-j): one document in the output directory that holds
// everything besides the assets' documents that a rebuild (-p) needs to give the bundle back:
// the header and container records field by field, the format table's trees, the index entries in
// order with what serves each one (a document, a saved file, or the entry's bytes), the hash and
// patches that make an unchanged document give back its asset's bytes exactly, which size fields
// follow the layout, and every byte of the file that no record and no asset produces.
//
//   {"manifest":1, "bundle":name, "length":n, "keep_going":bool, optional "compressed":form,
//    "header":{...}, "asset_bundle":{...}, "asset_bundle_info":{...},   the records' fields
//    "sizes":{"file_size":"file length", ...},                          the size fields that follow
//    "format_table":{"version":..., "unk":n, "types":[{"typ":n, "tree":node}, ...]},
//    "index":[{"ID":n, "offset":n, "len":n, "type1":n, "type2":n, "path_id":n, "file":name,
//              source}, ...],
//    "borrowed_trees":[{"source":file, "typ":n, "tree":node}, ...],
//    "raw":[{"at":n, "zeros":n} or {"at":n, "base64":...}, ...]}
//   node:   {"type_name":..., "identifier":..., "size":n, "idx":n, "unk":[n,n], "flags":n,
//            "children":[node, ...]}
//   source: "document":file, "hash":hex, optional "tree":n and "patches":[{"at":n, "base64":...}]
//           and (-e) "picture":{...} or "text":{...} (below)
//           | "saved":file | "bytes":string
//   path_id: the ID as references hold it (signed); file: the document's name without ".json",
//            only beside a document. Both join references to their targets and are not read back.
//
// A bundle that came compressed is described as its raw form (the file that the decompression
// gave: `length` is its length), and "compressed" says how to compress it again:
//   "compressed":{"properties":n, "dictionary_size":n, "size_in_stream":bool,
//                 "levels":[{"compressed_end":n, "uncompressed_end":n}, ...]}
//
// With -e, a document whose texture was exported as a PNG also says what the PNG held and where
// its pixels came from, and the document of an asset of a kind exported as one member's file
// (export/asset_kinds.h: a text asset's or shader's m_Script, a sound's m_AudioData, a font's
// m_FontData, a movie's m_MovieData) names that file, so that -p can tell an edited file from an
// untouched one and put the edit back; which member it is follows from the tree's type:
//   "picture":{"png":file, "pixels":hex, "blob":file, "blob_hash":hex, "format":n, "width":n,
//              "height":n, "mips":n, "images":n, "image_size":n}
//   "text":{"file":file, "hash":hex}
//
// Its name cannot be taken by any other file of the directory: dump, blob and saved-asset names
// all begin with eight hexadecimal digits.
#pragma once
#include "base/failure.h"
#include "bundle/compressed_form.h"
#include "bundle/record_fields.h"
#include "bundle/records.h"
#include "io/input_stream.h"
#include "io/outfile.h"
#include "manifest/canonical_writer.h"
#include "manifest/layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *kManifestName = "manifest.json";
inline constexpr uint32_t kManifestVersion = 1;

// A texture exported as a PNG (-e): the file, the hash of its pixels as written
// (export/pixel_hash), the blob file of the texture's image data with the hash of its bytes
// (StreamHash), and the layout of those bytes as the export worked it out.
struct ExportedPicture {
    std::string png;
    uint64_t pixels = 0;
    std::string blob;
    uint64_t blob_hash = 0;
    uint32_t format = 0; // m_TextureFormat
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mips = 0;       // levels of each image, the full size included
    uint32_t images = 0;     // images, one after another in the blob
    uint64_t image_size = 0; // bytes of one image, all its levels
};

// The member of an asset of a kind of export/asset_kinds.h exported as a file (-e), and the hash of
// its bytes (StreamHash). Named for the first kind, text assets, as the manifest has it.
struct ExportedText {
    std::string file;
    uint64_t hash = 0;
};

// Both described once for the manifest's writer and reader, members in this order. The IO takes
//   file(name, s)     a file name in the directory
//   hash(name, h)     a hash, written as sixteen hexadecimal digits
//   number(name, v)   a number (uint32_t or uint64_t)
template <class IO, RecordOf<ExportedPicture> R> void describe(IO &io, R &p) {
    io.file("png", p.png);
    io.hash("pixels", p.pixels);
    io.file("blob", p.blob);
    io.hash("blob_hash", p.blob_hash);
    io.number("format", p.format);
    io.number("width", p.width);
    io.number("height", p.height);
    io.number("mips", p.mips);
    io.number("images", p.images);
    io.number("image_size", p.image_size);
}

template <class IO, RecordOf<ExportedText> R> void describe(IO &io, R &t) {
    io.file("file", t.file);
    io.hash("hash", t.hash);
}

// What serves one index entry in a directory.
struct EntrySource {
    enum Kind : uint8_t {
        Bytes,    // nothing in the directory: its bytes are in the manifest
        Document, // a JSON document, encoded under the entry's tree
        Saved     // a file of the asset's exact bytes (-k)
    };
    Kind kind = Bytes;
    std::string file;               // Document, Saved: its name in the directory
    std::string bytes;              // Bytes, as read back (the writer reads them from the bundle)
    int64_t borrowed = -1;          // Document: the LentTree's index, -1 for none
    uint64_t hash = 0;              // Document: hash of its encoding when written
    std::vector<BytePatch> patches; // Document: bytes the encoding does not reproduce
    std::optional<ExportedPicture> picture; // Document, with -e: its texture's PNG
    std::optional<ExportedText> text;       // Document, with -e: its kind's member's file
};

// A tree that a -t file lent to some entries: the file as it was named, and its format table entry.
struct LentTree {
    const char *source = nullptr;
    const bundle_AssetInfo *info = nullptr;
};

// Writes the manifest into the directory `dirfd`. `sources` has one element per index entry;
// the bundle file (of `length` bytes) supplies the bytes that no record or document gives.
struct ManifestInput {
    const char *bundle_name = nullptr; // the bundle's file name, without directories
    uint64_t length = 0;
    bool keep_going = false;
    const bundle_Header *header = nullptr;
    const bundle_AssetBundle *bundle = nullptr;
    const bundle_AssetBundleInfo *info = nullptr; // with its format and index tables
    const std::vector<EntrySource> *sources = nullptr;
    const std::vector<LentTree> *lent = nullptr; // indexed by EntrySource::borrowed
    const InputStream *bundle_input = nullptr;   // read at positions, wherever it stands
    const CompressedForm *compressed = nullptr;  // the form the bundle came in, when compressed
    // One file of a container of several: the bytes of the others (and of the rest of the
    // container's table) are the container manifest's, and stand as zeros here.
    ByteRange elsewhere;
};
// Fails when the file could not be written whole, or the bundle could not be read.
Status manifest_write(OutputWriter &writer, int dirfd, const ManifestInput &in);

// The manifest of a container of several files (-x -k -j), in the output directory that holds a
// directory for each serialized file (with its own manifest, in which the other files' bytes are
// zeros) and each other file saved as it is:
//
//   {"container":1, "bundle":name, "length":n, optional "compressed":form, "header_size":n,
//    "files":[{"name":name, "offset":n, "size":n, "directory":dir or "saved":file}, ...],
//    "raw":[{"at":n, "zeros":n} or {"at":n, "base64":...}, ...]}
//
// `length` and the positions are the raw form's; offsets count from the asset bundle record at
// header_size, whose table (the file count, then each file's name, offset and size) a rebuild
// writes anew; "raw" holds every other byte that no file holds (the header among them).
inline constexpr uint32_t kContainerManifestVersion = 1;

struct ContainerManifestFile {
    std::string name;    // as the container names it
    uint32_t offset = 0; // from the asset bundle record
    uint32_t size = 0;
    std::string entry; // its directory or saved file in the output directory
    bool directory = false;
};

struct ContainerManifestInput {
    const char *bundle_name = nullptr;
    uint64_t length = 0;
    uint32_t header_size = 0;
    const std::vector<ContainerManifestFile> *files = nullptr;
    const CompressedForm *compressed = nullptr;
    const InputStream *bundle_input = nullptr;
};
// The bytes of a container's table: the count, and each file's name, offset and size.
uint64_t container_table_size(const std::vector<ContainerManifestFile> &files);
Status container_manifest_write(OutputWriter &writer, int dirfd, const ContainerManifestInput &in);

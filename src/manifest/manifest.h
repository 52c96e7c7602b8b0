// The manifest of a JSON extraction (-j): one document in the output directory that holds
// everything besides the assets' documents that a rebuild (-p) needs to give the bundle back:
// the header and container records field by field, the format table's trees, the index entries in
// order with what serves each one (a document, a saved file, or the entry's bytes), the hash and
// patches that make an unchanged document give back its asset's bytes exactly, which size fields
// follow the layout, and every byte of the file that no record and no asset produces.
//
// Its name cannot be taken by any other file of the directory: dump, blob and saved-asset names
// all begin with eight hexadecimal digits.
#pragma once
#include "bundle/records.h"
#include "io/input_stream.h"
#include "io/outfile.h"
#include "manifest/canonical_writer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char *kManifestName = "manifest.json";
inline constexpr uint32_t kManifestVersion = 1;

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
    int64_t borrowed = -1;          // Document: a borrowed tree's index, -1 for none
    uint64_t hash = 0;              // Document: hash of its encoding when written
    std::vector<BytePatch> patches; // Document: bytes the encoding does not reproduce
};

// Size fields whose value may follow the layout, and what they can follow.
enum SizeField : uint8_t {
    FileSize,
    DataSize,
    DataSize2,
    FileSize2,
    BundleSize, // the asset bundle record's size
    Size0,
    AssetSize,
    kSizeFields
};
inline constexpr const char *kSizeFieldNames[kSizeFields] = {
    "file_size", "data_size", "data_size2", "file_size2", "size", "size0", "asset_size"};

enum class SizeRelation : uint8_t {
    None,
    Length,
    LengthMinusHeader,
    LengthMinusInfo,
    LengthMinusData,
    AssetsEnd,
    AssetsEndMinusHeader,
    AssetsEndMinusInfo,
    AssetsEndMinusData
};
inline constexpr const char *kSizeRelationNames[] = {"",
                                                     "file length",
                                                     "file length - header_size",
                                                     "file length - info record",
                                                     "file length - data base",
                                                     "end of assets",
                                                     "end of assets - header_size",
                                                     "end of assets - info record",
                                                     "end of assets - data base"};

// The positions that a relation is worked out from.
struct LayoutPoints {
    uint64_t length = 0;      // of the file
    bool has_assets = false;  // whether the index has entries
    uint32_t assets_end = 0;  // the furthest end of an entry's span
    uint32_t header_size = 0; // the header field, the asset bundle record's position
    uint32_t info = 0;        // the info record's position
    uint32_t data_base = 0;
};
uint32_t relation_value(SizeRelation r, const LayoutPoints &p);
// The first relation that `value` satisfies, or None.
SizeRelation relation_of(uint32_t value, const LayoutPoints &p);

// Where the records lie, worked out from their fields as the extraction reads them.
struct RecordPlaces {
    uint64_t header_end = 0; // the header is [0, header_end)
    uint32_t bundle = 0;     // the asset bundle record
    uint64_t bundle_end = 0;
    uint32_t info = 0; // the info record, then the format table, zero word and index
    uint64_t index_end = 0;
    uint32_t data_base = 0;
};
RecordPlaces record_places(const bundle_Header &h, const bundle_AssetBundle &b,
                           const bundle_AssetBundleInfo &info, uint64_t format_table_bytes,
                           uint32_t index_entries);
// The bytes that a format table takes in the file.
uint64_t format_table_bytes(const bundle_AssetFormatTable &table);
// The bytes of one tree's node records.
uint64_t tree_bytes(const bundle_TypeInfo &root);
// The first byte of an entry's span, as the extraction loop works it out.
inline uint32_t entry_start(const RecordPlaces &p, const bundle_AssetIndexEntry &e) {
    return p.data_base + e.offset;
}

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
};
// The parts of [0, length) that neither a record nor an entry's span covers, in order.
std::vector<ByteRange> unproduced_ranges(const RecordPlaces &places,
                                         const bundle_AssetIndexEntry *entries, uint32_t count,
                                         uint64_t length);

// A tree that a -t file lent to some entries: the file as it was named, and its format table entry.
struct LentTree {
    const char *source = nullptr;
    const bundle_AssetInfo *info = nullptr;
};

// Writes the manifest into the directory `dirfd`. `sources` has one element per index entry;
// the bundle file (of `length` bytes) supplies the bytes that no record or document gives.
// Returns false (errno set) when the file could not be written whole.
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
};
bool manifest_write(OutputWriter &writer, int dirfd, const ManifestInput &in);

// A manifest as read back.
struct BorrowedTree {
    std::string source;
    uint32_t typ = 0;
    bundle_TypeInfo root{};
};

struct RawRun {
    uint64_t at = 0;
    uint64_t zeros = 0; // a run of zero bytes; else `bytes`
    std::string bytes;
};

struct Manifest {
    uint32_t version = 0;
    std::string bundle_name;
    uint64_t length = 0;
    bool keep_going = false;
    bundle_Header header{};
    bundle_AssetBundle bundle{};
    bundle_AssetBundleInfo info{};
    SizeRelation sizes[kSizeFields] = {};
    bundle_AssetFormatTable table{};
    std::vector<bundle_AssetInfo> types;
    std::vector<bundle_AssetIndexEntry> entries;
    std::vector<EntrySource> sources;
    std::vector<BorrowedTree> borrowed;
    std::vector<RawRun> raw;

    // Storage of the records' strings and the trees' nodes.
    std::deque<std::string> strings;
    std::vector<std::unique_ptr<bundle_TypeInfo[]>> node_arrays;
    uint32_t num_nodes = 0;
};

// Reads the manifest of the directory `dirfd`. On failure returns false with `error` set to a
// message that names the place (JSON path or line).
bool manifest_read(int dirfd, Manifest &m, std::string &error);

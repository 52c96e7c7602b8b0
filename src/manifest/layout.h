// A bundle's layout as the manifest and the rebuild see it: where the records lie (their sizes
// from the record descriptions), which bytes no record and no asset produces, and the size fields
// whose values follow the layout (a file's length, the end of its assets, less a record's
// position).
#pragma once
#include "bundle/records.h"

#include <array>
#include <cstdint>
#include <vector>

// Where the records lie, worked out from their fields as the extraction reads them.
struct RecordPlaces {
    uint64_t header_end = 0; // the header is [0, header_end)
    uint32_t bundle = 0;     // the asset bundle record
    uint64_t bundle_end = 0;
    uint32_t info = 0; // the info record, then the format table, the index table's head and entries
    uint64_t index_end = 0;
    uint32_t data_base = 0;
};
RecordPlaces record_places(const bundle_Header &h, const bundle_AssetBundle &b,
                           const bundle_AssetBundleInfo &info, const bundle_AssetFormatTable &table,
                           uint32_t index_entries);
// The first byte of an entry's span, as the extraction loop works it out.
inline uint32_t entry_start(const RecordPlaces &p, const bundle_AssetIndexEntry &e) {
    return p.data_base + e.offset;
}
// The end of the record that ends last.
uint64_t records_end(const RecordPlaces &p);

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
    bool zeros = false; // taken as zeros, whatever the file holds there
};
// The parts of [0, length) that neither a record nor an entry's span covers, in order.
std::vector<ByteRange> unproduced_ranges(const RecordPlaces &places,
                                         const bundle_AssetIndexEntry *entries, uint32_t count,
                                         uint64_t length);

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

// The size fields of a header, an asset bundle record and an info record (each const or not), in
// SizeField order: to read them, or to set them.
template <class Header, class Bundle, class Info>
auto size_fields(Header &h, Bundle &b, Info &info) {
    return std::array{&h.file_size, &h.data_size, &h.data_size2,   &h.file_size2,
                      &b.size,      &info.size0,  &info.asset_size};
}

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
// The points of a file of `length` bytes whose records lie at `places` and whose index holds
// `entries`.
LayoutPoints layout_points(const RecordPlaces &places, uint64_t length,
                           const bundle_AssetIndexEntry *entries, uint32_t count);
uint32_t relation_value(SizeRelation r, const LayoutPoints &p);
// The first relation that `value` satisfies, or None.
SizeRelation relation_of(uint32_t value, const LayoutPoints &p);

// Where the records lie, the bytes between them, and the size relations.
#include "manifest/layout.h"

#include "bundle/record_fields.h"

#include <algorithm>

namespace {

// The bytes of one tree's node records.
uint64_t tree_bytes(const bundle_TypeInfo &root) {
    // An explicit stack replaces recursion, so a deeply nested tree costs no call depth. Nodes
    // come off it in no meaningful order, which does not matter to a sum.
    uint64_t bytes = 0;
    std::vector<const bundle_TypeInfo *> pending{&root};
    while (!pending.empty()) {
        const bundle_TypeInfo *n = pending.back();
        pending.pop_back();
        bytes += record_size(*n);
        for (uint32_t i = 0; i < n->num_sub_elem; ++i)
            pending.push_back(&n->children[i]);
    }
    return bytes;
}

// The bytes that a format table takes in the file: its head, then each entry with its tree.
uint64_t format_table_bytes(const bundle_AssetFormatTable &table) {
    uint64_t bytes = record_size(table);
    for (uint32_t i = 0; i < table.num_entries; ++i)
        bytes += record_size(table.children[i]) + tree_bytes(table.children[i].child);
    return bytes;
}

} // namespace

// The start positions are 32-bit sums: a header_size of 60, a data_ofs_bundleinfo of 40 and a
// data_ofs_bundledata of 200 give bundle 60, info 100 and data_base 300. The ends are widened to
// 64 bits first, so a record that starts near 4 GiB still ends after its start.
RecordPlaces record_places(const bundle_Header &h, const bundle_AssetBundle &b,
                           const bundle_AssetBundleInfo &info, const bundle_AssetFormatTable &table,
                           uint32_t index_entries) {
    RecordPlaces p;
    p.header_end = record_size(h);
    p.bundle = h.header_size;
    p.bundle_end = uint64_t{p.bundle} + record_size(b);
    p.info = p.bundle + b.data_ofs_bundleinfo;
    p.index_end = uint64_t{p.info} + record_size(info) + format_table_bytes(table) +
                  record_size(bundle_AssetIndexTable{}) +
                  record_size(bundle_AssetIndexEntry{}) * index_entries;
    p.data_base = p.info + info.data_ofs_bundledata;
    return p;
}

uint64_t records_end(const RecordPlaces &p) {
    return std::max({p.header_end, p.bundle_end, p.index_end});
}

// Sweeps the produced ranges in order of their start, with `covered` as the end of what is
// accounted for so far. With records at [0, 50), [60, 80) and [80, 200), no entries and a length
// of 300, the gaps are [50, 60) and [200, 300).
std::vector<ByteRange> unproduced_ranges(const RecordPlaces &places,
                                         const bundle_AssetIndexEntry *entries, uint32_t count,
                                         uint64_t length) {
    std::vector<ByteRange> produced = {{0, places.header_end},
                                       {places.bundle, places.bundle_end},
                                       {places.info, places.index_end}};
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start = entry_start(places, entries[i]);
        produced.push_back({start, start + entries[i].len});
    }
    std::sort(produced.begin(), produced.end(),
              [](const ByteRange &x, const ByteRange &y) { return x.start < y.start; });
    std::vector<ByteRange> gaps;
    uint64_t covered = 0;
    for (const ByteRange &r : produced) {
        if (r.start >= length) break;
        if (r.start > covered) gaps.push_back({covered, r.start});
        // Ranges may overlap or lie inside an earlier one, so the maximum keeps `covered` from
        // moving back. The minimum holds it at the file's length when a range runs past the end.
        covered = std::max(covered, std::min(r.end, length));
    }
    if (covered < length) gaps.push_back({covered, length});
    return gaps;
}

LayoutPoints layout_points(const RecordPlaces &places, uint64_t length,
                           const bundle_AssetIndexEntry *entries, uint32_t count) {
    LayoutPoints points;
    points.length = length;
    points.header_size = places.bundle;
    points.info = places.info;
    points.data_base = places.data_base;
    // Compared in 64 bits so that an entry ending past 4 GiB still counts as the furthest; the
    // winner is cut to 32 bits below, the width of the size fields.
    uint64_t assets_end = 0;
    for (uint32_t i = 0; i < count; ++i)
        assets_end =
            std::max(assets_end, uint64_t{entry_start(places, entries[i])} + entries[i].len);
    points.has_assets = count > 0;
    points.assets_end = static_cast<uint32_t>(assets_end);
    return points;
}

uint32_t relation_value(SizeRelation r, const LayoutPoints &p) {
    // All the differences are taken modulo 2^32, as the fields they are compared with are 32 bits
    // wide.
    const auto length = static_cast<uint32_t>(p.length);
    switch (r) {
    case SizeRelation::Length:
        return length;
    case SizeRelation::LengthMinusHeader:
        return length - p.header_size;
    case SizeRelation::LengthMinusInfo:
        return length - p.info;
    case SizeRelation::LengthMinusData:
        return length - p.data_base;
    case SizeRelation::AssetsEnd:
        return p.assets_end;
    case SizeRelation::AssetsEndMinusHeader:
        return p.assets_end - p.header_size;
    case SizeRelation::AssetsEndMinusInfo:
        return p.assets_end - p.info;
    case SizeRelation::AssetsEndMinusData:
        return p.assets_end - p.data_base;
    case SizeRelation::None:
        break;
    }
    return 0;
}

SizeRelation relation_of(uint32_t value, const LayoutPoints &p) {
    for (int r = 1; r <= static_cast<int>(SizeRelation::AssetsEndMinusData); ++r) {
        const auto rel = static_cast<SizeRelation>(r);
        // The relations to the assets' end are the last of the enum, so one break leaves them all
        // out when the index is empty.
        if (rel >= SizeRelation::AssetsEnd && !p.has_assets) break;
        if (relation_value(rel, p) == value) return rel;
    }
    return SizeRelation::None;
}

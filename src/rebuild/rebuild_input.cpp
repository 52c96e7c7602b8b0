// The manifest checked against itself.
#include "rebuild/rebuild_input.h"

#include "rebuild/file_names.h"

#include <cstdio>

// The longest result, a 20-digit index with its fixed text and eight ID digits, takes 49 bytes
// with the terminator, so the buffer cannot cut it short.
std::string RebuildInput::entry_name(size_t i) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "index entry %zu (ID 0x%08X)", i, m.entries[i].ID);
    return buf;
}

// A borrowed index of 0 or more picks a lent tree directly and is not range-checked here, so
// check_manifest tests it before calling this. A negative one means a search of the format table
// by the entry's type.
const bundle_TypeInfo *RebuildInput::tree_of(size_t i) const {
    const EntrySource &s = m.sources[i];
    if (s.borrowed >= 0) return &m.lent[static_cast<size_t>(s.borrowed)].info->child;
    for (const bundle_AssetInfo &t : m.types)
        if (t.typ == m.entries[i].type1) return &t.child;
    return nullptr;
}

// Fills in.places and in.spans before the checks, because original_bytes, the gap comparison and
// the size fields are all worked out from them. Returns at the first contradiction, leaving both
// filled.
Status check_manifest(RebuildInput &in) {
    const Manifest &m = in.m;
    auto contradiction = [&](const std::string &what) {
        return failure_err(-1, 0, "%s: %s\n", in.in_dir(kManifestName).c_str(), what.c_str());
    };
    const auto n = static_cast<uint32_t>(m.entries.size());
    in.places = record_places(m.header, m.bundle, m.info, m.table, n);
    in.spans.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t start = entry_start(in.places, m.entries[i]);
        in.spans[i] = {start, start + m.entries[i].len};
    }
    if (!plain_file_name(m.bundle_name))
        return contradiction("bundle \"" + m.bundle_name + "\" is not a file name");
    for (size_t i = 0; i < n; ++i) {
        const EntrySource &s = m.sources[i];
        // Must come before the document check below, whose tree_of call indexes m.lent with this
        // number.
        if (s.borrowed >= 0 && static_cast<size_t>(s.borrowed) >= m.lent.size())
            return contradiction(in.entry_name(i) + " names borrowed tree " +
                                 std::to_string(s.borrowed) + ", which the manifest lacks");
        if (s.kind == EntrySource::Document && in.tree_of(i) == nullptr)
            return contradiction(in.entry_name(i) +
                                 " has a document, but the format table has no tree for its type " +
                                 std::to_string(m.entries[i].type1));
        if (s.kind != EntrySource::Bytes && !plain_file_name(s.file))
            return contradiction(in.entry_name(i) + " names \"" + s.file +
                                 "\", which is not a file name");
        // Only the part of the span inside the file counts: a span from 100 to 150 in a file of
        // length 120 needs 20 bytes, and one that starts at or past the end needs none.
        if (s.kind == EntrySource::Bytes && s.bytes.size() != in.original_bytes(i))
            return contradiction(in.entry_name(i) + " holds " + std::to_string(s.bytes.size()) +
                                 " bytes where its span has " +
                                 std::to_string(in.original_bytes(i)));
        // The first test keeps the subtraction from wrapping below zero. With a length of 10, a
        // patch at 8 may hold at most 2 bytes.
        for (const BytePatch &p : s.patches)
            if (p.at > m.entries[i].len || p.bytes.size() > m.entries[i].len - p.at)
                return contradiction(in.entry_name(i) + " has a patch beyond its length");
    }
    // The raw runs must be exactly the bytes that no record and no span produces.
    std::vector<ByteRange> raw;
    // End of the previous run. A run starting before it is rejected, so runs must be listed in
    // ascending order.
    uint64_t covered = 0;
    for (const RawRun &r : m.raw) {
        // A nonzero count of zeros gives the run's size in place of stored bytes.
        const uint64_t size = r.zeros != 0 ? r.zeros : r.bytes.size();
        if (r.at < covered || r.at > m.length || size > m.length - r.at)
            return contradiction("raw run at " + std::to_string(r.at) +
                                 " overlaps another or lies beyond the file's length");
        // Touching runs are joined so that they compare equal to a single gap: 10 to 14 and 14 to
        // 20 become 10 to 20.
        if (!raw.empty() && raw.back().end == r.at)
            raw.back().end += size;
        else
            raw.push_back({r.at, r.at + size});
        covered = r.at + size;
    }
    const std::vector<ByteRange> gaps = unproduced_ranges(in.places, m.entries.data(), n, m.length);
    // Equal counts are settled first, so the loop can index both lists by k.
    bool same = gaps.size() == raw.size();
    for (size_t k = 0; same && k < gaps.size(); ++k)
        same = gaps[k].start == raw[k].start && gaps[k].end == raw[k].end;
    if (!same)
        return contradiction("the raw runs do not fill exactly the bytes that the records and "
                             "the index entries leave (a record, offset or length changed?)");
    // Size fields said to follow the layout must do so in the original.
    const LayoutPoints points = layout_points(in.places, m.length, m.entries.data(), n);
    const auto values = size_fields(m.header, m.bundle, m.info);
    for (int f = 0; f < kSizeFields; ++f) {
        const SizeRelation r = m.sizes[f];
        if (r == SizeRelation::None) continue;
        // Relations from AssetsEnd onwards in the enum's order are refused for an empty index,
        // before relation_value is asked for them.
        if (r >= SizeRelation::AssetsEnd && n == 0)
            return contradiction(std::string("sizes: ") + kSizeFieldNames[f] +
                                 " follows the end of assets, but the index is empty");
        // m.sizes, values and kSizeFieldNames share the index f, so their order must stay the
        // same.
        if (relation_value(r, points) != *values[f])
            return contradiction(std::string("sizes: ") + kSizeFieldNames[f] + " is " +
                                 std::to_string(*values[f]) + ", not the " +
                                 kSizeRelationNames[static_cast<int>(r)] + " it follows");
    }
    return {};
}

// The manifest: where the records lie, which size fields follow the layout, and the document
// itself, written after a JSON extraction and read back by the rebuild.
#include "manifest/manifest.h"

#include "base/textfmt_int.h"
#include "base/utf8.h"
#include "dump/json_writer.h"
#include "io/json_events.h"
#include "io/json_input.h"
#include "io/outfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Layout.

uint32_t relation_value(SizeRelation r, const LayoutPoints &p) {
    // The size fields hold 32 bits, so a longer file is compared by its low 32 bits: a length of
    // 2^32 + 100 counts as 100 here. The subtractions below wrap in the same way.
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

// Tries the relations in enum order and takes the first that fits, so a tie goes to the earlier
// one. With a length of 1000 and a header_size of 60, the value 940 gives LengthMinusHeader, even
// if the assets also happen to end at 940. The loop starts at 1 because None is the answer for no
// match.
SizeRelation relation_of(uint32_t value, const LayoutPoints &p) {
    for (int r = 1; r <= static_cast<int>(SizeRelation::AssetsEndMinusData); ++r) {
        const auto rel = static_cast<SizeRelation>(r);
        if (rel >= SizeRelation::AssetsEnd && !p.has_assets) break;
        if (relation_value(rel, p) == value) return rel;
    }
    return SizeRelation::None;
}

uint64_t tree_bytes(const bundle_TypeInfo &root) {
    uint64_t bytes = 0;
    std::vector<const bundle_TypeInfo *> pending{&root};
    while (!pending.empty()) {
        const bundle_TypeInfo *n = pending.back();
        pending.pop_back();
        // Each string is followed by its zero byte, and the fixed part of a node takes 24 bytes. A
        // type_name of 3 characters and an identifier of 5 give 3 + 1 + 5 + 1 + 24 = 34. The
        // widening of the first term makes the whole sum 64-bit.
        bytes += uint64_t{n->type_name_len} + 1 + n->identifier_len + 1 + 24;
        for (uint32_t i = 0; i < n->num_sub_elem; ++i)
            pending.push_back(&n->children[i]);
    }
    return bytes;
}

// Counts the version string with its zero byte and 8 fixed bytes, then 4 bytes and a whole tree
// for each entry. The result is handed to record_places, which needs it to find the end of the
// index.
uint64_t format_table_bytes(const bundle_AssetFormatTable &table) {
    uint64_t bytes = std::strlen(table.version) + 1 + 8;
    for (uint32_t i = 0; i < table.num_entries; ++i)
        bytes += 4 + tree_bytes(table.children[i].child);
    return bytes;
}

RecordPlaces record_places(const bundle_Header &h, const bundle_AssetBundle &b,
                           const bundle_AssetBundleInfo &info, uint64_t table_bytes,
                           uint32_t index_entries) {
    RecordPlaces p;
    // The strings make the header's length vary: with a ver_str of 5 characters and a
    // ver_str_exact of 8, the end is 8 + 4 + 1 + 6 + 9 + 32 = 60. Nothing ties this to
    // header_size; when the field is larger, the bytes between show up as a gap in
    // unproduced_ranges.
    p.header_end = 8 + 4 + 1 + std::strlen(h.ver_str) + 1 + std::strlen(h.ver_str_exact) + 1 + 32;
    p.bundle = h.header_size;
    p.bundle_end = uint64_t{p.bundle} + 4 + std::strlen(b.name) + 1 + 8;
    p.info = p.bundle + b.data_ofs_bundleinfo;
    // The info record, the format table, the index table's head and the entries follow one another
    // without a break, so one end covers them all. The entry count is widened before the
    // multiplication, since 20 bytes times a large 32-bit count would not fit in 32 bits.
    p.index_end = uint64_t{p.info} + 20 + table_bytes + 4 + 4 + 20 * uint64_t{index_entries};
    p.data_base = p.info + info.data_ofs_bundledata;
    return p;
}

// What comes back is the part of the file that the manifest has to carry itself, as raw runs. The
// ranges are half-open and do not overlap, and none is empty or reaches past `length`.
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
    // Only the start matters to the order: among ranges with the same start, the maximum taken
    // below gives the same result whichever comes first.
    std::sort(produced.begin(), produced.end(),
              [](const ByteRange &x, const ByteRange &y) { return x.start < y.start; });
    std::vector<ByteRange> gaps;
    uint64_t covered = 0;
    for (const ByteRange &r : produced) {
        // In sorted order nothing after this range can start inside the file either, so the sweep
        // may stop; the last gap, if there is one, is added after the loop.
        if (r.start >= length) break;
        if (r.start > covered) gaps.push_back({covered, r.start});
        covered = std::max(covered, std::min(r.end, length));
    }
    if (covered < length) gaps.push_back({covered, length});
    return gaps;
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace {

// Writes pieces of JSON straight to the output file, with no tree of values in memory. Callers
// place the commas and brackets, so the order of the calls is the order of the text.
struct ManifestWriter {
    OutputFile out;
    const InputStream *bundle = nullptr;
    // Set when the bundle gives fewer bytes than asked for. Writing goes on with zeros in their
    // place, and manifest_write reports the failure once the file is closed.
    bool read_failed = false;

    void write(std::string_view s) { outfile_write(&out, s.data(), s.size()); }
    void number(uint64_t v) {
        // The largest 64-bit value has 20 decimal digits, so 24 characters are enough.
        char buf[24];
        write({buf, static_cast<size_t>(textfmt::u64_dec(buf, v) - buf)});
    }
    // A byte string: a JSON string when it is valid UTF-8, else {"base64":"..."}.
    void bytes(std::string_view s) {
        // These strings come from a file and may hold bytes that JSON text cannot carry. The
        // reader accepts the object form for a string member as well (Ctx::Base64), so either form
        // reads back as the same bytes.
        const auto *d = reinterpret_cast<const unsigned char *>(s.data());
        if (utf8_valid(d, s.size())) {
            write("\"");
            json_writer::write_escaped(&out, d, s.size());
            write("\"");
            return;
        }
        write("{\"base64\":\"");
        write(base64_encode(s));
        write("\"}");
    }
    // Pass false for `comma` on the first member of an object. The name is written without
    // escaping, so it has to be plain text, as the literal names used here are.
    void member(std::string_view name, uint64_t v, bool comma = true) {
        if (comma) write(",");
        write("\"");
        write(name);
        write("\":");
        number(v);
    }
    void member(std::string_view name, std::string_view s, bool comma = true) {
        if (comma) write(",");
        write("\"");
        write(name);
        write("\":");
        bytes(s);
    }

    // Base64 of the file's bytes [start, end), streamed, with the quotes.
    void base64_of(uint64_t start, uint64_t end) {
        write("\"");
        // The size is a multiple of three, so a full chunk encodes without padding and the pieces
        // join into one valid base64 string: 49152 bytes give 65536 characters. Padding can appear
        // only after the last chunk. With another size, "=" would turn up in the middle.
        unsigned char chunk[3 * 16384];
        for (uint64_t at = start; at < end;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, end - at));
            const size_t got = stream_read_at(bundle, chunk, want, at);
            // After a short read the missing bytes are written as zeros, which keeps the text well
            // formed and the loop moving by `want`; the flag makes the whole write fail in the
            // end.
            if (got < want) {
                read_failed = true;
                std::memset(chunk + got, 0, want - got);
            }
            write(base64_encode({reinterpret_cast<const char *>(chunk), want}));
            at += want;
        }
        write("\"");
    }

    void tree(const bundle_TypeInfo &root);
    void raw_runs(const std::vector<ByteRange> &gaps);
};

void ManifestWriter::tree(const bundle_TypeInfo &root) {
    // Pre-order, each node on a line of its own, indented by its depth up to a limit; a node's
    // children array closes after its last descendant.
    struct Open {
        // `next` is the index of the child to write next; when it reaches num_sub_elem, the node
        // is closed.
        const bundle_TypeInfo *node;
        uint32_t next;
    };
    std::vector<Open> open;
    // Writes all of a node up to the opening bracket of its children, which the loop below closes
    // with "]}". The root is indented by 4 spaces, and the indentation stops growing at 64, so
    // that deep trees do not fill the file with blanks.
    auto node_head = [&](const bundle_TypeInfo &n, size_t depth) {
        write("\n");
        outfile_spaces(&out, 2 * std::min<size_t>(depth + 2, 32));
        write("{\"type_name\":");
        bytes({n.type_name, n.type_name_len});
        member("identifier", {n.identifier, n.identifier_len});
        member("size", n.size);
        member("idx", n.idx);
        write(",\"unk\":[");
        number(n.unk[0]);
        write(",");
        number(n.unk[1]);
        write("]");
        member("flags", n.flags);
        write(",\"children\":[");
    };
    node_head(root, 0);
    open.push_back({&root, 0});
    while (!open.empty()) {
        Open &top = open.back();
        if (top.next == top.node->num_sub_elem) {
            write("]}");
            open.pop_back();
            continue;
        }
        if (top.next > 0) write(",");
        // `next` is advanced before the push below, because that push may move the vector's
        // elements and leave `top` dangling. `child` refers into the tree itself and stays valid.
        const bundle_TypeInfo &child = top.node->children[top.next++];
        // The number of open nodes is the child's depth: with just the root open it is 1.
        node_head(child, open.size());
        open.push_back({&child, 0});
    }
}

// Zero runs at least this long are written as a count.
constexpr uint64_t kZeroRun = 16;

// Turns the gaps into runs that each give a position and either a count of zeros or base64 data. A
// gap [100, 140) with 20 zero bytes from 110 on becomes data at 100 (10 bytes), zeros at 110 (20)
// and data at 130 (10). A shorter stretch of zeros stays inside the data around it, where it costs
// less than a run of its own.
void ManifestWriter::raw_runs(const std::vector<ByteRange> &gaps) {
    bool first = true;
    // `first` is shared by all the gaps, so the commas come out right across them.
    auto begin_run = [&](uint64_t at) {
        write(first ? "\n  {\"at\":" : ",\n  {\"at\":");
        first = false;
        number(at);
    };
    unsigned char chunk[1 << 16];
    for (const ByteRange &g : gaps) {
        // Split the gap into runs of zeros and runs of data, scanning it once.
        uint64_t data_start = g.start; // the data run not yet written begins here
        uint64_t zeros_start = g.start;
        // This count lives outside the chunk loop, so a run of zeros that crosses a chunk boundary
        // is still counted as one.
        uint64_t zeros = 0; // zero bytes that end the part scanned so far
        // Writes the pending data up to `end`, or nothing if there is none, as when a gap begins
        // with a long run of zeros. The bytes are read from the bundle a second time, so a data
        // run may be longer than the chunk.
        auto flush_data = [&](uint64_t end) {
            if (end > data_start) {
                begin_run(data_start);
                write(",\"base64\":");
                base64_of(data_start, end);
                write("}");
            }
        };
        for (uint64_t at = g.start; at < g.end;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, g.end - at));
            const size_t got = stream_read_at(bundle, chunk, want, at);
            if (got < want) {
                read_failed = true;
                std::memset(chunk + got, 0, want - got);
            }
            for (size_t i = 0; i < want; ++i) {
                if (chunk[i] == 0) {
                    // The start is noted at the first zero of a run; the count then grows until a
                    // non-zero byte or the gap's end.
                    if (zeros++ == 0) zeros_start = at + i;
                    continue;
                }
                // A non-zero byte ends the run. If it was long enough, the data before it goes out
                // first, then the count, and new data begins at this byte. Otherwise data_start
                // stays put and the zeros become part of the data.
                if (zeros >= kZeroRun) {
                    flush_data(zeros_start);
                    begin_run(zeros_start);
                    write(",\"zeros\":");
                    number(zeros);
                    write("}");
                    data_start = at + i;
                }
                zeros = 0;
            }
            at += want;
        }
        // The gap may end in zeros that no later byte has closed, so the same choice is made once
        // more here. With a short tail, or none, the data runs to the gap's end.
        if (zeros >= kZeroRun) {
            flush_data(zeros_start);
            begin_run(zeros_start);
            write(",\"zeros\":");
            number(zeros);
            write("}");
        } else {
            flush_data(g.end);
        }
    }
    // With no runs at all the array stays "[]".
    if (!first) write("\n");
}

} // namespace

// Writes the members in a fixed order, the index before the raw bytes. The format table and the
// index table of `in.info` must be present, and `in.sources` must have an element for each index
// entry, as the two are read side by side. A false return means that the file could not be opened,
// the bundle could not be read in full, or closing the output failed.
bool manifest_write(OutputWriter &writer, int dirfd, const ManifestInput &in) {
    ManifestWriter w;
    if (!outfile_open(&w.out, &writer, dirfd, kManifestName)) return false;
    w.bundle = in.bundle_input;
    const bundle_Header &h = *in.header;
    const bundle_AssetBundle &b = *in.bundle;
    const bundle_AssetBundleInfo &info = *in.info;
    const bundle_AssetFormatTable &table = *info.formatTable;
    const bundle_AssetIndexTable &index = *info.indexTable;
    const RecordPlaces places =
        record_places(h, b, info, format_table_bytes(table), index.num_entries);

    w.write("{\"manifest\":");
    w.number(kManifestVersion);
    w.write(",\n\"bundle\":");
    w.bytes(in.bundle_name);
    w.write(",\n\"length\":");
    w.number(in.length);
    w.write(in.keep_going ? ",\n\"keep_going\":true" : ",\n\"keep_going\":false");

    w.write(",\n\"header\":{\"signature\":");
    // The signature is a fixed array without a terminating zero, so its length is given
    // explicitly; the reader insists on getting the same number of bytes back.
    w.bytes({reinterpret_cast<const char *>(h.signature), sizeof h.signature});
    w.member("signature_unknown", h.signature_unknown);
    w.member("ver_major", h.ver_major);
    w.member("ver_str", h.ver_str);
    w.member("ver_str_exact", h.ver_str_exact);
    w.member("file_size", h.file_size);
    w.member("header_size", h.header_size);
    w.member("unk_c1", h.unk_c1);
    w.member("unk_c2", h.unk_c2);
    w.member("data_size", h.data_size);
    w.member("data_size2", h.data_size2);
    w.member("file_size2", h.file_size2);
    w.member("unk_atend", h.unk_atend);
    w.write("},\n\"asset_bundle\":{");
    w.member("unk", b.unk, false);
    w.member("name", b.name);
    w.member("data_ofs_bundleinfo", b.data_ofs_bundleinfo);
    w.member("size", b.size);
    w.write("},\n\"asset_bundle_info\":{");
    w.member("size0", info.size0, false);
    w.member("asset_size", info.asset_size);
    w.member("unk_a", info.unk_a);
    w.member("data_ofs_bundledata", info.data_ofs_bundledata);
    w.member("unk_b", info.unk_b);

    // The size fields that follow the layout.
    LayoutPoints points;
    points.length = in.length;
    points.header_size = h.header_size;
    points.info = places.info;
    points.data_base = places.data_base;
    // Added up in 64 bits so that the furthest end is found correctly even past 4 GiB, then cut to
    // the width of the size fields.
    uint64_t assets_end = 0;
    for (uint32_t i = 0; i < index.num_entries; ++i)
        assets_end = std::max(assets_end, uint64_t{entry_start(places, index.children[i])} +
                                              index.children[i].len);
    points.has_assets = index.num_entries > 0;
    points.assets_end = static_cast<uint32_t>(assets_end);
    // The order must be that of SizeField, since the same index picks the field's name below.
    const uint32_t values[kSizeFields] = {h.file_size, h.data_size, h.data_size2,   h.file_size2,
                                          b.size,      info.size0,  info.asset_size};
    w.write("},\n\"sizes\":{");
    bool first = true;
    for (int f = 0; f < kSizeFields; ++f) {
        // A field that matches no relation is left out here, and its plain value above is all the
        // manifest says of it. With a length of 1000, a file_size of 1000 is listed as "file
        // length", while a file_size of 999 may match nothing and be absent.
        const SizeRelation r = relation_of(values[f], points);
        if (r == SizeRelation::None) continue;
        w.member(kSizeFieldNames[f], kSizeRelationNames[static_cast<int>(r)], !first);
        first = false;
    }

    w.write("},\n\"format_table\":{\"version\":");
    w.bytes(table.version);
    w.member("unk", table.unk);
    w.write(",\"types\":[");
    for (uint32_t i = 0; i < table.num_entries; ++i) {
        w.write(i == 0 ? "\n {\"typ\":" : ",\n {\"typ\":");
        w.number(table.children[i].typ);
        w.write(",\"tree\":");
        w.tree(table.children[i].child);
        w.write("}");
    }
    w.write("]},\n\"index\":[");
    for (uint32_t i = 0; i < index.num_entries; ++i) {
        const bundle_AssetIndexEntry &e = index.children[i];
        // Entry and source share the index `i`. The source's kind decides which of "document",
        // "saved" and "bytes" is written, and the reader requires exactly one of them.
        const EntrySource &s = (*in.sources)[i];
        w.write(i == 0 ? "\n {" : ",\n {");
        w.member("ID", e.ID, false);
        w.member("offset", e.offset);
        w.member("len", e.len);
        w.member("type1", e.type1);
        w.member("type2", e.type2);
        switch (s.kind) {
        case EntrySource::Document: {
            w.member("document", s.file);
            // A negative value means that there is no such number, so the member is left out. The
            // cast is sound only after this check.
            if (s.borrowed >= 0) w.member("tree", static_cast<uint64_t>(s.borrowed));
            // The hash as sixteen lower-case hexadecimal digits.
            char hash[16];
            // The first digit comes from the top four bits (a shift by 60), the last from the
            // lowest four (a shift by 0). Leading zeros are kept, so 0xAB is written as
            // 00000000000000ab; the reader refuses any other length.
            for (int k = 0; k < 16; ++k)
                hash[k] = "0123456789abcdef"[(s.hash >> (60 - 4 * k)) & 0xF];
            w.member("hash", std::string_view(hash, 16));
            // The member is absent when there are no patches, and the reader then leaves the list
            // empty.
            if (!s.patches.empty()) {
                w.write(",\"patches\":[");
                for (size_t k = 0; k < s.patches.size(); ++k) {
                    w.write(k == 0 ? "{\"at\":" : ",{\"at\":");
                    w.number(s.patches[k].at);
                    w.write(",\"base64\":\"");
                    w.write(base64_encode(s.patches[k].bytes));
                    w.write("\"}");
                }
                w.write("]");
            }
            break;
        }
        case EntrySource::Saved:
            w.member("saved", s.file);
            break;
        case EntrySource::Bytes: {
            const uint64_t start = entry_start(places, e);
            // An entry may run past the end of the file, or start past it. With a length of 1000,
            // an entry at 990 of 50 bytes gives [990, 1000). One at 1200 gives an end of 1000,
            // which the maximum below raises to 1200, so the range is empty and not reversed.
            const uint64_t end = std::min(start + e.len, in.length);
            w.write(",\"bytes\":{\"base64\":");
            w.base64_of(start, std::max(start, end));
            w.write("}");
            break;
        }
        }
        w.write("}");
    }
    w.write("],\n\"borrowed_trees\":[");
    // A null list is written like an empty one. The reader does not require this member, but it is
    // written in either case.
    for (size_t k = 0; in.lent != nullptr && k < in.lent->size(); ++k) {
        const LentTree &t = (*in.lent)[k];
        w.write(k == 0 ? "\n {\"source\":" : ",\n {\"source\":");
        w.bytes(t.source);
        w.member("typ", t.info->typ);
        w.write(",\"tree\":");
        w.tree(t.info->child);
        w.write("}");
    }
    w.write("],\n\"raw\":[");
    w.raw_runs(unproduced_ranges(places, index.children, index.num_entries, in.length));
    w.write("]}\n");
    // The close comes first in the condition so that it runs even after a failed read.
    const bool ok = outfile_close(&w.out) && !w.read_failed;
    // Reading past the end of a file is no error to the system and sets no errno, so the caller is
    // given one to report.
    if (w.read_failed && errno == 0) errno = EIO;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Reading.

namespace {

// Names the kind of object or array that is open. Together with the member number it tells the
// reader where a value belongs. Base64 stands for the {"base64": ...} object that may take a
// string's place.
enum class Ctx : uint8_t {
    Top,
    Header,
    Bundle,
    Info,
    Sizes,
    Table,
    Types,
    Type,
    Node,
    Children,
    NodeUnk,
    Index,
    Entry,
    Patches,
    Patch,
    Borrowed,
    BorrowedEntry,
    Raw,
    RawRun,
    Base64
};

// A member's number is its place in `names`. The switches and bit tests further down use these
// numbers directly, so a name inserted in the middle shifts all that follow; new names belong at
// the end, or the numbers must be changed with them.
struct Members {
    std::vector<std::string_view> names;
    uint64_t required; // bit per member
};

// Bit n of `required` belongs to member n. 0xBFF has bits 0 to 9 and 11 set, so of the twelve top
// members only number 10, "borrowed_trees", may be missing.
const Members &members_of(Ctx c) {
    static const Members kTop = {{"manifest", "bundle", "length", "keep_going", "header",
                                  "asset_bundle", "asset_bundle_info", "sizes", "format_table",
                                  "index", "borrowed_trees", "raw"},
                                 0xBFF};
    static const Members kHeader = {
        {"signature", "signature_unknown", "ver_major", "ver_str", "ver_str_exact", "file_size",
         "header_size", "unk_c1", "unk_c2", "data_size", "data_size2", "file_size2", "unk_atend"},
        0x1FFF};
    static const Members kBundle = {{"unk", "name", "data_ofs_bundleinfo", "size"}, 0xF};
    static const Members kInfo = {{"size0", "asset_size", "unk_a", "data_ofs_bundledata", "unk_b"},
                                  0x1F};
    // Built from the writer's own list of names, so a member's number here is also its SizeField.
    // None is required, as the writer leaves out the fields that follow no relation.
    static const Members kSizes = {{kSizeFieldNames, kSizeFieldNames + kSizeFields}, 0};
    static const Members kTable = {{"version", "unk", "types"}, 0x7};
    static const Members kType = {{"typ", "tree"}, 0x3};
    static const Members kNode = {
        {"type_name", "identifier", "size", "idx", "unk", "flags", "children"}, 0x7F};
    // Only the first five members are required by the mask. Which of the others must or must not
    // appear depends on the entry's kind, and end_object checks that.
    static const Members kEntry = {{"ID", "offset", "len", "type1", "type2", "document", "saved",
                                    "bytes", "hash", "patches", "tree"},
                                   0x1F};
    static const Members kPatch = {{"at", "base64"}, 0x3};
    static const Members kBorrowed = {{"source", "typ", "tree"}, 0x7};
    static const Members kRawRun = {{"at", "zeros", "base64"}, 0x1};
    static const Members kBase64 = {{"base64"}, 0x1};
    // Arrays have no members, so their contexts end up here.
    static const Members kNone = {{}, 0};
    switch (c) {
    case Ctx::Top:
        return kTop;
    case Ctx::Header:
        return kHeader;
    case Ctx::Bundle:
        return kBundle;
    case Ctx::Info:
        return kInfo;
    case Ctx::Sizes:
        return kSizes;
    case Ctx::Table:
        return kTable;
    case Ctx::Type:
        return kType;
    case Ctx::Node:
        return kNode;
    case Ctx::Entry:
        return kEntry;
    case Ctx::Patch:
        return kPatch;
    case Ctx::BorrowedEntry:
        return kBorrowed;
    case Ctx::RawRun:
        return kRawRun;
    case Ctx::Base64:
        return kBase64;
    default:
        return kNone;
    }
}

// The header's, the asset bundle record's and the info record's 32-bit fields, by member number.
uint32_t *header_word(bundle_Header &h, int member) {
    // Follows the numbering of kHeader. Members 0, 2, 3 and 4 are not 32-bit words and give null,
    // so a caller has to deal with them before it dereferences the result.
    switch (member) {
    case 1:
        return &h.signature_unknown;
    case 5:
        return &h.file_size;
    case 6:
        return &h.header_size;
    case 7:
        return &h.unk_c1;
    case 8:
        return &h.unk_c2;
    case 9:
        return &h.data_size;
    case 10:
        return &h.data_size2;
    case 11:
        return &h.file_size2;
    case 12:
        return &h.unk_atend;
    default:
        return nullptr;
    }
}

// One open object or array. The stack of these is the reader's whole knowledge of where it stands
// in the document.
struct Frame {
    Ctx ctx = Ctx::Top;
    bool is_array = false;
    uint64_t index = 0; // arrays: elements begun so far
    int member = -1;    // objects: the current member's number
    uint64_t seen = 0;  // objects: members given
    std::string bytes;  // Base64: the decoded bytes
};

// A node under construction. Its strings and finished children are gathered here, and finish_node
// moves them to lasting storage once the object closes and their number is known.
struct NodeBuilder {
    bundle_TypeInfo node{};
    std::string type_name, identifier;
    std::vector<bundle_TypeInfo> children;
};

// Takes the events of a JSON parse and fills the Manifest directly. Starting an object appends an
// empty record to its list, the scalars that follow fill that list's last element, and end_object
// checks the result. A handler that returns false has left its reason in `error`.
class ManifestReader {
  public:
    explicit ManifestReader(Manifest &manifest) : m(manifest) {}
    std::string error;

    // begin_value runs before the refusal so that the current element is already counted and the
    // path in the message points at it.
    bool null() { return begin_value() && fail("null is not a value here"); }
    bool boolean(bool v) { return begin_value() && scalar(Scalar{Scalar::Bool, v, {}}); }
    bool integer(int64_t) { return begin_value() && fail("a negative number is not a value here"); }
    bool unsigned_integer(uint64_t v) {
        return begin_value() && scalar(Scalar{Scalar::Number, v, {}});
    }
    bool number_float(std::string_view) {
        return begin_value() && fail("a number with a fraction or exponent is not a value here");
    }
    bool string(std::string_view s) {
        return begin_value() && scalar(Scalar{Scalar::String, 0, std::string(s)});
    }
    bool start_object();
    bool key(std::string_view k);
    bool end_object();
    bool start_array();
    bool end_array();
    bool complete() const { return done; }

  private:
    // A boolean travels in `number` as 0 or 1. `text` may hold arbitrary bytes when it comes from
    // a base64 object.
    struct Scalar {
        enum Kind { Bool, Number, String } kind;
        uint64_t number;
        std::string text;
    };
    Manifest &m;
    std::vector<Frame> frames;
    // One builder for each node object still open, innermost last; the parents wait below their
    // children.
    std::vector<NodeBuilder> builders;
    // Set when the outermost object closes; a value after that is a second document and is
    // refused.
    bool done = false;

    // Builds a JSON pointer from the open frames, such as /format_table/types/2/tree for the third
    // type's tree. An array's index counts the elements begun, so the current one is at index - 1.
    std::string path() const {
        std::string p;
        for (const Frame &f : frames) {
            if (f.is_array) {
                if (f.index > 0) json_pointer_append(p, f.index - 1);
            } else if (f.member >= 0) {
                json_pointer_append(p, members_of(f.ctx).names[static_cast<size_t>(f.member)]);
            }
        }
        return p.empty() ? "/" : p;
    }
    bool fail(const std::string &what) {
        // The first message is kept, as a later one could only be a consequence. The path is taken
        // from the open frames, so a failure has to be reported before its frame is popped.
        if (error.empty()) error = "at " + path() + ": " + what;
        return false;
    }
    std::string member_name() const {
        const Frame &f = frames.back();
        if (f.is_array || f.member < 0) return "the element";
        return std::string(members_of(f.ctx).names[static_cast<size_t>(f.member)]);
    }
    // `dst` is written only on success. The name in the messages is that of the current member, or
    // "the element" inside an array.
    bool number_of(const Scalar &s, uint64_t max, uint64_t &dst) {
        if (s.kind != Scalar::Number) return fail(member_name() + " must be a number");
        if (s.number > max)
            return fail(std::to_string(s.number) + " is out of range for " + member_name());
        dst = s.number;
        return true;
    }
    bool u32(const Scalar &s, uint32_t &dst) {
        uint64_t v = 0;
        if (!number_of(s, 0xFFFFFFFFu, v)) return false;
        dst = static_cast<uint32_t>(v);
        return true;
    }
    bool text(const Scalar &s, std::string &dst) {
        if (s.kind != Scalar::String) return fail(member_name() + " must be a string");
        dst = s.text;
        return true;
    }
    // A record string (zero-terminated in the file), kept in the manifest's storage.
    bool record_string(const Scalar &s, char *&dst) {
        std::string t;
        if (!text(s, t)) return false;
        // The record's length is measured up to its first zero byte, so a string with one inside
        // would silently lose its tail.
        if (t.find('\0') != std::string::npos)
            return fail(member_name() + " holds a zero byte, which would end it in the file");
        m.strings.push_back(std::move(t));
        // The pointer is taken after the move, because a short string keeps its characters inside
        // the object and they change address with it. It holds for as long as the stored string
        // stays where it is.
        dst = m.strings.back().data();
        return true;
    }
    bool begin_value() {
        // Runs once at the start of each value, be it a scalar, an object or an array. Outside any
        // frame, the first value passes and one after the finished document fails.
        if (frames.empty()) return !done || fail("more than one document");
        Frame &f = frames.back();
        if (f.is_array) ++f.index;
        return true;
    }
    bool scalar(Scalar s);
    bool finish_node();
};

// Stores a scalar where the innermost frame and its current member say. It is called for plain
// values and also by end_object for the decoded bytes of a base64 object, so a string member takes
// both forms with no code of its own.
bool ManifestReader::scalar(Scalar s) {
    if (frames.empty()) return fail("the manifest must be an object");
    Frame &f = frames.back();
    const int k = f.member;
    switch (f.ctx) {
    case Ctx::Top:
        switch (k) {
        case 0:
            return u32(s, m.version);
        case 1:
            return text(s, m.bundle_name);
        case 2:
            return number_of(s, UINT64_MAX, m.length);
        case 3:
            if (s.kind != Scalar::Bool) return fail("keep_going must be true or false");
            m.keep_going = s.number != 0;
            return true;
        default:
            return fail(member_name() + " must be an object or array");
        }
    case Ctx::Header:
        // The size is checked before the copy, in bytes after decoding, so the fixed array is
        // filled exactly.
        if (k == 0) {
            std::string sig;
            if (!text(s, sig)) return false;
            if (sig.size() != sizeof m.header.signature)
                return fail("signature must be eight bytes");
            std::memcpy(m.header.signature, sig.data(), sizeof m.header.signature);
            return true;
        }
        if (k == 2) {
            uint64_t v = 0;
            // The field is one byte wide: 255 is accepted, 256 is refused instead of being cut to
            // 0.
            if (!number_of(s, 0xFF, v)) return false;
            m.header.ver_major = static_cast<uint8_t>(v);
            return true;
        }
        if (k == 3) return record_string(s, m.header.ver_str);
        if (k == 4) return record_string(s, m.header.ver_str_exact);
        // Members 1 and 5 to 12 are left at this point, and header_word has an address for each of
        // them.
        return u32(s, *header_word(m.header, k));
    case Ctx::Bundle:
        switch (k) {
        case 0:
            return u32(s, m.bundle.unk);
        case 1:
            return record_string(s, m.bundle.name);
        case 2:
            return u32(s, m.bundle.data_ofs_bundleinfo);
        default:
            return u32(s, m.bundle.size);
        }
    case Ctx::Info: {
        // Indexed by member number, so the order must be that of the names in kInfo.
        uint32_t *const words[] = {&m.info.size0, &m.info.asset_size, &m.info.unk_a,
                                   &m.info.data_ofs_bundledata, &m.info.unk_b};
        return u32(s, *words[k]);
    }
    case Ctx::Sizes: {
        std::string name;
        if (!text(s, name)) return false;
        // The search begins after None: a field without a relation is expressed by leaving it out,
        // not by a name. The strings must match the written ones exactly.
        for (int r = 1; r < static_cast<int>(std::size(kSizeRelationNames)); ++r) {
            if (name == kSizeRelationNames[r]) {
                m.sizes[k] = static_cast<SizeRelation>(r);
                return true;
            }
        }
        return fail("\"" + name + "\" is not a size relation");
    }
    case Ctx::Table:
        if (k == 0) return record_string(s, m.table.version);
        if (k == 1) return u32(s, m.table.unk);
        return fail("types must be an array");
    case Ctx::Type:
        if (k == 0) return u32(s, m.types.back().typ);
        return fail("tree must be an object");
    case Ctx::Node: {
        // By the time a parent's later members arrive, its children have been taken off the stack,
        // so the last builder is the node whose object is open.
        NodeBuilder &nb = builders.back();
        switch (k) {
        case 0:
            return text(s, nb.type_name);
        case 1:
            return text(s, nb.identifier);
        case 2:
            return u32(s, nb.node.size);
        case 3:
            return u32(s, nb.node.idx);
        case 5:
            return u32(s, nb.node.flags);
        default:
            return fail(member_name() + " must be an array");
        }
    }
    case Ctx::NodeUnk:
        // begin_value has already counted this element, so the first number has index 1 and goes
        // to unk[0]. A third would have index 3 and is refused before it could be stored outside
        // the array; end_array catches a missing one.
        if (f.index > 2) return fail("unk must hold two numbers");
        return u32(s, builders.back().node.unk[f.index - 1]);
    case Ctx::Entry: {
        // start_object appends to both lists together, so the last entry and the last source
        // belong to each other.
        bundle_AssetIndexEntry &e = m.entries.back();
        EntrySource &src = m.sources.back();
        switch (k) {
        case 0:
            return u32(s, e.ID);
        case 1:
            return u32(s, e.offset);
        case 2:
            return u32(s, e.len);
        case 3:
            return u32(s, e.type1);
        case 4:
            return u32(s, e.type2);
        // "document" and "saved" share the file name; end_object tells them apart by the members
        // seen and sets the kind.
        case 5:
        case 6:
            return text(s, src.file);
        case 7:
            return text(s, src.bytes);
        case 8: {
            std::string hex;
            if (!text(s, hex)) return false;
            char *end = nullptr;
            src.hash = std::strtoull(hex.c_str(), &end, 16);
            if (hex.size() != 16 || end != hex.c_str() + 16 || hex[0] == '-' || hex[0] == '+')
                return fail("hash must be sixteen hexadecimal digits");
            return true;
        }
        case 10: {
            uint64_t v = 0;
            // The limit is that of the signed field, whose negative values mean that no number was
            // given.
            if (!number_of(s, INT64_MAX, v)) return false;
            src.borrowed = static_cast<int64_t>(v);
            return true;
        }
        default:
            return fail("patches must be an array");
        }
    }
    case Ctx::Patch: {
        BytePatch &p = m.sources.back().patches.back();
        if (k == 0) return number_of(s, UINT64_MAX, p.at);
        std::string b64;
        if (!text(s, b64)) return false;
        // A patch without bytes would change nothing, so it is refused as a mistake.
        if (!base64_decode(b64, p.bytes) || p.bytes.empty())
            return fail("base64 is not base64 of at least one byte");
        return true;
    }
    case Ctx::BorrowedEntry:
        if (k == 0) return text(s, m.borrowed.back().source);
        if (k == 1) return u32(s, m.borrowed.back().typ);
        return fail("tree must be an object");
    case Ctx::RawRun: {
        RawRun &r = m.raw.back();
        if (k == 0) return number_of(s, UINT64_MAX, r.at);
        if (k == 1) {
            if (!number_of(s, UINT64_MAX, r.zeros)) return false;
            // The writer emits no empty runs; a count of zero is refused here just as empty base64
            // is below.
            return r.zeros > 0 || fail("zeros must be at least 1");
        }
        std::string b64;
        if (!text(s, b64)) return false;
        if (!base64_decode(b64, r.bytes) || r.bytes.empty())
            return fail("base64 is not base64 of at least one byte");
        return true;
    }
    case Ctx::Base64: {
        std::string b64;
        if (!text(s, b64)) return false;
        // The bytes wait in this frame until its object closes. Empty text is accepted at this
        // stage, since an empty string is a valid value; the member that receives it applies its
        // own rules.
        if (!base64_decode(b64, f.bytes)) return fail("base64 is not base64");
        return true;
    }
    // Reached for a scalar placed directly in an array of objects, such as a number in "index" or
    // "raw".
    default:
        return fail("a " +
                    std::string(s.kind == Scalar::String   ? "string"
                                : s.kind == Scalar::Number ? "number"
                                                           : "true or false") +
                    " is not an element here");
    }
}

// Works out the new object's context from its parent and, where the object is an element of a
// list, appends the record that its members will fill. The frame is pushed last, because `f`
// refers into `frames` and a push may move them.
bool ManifestReader::start_object() {
    if (!begin_value()) return false;
    Ctx ctx;
    if (frames.empty()) {
        ctx = Ctx::Top;
    } else {
        const Frame &f = frames.back();
        if (f.is_array) {
            switch (f.ctx) {
            case Ctx::Types:
                ctx = Ctx::Type;
                m.types.emplace_back();
                break;
            case Ctx::Children:
                ctx = Ctx::Node;
                builders.emplace_back();
                break;
            case Ctx::Index:
                ctx = Ctx::Entry;
                m.entries.emplace_back();
                m.sources.emplace_back();
                break;
            case Ctx::Patches:
                ctx = Ctx::Patch;
                m.sources.back().patches.emplace_back();
                break;
            case Ctx::Borrowed:
                ctx = Ctx::BorrowedEntry;
                m.borrowed.emplace_back();
                break;
            case Ctx::Raw:
                ctx = Ctx::RawRun;
                m.raw.emplace_back();
                break;
            default:
                return fail("an object is not an element here");
            }
        } else {
            const int k = f.member;
            // The numbers are the positions in kTop: 4 is "header" and 8 is "format_table".
            if (f.ctx == Ctx::Top && k == 4) {
                ctx = Ctx::Header;
            } else if (f.ctx == Ctx::Top && k == 5) {
                ctx = Ctx::Bundle;
            } else if (f.ctx == Ctx::Top && k == 6) {
                ctx = Ctx::Info;
            } else if (f.ctx == Ctx::Top && k == 7) {
                ctx = Ctx::Sizes;
            } else if (f.ctx == Ctx::Top && k == 8) {
                ctx = Ctx::Table;
            } else if ((f.ctx == Ctx::Type && k == 1) || (f.ctx == Ctx::BorrowedEntry && k == 2)) {
                // The root of a tree hangs on a member, while other nodes are elements of
                // "children". Both get a builder, and finish_node looks at the parent to decide
                // where the finished node goes.
                ctx = Ctx::Node;
                builders.emplace_back();
            } else if (f.ctx == Ctx::Base64) {
                // Without this check a base64 object could be nested in another one.
                return fail("base64 must be a string");
            } else {
                // A string given as {"base64": "..."}; whether the member takes a string is
                // decided when its bytes arrive.
                ctx = Ctx::Base64;
            }
        }
    }
    Frame nf;
    nf.ctx = ctx;
    frames.push_back(std::move(nf));
    return true;
}

bool ManifestReader::start_array() {
    if (!begin_value()) return false;
    if (frames.empty()) return fail("the manifest must be an object");
    const Frame &f = frames.back();
    // The format has no arrays of arrays, so an array has to be the value of a member.
    if (f.is_array) return fail("an array is not an element here");
    const int k = f.member;
    Ctx ctx;
    if (f.ctx == Ctx::Top && k == 9)
        ctx = Ctx::Index;
    else if (f.ctx == Ctx::Top && k == 10)
        ctx = Ctx::Borrowed;
    else if (f.ctx == Ctx::Top && k == 11)
        ctx = Ctx::Raw;
    else if (f.ctx == Ctx::Table && k == 2)
        ctx = Ctx::Types;
    else if (f.ctx == Ctx::Node && k == 4)
        ctx = Ctx::NodeUnk;
    else if (f.ctx == Ctx::Node && k == 6)
        ctx = Ctx::Children;
    else if (f.ctx == Ctx::Entry && k == 9)
        ctx = Ctx::Patches;
    else
        return fail(member_name() + " must not be an array");
    Frame nf;
    nf.ctx = ctx;
    nf.is_array = true;
    frames.push_back(nf);
    return true;
}

bool ManifestReader::key(std::string_view k) {
    // The parser reports keys inside an object, so there is an open frame. Its `member` stays set
    // until the next key or the object's end, which lets values and messages refer to it.
    Frame &f = frames.back();
    const Members &ms = members_of(f.ctx);
    const auto it = std::find(ms.names.begin(), ms.names.end(), k);
    if (it == ms.names.end()) return fail("unknown member \"" + std::string(k) + "\"");
    const int member = static_cast<int>(it - ms.names.begin());
    // A repeated member would otherwise overwrite the first value, or append a second set of
    // records to a list. The mask has 64 bits, far more than the longest list of names needs.
    if (f.seen & (uint64_t{1} << member))
        return fail("member \"" + std::string(k) + "\" given twice");
    f.seen |= uint64_t{1} << member;
    f.member = member;
    return true;
}

bool ManifestReader::end_array() {
    // scalar refuses a third number; one or none can be noticed only when the array closes.
    if (frames.back().ctx == Ctx::NodeUnk && frames.back().index != 2)
        return fail("unk must hold two numbers");
    frames.pop_back();
    return true;
}

// Turns the innermost builder into a finished node with its strings and children in the manifest's
// storage, and hands it to its parent. The node's own frame must already be popped, since the last
// frame is taken to be the parent.
bool ManifestReader::finish_node() {
    NodeBuilder nb = std::move(builders.back());
    builders.pop_back();
    if (nb.type_name.find('\0') != std::string::npos ||
        nb.identifier.find('\0') != std::string::npos)
        return fail("a type_name or identifier holds a zero byte, which would end it in the file");
    bundle_TypeInfo n = nb.node;
    m.strings.push_back(std::move(nb.type_name));
    n.type_name = m.strings.back().data();
    n.type_name_len = static_cast<uint32_t>(m.strings.back().size());
    m.strings.push_back(std::move(nb.identifier));
    n.identifier = m.strings.back().data();
    n.identifier_len = static_cast<uint32_t>(m.strings.back().size());
    n.num_sub_elem = static_cast<uint32_t>(nb.children.size());
    n.children = nullptr;
    // The children are complete by now and their number is final, so one array of the exact size
    // does. Copying a child copies its pointers, which lead to strings and arrays already in the
    // manifest. A leaf keeps a null pointer.
    if (n.num_sub_elem != 0) {
        m.node_arrays.push_back(std::make_unique<bundle_TypeInfo[]>(n.num_sub_elem));
        std::copy(nb.children.begin(), nb.children.end(), m.node_arrays.back().get());
        n.children = m.node_arrays.back().get();
    }
    // Numbers are given as nodes close, so children come before their parent: a root with two
    // leaves gets 2, the leaves 0 and 1. The count runs on through the format table and the
    // borrowed trees, so no number occurs twice in a manifest.
    n.serial = m.num_nodes++;
    // The node's place: a parent's children, an entry of the format table, a borrowed tree.
    const Frame &parent = frames.back();
    if (parent.ctx == Ctx::Children)
        builders.back().children.push_back(n);
    else if (parent.ctx == Ctx::Type)
        m.types.back().child = n;
    else
        m.borrowed.back().root = n;
    return true;
}

// Checks the rules that need the whole object, then passes on what it stands for: a node to its
// parent, or decoded bytes to the member around them.
bool ManifestReader::end_object() {
    // Failures here are the object's own.
    frames.back().member = -1;
    // Moving takes only the byte string away; the frame's context and member number are still
    // there for the path of a message.
    Frame f = std::move(frames.back());
    const Members &ms = members_of(f.ctx);
    // The lowest missing bit names the member to report. A patch with only "at" has seen 1 and
    // requires 3, which leaves 2, so member 1, "base64", is named.
    const uint64_t missing = ms.required & ~f.seen;
    if (missing != 0) {
        const int member = std::countr_zero(missing);
        return fail("member \"" + std::string(ms.names[static_cast<size_t>(member)]) +
                    "\" missing");
    }
    if (f.ctx == Ctx::Entry) {
        // Bits 5, 6 and 7 are "document", "saved" and "bytes". An entry with the five numbers, a
        // document and a hash has seen 0x13F, which counts as one. Two sources would leave the
        // kind ambiguous, and none would leave the entry without content.
        const int served =
            static_cast<int>(((f.seen >> 5) & 1) + ((f.seen >> 6) & 1) + ((f.seen >> 7) & 1));
        if (served != 1)
            return fail("an entry needs exactly one of \"document\", \"saved\" and \"bytes\"");
        const bool document = (f.seen >> 5) & 1;
        if (document != bool((f.seen >> 8) & 1))
            return fail("\"hash\" goes with \"document\", and only with it");
        // Bits 9 and 10, "patches" and "tree", tested together.
        if (!document && ((f.seen >> 9) & 3) != 0)
            return fail("\"patches\" and \"tree\" go only with \"document\"");
        m.sources.back().kind = document              ? EntrySource::Document
                                : ((f.seen >> 6) & 1) ? EntrySource::Saved
                                                      : EntrySource::Bytes;
    }
    // Bits 1 and 2 are "zeros" and "base64": 3 means both were given, 0 neither.
    if (f.ctx == Ctx::RawRun && ((f.seen >> 1) & 3) == 3)
        return fail("a raw run needs exactly one of \"zeros\" and \"base64\"");
    if (f.ctx == Ctx::RawRun && ((f.seen >> 1) & 3) == 0)
        return fail("a raw run needs \"zeros\" or \"base64\"");
    // Popped before the two calls below, because both take the last frame to be the surrounding
    // one.
    frames.pop_back();
    if (f.ctx == Ctx::Node) return finish_node();
    // The bytes of {"base64": ...} stand for a string of the member around it.
    if (f.ctx == Ctx::Base64) return scalar(Scalar{Scalar::String, 0, std::move(f.bytes)});
    if (frames.empty()) done = true;
    return true;
}

} // namespace

// Fills `m` from the manifest in `dirfd`, or returns false with the reason in `error`. After a
// failure `m` may be partly filled and is not to be used.
bool manifest_read(int dirfd, Manifest &m, std::string &error) {
    const int fd = openat(dirfd, kManifestName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    JsonFileInput input(fd);
    ManifestReader reader(m);
    const JsonReadResult read = json_read_events(input, reader);
    switch (read.outcome) {
    case JsonReadResult::Unreadable:
        error = std::strerror(read.error);
        return false;
    case JsonReadResult::Malformed:
        error = read.message;
        return false;
    case JsonReadResult::Refused:
        // The reader's message gives the place as a path; the line number is worked out from the
        // offset, which takes the file's descriptor once more.
        error = "line " + std::to_string(json_place_at(fd, read.offset).line) + ", " + reader.error;
        return false;
    case JsonReadResult::Whole:
        break;
    }
    // A parse that met no error is not enough: the outermost object must have been opened and
    // closed.
    if (!reader.complete()) {
        error = "not a whole JSON document";
        return false;
    }
    // Checked after the whole document has been read, so a manifest of another version whose
    // members differ is refused earlier, with a message about the member.
    if (m.version != kManifestVersion) {
        error = "manifest version " + std::to_string(m.version) + " is not " +
                std::to_string(kManifestVersion);
        return false;
    }
    m.table.version = m.table.version == nullptr ? const_cast<char *>("") : m.table.version;
    m.table.num_entries = static_cast<uint32_t>(m.types.size());
    // The pointer goes into the vector's own storage. It is taken after the parse, when the list
    // no longer grows, and adding a type later would leave it dangling.
    m.table.children = m.types.data();
    // The total includes the nodes of borrowed trees, so it is larger than any node's serial,
    // whichever tree the node belongs to.
    m.table.num_nodes = m.num_nodes;
    return true;
}

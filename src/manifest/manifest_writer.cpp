// The manifest's writer: the records through their descriptions, the trees node by node, the
// index with what serves each entry, and the bytes between the records and the assets, read from
// the bundle at their positions.
#include "base/textfmt_int.h"
#include "base/utf8.h"
#include "bundle/record_fields.h"
#include "dump/dump_name.h"
#include "dump/json_writer.h"
#include "io/json_input.h"
#include "io/outfile.h"
#include "manifest/layout.h"
#include "manifest/manifest.h"
#include "manifest/record_json.h"

#include <algorithm>
#include <cstring>

namespace {

// Streams a manifest as JSON text to an output file piece by piece, without building the document
// in memory. manifest_write and container_manifest_write open the file, set the bundle input that
// base64_of and raw_runs read from, then put out the members in a fixed order through the small
// write functions here. Those functions do not check the nesting, so the caller keeps commas and
// brackets balanced. A short read of the bundle does not stop the writing: it sets read_failed,
// and the two entry points report failure after closing the file.
struct ManifestWriter {
    OutputFile out;
    const InputStream *bundle = nullptr;
    bool read_failed = false;

    void write(std::string_view s) { outfile_write(&out, s.data(), s.size()); }
    void number(uint64_t v) {
        // The largest uint64_t has 20 decimal digits, so 24 characters are enough. The length
        // comes from the end pointer that u64_dec returns.
        char buf[24];
        write({buf, static_cast<size_t>(textfmt::u64_dec(buf, v) - buf)});
    }
    // A byte string: a JSON string when it is valid UTF-8, else {"base64":"..."}.
    void bytes(std::string_view s) {
        const auto *d = reinterpret_cast<const unsigned char *>(s.data());
        if (utf8_valid(d, s.size())) {
            write("\"");
            json_writer::write_escaped(&out, d, s.size());
            write("\"");
            return;
        }
        // The base64 alphabet holds nothing that JSON must escape, so the text goes out as it is.
        write("{\"base64\":\"");
        write(base64_encode(s));
        write("\"}");
    }
    // The described fields of a record, as members after `first` members were written.
    template <class R> void fields(const R &record, bool first) {
        JsonFieldWriter<ManifestWriter> w{*this, first};
        // describe calls back into `w` once per field, and `w` puts the commas, starting from
        // `first`.
        describe(w, record);
    }
    // A member after others.
    void member(std::string_view name, uint64_t v) {
        // The name is not escaped, so it must be plain text; the callers pass literals.
        write(",\"");
        write(name);
        write("\":");
        number(v);
    }
    // A uint32_t argument would be ambiguous between this overload and the uint64_t one, so it has
    // to be widened by the caller first.
    void member(std::string_view name, int32_t v) {
        write(",\"");
        write(name);
        write(v < 0 ? "\":-" : "\":");
        // The sign is already written, so this is the magnitude. For -5 the cast gives 2^64 - 5,
        // and 0 minus that is 5. Widening before negating also covers the lowest int32_t, which
        // comes out as 2147483648.
        number(v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                     : static_cast<uint64_t>(v));
    }
    void member(std::string_view name, std::string_view s) {
        write(",\"");
        write(name);
        write("\":");
        bytes(s);
    }

    // Base64 of the file's bytes [start, end), streamed, with the quotes.
    void base64_of(uint64_t start, uint64_t end) {
        write("\"");
        // A multiple of 3, so a full chunk of 49152 bytes encodes to 65536 characters without
        // padding and the pieces join into one valid string. Of 50000 bytes, the second piece
        // holds 848 and alone ends in padding.
        unsigned char chunk[3 * 16384];
        for (uint64_t at = start; at < end;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, end - at));
            const size_t got = stream_read_at(bundle, chunk, want, at);
            if (got < want) {
                // The missing tail is encoded as zeros, so the string still stands for end - start
                // bytes.
                read_failed = true;
                std::memset(chunk + got, 0, want - got);
            }
            write(base64_encode({reinterpret_cast<const char *>(chunk), want}));
            at += want;
        }
        write("\"");
    }

    void tree(const bundle_TypeInfo &root);
    void raw_runs(const std::vector<ByteRange> &gaps, ByteRange elsewhere);
};

void ManifestWriter::tree(const bundle_TypeInfo &root) {
    // Pre-order, each node on a line of its own, indented by its depth up to a limit; a node's
    // children array closes after its last descendant.
    struct Open {
        const bundle_TypeInfo *node;
        // Index of the child to write next; equal to num_sub_elem once all are written, which for
        // a leaf is at once.
        uint32_t next;
    };
    // The path from the root to the current node. Keeping it here instead of recursing means a
    // deep tree costs heap, not call stack.
    std::vector<Open> open;
    auto node_head = [&](const bundle_TypeInfo &n, size_t depth) {
        write("\n");
        // The root gets 4 spaces and a child of it 6; from depth 30 on it stays at 64.
        outfile_spaces(&out, 2 * std::min<size_t>(depth + 2, 32));
        write("{");
        fields(n, true);
        // The leading comma relies on the node's description having given at least one member.
        write(",\"children\":[");
    };
    node_head(root, 0);
    open.push_back({&root, 0});
    while (!open.empty()) {
        // This reference dies when push_back below reallocates the vector, so `next` is advanced
        // before that and `top` is not used after it. `child` points into the tree and stays
        // valid.
        Open &top = open.back();
        if (top.next == top.node->num_sub_elem) {
            write("]}");
            open.pop_back();
            continue;
        }
        if (top.next > 0) write(",");
        const bundle_TypeInfo &child = top.node->children[top.next++];
        // Before the push, the stack's size is the child's depth: 1 for a child of the root.
        node_head(child, open.size());
        open.push_back({&child, 0});
    }
}

// Zero runs at least this long are written as a count.
constexpr uint64_t kZeroRun = 16;

// Works in two passes: cut the ranges at the borders of `elsewhere`, then write the pieces in
// order. An empty `elsewhere` at 0 cuts nothing, because g.start >= elsewhere.end then holds for
// any range.
void ManifestWriter::raw_runs(const std::vector<ByteRange> &all, ByteRange elsewhere) {
    bool first = true;
    auto begin_run = [&](uint64_t at) {
        write(first ? "\n  {\"at\":" : ",\n  {\"at\":");
        first = false;
        number(at);
    };
    // What lies elsewhere is a run of zeros here, whatever the bundle holds there.
    std::vector<ByteRange> gaps;
    for (const ByteRange &g : all) {
        if (g.end <= elsewhere.start || g.start >= elsewhere.end) {
            gaps.push_back(g);
            continue;
        }
        // A range 100-200 with `elsewhere` 150-180 becomes 100-150, 150-180 marked as zeros, and
        // 180-200.
        if (g.start < elsewhere.start) gaps.push_back({g.start, elsewhere.start});
        const uint64_t from = std::max(g.start, elsewhere.start);
        const uint64_t to = std::min(g.end, elsewhere.end);
        gaps.push_back({from, to, true});
        if (g.end > elsewhere.end) gaps.push_back({elsewhere.end, g.end});
    }
    unsigned char chunk[1 << 16];
    for (const ByteRange &g : gaps) {
        // A marked range is written as a count whatever its length, and the bundle is not read for
        // it.
        if (g.zeros) {
            begin_run(g.start);
            write(",\"zeros\":");
            number(g.end - g.start);
            write("}");
            continue;
        }
        // Split the gap into runs of zeros and runs of data, scanning it once.
        uint64_t data_start = g.start; // the data run not yet written begins here
        // Meaningful only while `zeros` is above 0. Both live outside the read loop, so a run of
        // zeros may cross from one chunk into the next.
        uint64_t zeros_start = g.start;
        uint64_t zeros = 0; // zero bytes that end the part scanned so far
        // The scan keeps positions, not bytes, so base64_of reads the run again; that lets a run
        // be longer than the chunk. An empty run, as when the gap begins with zeros, writes
        // nothing.
        auto flush_data = [&](uint64_t end) {
            if (end > data_start) {
                begin_run(data_start);
                write(",\"base64\":");
                base64_of(data_start, end);
                write("}");
            }
        };
        // Writes the data before the zeros first, to keep the runs in file order. Moving
        // data_start past the zeros is left to the scan.
        auto zero_run = [&] {
            flush_data(zeros_start);
            begin_run(zeros_start);
            write(",\"zeros\":");
            number(zeros);
            write("}");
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
                    if (zeros++ == 0) zeros_start = at + i;
                    continue;
                }
                // A shorter run of zeros stays inside the data around it. In a gap 0-100 with
                // zeros at 10-29 and 50-54, byte 30 ends a run of 20: data 0-10 and a count of 20
                // are written, and data_start becomes 30. Byte 55 ends a run of 5, which just
                // resets the count, and the end of the gap writes 30-100 as data.
                if (zeros >= kZeroRun) {
                    zero_run();
                    data_start = at + i;
                }
                zeros = 0;
            }
            at += want;
        }
        // The gap may end in zeros that no data byte has closed; too short a run goes out with the
        // last data.
        if (zeros >= kZeroRun)
            zero_run();
        else
            flush_data(g.end);
    }
    // With no run written, the array stays a plain [].
    if (!first) write("\n");
}

// A hash as sixteen lower-case hexadecimal digits.
std::string hex16(uint64_t h) {
    std::string hex(16, '0');
    // Digit k takes the four bits from 60 - 4k up, so the highest come first and leading zeros are
    // kept: 255 gives fourteen zeros and then ff.
    for (int k = 0; k < 16; ++k)
        hex[k] = "0123456789abcdef"[(h >> (60 - 4 * k)) & 0xF];
    return hex;
}

// The members of an exported file's record (manifest.h), as an object.
struct ExportedFileWriter {
    ManifestWriter &w;
    bool first = true;

    void name(std::string_view n) {
        w.write(first ? "\"" : ",\"");
        first = false;
        w.write(n);
        w.write("\":");
    }
    void file(std::string_view n, const std::string &s) {
        name(n);
        w.bytes(s);
    }
    void hash(std::string_view n, uint64_t h) {
        name(n);
        w.bytes(hex16(h));
    }
    void number(std::string_view n, uint64_t v) {
        name(n);
        w.number(v);
    }
};

template <class R> void write_exported(ManifestWriter &w, std::string_view member, const R &r) {
    w.write(",\"");
    w.write(member);
    w.write("\":{");
    // A fresh writer, so that the nested object starts without a comma.
    ExportedFileWriter io{w};
    describe(io, r);
    w.write("}");
}

// What serves an index entry, as the members after its fields.
void write_source(ManifestWriter &w, const EntrySource &s, uint64_t start, uint64_t end) {
    switch (s.kind) {
    case EntrySource::Document: {
        w.member("document", s.file);
        // A negative value means that no tree is borrowed, and the member is left out.
        if (s.borrowed >= 0) w.member("tree", static_cast<uint64_t>(s.borrowed));
        w.member("hash", hex16(s.hash));
        if (!s.patches.empty()) {
            w.write(",\"patches\":[");
            for (size_t k = 0; k < s.patches.size(); ++k) {
                w.write(k == 0 ? "{\"at\":" : ",{\"at\":");
                w.number(s.patches[k].at);
                w.write(",\"base64\":\"");
                // Patches are base64 even when they are valid UTF-8, unlike strings that go
                // through bytes().
                w.write(base64_encode(s.patches[k].bytes));
                w.write("\"}");
            }
            w.write("]");
        }
        if (s.picture) write_exported(w, "picture", *s.picture);
        if (s.text) write_exported(w, "text", *s.text);
        break;
    }
    case EntrySource::Saved:
        w.member("saved", s.file);
        break;
    case EntrySource::Bytes:
        w.write(",\"bytes\":{\"base64\":");
        // The caller clips `end` to the bundle's length, so it can lie before `start`. With length
        // 1000, start 1200 and 50 bytes, `end` is 1000 and an empty string is written.
        w.base64_of(start, std::max(start, end));
        w.write("}");
        break;
    }
}

// The compressed form the bundle came in, as a member after others.
void write_compressed(ManifestWriter &w, const CompressedForm *c) {
    if (c == nullptr) return;
    w.write(",\n\"compressed\":{\"properties\":");
    w.number(c->properties);
    w.member("dictionary_size", uint64_t{c->dictionary_size});
    w.write(c->size_in_stream ? ",\"size_in_stream\":true" : ",\"size_in_stream\":false");
    w.write(",\"levels\":[");
    for (size_t k = 0; k < c->levels.size(); ++k) {
        w.write(k == 0 ? "{\"compressed_end\":" : ",{\"compressed_end\":");
        w.number(c->levels[k].compressed_end);
        w.member("uncompressed_end", uint64_t{c->levels[k].uncompressed_end});
        w.write("}");
    }
    w.write("]}");
}

} // namespace

// In the input, `compressed` and `lent` may be null; the records are used unchecked, and `sources`
// needs one element per index entry, in the same order.
Status manifest_write(OutputWriter &writer, int dirfd, const ManifestInput &in) {
    ManifestWriter w;
    auto failed = [] { return failure_err(-1, 1, "Couldn't write file %s\n", kManifestName); };
    if (!outfile_open(&w.out, &writer, dirfd, kManifestName)) return failed();
    w.bundle = in.bundle_input;
    const bundle_Header &h = *in.header;
    const bundle_AssetBundle &b = *in.bundle;
    const bundle_AssetBundleInfo &info = *in.info;
    const bundle_AssetFormatTable &table = *info.formatTable;
    const bundle_AssetIndexTable &index = *info.indexTable;
    const RecordPlaces places = record_places(h, b, info, table, index.num_entries);

    w.write("{\"manifest\":");
    w.number(kManifestVersion);
    w.write(",\n\"bundle\":");
    w.bytes(in.bundle_name);
    w.write(",\n\"length\":");
    w.number(in.length);
    w.write(in.keep_going ? ",\n\"keep_going\":true" : ",\n\"keep_going\":false");
    write_compressed(w, in.compressed);
    w.write(",\n\"header\":{");
    w.fields(h, true);
    w.write("},\n\"asset_bundle\":{");
    w.fields(b, true);
    w.write("},\n\"asset_bundle_info\":{");
    w.fields(info, true);

    // The size fields that follow the layout.
    const LayoutPoints points = layout_points(places, in.length, index.children, index.num_entries);
    const auto sizes = size_fields(h, b, info);
    w.write("},\n\"sizes\":{");
    bool first = true;
    for (int f = 0; f < kSizeFields; ++f) {
        // A field without a relation to the layout gets no member. The names are looked up by
        // position, so kSizeFieldNames must keep the order of size_fields.
        const SizeRelation r = relation_of(*sizes[f], points);
        if (r == SizeRelation::None) continue;
        w.write(first ? "\"" : ",\"");
        first = false;
        w.write(kSizeFieldNames[f]);
        w.write("\":");
        w.bytes(kSizeRelationNames[static_cast<int>(r)]);
    }

    w.write("},\n\"format_table\":{");
    w.fields(table, true);
    w.write(",\"types\":[");
    for (uint32_t i = 0; i < table.num_entries; ++i) {
        w.write(i == 0 ? "\n {" : ",\n {");
        w.fields(table.children[i], true);
        w.write(",\"tree\":");
        w.tree(table.children[i].child);
        w.write("}");
    }
    w.write("]},\n\"index\":[");
    for (uint32_t i = 0; i < index.num_entries; ++i) {
        const bundle_AssetIndexEntry &e = index.children[i];
        w.write(i == 0 ? "\n {" : ",\n {");
        w.fields(e, true);
        // What joins a reference to this entry: the ID as references hold it, and its dump's name.
        const EntrySource &source = (*in.sources)[i];
        w.member("path_id", path_id_of(e.ID));
        // Drops the five characters of the suffix: "a/b.json" gives "a/b".
        if (source.kind == EntrySource::Document && source.file.ends_with(".json"))
            w.member("file", std::string_view(source.file).substr(0, source.file.size() - 5));
        const uint64_t start = entry_start(places, e);
        write_source(w, (*in.sources)[i], start, std::min(start + e.len, in.length));
        w.write("}");
    }
    w.write("],\n\"borrowed_trees\":[");
    // The null test comes before size() in the condition, so without lent trees the array is just
    // empty.
    for (size_t k = 0; in.lent != nullptr && k < in.lent->size(); ++k) {
        const LentTree &t = (*in.lent)[k];
        w.write(k == 0 ? "\n {\"source\":" : ",\n {\"source\":");
        w.bytes(t.source);
        // Not the first member, since "source" is already written.
        w.fields(*t.info, false);
        w.write(",\"tree\":");
        w.tree(t.info->child);
        w.write("}");
    }
    w.write("],\n\"raw\":[");
    w.raw_runs(unproduced_ranges(places, index.children, index.num_entries, in.length),
               in.elsewhere);
    w.write("]}\n");
    // The close comes first in the condition so that the file is closed even after a failed read.
    if (!outfile_close(&w.out) || w.read_failed) return failed();
    return {};
}

// Adds 4 for the table and 9 more than the name's length for each file: names of 3 and 5 bytes
// give 4 + 12 + 14 = 30.
uint64_t container_table_size(const std::vector<ContainerManifestFile> &files) {
    uint64_t size = 4;
    for (const ContainerManifestFile &f : files)
        size += f.name.size() + 1 + 8;
    return size;
}

Status container_manifest_write(OutputWriter &writer, int dirfd, const ContainerManifestInput &in) {
    ManifestWriter w;
    auto failed = [] { return failure_err(-1, 1, "Couldn't write file %s\n", kManifestName); };
    if (!outfile_open(&w.out, &writer, dirfd, kManifestName)) return failed();
    w.bundle = in.bundle_input;
    w.write("{\"container\":");
    w.number(kContainerManifestVersion);
    w.write(",\n\"bundle\":");
    w.bytes(in.bundle_name);
    w.write(",\n\"length\":");
    w.number(in.length);
    write_compressed(w, in.compressed);
    w.write(",\n\"header_size\":");
    w.number(in.header_size);
    w.write(",\n\"files\":[");
    // What no file and not the table holds.
    std::vector<ByteRange> held{{in.header_size, in.header_size + container_table_size(*in.files)}};
    for (size_t k = 0; k < in.files->size(); ++k) {
        const ContainerManifestFile &f = (*in.files)[k];
        w.write(k == 0 ? "\n {\"name\":" : ",\n {\"name\":");
        w.bytes(f.name);
        w.member("offset", uint64_t{f.offset});
        w.member("size", uint64_t{f.size});
        w.member(f.directory ? "directory" : "saved", f.entry);
        w.write("}");
        // Offsets count from the end of the header, while `held` and the gaps use positions in the
        // bundle. Widening before the addition keeps the sum in 64 bits.
        held.push_back(
            {uint64_t{in.header_size} + f.offset, uint64_t{in.header_size} + f.offset + f.size});
    }
    // The sweep below needs the ranges in order of their start.
    std::sort(held.begin(), held.end(),
              [](const ByteRange &a, const ByteRange &b) { return a.start < b.start; });
    std::vector<ByteRange> gaps;
    // End of what is covered so far. With length 100 and ranges 10-40, 30-35 and 50-120 it goes
    // 40, 40, 100, and the gaps are 0-10 and 40-50. The max keeps a nested range from moving it
    // back, and the min clips ranges that pass the end.
    uint64_t at = 0;
    for (const ByteRange &h : held) {
        const uint64_t start = std::min(h.start, in.length);
        if (start > at) gaps.push_back({at, start});
        at = std::max(at, std::min(h.end, in.length));
    }
    if (in.length > at) gaps.push_back({at, in.length});
    w.write("],\n\"raw\":[");
    w.raw_runs(gaps, {});
    w.write("]}\n");
    if (!outfile_close(&w.out) || w.read_failed) return failed();
    return {};
}

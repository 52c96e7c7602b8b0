// Bundle file builder: byte writer, node helpers and the layout of a whole bundle file.
#include "bundle_builder.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <lzma.h>
#include <stdexcept>
#include <utility>

namespace bb {

// Lays out descriptions of bundles and containers as file bytes, and converts such files between
// raw and LZMA-compressed form. Bytes appends to one buffer and returns itself so that writes
// chain, and the node helpers build the type trees that write_tree flattens. Sizes and offsets are
// first reserved as zeros, then overwritten in place once the positions they depend on are known.
// Optional fields in a description take precedence over computed values, so a file can state sizes
// that differ from its real layout. The compression functions locate the header words by skipping
// the variable-length strings before them.
Bytes &Bytes::u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}

Bytes &Bytes::le16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Bytes &Bytes::le32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        buf_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}

Bytes &Bytes::be32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        buf_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}

// Stores the bit pattern, not a converted integer: 1.0f becomes 00 00 80 3F.
Bytes &Bytes::f32(float v) {
    return le32(std::bit_cast<uint32_t>(v));
}

Bytes &Bytes::cstr(std::string_view s) {
    raw(s);
    buf_.push_back(0);
    return *this;
}

Bytes &Bytes::raw(std::string_view s) {
    buf_.insert(buf_.end(), s.begin(), s.end());
    return *this;
}

Bytes &Bytes::raw(std::initializer_list<uint8_t> bytes) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes &Bytes::raw(const Bytes &other) {
    buf_.insert(buf_.end(), other.buf_.begin(), other.buf_.end());
    return *this;
}

Bytes &Bytes::zeros(size_t n) {
    buf_.insert(buf_.end(), n, 0);
    return *this;
}

// Length first and no terminator, unlike cstr: "abc" becomes 03 00 00 00 61 62 63.
Bytes &Bytes::text(std::string_view s) {
    le32(static_cast<uint32_t>(s.size()));
    return raw(s);
}

Node leaf(std::string type, std::string id, uint32_t flags) {
    Node n;
    n.type = std::move(type);
    n.id = std::move(id);
    n.flags = flags;
    return n;
}

Node node(std::string type, std::string id, std::vector<Node> children, uint32_t flags) {
    Node n = leaf(std::move(type), std::move(id), flags);
    n.children = std::move(children);
    return n;
}

// The order of the two children is a rule: the element must come second, where shape_of and the
// value encoding look for it.
Node array_node(Node element, uint32_t flags) {
    return node("Array", "Array", {leaf("int", "size"), std::move(element)}, flags);
}

// `flags` goes on the outer node, while the inner array is flagged for alignment regardless. A
// two-character string starting at a multiple of 4 thus takes 8 bytes even with `flags` 0: length,
// characters, two zeros.
Node string_node(std::string id, uint32_t flags) {
    return node("string", std::move(id), {array_node(leaf("char", "data"), kAlign)}, flags);
}

Node typeless_node(std::string id, uint32_t flags) {
    return node("TypelessData", std::move(id), {leaf("int", "size"), leaf("UInt8", "data")}, flags);
}

// The prefix "PPtr<" is what shape_of recognises. The two children matter for the written type
// tree; a value is encoded as two 4-byte words without visiting them.
Node pptr_node(std::string id, std::string target, uint32_t flags) {
    return node("PPtr<" + target + ">", std::move(id),
                {leaf("int", "m_FileID"), leaf("int", "m_PathID")}, flags);
}

namespace {

// Two terminated strings, then six 4-byte words, 24 bytes in all. A set num_sub_elem replaces the
// true child count, while write_tree still writes the real children.
void write_node_record(Bytes &out, const Node &n) {
    out.cstr(n.type).cstr(n.id).le32(n.size).le32(n.idx).le32(n.unk0).le32(n.unk1);
    out.le32(n.flags).le32(n.num_sub_elem.value_or(static_cast<uint32_t>(n.children.size())));
}

// Pre-order without recursion, so that deep trees cannot exhaust the stack here.
void write_tree(Bytes &out, const Node &root, std::vector<uint32_t> &positions) {
    std::vector<const Node *> pending{&root};
    while (!pending.empty()) {
        const Node *n = pending.back();
        pending.pop_back();
        // Taken before the record is written, so it points at the record's first byte; the
        // positions end up in pre-order.
        positions.push_back(static_cast<uint32_t>(out.size()));
        write_node_record(out, *n);
        // Pushed in reverse so that the first child is popped next. For a root A with children B
        // and C, where B has a child D, the records come out as A, B, D, C.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            pending.push_back(&*it);
    }
}

// Rounds up and leaves multiples alone: 5 becomes 8, and 8 stays 8.
uint32_t align4(uint32_t v) {
    return (v + 3u) & ~3u;
}

// Overwrites bytes that already exist and never grows the buffer, so the four bytes at `pos` must
// have been reserved beforehand.
void put_be32(std::vector<uint8_t> &buf, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        buf[pos + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void put_le32(std::vector<uint8_t> &buf, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        buf[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Refuses placements that would silently make a test allocate gigabytes.
constexpr size_t kMaxLength = size_t{1} << 30;

// Overwrites what is there, or extends the buffer with zeros up to `pos` when it is shorter. Empty
// input changes nothing, not even the length.
void place(std::vector<uint8_t> &buf, size_t pos, const std::vector<uint8_t> &bytes) {
    if (bytes.empty()) return;
    // Testing `pos` first keeps the subtraction from wrapping, and comparing this way avoids a sum
    // that could overflow.
    if (pos > kMaxLength || bytes.size() > kMaxLength - pos)
        throw std::length_error("bundle_builder: placement beyond 1 GiB");
    if (buf.size() < pos + bytes.size()) buf.resize(pos + bytes.size());
    std::copy(bytes.begin(), bytes.end(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
}

} // namespace

// Produces the records of a single-child chain directly, without building Node objects. The layout
// must match write_node_record: 20 zero bytes stand for its first five words, and the sixth is the
// child count. A depth of 3 gives counts 1, 1, 0, and a depth of 0 gives no bytes.
Bytes deep_chain(uint32_t depth, std::string_view type, std::string_view id,
                 std::string_view leaf_type) {
    Bytes out;
    if (leaf_type.empty()) leaf_type = type;
    // Besides the two strings, a record takes 24 bytes of words and two terminators, hence 26.
    out.vec().reserve(static_cast<size_t>(depth) * (type.size() + id.size() + 26));
    for (uint32_t d = 0; d < depth; ++d) {
        const bool last = d + 1 == depth;
        out.cstr(last ? leaf_type : type).cstr(id).zeros(20).le32(last ? 0 : 1);
    }
    return out;
}

// Works in a fixed order: tables with empty slots, asset data, final length, header and record
// sizes, patches, truncation. The later steps rely on positions the earlier ones stored in the
// layout.
std::vector<uint8_t> build(const Bundle &b, Layout *layout_out) {
    Layout lay;
    Bytes out;

    // Header: the size fields are written as placeholders and filled in once the length is known.
    out.raw(b.header.signature).be32(b.header.signature_unknown).u8(b.header.ver_major);
    out.cstr(b.header.ver_str).cstr(b.header.ver_str_exact);
    const size_t header_sizes = out.size();
    // Room for the eight header words written at the end of the layout work.
    out.zeros(32);
    lay.header_length = static_cast<uint32_t>(out.size());
    out.zeros(b.header.gap);

    // Asset bundle record.
    lay.bundle_record = static_cast<uint32_t>(out.size());
    out.be32(b.bundle.unk).cstr(b.bundle.name);
    const size_t bundle_tail = out.size();
    out.zeros(8).zeros(b.bundle.gap);

    // Info record.
    lay.info_record = static_cast<uint32_t>(out.size());
    out.zeros(20);

    // Format table.
    lay.format_table = static_cast<uint32_t>(out.size());
    out.cstr(b.formats.version).le32(b.formats.unk);
    out.le32(b.formats.count.value_or(static_cast<uint32_t>(b.formats.entries.size())));
    for (const FormatEntry &e : b.formats.entries) {
        lay.format_entries.push_back(static_cast<uint32_t>(out.size()));
        out.le32(e.typ);
        // Raw bytes are copied unparsed, so their nodes get no positions in lay.nodes.
        if (e.raw_root) {
            out.raw(*e.raw_root);
        } else {
            write_tree(out, e.root, lay.nodes);
        }
    }

    // Recorded even when the word is left out; it then equals the start of the index table.
    lay.zero_word = static_cast<uint32_t>(out.size());
    if (b.zero_word) out.le32(*b.zero_word);

    // Index table; offsets and lengths are filled in once the assets are placed.
    lay.index_table = static_cast<uint32_t>(out.size());
    out.le32(b.index.count.value_or(static_cast<uint32_t>(b.index.assets.size())));
    for (const Asset &a : b.index.assets) {
        lay.index_entries.push_back(static_cast<uint32_t>(out.size()));
        // The two zeros are the offset and length slots, at 4 and 8 bytes into the entry, which
        // the placement loop fills.
        out.le32(a.ID).le32(0).le32(0).le32(a.type1).le32(a.type2);
    }

    std::vector<uint8_t> buf = std::move(out.vec());
    // The gap is added after rounding, so a gap that is no multiple of 4 leaves the data base
    // unaligned. With 101 bytes of tables and no gap, the data starts at 104.
    lay.data_base = align4(static_cast<uint32_t>(buf.size())) + b.data_gap;
    buf.resize(lay.data_base);

    uint32_t next = lay.data_base;
    // With the data base at 104, a first value of 5 bytes ends at 109 and the next asset starts at
    // 112, at offset 8. An asset's own gap is added after the rounding and shifts everything
    // behind it.
    for (size_t k = 0; k < b.index.assets.size(); ++k) {
        const Asset &a = b.index.assets[k];
        const uint32_t start = next + a.gap;
        place(buf, start, a.value.vec());
        // An empty value makes place() return without growing the buffer, so its gap has to be
        // added here for the start to lie within the file.
        if (buf.size() < start) buf.resize(start);
        const uint32_t end = start + static_cast<uint32_t>(a.value.size());
        lay.asset_start.push_back(start);
        lay.asset_end.push_back(end);
        lay.asset_offset.push_back(a.offset.value_or(start - lay.data_base));
        lay.asset_len.push_back(a.len.value_or(static_cast<uint32_t>(a.value.size())));
        put_le32(buf, lay.index_entries[k] + 4, lay.asset_offset.back());
        put_le32(buf, lay.index_entries[k] + 8, lay.asset_len.back());
        next = align4(end);
    }

    // Patches may reach past the assets, and the sizes below must count those bytes, so the length
    // is found before the patches are applied. Truncation is not counted: the default sizes
    // describe the file before it is cut.
    size_t length = buf.size();
    for (const Patch &p : b.patches)
        if (p.bytes.size() > 0 && p.pos + p.bytes.size() > length) length = p.pos + p.bytes.size();
    lay.length = length;
    const uint32_t len32 = static_cast<uint32_t>(length);

    const Header &h = b.header;
    lay.header_size = h.header_size.value_or(lay.bundle_record);
    lay.file_size = h.file_size.value_or(len32);
    // Defaults build on resolved values, so an override carries on: a set header_size changes
    // data_size, which in turn feeds data_size2.
    lay.data_size = h.data_size.value_or(len32 - lay.header_size);
    lay.data_size2 = h.data_size2.value_or(lay.data_size);
    lay.file_size2 = h.file_size2.value_or(lay.file_size);
    const uint32_t header_words[8] = {lay.file_size, lay.header_size, h.unk_c1,       h.unk_c2,
                                      lay.data_size, lay.data_size2,  lay.file_size2, h.unk_atend};
    for (int i = 0; i < 8; ++i)
        put_be32(buf, header_sizes + 4 * i, header_words[i]);

    // Relative to the bundle record, not to the start of the file.
    lay.data_ofs_bundleinfo =
        b.bundle.data_ofs_bundleinfo.value_or(lay.info_record - lay.bundle_record);
    lay.bundle_size = b.bundle.size.value_or(len32 - lay.bundle_record);
    put_be32(buf, bundle_tail, lay.data_ofs_bundleinfo);
    put_be32(buf, bundle_tail + 4, lay.bundle_size);

    // Measured from the info record, as is the data offset below. With the info record at 80, the
    // data base at 104 and a length of 200, the defaults are size0 120, asset_size 96 and data
    // offset 24.
    lay.size0 = b.info.size0.value_or(len32 - lay.info_record);
    lay.asset_size = b.info.asset_size.value_or(len32 - lay.data_base);
    lay.data_ofs_bundledata = b.info.data_ofs_bundledata.value_or(lay.data_base - lay.info_record);
    const uint32_t info_words[5] = {lay.size0, lay.asset_size, b.info.unk_a,
                                    lay.data_ofs_bundledata, b.info.unk_b};
    for (int i = 0; i < 5; ++i)
        put_be32(buf, lay.info_record + 4 * i, info_words[i]);

    // Applied after all computed fields, so a patch can overwrite any of them; where patches
    // overlap, the later one wins.
    for (const Patch &p : b.patches)
        place(buf, p.pos, p.bytes.vec());
    // Can only shorten the file; a limit at or beyond the current length has no effect.
    if (b.truncate && *b.truncate < buf.size()) buf.resize(*b.truncate);

    if (layout_out) *layout_out = std::move(lay);
    return buf;
}

// Writes the directory with an empty 8-byte slot after each name, then appends the contents and
// fills the slots as their positions become known.
std::vector<uint8_t> build_container(const Container &c) {
    Bytes out;
    out.raw(c.header.signature).be32(c.header.signature_unknown).u8(c.header.ver_major);
    out.cstr(c.header.ver_str).cstr(c.header.ver_str_exact);
    const size_t words = out.size();
    out.zeros(32).zeros(c.header.gap);
    const uint32_t record = static_cast<uint32_t>(out.size());
    out.be32(static_cast<uint32_t>(c.entries.size()));
    std::vector<size_t> slots;
    for (const ContainerEntry &e : c.entries) {
        out.cstr(e.name);
        slots.push_back(out.size());
        out.zeros(8);
    }
    std::vector<uint8_t> buf = std::move(out.vec());
    for (size_t k = 0; k < c.entries.size(); ++k) {
        // Padding comes before the position is stored, so the slot points at the content's first
        // byte. Alignment counts from the start of the file, while the stored offset counts from
        // the record.
        buf.resize(align4(static_cast<uint32_t>(buf.size())));
        put_be32(buf, slots[k], static_cast<uint32_t>(buf.size()) - record);
        put_be32(buf, slots[k] + 4, static_cast<uint32_t>(c.entries[k].bytes.size()));
        buf.insert(buf.end(), c.entries[k].bytes.begin(), c.entries[k].bytes.end());
    }
    const uint32_t len = static_cast<uint32_t>(buf.size());
    const Header &h = c.header;
    // Unlike in build(), an overridden header_size does not alter the data sizes, which are always
    // taken from the record's real position.
    const uint32_t header_words[8] = {h.file_size.value_or(len),
                                      h.header_size.value_or(record),
                                      h.unk_c1,
                                      h.unk_c2,
                                      h.data_size.value_or(len - record),
                                      h.data_size2.value_or(len - record),
                                      h.file_size2.value_or(len),
                                      h.unk_atend};
    for (int i = 0; i < 8; ++i)
        put_be32(buf, words + 4 * i, header_words[i]);
    return buf;
}

std::vector<uint8_t> serialized_file(const Bundle &b) {
    Layout lay;
    std::vector<uint8_t> bytes = build(b, &lay);
    // The result still holds together without its front, because the info record's data offset
    // counts from the info record and the asset offsets count from the data base.
    bytes.erase(bytes.begin(), bytes.begin() + lay.info_record);
    return bytes;
}

// Skips an 8-byte signature, a 4-byte word and one byte, then two terminated strings. Strings of 5
// and 7 characters put the words at 13 + 6 + 8 = 27. If a terminator is missing the result lies
// past the end, and the checked access in get_be32 then throws.
size_t header_words_at(const std::vector<uint8_t> &file) {
    size_t at = 13;
    for (int s = 0; s < 2; ++s) {
        while (at < file.size() && file[at] != 0)
            ++at;
        ++at;
    }
    return at;
}

uint32_t get_be32(const std::vector<uint8_t> &file, size_t at) {
    return uint32_t{file.at(at)} << 24 | uint32_t{file.at(at + 1)} << 16 |
           uint32_t{file.at(at + 2)} << 8 | file.at(at + 3);
}

// Compresses everything after the header and rewrites the header words for the new lengths; the
// header keeps its size, so `words` stays valid for the output.
std::vector<uint8_t> compress(const std::vector<uint8_t> &raw, const Compression &how) {
    const size_t words = header_words_at(raw);
    const uint32_t header_size = get_be32(raw, words + 4);
    // The fields are written into the existing header, so it must have room: two levels need at
    // least 40 bytes from `words` on. The second test keeps the subtractions below from wrapping.
    if (header_size < words + 16 + 8 * how.levels + 8 || header_size > raw.size())
        throw std::runtime_error("bundle_builder: no room in the header for the levels");
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, how.preset);
    // Set after the preset, which fills in the whole options structure and would overwrite it.
    opt.dict_size = how.dictionary_size;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &opt) != LZMA_OK)
        throw std::runtime_error("bundle_builder: lzma_alone_encoder");
    // The encoder is called just once, so the output must fit in one go: 1000 bytes of data get
    // 5596 bytes of room. If it still does not fit, the status is not LZMA_STREAM_END and the
    // function throws.
    std::vector<uint8_t> stream(raw.size() - header_size + (raw.size() - header_size) / 2 + 4096);
    strm.next_in = raw.data() + header_size;
    strm.avail_in = raw.size() - header_size;
    strm.next_out = stream.data();
    strm.avail_out = stream.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    const size_t n = stream.size() - strm.avail_out;
    // Released before the status is examined, so the encoder's memory is freed on the failure path
    // too.
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("bundle_builder: lzma_code");
    stream.resize(n);
    const uint64_t data = raw.size() - header_size;
    // The stream begins with one properties byte and a 4-byte dictionary size, so the 8-byte
    // uncompressed size is at 5. The encoder marks it as unknown; this puts the real size there,
    // low byte first.
    if (how.size_in_stream)
        for (int i = 0; i < 8; ++i)
            stream[5 + i] = static_cast<uint8_t>(data >> (8 * i));

    std::vector<uint8_t> out(raw.begin(), raw.begin() + header_size);
    std::copy(std::begin("UnityWeb"), std::begin("UnityWeb") + 8, out.begin());
    const uint32_t compressed = static_cast<uint32_t>(n);
    const uint32_t length = header_size + compressed;
    // Each level adds a pair of cumulative compressed and uncompressed ends. For 1000 bytes
    // compressed from 3000 and two levels, the pairs are 500, 1500 and 1000, 3000.
    std::vector<uint32_t> fields = {length, header_size, how.levels, how.levels};
    // Earlier levels end part of the way; the last one is the whole stream.
    for (uint32_t k = 1; k <= how.levels; ++k)
        fields.insert(fields.end(),
                      {compressed * k / how.levels, static_cast<uint32_t>(data * k / how.levels)});
    fields.push_back(length);
    // Only the words covered by `fields` change; the header bytes after them keep their raw-file
    // content.
    for (size_t i = 0; i < fields.size(); ++i)
        put_be32(out, words + 4 * i, fields[i]);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::vector<uint8_t> decompress(const std::vector<uint8_t> &compressed) {
    const size_t words = header_words_at(compressed);
    const uint32_t header_size = get_be32(compressed, words + 4);
    lzma_stream strm = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the decoder's memory limit, so a large dictionary is not refused on that
    // ground.
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
        throw std::runtime_error("bundle_builder: lzma_alone_decoder");
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(1 << 16);
    strm.next_in = compressed.data() + header_size;
    strm.avail_in = compressed.size() - header_size;
    lzma_ret ret = LZMA_OK;
    // Runs until the decoder reports the end or an error. Input that stops early also ends the
    // loop, since liblzma returns LZMA_BUF_ERROR once it can make no progress. Output is appended
    // before the status is tested, so the final partial chunk is kept.
    while (ret == LZMA_OK) {
        strm.next_out = chunk.data();
        strm.avail_out = chunk.size();
        ret = lzma_code(&strm, LZMA_FINISH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - strm.avail_out));
    }
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END)
        throw std::runtime_error("bundle_builder: the stream does not decode (" +
                                 std::to_string(static_cast<int>(ret)) + ")");
    return out;
}

// Keeps the compressed file's header as it is, signature and size words included, so the result is
// not byte for byte what compress() was given.
std::vector<uint8_t> raw_form(const std::vector<uint8_t> &compressed) {
    const uint32_t header_size = get_be32(compressed, header_words_at(compressed) + 4);
    std::vector<uint8_t> out(compressed.begin(), compressed.begin() + header_size);
    const std::vector<uint8_t> data = decompress(compressed);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Replaces an existing file. When a write error is detected it throws and leaves whatever was
// written in place.
void write_file(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("bundle_builder: cannot create " + path.string());
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("bundle_builder: cannot write " + path.string());
}

} // namespace bb

// Each record of a bundle file described once: one function per record lists its fields in file
// order, each with its name as the format names it, its width and its byte order. Whatever needs
// to go over a record's fields (the record readers and the -vv trace, its size in the file, the
// rebuild's writer, the manifest's JSON both ways) is an IO that the describing function is
// called with:
//
//   bytes(name, uint8_t (&)[N])   N raw bytes (traced one by one, as name0, name1, ...)
//   u8(name, v)                   one byte
//   u32be(name, v)  u32le(name, v)       a 32-bit word, big- or little-endian
//   u32le_array(name, uint32_t (&)[N])   N little-endian words (traced as name0, name1, ...)
//   text(name, s)                 a string ended by a zero byte in the file
//   text(name, s, length)         the same, its length (without the zero byte) kept beside it
//   count_u32le(name, v)          a little-endian count of the records that follow this one
//   position(name, v)             where the record starts in the file: filled by the reader and
//                                 traced, but no byte of the file
//   zero_u32le(name)              a little-endian word that is always zero
//
// Every describe() takes its record const or not, so that one IO may fill a record and another
// read it. Adding a field to a record is one line here.
#pragma once
#include "bundle/records.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

// T is the record R, const or not.
template <class T, class R>
concept RecordOf = std::same_as<std::remove_const_t<T>, R>;

template <class IO, RecordOf<bundle_Header> R> void describe(IO &io, R &h) {
    io.bytes("signature", h.signature);
    io.u32be("signature_unknown", h.signature_unknown);
    io.u8("ver_major", h.ver_major);
    io.text("ver_str", h.ver_str);
    io.text("ver_str_exact", h.ver_str_exact);
    io.u32be("file_size", h.file_size);
    io.u32be("header_size", h.header_size);
    io.u32be("unk_c1", h.unk_c1);
    io.u32be("unk_c2", h.unk_c2);
    io.u32be("data_size", h.data_size);
    io.u32be("data_size2", h.data_size2);
    io.u32be("file_size2", h.file_size2);
    io.u32be("unk_atend", h.unk_atend);
}

// At the header's header_size.
template <class IO, RecordOf<bundle_AssetBundle> R> void describe(IO &io, R &b) {
    io.position("_filepos", b._filepos);
    io.u32be("unk", b.unk);
    io.text("name", b.name);
    io.u32be("data_ofs_bundleinfo", b.data_ofs_bundleinfo);
    io.u32be("size", b.size);
}

// Each further file of a container, right after the asset bundle record and one another.
template <class IO, RecordOf<bundle_AssetBundleEntry> R> void describe(IO &io, R &e) {
    io.text("name", e.name);
    io.u32be("data_ofs_bundleinfo", e.data_ofs_bundleinfo);
    io.u32be("size", e.size);
}

// At the asset bundle record's position plus its data_ofs_bundleinfo.
template <class IO, RecordOf<bundle_AssetBundleInfo> R> void describe(IO &io, R &info) {
    io.position("_filepos", info._filepos);
    io.u32be("size0", info.size0);
    io.u32be("asset_size", info.asset_size);
    io.u32be("unk_a", info.unk_a);
    io.u32be("data_ofs_bundledata", info.data_ofs_bundledata);
    io.u32be("unk_b", info.unk_b);
}

// The format table's head, right after the info record; its entries follow.
template <class IO, RecordOf<bundle_AssetFormatTable> R> void describe(IO &io, R &t) {
    io.text("version", t.version);
    io.u32le("unk", t.unk);
    io.count_u32le("num_entries", t.num_entries);
}

// One entry of the format table: its type number, then its tree's root node.
template <class IO, RecordOf<bundle_AssetInfo> R> void describe(IO &io, R &e) {
    io.u32le("typ", e.typ);
}

// One node of a type info tree; its children's nodes follow it, each with its subtree (pre-order).
template <class IO, RecordOf<bundle_TypeInfo> R> void describe(IO &io, R &n) {
    io.position("_filepos", n._filepos);
    io.text("type_name", n.type_name, n.type_name_len);
    io.text("identifier", n.identifier, n.identifier_len);
    io.u32le("size", n.size);
    io.u32le("idx", n.idx);
    io.u32le_array("unk", n.unk);
    io.u32le("flags", n.flags);
    io.count_u32le("num_sub_elem", n.num_sub_elem);
}

// The index table's head, after the format table's last tree; its entries follow.
template <class IO, RecordOf<bundle_AssetIndexTable> R> void describe(IO &io, R &t) {
    io.zero_u32le("padding");
    io.count_u32le("num_entries", t.num_entries);
}

template <class IO, RecordOf<bundle_AssetIndexEntry> R> void describe(IO &io, R &e) {
    io.position("_filepos", e._filepos);
    io.u32le("ID", e.ID);
    io.u32le("offset", e.offset);
    io.u32le("len", e.len);
    io.u32le("type1", e.type1);
    io.u32le("type2", e.type2);
}

// The IO that adds up the bytes a record takes in the file.
struct RecordSize {
    uint64_t total = 0;

    template <size_t N> void bytes(std::string_view, const uint8_t (&)[N]) { total += N; }
    void u8(std::string_view, uint8_t) { total += 1; }
    void u32be(std::string_view, uint32_t) { total += 4; }
    void u32le(std::string_view, uint32_t) { total += 4; }
    template <size_t N> void u32le_array(std::string_view, const uint32_t (&)[N]) {
        total += 4 * N;
    }
    void text(std::string_view, const char *s) { total += std::strlen(s) + 1; }
    void text(std::string_view, const char *, uint32_t length) { total += uint64_t{length} + 1; }
    void count_u32le(std::string_view, uint32_t) { total += 4; }
    void position(std::string_view, uint32_t) {}
    void zero_u32le(std::string_view) { total += 4; }
};

// The bytes that the record takes in the file (a node without its children, a table's head
// without its entries).
template <class R> uint64_t record_size(const R &record) {
    RecordSize size;
    describe(size, record);
    return size.total;
}

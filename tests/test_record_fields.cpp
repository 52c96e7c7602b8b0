// The record descriptions (bundle/record_fields.h) against the program's own record readers and
// -vv trace: a bundle's records read through the descriptions and traced field by field must give
// the very lines that `vorkelin -x -vv` prints, in the same order. The readers and the trace can
// then follow from the descriptions without a byte of output changing.
#include "asset_values.h"
#include "bundle/record_fields.h"
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Fills a record from the file's bytes at `at`, field by field as described.
struct BytesReader {
    const std::vector<uint8_t> &file;
    size_t at;
    std::deque<std::string> &strings;

    uint32_t le32() {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = v << 8 | file.at(at + static_cast<size_t>(k));
        at += 4;
        return v;
    }
    uint32_t be32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 8 | file.at(at + static_cast<size_t>(k));
        at += 4;
        return v;
    }
    template <size_t N> void bytes(std::string_view, uint8_t (&v)[N]) {
        for (size_t k = 0; k < N; ++k)
            v[k] = file.at(at++);
    }
    void u8(std::string_view, uint8_t &v) { v = file.at(at++); }
    void u32be(std::string_view, uint32_t &v) { v = be32(); }
    void u32le(std::string_view, uint32_t &v) { v = le32(); }
    template <size_t N> void u32le_array(std::string_view, uint32_t (&v)[N]) {
        for (uint32_t &w : v)
            w = le32();
    }
    void text(std::string_view, char *&s) {
        std::string t;
        while (file.at(at) != 0)
            t += static_cast<char>(file.at(at++));
        ++at;
        strings.push_back(t);
        s = strings.back().data();
    }
    void text(std::string_view name, char *&s, uint32_t &length) {
        text(name, s);
        length = static_cast<uint32_t>(std::strlen(s));
    }
    void count_u32le(std::string_view, uint32_t &v) { v = le32(); }
    void position(std::string_view, uint32_t &v) { v = static_cast<uint32_t>(at); }
    void zero_u32le(std::string_view) { EXPECT_EQ(le32(), 0u) << "at " << at - 4; }
};

// The trace's line of each field, without its indentation.
struct TraceLines {
    std::vector<std::string> &lines;

    void hex(std::string_view name, uint32_t v, int digits) {
        lines.push_back(std::string(name) + e2e::strf(": 0x%0*X", digits, v));
    }
    template <size_t N> void bytes(std::string_view name, const uint8_t (&v)[N]) {
        for (size_t k = 0; k < N; ++k)
            hex(std::string(name) + std::to_string(k), v[k], 2);
    }
    void u8(std::string_view name, uint8_t v) { hex(name, v, 2); }
    void u32be(std::string_view name, uint32_t v) { hex(name, v, 8); }
    void u32le(std::string_view name, uint32_t v) { hex(name, v, 8); }
    template <size_t N> void u32le_array(std::string_view name, const uint32_t (&v)[N]) {
        for (size_t k = 0; k < N; ++k)
            hex(std::string(name) + std::to_string(k), v[k], 8);
    }
    void text(std::string_view name, const char *s) {
        lines.push_back(std::string(name) + ": " + s);
    }
    void text(std::string_view name, const char *s, uint32_t) { text(name, s); }
    void count_u32le(std::string_view name, uint32_t v) { hex(name, v, 8); }
    void position(std::string_view name, uint32_t v) { hex(name, v, 8); }
    void zero_u32le(std::string_view) {}
};

// The field lines of every record of `file`, read in the order the program reads them.
std::vector<std::string> described_trace(const std::vector<uint8_t> &file) {
    std::deque<std::string> strings;
    std::vector<std::string> lines;
    auto record = [&](auto &r, size_t at) {
        BytesReader read{file, at, strings};
        describe(read, r);
        TraceLines trace{lines};
        describe(trace, r);
        return read.at;
    };
    bundle_Header header{};
    record(header, 0);
    bundle_AssetBundle bundle{};
    record(bundle, header.header_size);
    bundle_AssetBundleInfo info{};
    size_t at = record(info, size_t{bundle._filepos} + bundle.data_ofs_bundleinfo);
    bundle_AssetFormatTable table{};
    at = record(table, at);
    for (uint32_t i = 0; i < table.num_entries; ++i) {
        bundle_AssetInfo entry{};
        at = record(entry, at);
        // The tree's nodes in pre-order: the children each node still has to come.
        std::vector<uint32_t> left{1};
        while (!left.empty()) {
            if (left.back() == 0) {
                left.pop_back();
                continue;
            }
            --left.back();
            bundle_TypeInfo node{};
            at = record(node, at);
            if (node.num_sub_elem != 0) left.push_back(node.num_sub_elem);
        }
    }
    bundle_AssetIndexTable index{};
    at = record(index, at);
    for (uint32_t i = 0; i < index.num_entries; ++i) {
        bundle_AssetIndexEntry entry{};
        at = record(entry, at);
    }
    return lines;
}

// The field lines of a -vv run: the trace before the first asset, without headings.
std::vector<std::string> traced_fields(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line); // the banner's two lines
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("Extracting ", 0) != 0) {
        const size_t text = line.find_first_not_of(' ');
        if (line.compare(text, 8, "Reading ") == 0) continue;
        lines.push_back(line.substr(text));
    }
    return lines;
}

class RecordFields : public e2e::Test {};

TEST_F(RecordFields, DescriptionsReadAndTraceAsTheProgramDoes) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        bb::Bundle b = bb::random_bundle(seed, {.types = 3, .assets = 4});
        // Gaps between the records, and fields whose bytes differ from each other.
        b.header.gap = static_cast<uint32_t>(seed);
        b.bundle.gap = 3;
        b.header.signature_unknown = 0x01020304;
        b.header.ver_major = 3;
        b.header.unk_c1 = 0x00000102;
        b.header.unk_c2 = 0x0A0B0C0D;
        b.header.unk_atend = 0xA0B0C0D0;
        b.bundle.unk = 0xFFFFFFFF;
        b.bundle.name = "name " + std::to_string(seed);
        b.info.unk_a = 7;
        b.info.unk_b = 0x80000000;
        b.formats.version = "5.6.7";
        b.formats.unk = 12;
        b.formats.entries[0].root.unk0 = 0x11;
        b.formats.entries[0].root.unk1 = 0x22;
        b.formats.entries[0].root.idx = 3;
        b.formats.entries[0].root.size = 0xFFFFFFFF;
        const std::vector<uint8_t> file = bb::build(b);
        put("b.bundle", file);
        const e2e::Result r = run({"-x", "-vv", "b.bundle"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> expected = traced_fields(r.out);
        ASSERT_GT(expected.size(), 40u);
        EXPECT_EQ(described_trace(file), expected);
        std::filesystem::remove_all(dir() / "b");
    }
}

} // namespace

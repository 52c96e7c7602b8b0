// Extraction end to end: dump text of every node kind, alignment, handler shape errors, short
// input, blob files, the extraction loop's skips and checks, and the output directory's name.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using e2e::kBanner;
using e2e::kNoMemory;
using e2e::kZeroAlloc;
using e2e::strf;

constexpr uint32_t kId = 0x2A;
constexpr uint32_t kType = 1;
constexpr uint8_t kPad = 0xEE; // bytes that alignment skips: never read, so never shown

// A bundle with one asset of ID 0x2A whose type 1 has the given tree.
bb::Bundle one_asset(bb::Node root, bb::Bytes value) {
    bb::Bundle b;
    b.formats.entries.push_back({kType, std::move(root)});
    b.index.assets.push_back({.ID = kId, .type1 = kType, .value = std::move(value)});
    return b;
}

bb::Node sample(std::vector<bb::Node> children) {
    return bb::node("Sample", "root", std::move(children));
}

// Moves each asset's bytes to a fixed absolute position ahead of the info record: the gap after
// the asset bundle record is widened to hold them, and each index entry's offset wraps from the
// asset data base back to that position. Lets a test use small positions such as 0x100.
bb::Layout place_at(bb::Bundle &b, const std::vector<uint32_t> &starts) {
    bb::Layout l;
    bb::build(b, &l);
    uint32_t end = 0;
    for (size_t k = 0; k < starts.size(); ++k)
        end = std::max(end, starts[k] + static_cast<uint32_t>(b.index.assets[k].value.size()));
    EXPECT_GT(starts.front(), l.info_record) << "positions must lie beyond the records";
    b.bundle.gap = end + 16 - l.info_record;
    bb::build(b, &l);
    for (size_t k = 0; k < starts.size(); ++k) {
        bb::Asset &a = b.index.assets[k];
        a.offset = starts[k] - l.data_base;
        a.len = static_cast<uint32_t>(a.value.size());
        b.patches.push_back({starts[k], a.value});
        a.value = bb::Bytes();
    }
    bb::build(b, &l);
    return l;
}

bb::Bytes pad(size_t n) {
    bb::Bytes bytes;
    for (size_t i = 0; i < n; ++i)
        bytes.u8(kPad);
    return bytes;
}

class Extract : public e2e::Test {
  protected:
    // Writes the bundle as b.bundle and extracts it; the first run's output directory is "b".
    e2e::Result extract(const bb::Bundle &b, bb::Layout *l, std::vector<std::string> opts = {}) {
        put("b.bundle", bb::build(b, l));
        opts.push_back("-x");
        opts.push_back("b.bundle");
        return run(opts);
    }
    // The console text of a run that reached the first asset.
    static std::string started(const bb::Layout &l, size_t k = 0, uint32_t id = kId,
                               uint32_t type = kType) {
        return kBanner + e2e::progress(id, l.asset_start[k], l.asset_len[k], type);
    }
    std::string file(const std::string &name, const std::string &outdir = "b") {
        return e2e::read_file(dir() / outdir / name);
    }
};

TEST_F(Extract, BasicStructureWorkedExample) {
    bb::Bundle b = one_asset(
        sample({bb::leaf("bool", "m_Active", bb::kAlign),
                bb::node("Point", "m_Point", {bb::leaf("float", "x"), bb::leaf("float", "y")}),
                bb::leaf("int", "m_Count"), bb::leaf("UInt16", "m_Id")}),
        bb::Bytes()
            .u8(0x01)
            .raw(pad(3))
            .raw({0x00, 0x00, 0xC0, 0x3F})
            .raw({0x00, 0x00, 0x00, 0xC0})
            .raw({0xF9, 0xFF, 0xFF, 0xFF})
            .raw({0xFF, 0xFF}));
    const bb::Layout l = place_at(b, {0x100});
    ASSERT_EQ(l.asset_len[0], 0x12u); // so the run succeeds only if the input ends at 0x112

    e2e::Result r = extract(b, nullptr);
    EXPECT_EQ(r.out, kBanner + e2e::progress(kId, 0x100, 0x12, kType));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample"), R"(root (Sample):{
  m_Active (bool):true;
  m_Point (Point):{
    x (float): 1.500000;
    y (float): -2.000000;
  }
  m_Count (int): -7;
  m_Id (UInt16): 65535;
}
)");

    // The plain name is taken by the first run's directory.
    r = run({"-o", "-x", "b.bundle"});
    EXPECT_EQ(r.out, kBanner + e2e::progress(kId, 0x100, 0x12, kType));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample", "b.0"), R"(root (Sample)@0x00000100:{
  m_Active (bool)@0x00000100:true;
  m_Point (Point)@0x00000104:{
    x (float)@0x00000104: 1.500000;
    y (float)@0x00000108: -2.000000;
  }
  m_Count (int)@0x0000010C: -7;
  m_Id (UInt16)@0x00000110: 65535;
}
)");
}

// Four assets, each the root of one field: a text at 0x200, a list at 0x300, a blob at 0x400 in
// the dump file 0000002A_Sample, and a reference.
TEST_F(Extract, ArrayBlobReferenceWorkedExamples) {
    bb::Bundle b;
    b.formats.entries = {
        {1, sample({bb::string_node("m_Name")})},
        {2, sample({bb::node("vector", "m_List", {bb::array_node(bb::leaf("UInt16", "data"))})})},
        {3, sample({bb::typeless_node("m_Data")})},
        {4, sample({bb::pptr_node("m_Owner", "Thing")})},
    };
    b.index.assets = {
        {.ID = 1, .type1 = 1, .value = bb::Bytes().raw({5, 0, 0, 0}).raw("hello").raw(pad(3))},
        {.ID = 2, .type1 = 2, .value = bb::Bytes().raw({3, 0, 0, 0, 1, 0, 2, 0, 3, 0})},
        {.ID = 0x2A, .type1 = 3, .value = bb::Bytes().raw({3, 0, 0, 0, 0xAA, 0xBB, 0xCC})},
        {.ID = 3, .type1 = 4, .value = bb::Bytes().raw({0, 0, 0, 0, 0x2A, 0, 0, 0})},
    };
    place_at(b, {0x200, 0x300, 0x400, 0x500});
    const std::string progress = kBanner + e2e::progress(1, 0x200, 12, 1) +
                                 e2e::progress(2, 0x300, 10, 2) + e2e::progress(0x2A, 0x400, 7, 3) +
                                 e2e::progress(3, 0x500, 8, 4);

    struct Expected {
        std::vector<std::string> opts;
        std::string outdir, text, list, blob, reference;
    };
    const Expected runs[] = {
        {{},
         "b",
         "root (Sample):{\n  m_Name (string):{\n    Array (Array):\"hello\";\n  }\n}\n",
         R"(root (Sample):{
  m_List (vector):{
    Array (Array):
      data (UInt16): 1;
      data (UInt16): 2;
      data (UInt16): 3;
  }
}
)",
         "root (Sample):{\n"
         "  m_Data (TypelessData):externalblob:(\"0000002A_Sample_blob_00000407\");\n}\n",
         "root (Sample):{\n"
         "  m_Owner (PPtr<Thing>):{ m_FileID: 0x00000000;  m_PathID: 0x0000002A; }\n}\n"},
        {{"-o"},
         "b.0",
         "root (Sample)@0x00000200:{\n  m_Name (string)@0x00000200:{\n"
         "    Array (Array)@0x00000200:\"hello\";\n  }\n}\n",
         R"(root (Sample)@0x00000300:{
  m_List (vector)@0x00000300:{
    Array (Array)@0x00000300:
      data (UInt16)@0x00000304: 1;
      data (UInt16)@0x00000306: 2;
      data (UInt16)@0x00000308: 3;
  }
}
)",
         "root (Sample)@0x00000400:{\n  m_Data (TypelessData)@0x00000400:"
         "externalblob:(\"0000002A_Sample_blob_00000407\");\n}\n",
         "root (Sample)@0x00000500:{\n  m_Owner (PPtr<Thing>)@0x00000500:"
         "{ m_FileID: 0x00000000;  m_PathID: 0x0000002A; }\n}\n"},
    };
    put("b.bundle", bb::build(b));
    for (const Expected &e : runs) {
        std::vector<std::string> args = e.opts;
        args.insert(args.end(), {"-x", "b.bundle"});
        const e2e::Result r = run(args);
        EXPECT_EQ(r.out, progress);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file("00000001_Sample", e.outdir), e.text);
        EXPECT_EQ(file("00000002_Sample", e.outdir), e.list);
        EXPECT_EQ(file("0000002A_Sample", e.outdir), e.blob);
        EXPECT_EQ(file("00000003_Sample", e.outdir), e.reference);
        EXPECT_EQ(file("0000002A_Sample_blob_00000407", e.outdir), "\xAA\xBB\xCC");
        EXPECT_EQ(e2e::list_dir(dir() / e.outdir),
                  (std::vector<std::string>{"00000001_Sample", "00000002_Sample", "00000003_Sample",
                                            "0000002A_Sample", "0000002A_Sample_blob_00000407"}));
    }
}

std::string c_fixed(uint32_t bits) {
    char buf[80];
    std::snprintf(buf, sizeof buf, " %f;\n", static_cast<double>(std::bit_cast<float>(bits)));
    return buf;
}

// One field per row, all in one asset, with no alignment between them.
TEST_F(Extract, BasicValues) {
    struct Row {
        const char *type;
        bb::Bytes bytes;
        std::string text; // the value part after the label's colon
    };
    const Row rows[] = {
        {"SInt32", bb::Bytes().le32(0x80000000), " -2147483648;\n"},
        {"SInt32", bb::Bytes().le32(0x7FFFFFFF), " 2147483647;\n"},
        {"SInt32", bb::Bytes().le32(0xFFFFFFFF), " -1;\n"},
        {"int", bb::Bytes().le32(0x80000000), " -2147483648;\n"},
        {"int", bb::Bytes().le32(0), " 0;\n"},
        {"SInt16", bb::Bytes().le16(0xFFFF), " -1;\n"},
        {"SInt16", bb::Bytes().le16(0x8000), " -32768;\n"},
        {"SInt16", bb::Bytes().le16(0x7FFF), " 32767;\n"},
        {"SInt8", bb::Bytes().u8(0x80), " -128;\n"},
        {"SInt8", bb::Bytes().u8(0x7F), " 127;\n"},
        {"UInt32", bb::Bytes().le32(0xFFFFFFFF), " 4294967295;\n"},
        {"UInt32", bb::Bytes().le32(0x80000000), " 2147483648;\n"},
        {"UInt16", bb::Bytes().le16(0xFFFF), " 65535;\n"},
        {"UInt16", bb::Bytes().le16(0x8000), " 32768;\n"},
        {"UInt8", bb::Bytes().u8(0x80), " 128;\n"},
        {"UInt8", bb::Bytes().u8(0xFF), " 255;\n"},
        {"UInt8", bb::Bytes().u8(0), " 0;\n"},
        {"char", bb::Bytes().u8('A'), " A;\n"},
        {"char", bb::Bytes().u8(0), " \0;\n"s},
        {"char", bb::Bytes().u8('\n'), " \n;\n"},
        {"char", bb::Bytes().u8(0xFF), " \xFF;\n"},
        {"bool", bb::Bytes().u8(0), "false;\n"},
        {"bool", bb::Bytes().u8(1), "true;\n"},
        {"bool", bb::Bytes().u8(2), "true;\n"},
        {"bool", bb::Bytes().u8(0xFF), "true;\n"},
        {"float", bb::Bytes().raw({0x00, 0x00, 0xC0, 0x3F}), " 1.500000;\n"},
        {"float", bb::Bytes().le32(0x7FC00000), " nan;\n"},
        {"float", bb::Bytes().le32(0xFFC00000), " nan;\n"},
        {"float", bb::Bytes().le32(0x7F800001), " nan;\n"},
        {"float", bb::Bytes().le32(0x7F800000), " inf;\n"},
        {"float", bb::Bytes().raw({0x00, 0x00, 0x80, 0xFF}), " -inf;\n"},
        {"float", bb::Bytes().le32(0x80000000), " -0.000000;\n"},
        {"float", bb::Bytes().le32(0x00000001), " 0.000000;\n"},
        {"float", bb::Bytes().le32(0xB3D6BF95), " -0.000000;\n"}, // -1e-7 rounds to zero
        {"float", bb::Bytes().f32(0.0078125f), " 0.007812;\n"},
        {"float", bb::Bytes().f32(0.0234375f), c_fixed(0x3CC00000)},
        {"float", bb::Bytes().f32(123456.789f), c_fixed(std::bit_cast<uint32_t>(123456.789f))},
        {"float", bb::Bytes().le32(0x7F7FFFFF), c_fixed(0x7F7FFFFF)},
        {"float", bb::Bytes().le32(0x3E4CCCCD), c_fixed(0x3E4CCCCD)}, // 0.2f
    };
    std::vector<bb::Node> fields;
    bb::Bytes value;
    std::string expected = "root (Sample):{\n";
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string id = "v" + std::to_string(i);
        fields.push_back(bb::leaf(rows[i].type, id));
        value.raw(rows[i].bytes);
        expected += "  " + id + " (" + rows[i].type + "):" + rows[i].text;
    }
    expected += "}\n";
    ASSERT_EQ(c_fixed(0x3CC00000), " 0.023438;\n");

    bb::Layout l;
    const e2e::Result r = extract(one_asset(sample(fields), value), &l);
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample"), expected);
}

// Each text is followed by the field after it, which shows that every count byte was consumed.
TEST_F(Extract, Texts) {
    bb::Bundle b =
        one_asset(sample({bb::string_node("m_a"), bb::string_node("m_b"), bb::string_node("m_c"),
                          bb::array_node(bb::leaf("char", "data")), bb::leaf("int", "m_end")}),
                  bb::Bytes()
                      .text("ab\0cd"s) // written up to the zero byte
                      .raw(pad(3))
                      .text("say \"hi\"\nok") // no escaping
                      .raw(pad(1))
                      .text("")   // count 0
                      .text("xy") // not aligned: no string node around it
                      .le32(7));
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample"), R"(root (Sample):{
  m_a (string):{
    Array (Array):"ab";
  }
  m_b (string):{
    Array (Array):"say "hi"
ok";
  }
  m_c (string):{
    Array (Array):"";
  }
  Array (Array):"xy";
  m_end (int): 7;
}
)");
}

TEST_F(Extract, ElementLists) {
    const bb::Node row = bb::node("vector", "data", {bb::array_node(bb::leaf("UInt16", "data"))});
    bb::Bundle b = one_asset(
        sample({
            bb::node("vector", "m_empty", {bb::array_node(bb::leaf("UInt16", "data"))}),
            bb::node("vector", "m_neg", {bb::array_node(bb::leaf("int", "data"))}),
            // Byte elements are not a text.
            bb::node("Array", "m_bytes", {bb::leaf("int", "size"), bb::leaf("SInt8", "data")}),
            // The count is 4 bytes whatever the size child's type.
            bb::node("Array", "m_u8", {bb::leaf("UInt8", "size"), bb::leaf("UInt8", "data")}),
            bb::node("vector", "m_grid", {bb::array_node(row)}),
            bb::leaf("int", "m_end"),
        }),
        bb::Bytes()
            .le32(0)
            .le32(0xFFFFFFFB) // -5: no elements, only the count consumed
            .le32(2)
            .raw({0x80, 0x7F})
            .le32(1)
            .u8(0xFF)
            .le32(2) // two rows
            .le32(1) // first row: one element
            .le16(7)
            .le32(0) // second row: empty
            .le32(9));
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample"), R"(root (Sample):{
  m_empty (vector):{
    Array (Array):
  }
  m_neg (vector):{
    Array (Array):
  }
  m_bytes (Array):
    data (SInt8): -128;
    data (SInt8): 127;
  m_u8 (Array):
    data (UInt8): 255;
  m_grid (vector):{
    Array (Array):
      data (vector):{
        Array (Array):
          data (UInt16): 7;
      }
      data (vector):{
        Array (Array):
      }
  }
  m_end (int): 9;
}
)");
}

// Which handler a node gets depends on its type name alone.
TEST_F(Extract, DispatchByTypeName) {
    bb::Bundle b = one_asset(
        sample({
            // A basic type with children: the value alone, the children neither read nor shown.
            bb::node("int", "m_i", {bb::leaf("UInt8", "x"), bb::leaf("UInt8", "y")}),
            // Without the angle bracket a structure.
            bb::node("PPtr", "m_s", {bb::leaf("int", "m_FileID")}),
            // The bare prefix is a reference; the children's types are not looked at.
            bb::node("PPtr<", "m_r", {bb::leaf("UInt8", "m_FileID"), bb::leaf("bool", "m_PathID")}),
            bb::pptr_node("m_all", "Thing"),
        }),
        bb::Bytes().le32(42).le32(5).le32(1).le32(2).le32(0xFFFFFFFF).le32(0x80000000));
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample"), R"(root (Sample):{
  m_i (int): 42;
  m_s (PPtr):{
    m_FileID (int): 5;
  }
  m_r (PPtr<):{ m_FileID: 0x00000001;  m_PathID: 0x00000002; }
  m_all (PPtr<Thing>):{ m_FileID: 0xFFFFFFFF;  m_PathID: 0x80000000; }
}
)");
}

// Alignment is to absolute file positions, after every flagged node's whole content.
TEST_F(Extract, AlignmentSkips) {
    bb::Bundle b;
    const bb::Node list =
        bb::node("vector", "m_List", {bb::array_node(bb::leaf("UInt16", "data", bb::kAlign))});
    // The flags of a text's count and char nodes are not applied: they are never dumped.
    const bb::Node text =
        bb::node("Array", "m_t",
                 {bb::leaf("int", "size", bb::kAlign), bb::leaf("char", "data", bb::kAlign)});
    b.formats.entries = {
        {1, sample({list, text, bb::leaf("UInt8", "m_c")})},
        {2, sample({bb::leaf("UInt16", "m_Pad"), bb::pptr_node("m_Owner", "Thing", bb::kAlign),
                    bb::leaf("UInt8", "m_Tail")})},
        {3, sample({bb::leaf("UInt8", "m_a", bb::kAlign),
                    bb::node("Inner", "m_s", {bb::leaf("UInt8", "x")}, bb::kAlign),
                    bb::leaf("UInt8", "m_b")})},
    };
    b.index.assets = {
        {.ID = 1,
         .type1 = 1,
         .value = bb::Bytes()
                      .le32(3)
                      .le16(1)
                      .raw(pad(2))
                      .le16(2)
                      .raw(pad(2))
                      .le16(3)
                      .raw(pad(2))
                      .le32(1)
                      .raw("z")
                      .u8(4)},
        {.ID = 2,
         .type1 = 2,
         .value = bb::Bytes().le16(0).le32(0xFFFFFFFF).le32(1).raw(pad(2)).u8(5)},
        // Starts at an odd position: the skips fall where the file's multiples of 4 are.
        {.ID = 3, .type1 = 3, .value = bb::Bytes().u8(1).raw(pad(2)).u8(2).raw(pad(3)).u8(3)},
    };
    place_at(b, {0x300, 0x500, 0x601});
    put("b.bundle", bb::build(b));
    const e2e::Result r = run({"-o", "-x", "b.bundle"});
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, 0x300, 0x16, 1) + e2e::progress(2, 0x500, 0xD, 2) +
                         e2e::progress(3, 0x601, 8, 3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("00000001_Sample"), R"(root (Sample)@0x00000300:{
  m_List (vector)@0x00000300:{
    Array (Array)@0x00000300:
      data (UInt16)@0x00000304: 1;
      data (UInt16)@0x00000308: 2;
      data (UInt16)@0x0000030C: 3;
  }
  m_t (Array)@0x00000310:"z";
  m_c (UInt8)@0x00000315: 4;
}
)");
    EXPECT_EQ(file("00000002_Sample"), R"(root (Sample)@0x00000500:{
  m_Pad (UInt16)@0x00000500: 0;
  m_Owner (PPtr<Thing>)@0x00000502:{ m_FileID: 0xFFFFFFFF;  m_PathID: 0x00000001; }
  m_Tail (UInt8)@0x0000050C: 5;
}
)");
    EXPECT_EQ(file("00000003_Sample"), R"(root (Sample)@0x00000601:{
  m_a (UInt8)@0x00000601: 1;
  m_s (Inner)@0x00000604:{
    x (UInt8)@0x00000604: 2;
  }
  m_b (UInt8)@0x00000608: 3;
}
)");
}

TEST_F(Extract, IndentationHasNoLimit) {
    bb::Bundle b;
    b.formats.entries.push_back(
        {kType, bb::Node{}, bb::deep_chain(42, "Node", "n", "int")}); // levels 0 to 41
    b.index.assets.push_back({.ID = kId, .type1 = kType, .value = bb::Bytes().le32(3)});
    std::string expected;
    for (int level = 0; level < 41; ++level)
        expected += std::string(2 * level, ' ') + "n (Node):{\n";
    expected += std::string(82, ' ') + "n (int): 3;\n";
    for (int level = 40; level >= 0; --level)
        expected += std::string(2 * level, ' ') + "}\n";
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Node"), expected);
}

// A malformed node ends the run after its label: the message has no line end, the dump keeps
// everything up to the label.
TEST_F(Extract, NodeShapeErrors) {
    using bb::leaf;
    using bb::node;
    struct Case {
        bb::Node bad;
        std::string message;
    };
    const Case cases[] = {
        {node("Array", "m_bad", {leaf("int", "size"), leaf("int", "data"), leaf("int", "x")}),
         "ERROR:Unknown array format"},
        {node("Array", "m_bad", {leaf("int", "size")}), "ERROR:Unknown array format"},
        {leaf("Array", "m_bad"), "ERROR:Unknown array format"},
        {node("Array", "m_bad", {leaf("int", "Size"), leaf("char", "data")}),
         "ERROR:Unknown array format, first element has to be size"},
        {node("TypelessData", "m_bad", {leaf("int", "size")}),
         "ERROR:Unknown Typeless Data format"},
        {node("TypelessData", "m_bad", {leaf("int", "Size"), leaf("UInt8", "data")}),
         "ERROR:Unknown Typeless Data format, first element has to be size"},
        {node("PPtr<X>", "m_bad",
              {leaf("int", "m_FileID"), leaf("int", "m_PathID"), leaf("int", "z")}),
         "ERROR:Unknown PPtr Data format"},
        {node("PPtr<X>", "m_bad", {leaf("int", "m_PathID"), leaf("int", "m_FileID")}),
         "ERROR:Unknown PPtr Data format, first element has to be m_FileID, then m_PathID"},
        {node("PPtr<X>", "m_bad", {leaf("int", "m_FileID"), leaf("int", "m_Path")}),
         "ERROR:Unknown PPtr Data format, first element has to be m_FileID, then m_PathID"},
        // Plain output, no prefix.
        {leaf("sint32", "m_bad"), "Unknown basic type sint32\n"},
        {leaf("Int32", "m_bad"), "Unknown basic type Int32\n"},
        {leaf("PPtr", "m_bad"), "Unknown basic type PPtr\n"},
        {leaf("Point", "m_bad"), "Unknown basic type Point\n"},   // no empty structure form
        {leaf("%s%n%d", "m_bad"), "Unknown basic type %s%n%d\n"}, // names are never formats
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message + " for " + c.bad.type);
        fs::remove_all(dir() / "b");
        bb::Layout l;
        const e2e::Result r =
            extract(one_asset(sample({leaf("int", "m_before"), c.bad, leaf("int", "m_after")}),
                              bb::Bytes().le32(1).zeros(16)),
                    &l);
        EXPECT_EQ(r.out, started(l) + c.message);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(file("0000002A_Sample"),
                  "root (Sample):{\n  m_before (int): 1;\n  m_bad (" + c.bad.type + "):");
    }
}

// Counts that make the text or blob buffer impossible end the run before anything of the value
// is written.
TEST_F(Extract, ImpossibleCounts) {
    struct Case {
        bb::Node field;
        uint32_t count;
        std::string message;
        int status;
        std::string label;
    };
    const std::string text_label = "  m_f (string):{\n    Array (Array):";
    const std::string blob_label = "  m_f (TypelessData):";
    const Case cases[] = {
        {bb::string_node("m_f"), 0xFFFFFFFF, kZeroAlloc, 255, text_label},
        {bb::string_node("m_f"), 0xFFFFFFFE, kNoMemory, 1, text_label},
        {bb::string_node("m_f"), 0x80000000, kNoMemory, 1, text_label},
        {bb::typeless_node("m_f"), 0xFFFFFFFF, kZeroAlloc, 255, blob_label},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label + " count " + std::to_string(c.count));
        fs::remove_all(dir() / "b");
        bb::Layout l;
        const e2e::Result r =
            extract(one_asset(sample({c.field}), bb::Bytes().le32(c.count).raw("abcd")), &l);
        EXPECT_EQ(r.out, started(l) + c.message);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(file("0000002A_Sample"), "root (Sample):{\n" + c.label);
        EXPECT_EQ(e2e::list_dir(dir() / "b"), std::vector<std::string>{"0000002A_Sample"});
    }
}

// The asset is the last thing in the file and the file ends inside it: every value is written
// from what could be read, element lists stop, and the position check reports the shortfall.
TEST_F(Extract, InputEndsInsideTheAsset) {
    struct Case {
        const char *name;
        bb::Node field;
        bb::Bytes value;
        uint32_t keep;    // bytes of the asset left in the file
        uint32_t have;    // position after the dump, from the asset's start
        std::string dump; // the field's lines
    };
    const bb::Node list = bb::node("vector", "m_f", {bb::array_node(bb::leaf("UInt16", "data"))});
    const Case cases[] = {
        {"basic value completed with zeros", bb::leaf("UInt32", "m_f"),
         bb::Bytes().raw({0x34, 0x12, 0x56, 0x78}), 2, 2, "  m_f (UInt32): 4660;\n"},
        {"list stops after the short element", list,
         bb::Bytes().le32(5).le16(1).le16(0x1234).le16(3).le16(4).le16(5), 7, 7,
         "  m_f (vector):{\n    Array (Array):\n      data (UInt16): 1;\n"
         "      data (UInt16): 52;\n  }\n"},
        {"list of the largest count stops at the end", list,
         bb::Bytes().le32(0x7FFFFFFF).le16(1).le16(2), 6, 6,
         "  m_f (vector):{\n    Array (Array):\n      data (UInt16): 1;\n"
         "      data (UInt16): 0;\n  }\n"},
        // The alignment skip after the text then moves past the end of the file.
        {"text shows what could be read", bb::string_node("m_f"),
         bb::Bytes().text("abcdefghij").raw(pad(2)), 7, 8,
         "  m_f (string):{\n    Array (Array):\"abc\";\n  }\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir() / "b");
        bb::Bundle b = one_asset(sample({c.field}), c.value);
        bb::Layout l;
        bb::build(b, &l);
        const uint32_t start = l.asset_start[0];
        b.truncate = start + c.keep;
        const e2e::Result r = extract(b, &l);
        EXPECT_EQ(r.out,
                  started(l) + strf("ERROR:Data not successfull read, expected filepos 0x%08X "
                                    "but have 0x%08X\n",
                                    start + static_cast<uint32_t>(c.value.size()), start + c.have));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(file("0000002A_Sample"), "root (Sample):{\n" + c.dump + "}\n");
    }
}

TEST_F(Extract, BlobFiles) {
    bb::Bundle b = one_asset(sample({bb::typeless_node("m_a"), bb::typeless_node("m_b", bb::kAlign),
                                     bb::leaf("UInt8", "m_c")}),
                             bb::Bytes()
                                 .le32(0) // empty blob, named after the position past the count
                                 .le32(2)
                                 .raw({0x11, 0x00})
                                 .raw(pad(2))
                                 .u8(7));
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    const uint32_t s = l.asset_start[0];
    const std::string a = strf("0000002A_Sample_blob_%08X", s + 4);
    const std::string bname = strf("0000002A_Sample_blob_%08X", s + 10);
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("0000002A_Sample"), "root (Sample):{\n  m_a (TypelessData):externalblob:(\"" +
                                           a + "\");\n  m_b (TypelessData):externalblob:(\"" +
                                           bname + "\");\n  m_c (UInt8): 7;\n}\n");
    EXPECT_EQ(file(a), "");
    EXPECT_EQ(file(bname), "\x11\0"s);
    EXPECT_EQ(e2e::list_dir(dir() / "b"), (std::vector<std::string>{"0000002A_Sample", a, bname}));
}

// A blob whose count reaches past the end of the file still gets its declared size, the missing
// bytes as zeros; its name uses the end of the file.
TEST_F(Extract, BlobPastTheEndOfTheFile) {
    bb::Bundle b = one_asset(sample({bb::typeless_node("m_d")}),
                             bb::Bytes().le32(8).raw({0xAA, 0xBB, 0xCC}).raw(pad(5)));
    bb::Layout l;
    bb::build(b, &l);
    const uint32_t s = l.asset_start[0];
    b.truncate = s + 7;
    const e2e::Result r = extract(b, &l);
    const std::string blob = strf("0000002A_Sample_blob_%08X", s + 7);
    EXPECT_EQ(r.out, started(l) + strf("ERROR:Data not successfull read, expected filepos 0x%08X "
                                       "but have 0x%08X\n",
                                       s + 12, s + 7));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(file("0000002A_Sample"),
              "root (Sample):{\n  m_d (TypelessData):externalblob:(\"" + blob + "\");\n}\n");
    EXPECT_EQ(file(blob), "\xAA\xBB\xCC\0\0\0\0\0"s);
}

TEST_F(Extract, MissingTypeIsSkipped) {
    bb::Bundle b;
    b.formats.entries.push_back({kType, sample({bb::leaf("int", "m_a")})});
    b.index.assets = {{.ID = 1, .type1 = 0x63, .value = bb::Bytes().le32(0xFFFFFFFF)},
                      {.ID = 2, .type1 = kType, .value = bb::Bytes().le32(5)}};
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], 4, 0x63) +
                         "ERROR:Couldn't find type info for 0x00000063!\n" +
                         e2e::progress(2, l.asset_start[1], 4, kType));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::list_dir(dir() / "b"), std::vector<std::string>{"00000002_Sample"});
    EXPECT_EQ(file("00000002_Sample"), "root (Sample):{\n  m_a (int): 5;\n}\n");
}

// Two entries with one ID and one root type name write one file: the later text replaces the
// earlier, longer one. Of two format entries with the same type number the first is used.
TEST_F(Extract, RepeatedIdsAndTypes) {
    bb::Bundle b;
    b.formats.entries = {{kType, sample({bb::string_node("m_Name")})},
                         {kType, bb::node("Other", "root", {bb::leaf("int", "m_x")})}};
    b.index.assets = {
        {.ID = 5, .type1 = kType, .value = bb::Bytes().text("a long first value").raw(pad(2))},
        {.ID = 5, .type1 = kType, .value = bb::Bytes().text("b").raw(pad(3))},
    };
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, kBanner + e2e::progress(5, l.asset_start[0], 24, kType) +
                         e2e::progress(5, l.asset_start[1], 8, kType));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::list_dir(dir() / "b"), std::vector<std::string>{"00000005_Sample"});
    EXPECT_EQ(file("00000005_Sample"),
              "root (Sample):{\n  m_Name (string):{\n    Array (Array):\"b\";\n  }\n}\n");
}

// A declared length that differs from what the tree consumes ends the run at that asset; the
// dump is complete and the following asset is never reached.
TEST_F(Extract, PositionMismatch) {
    for (const uint32_t len : {12u, 6u}) {
        SCOPED_TRACE(len);
        fs::remove_all(dir() / "b");
        bb::Bundle b;
        b.formats.entries.push_back(
            {kType, sample({bb::leaf("int", "m_a"), bb::leaf("int", "m_b")})});
        b.index.assets = {
            {.ID = 1, .type1 = kType, .value = bb::Bytes().le32(1).le32(2), .len = len},
            {.ID = 2, .type1 = kType, .value = bb::Bytes().le32(3).le32(4)}};
        bb::Layout l;
        const e2e::Result r = extract(b, &l);
        const uint32_t s = l.asset_start[0];
        EXPECT_EQ(r.out, started(l, 0, 1) +
                             strf("ERROR:Data not successfull read, expected filepos 0x%08X but "
                                  "have 0x%08X\n",
                                  s + len, s + 8));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(e2e::list_dir(dir() / "b"), std::vector<std::string>{"00000001_Sample"});
        EXPECT_EQ(file("00000001_Sample"),
                  "root (Sample):{\n  m_a (int): 1;\n  m_b (int): 2;\n}\n");
    }
}

bb::Bundle small_bundle() {
    return one_asset(sample({bb::leaf("int", "m_a")}), bb::Bytes().le32(3));
}

TEST_F(Extract, OutputDirectoryName) {
    struct Case {
        std::string bundle; // as named on the command line, from `cwd`
        std::vector<std::string> taken_dirs, taken_files;
        std::string outdir;   // relative to the scratch directory
        std::string cwd = ""; // where the program runs, inside the scratch directory
    };
    std::vector<std::string> up_to_98{"b"};
    for (int i = 0; i <= 98; ++i)
        up_to_98.push_back("b." + std::to_string(i));
    const Case cases[] = {
        {"sub/bundle.dat", {"sub"}, {}, "sub/bundle"}, // beside the bundle
        {"x.y.z", {}, {}, "x.y"},                      // the last extension only
        // Only the last component has an extension: a dot in a directory part is none.
        {"data.old/bundle", {"data.old"}, {}, "data.old/bundle.0"},
        {"v1.2/level", {"v1.2"}, {}, "v1.2/level.0"},
        {"bundle", {}, {}, "bundle.0"}, // the plain name is the bundle itself
        {"./nodot", {}, {}, "nodot.0"},
        {"../nodot", {"sub"}, {}, "nodot.0", "sub"},
        // A leading dot is no extension.
        {".bundle", {}, {}, ".bundle.0"},
        {"sub/.hidden.dat", {"sub"}, {}, "sub/.hidden"},
        {"b.bundle", {"b"}, {"b.0"}, "b.1"}, // taken by a directory and by a file
        {"b.bundle", {}, up_to_98, "b.99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bundle + " -> " + c.outdir);
        e2e::TempDir scratch;
        for (const std::string &d : c.taken_dirs)
            fs::create_directories(scratch.path() / d);
        for (const std::string &f : c.taken_files)
            bb::write_file(scratch.path() / f, {});
        bb::Layout l;
        const fs::path cwd = scratch.path() / c.cwd;
        bb::write_file(cwd / c.bundle, bb::build(small_bundle(), &l));
        const e2e::Result r = e2e::run(cwd, {"-x", c.bundle});
        EXPECT_EQ(r.out, started(l));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::read_file(scratch.path() / c.outdir / "0000002A_Sample"),
                  "root (Sample):{\n  m_a (int): 3;\n}\n");
    }
}

TEST_F(Extract, NoOutputDirectory) {
    put("b.bundle", bb::build(small_bundle()));
    for (int i = 0; i <= 99; ++i)
        fs::create_directory(dir() / ("b." + std::to_string(i)));
    bb::write_file(dir() / "b", {});
    const e2e::Result r = run({"-x", "b.bundle"});
    EXPECT_EQ(r.out, std::string(kBanner) +
                         "ERROR:Output directory (b.99) already exists , max tries reached");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(fs::is_empty(dir() / "b.99"));
}

// Root type names that no file name can hold end the run at the dump file's creation with the
// system's own reason; nothing is created outside the output directory. A name with '/' leads
// into a directory that does not exist there.
TEST_F(Extract, DumpFileCannotBeCreated) {
    struct Case {
        std::string type;
        std::string error;
    };
    const Case cases[] = {{"a/b", std::strerror(ENOENT)},
                          {"../escape", std::strerror(ENOENT)},
                          {std::string(300, 'T'), std::strerror(ENAMETOOLONG)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        e2e::TempDir scratch;
        bb::Layout l;
        bb::write_file(scratch.path() / "b.bundle",
                       bb::build(one_asset(bb::node(c.type, "root", {bb::leaf("int", "m_a")}),
                                           bb::Bytes().le32(3)),
                                 &l));
        const e2e::Result r = e2e::run(scratch.path(), {"-x", "b.bundle"});
        EXPECT_EQ(r.out, started(l) + "ERROR:Writing file 0000002A_" + c.type + ", " + c.error);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(e2e::list_dir(scratch.path()), (std::vector<std::string>{"b", "b.bundle"}));
        EXPECT_TRUE(fs::is_empty(scratch.path() / "b"));
    }
}

// A dump file name of the longest length a file name may have leaves no room for a blob name:
// the dump line naming the blob stands, and the blob file's creation ends the run.
TEST_F(Extract, BlobFileCannotBeCreated) {
    const std::string type(255 - 9, 'T');
    bb::Layout l;
    const e2e::Result r = extract(
        one_asset(bb::node(type, "root", {bb::typeless_node("m_d")}), bb::Bytes().le32(1).u8(0x5A)),
        &l);
    const std::string dump = "0000002A_" + type;
    const std::string blob = strf("%s_blob_%08X", dump.c_str(), l.asset_start[0] + 5);
    EXPECT_EQ(r.out, started(l) + "ERROR:Writing file " + blob + ", File name too long");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(file(dump),
              "root (" + type + "):{\n  m_d (TypelessData):externalblob:(\"" + blob + "\");\n");
}

// Dumps far larger than any buffer: a text of several megabytes whose first zero byte lies deep
// inside it, many short element lines, and a label longer than a buffer, with positions.
TEST_F(Extract, LargeValuesAreWrittenWhole) {
    const size_t text_size = 3 << 20, zero_at = (5 << 20) / 2, elements = 200000;
    std::string text(text_size, '\0');
    for (size_t i = 0; i < text_size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    text[zero_at] = '\0';
    const std::string long_id(300000, 'i');
    bb::Bytes value;
    value.text(text).le32(static_cast<uint32_t>(elements));
    for (size_t i = 0; i < elements; ++i)
        value.u8(static_cast<uint8_t>(i));
    value.le32(5);
    bb::Layout l;
    const e2e::Result r = extract(
        one_asset(
            sample({bb::array_node(bb::leaf("char", "data")),
                    bb::node("Array", "m_list", {bb::leaf("int", "size"), bb::leaf("UInt8", "v")}),
                    bb::leaf("int", long_id)}),
            value),
        &l, {"-o"});
    EXPECT_EQ(r.out, started(l));
    EXPECT_EQ(r.status, 0);
    const uint32_t s = l.asset_start[0];
    std::string expected = strf("root (Sample)@0x%08X:{\n  Array (Array)@0x%08X:\"", s, s) +
                           text.substr(0, zero_at) + "\";\n" +
                           strf("  m_list (Array)@0x%08X:\n", s + 4 + uint32_t{text_size});
    const uint32_t first = s + 8 + uint32_t{text_size};
    for (size_t i = 0; i < elements; ++i)
        expected += strf("    v (UInt8)@0x%08X: %u;\n", first + static_cast<uint32_t>(i),
                         static_cast<unsigned>(i % 256));
    expected += "  " + long_id + strf(" (int)@0x%08X: 5;\n}\n", first + uint32_t{elements});
    const std::string got = file("0000002A_Sample");
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the dump differs from the expected text";
}

// A blob file that cannot take all its bytes (here: past the file size limit) is reported, kept,
// and the run goes on: the blob that holds more than the limit, and the one that reaches past the
// end of the file, whose missing bytes are never read. Bytes were lost, so the run ends with
// status 255.
TEST_F(Extract, BlobFileWrittenShort) {
    constexpr uint32_t kLimit = 16384;
    const std::string data(3 * kLimit, 'd');
    bb::Bundle b = one_asset(
        sample({bb::typeless_node("m_a"), bb::leaf("int", "m_b"), bb::typeless_node("m_c")}),
        bb::Bytes().text(data).le32(6).le32(4 * kLimit).raw("tail"));
    bb::Layout l;
    put("b.bundle", bb::build(b, &l)); // the file ends with the asset
    const uint32_t s = l.asset_start[0];
    const uint32_t end = s + 4 + 3 * kLimit + 4 + 4 + 4;

    const e2e::Result r = e2e::run(dir(), {"-x", "b.bundle"}, {.file_size = kLimit});
    const std::string a = strf("0000002A_Sample_blob_%08X", s + 4 + 3 * uint32_t{kLimit});
    const std::string c = strf("0000002A_Sample_blob_%08X", end);
    EXPECT_EQ(r.out, started(l) + "ERROR:Couldn't write file " + a + "\n" +
                         "ERROR:Couldn't write file " + c + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(file("0000002A_Sample"), "root (Sample):{\n  m_a (TypelessData):externalblob:(\"" +
                                           a +
                                           "\");\n  m_b (int): 6;\n"
                                           "  m_c (TypelessData):externalblob:(\"" +
                                           c + "\");\n}\n");
    EXPECT_LE(fs::file_size(dir() / "b" / a), kLimit);
    EXPECT_LE(fs::file_size(dir() / "b" / c), kLimit);
}

// A dump file that cannot take all its text (here: past the file size limit) keeps every byte that
// reached it; the failed write is reported with the dump's name when the file is closed, after
// any failure of the asset itself, and the run ends there with status 255. The limit's signal,
// killing by default or ignored, makes no difference.
TEST_F(Extract, DumpFileWrittenShort) {
    constexpr uint32_t kLimit = 100;
    std::vector<bb::Node> fields;
    bb::Bytes value;
    std::string full = "root (Sample):{\n";
    for (int i = 0; i < 10; ++i) {
        fields.push_back(bb::leaf("int", "v" + std::to_string(i)));
        value.le32(1000 + i);
        full += "  v" + std::to_string(i) + " (int): " + std::to_string(1000 + i) + ";\n";
    }
    full += "}\n";
    ASSERT_GT(full.size(), kLimit);
    struct Case {
        const char *name;
        bb::Node extra; // a last field
        std::string failure;
    };
    const Case cases[] = {
        {"dump complete", bb::leaf("UInt8", "z"), ""},
        {"dump ends on an unknown type", bb::leaf("Mystery", "z"), "Unknown basic type Mystery\n"},
    };
    for (const Case &c : cases) {
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ignored ? ", signal ignored" : ", signal default"));
            fs::remove_all(dir() / "b");
            std::vector<bb::Node> all = fields;
            all.push_back(c.extra);
            bb::Bundle b;
            b.formats.entries.push_back({kType, sample(all)});
            b.index.assets = {{.ID = 1, .type1 = kType, .value = bb::Bytes(value).u8(7)},
                              {.ID = 2, .type1 = kType, .value = bb::Bytes(value).u8(8)}};
            bb::Layout l;
            put("b.bundle", bb::build(b, &l));
            const e2e::Result r =
                e2e::run(dir(), {"-x", "b.bundle"},
                         {.file_size = kLimit, .ignore_file_size_signal = ignored});
            EXPECT_EQ(r.out,
                      started(l, 0, 1) + c.failure + "ERROR:Couldn't write file 00000001_Sample\n");
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(e2e::list_dir(dir() / "b"), std::vector<std::string>{"00000001_Sample"});
            EXPECT_EQ(file("00000001_Sample"), full.substr(0, kLimit));
        }
    }
}

// The bundle is read at positions, so a pipe is refused at once, before anything is read.
TEST_F(Extract, PipeIsRefused) {
    ASSERT_EQ(mkfifo((dir() / "b.fifo").c_str(), 0600), 0) << std::strerror(errno);
    const e2e::Result r = run({"-x", "b.fifo"});
    EXPECT_EQ(r.out, kBanner + "ERROR:Opening file b.fifo, " + std::strerror(ESPIPE) +
                         ": the bundle is read at positions, so it can't come from a pipe; save "
                         "it to a file first");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"b.fifo"});
}

} // namespace

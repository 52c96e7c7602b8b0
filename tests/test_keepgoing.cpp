// -k: more value types, empty structures, and a run that goes on past a failing asset, saving the
// bytes of every asset it could not dump, with a summary and its own exit status.
#include "asset_values.h"
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;

constexpr uint32_t kType = 1;

bb::Node sample(std::vector<bb::Node> children) {
    return bb::node("Sample", "root", std::move(children));
}

bb::Node sized_leaf(std::string type, std::string id, uint32_t size) {
    bb::Node n = bb::leaf(std::move(type), std::move(id));
    n.size = size;
    return n;
}

std::string summary(unsigned dumped, unsigned failed, unsigned missing) {
    return strf(
        "Summary: %u assets dumped, %u saved after a failure, %u saved for a missing type\n",
        dumped, failed, missing);
}

std::string saved_name(uint32_t id, uint32_t entry) {
    return strf("%08X.entry%u.asset", id, entry);
}

std::string double_text(double d) {
    if (std::isnan(d)) return " nan;\n";
    return strf(" %f;\n", d);
}

class KeepGoing : public e2e::Test {
  protected:
    e2e::Result extract(const bb::Bundle &b, bb::Layout *l, std::vector<std::string> args = {"-k"},
                        const e2e::RunOptions &options = {}) {
        put("b.bundle", bb::build(b, l));
        args.push_back("-x");
        args.push_back("b.bundle");
        return e2e::run(dir(), args, options);
    }
    std::string file(const std::string &name) { return e2e::read_file(dir() / "b" / name); }
    std::vector<std::string> files() { return e2e::list_dir(dir() / "b"); }
    // The bytes of asset k as the file holds them.
    std::string asset_bytes(const bb::Layout &l, size_t k) {
        const std::string all = e2e::read_file(dir() / "b.bundle");
        return all.substr(l.asset_start[k], l.asset_len[k]);
    }
};

// Leaves of these type names are values; the default run still stops at the first of them.
TEST_F(KeepGoing, MoreValueTypes) {
    struct Row {
        const char *type;
        uint64_t bits;
        std::string text;
    };
    const Row rows[] = {
        {"unsigned int", 0xFFFFFFFF, " 4294967295;\n"},
        {"short", 0x8000, " -32768;\n"},
        {"unsigned short", 0xFFFF, " 65535;\n"},
        {"long long", 0x8000000000000000, " -9223372036854775808;\n"},
        {"SInt64", 0xFFFFFFFFFFFFFFFE, " -2;\n"},
        {"unsigned long long", 0xFFFFFFFFFFFFFFFF, " 18446744073709551615;\n"},
        {"UInt64", 0x8000000000000000, " 9223372036854775808;\n"},
        {"double", std::bit_cast<uint64_t>(1.5), " 1.500000;\n"},
        {"double", std::bit_cast<uint64_t>(0.1), " 0.100000;\n"},
        {"double", std::bit_cast<uint64_t>(-0.0), " -0.000000;\n"},
        {"double", std::bit_cast<uint64_t>(1e-7), " 0.000000;\n"},
        {"double", std::bit_cast<uint64_t>(1e300), double_text(1e300)},
        {"double", std::bit_cast<uint64_t>(-1.7976931348623157e308),
         double_text(-1.7976931348623157e308)},
        {"double", 0xFFF8000000000001, " nan;\n"},
        {"double", 0xFFF0000000000000, " -inf;\n"},
    };
    std::vector<bb::Node> fields;
    bb::Bytes value;
    std::string plain = "root (Sample):{\n";
    std::string offsets = plain;
    bb::Layout l;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string id = "v" + std::to_string(i);
        fields.push_back(bb::leaf(rows[i].type, id));
        for (unsigned b = 0; b < bb::basic_width(rows[i].type, true); ++b)
            value.u8(static_cast<uint8_t>(rows[i].bits >> (8 * b)));
        plain += "  " + id + " (" + rows[i].type + "):" + rows[i].text;
    }
    // A flagged "short" is aligned like any value; an extended type name with children is a
    // structure.
    fields.push_back(bb::leaf("short", "s", bb::kAlign));
    fields.push_back(bb::node("double", "d", {bb::leaf("UInt8", "x")}));
    value.le16(7).zeros(2).u8(9);
    plain += "  s (short): 7;\n  d (double):{\n    x (UInt8): 9;\n  }\n}\n";
    bb::Bundle b;
    b.formats.entries.push_back({kType, sample(fields)});
    b.index.assets.push_back({.ID = 1, .type1 = kType, .value = value});

    e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], l.asset_len[0], kType) +
                         summary(1, 0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("00000001_Sample"), plain);

    // Positions are those of each value's first byte.
    fs::remove_all(dir() / "b");
    r = extract(b, &l, {"-k", "-o"});
    EXPECT_EQ(r.status, 0);
    uint32_t at = l.asset_start[0];
    std::string with = strf("root (Sample)@0x%08X:{\n", at);
    for (size_t i = 0; i < std::size(rows); ++i) {
        with += strf("  v%zu (%s)@0x%08X:", i, rows[i].type, at) + rows[i].text;
        at += bb::basic_width(rows[i].type, true);
    }
    with +=
        strf("  s (short)@0x%08X: 7;\n  d (double)@0x%08X:{\n    x (UInt8)@0x%08X: 9;\n  }\n}\n",
             at, at + 4, at + 4);
    EXPECT_EQ(file("00000001_Sample"), with);

    // Without -k nothing changes.
    fs::remove_all(dir() / "b");
    r = extract(b, &l, {});
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], l.asset_len[0], kType) +
                         "Unknown basic type unsigned int\n");
    EXPECT_EQ(r.status, 255);
}

TEST_F(KeepGoing, EmptyStructures) {
    bb::Bundle b;
    b.formats.entries.push_back(
        {kType, sample({sized_leaf("Empty", "m_e", 0),
                        bb::node("vector", "m_l", {bb::array_node(sized_leaf("Empty", "data", 0))}),
                        bb::leaf("int", "m_after")})});
    b.index.assets.push_back({.ID = 1, .type1 = kType, .value = bb::Bytes().le32(3).le32(0x2A)});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], 8, kType) + summary(1, 0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("00000001_Sample"), R"(root (Sample):{
  m_e (Empty):{
  }
  m_l (vector):{
    Array (Array):
      data (Empty):{
      }
      data (Empty):{
      }
      data (Empty):{
      }
  }
  m_after (int): 42;
}
)");
}

// Lists of elements that take no bytes, however long their asset is: dumped up to 2^20 such
// elements per asset, an element made of empty structures counting each of them; a list that
// would pass the limit is refused at its count, before any of its elements is written.
TEST_F(KeepGoing, ListsOfElementsThatTakeNoBytes) {
    using bb::array_node;
    using bb::node;
    constexpr uint32_t kBudget = 1u << 20;
    const bb::Node empty = sized_leaf("E", "e", 0);
    // A structure of n empty structures: it counts n + 1.
    const auto holder = [&](uint32_t n) {
        return node("H", "h", std::vector<bb::Node>(n, empty), bb::kAlign);
    };
    const auto list = [](std::string id, bb::Node element) {
        return node("L", std::move(id), {array_node(std::move(element))});
    };
    bb::Bundle b;
    b.formats.entries.push_back(
        {1, sample({list("a", empty), list("b", holder(1023)), bb::leaf("int", "z")})});
    b.formats.entries.push_back({2, sample({list("b", holder(1024))})});
    b.formats.entries.push_back({3, sample({list("a", empty), list("b", holder(1024))})});
    b.formats.entries.push_back({4, sample({list("a", empty)})});
    b.index.assets = {
        // Exactly the limit, over two lists; a flagged element that reads nothing skips nothing
        // once aligned.
        {.ID = 1, .type1 = 1, .value = bb::Bytes().le32(kBudget - 1024).le32(1).le32(7)},
        // The limit holds per asset.
        {.ID = 2, .type1 = 2, .value = bb::Bytes().le32(1)},
        // One element past it, counted over the lists of the asset.
        {.ID = 3, .type1 = 3, .value = bb::Bytes().le32(kBudget - 1024).le32(1)},
        // Past it at once: no element is written.
        {.ID = 4, .type1 = 4, .value = bb::Bytes().le32(kBudget + 1)},
        {.ID = 5, .type1 = 2, .value = bb::Bytes().le32(1024)},
    };
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    const std::string too_many =
        "ERROR:Too many elements that take no bytes: a list of %u passes the limit of 1048576 per "
        "asset\n";
    std::string expected = kBanner;
    for (size_t k = 0; k < b.index.assets.size(); ++k) {
        expected += e2e::progress(b.index.assets[k].ID, l.asset_start[k], l.asset_len[k],
                                  b.index.assets[k].type1);
        if (k == 2) expected += strf(too_many.c_str(), 1u);
        if (k == 3) expected += strf(too_many.c_str(), kBudget + 1);
        if (k == 4) expected += strf(too_many.c_str(), 1024u);
    }
    EXPECT_EQ(r.out, expected + summary(2, 3, 0));
    EXPECT_EQ(r.status, 2);

    const auto holder_list = [](uint32_t n) {
        std::string text = "  b (L):{\n    Array (Array):\n      h (H):{\n";
        for (uint32_t i = 0; i < n; ++i)
            text += "        e (E):{\n        }\n";
        return text + "      }\n  }\n";
    };
    std::string list_a = "  a (L):{\n    Array (Array):\n";
    for (uint32_t i = 0; i < kBudget - 1024; ++i)
        list_a += "      e (E):{\n      }\n";
    list_a += "  }\n";
    EXPECT_EQ(file("00000001_Sample"),
              "root (Sample):{\n" + list_a + holder_list(1023) + "  z (int): 7;\n}\n");
    EXPECT_EQ(file("00000002_Sample"), "root (Sample):{\n" + holder_list(1024) + "}\n");
    EXPECT_EQ(file("00000003_Sample"),
              "root (Sample):{\n" + list_a + "  b (L):{\n    Array (Array):");
    EXPECT_EQ(file("00000004_Sample"), "root (Sample):{\n  a (L):{\n    Array (Array):");
    for (size_t k = 2; k < 5; ++k)
        EXPECT_EQ(file(saved_name(b.index.assets[k].ID, static_cast<uint32_t>(k))),
                  asset_bytes(l, k));
}

// After a message that leaves its line open, the summary starts a line of its own; the message
// itself stays as it is.
TEST_F(KeepGoing, SummaryStartsALineOfItsOwn) {
    bb::Bundle b;
    b.formats.entries.push_back({1, sample({bb::node("Array", "m_x", {bb::leaf("int", "n")})})});
    b.index.assets.push_back({.ID = 1, .type1 = 1, .value = bb::Bytes().le32(0)});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], 4, 1) +
                         "ERROR:Unknown array format\n" + summary(0, 1, 0));
    EXPECT_EQ(r.status, 2);
}

// Each kind of failure inside an asset: reported as usual, the dump kept as far as it was written,
// the asset's bytes saved, and the next asset dumped all the same.
TEST_F(KeepGoing, FailingAssetsAreSavedAndTheRunGoesOn) {
    using bb::leaf;
    using bb::node;
    struct Failing {
        const char *name;
        bb::Node root;
        bb::Bytes value;
        std::optional<uint32_t> len; // the index's length, when it differs from the value's
        std::string message;         // printed after the progress line; %1 = start, %2 = end
        std::string dump;            // "" when no dump file is left
    };
    const std::string long_type(255 - 9, 'T');
    const std::vector<Failing> failing = {
        {"unknown type",
         sample({leaf("int", "m_a"), sized_leaf("Mystery", "m_x", 4)}),
         bb::Bytes().le32(1).le32(2),
         {},
         "Unknown basic type Mystery\n",
         "root (Sample):{\n  m_a (int): 1;\n  m_x (Mystery):"},
        {"array of the wrong shape",
         sample({node("Array", "m_x", {leaf("int", "size")})}),
         bb::Bytes().le32(0),
         {},
         "ERROR:Unknown array format",
         "root (Sample):{\n  m_x (Array):"},
        {"a read past the asset's end", sample({leaf("int", "m_a"), leaf("int", "m_b")}),
         bb::Bytes().le32(1).le32(2), 6,
         "ERROR:Data not successfull read, expected filepos 0x%1+6 but have 0x%1+8\n",
         "root (Sample):{\n  m_a (int): 1;\n  m_b (int):"},
        {"a text longer than the asset",
         sample({bb::string_node("m_s")}),
         bb::Bytes().le32(1000).raw("abcd"),
         {},
         "ERROR:Data not successfull read, expected filepos 0x%1+8 but have 0x%1+1004\n",
         "root (Sample):{\n  m_s (string):{\n    Array (Array):"},
        {"more elements that take no bytes than an asset may dump",
         sample({node("vector", "m_l", {bb::array_node(sized_leaf("Empty", "data", 0))})}),
         bb::Bytes().le32(0x7FFFFFFF),
         {},
         "ERROR:Too many elements that take no bytes: a list of 2147483647 passes the limit of "
         "1048576 per asset\n",
         "root (Sample):{\n  m_l (vector):{\n    Array (Array):"},
        {"a long list of elements that hold an empty structure and a byte",
         sample({node("vector", "m_l",
                      {bb::array_node(
                          node("H", "data", {sized_leaf("Empty", "e", 0), leaf("UInt8", "b")}))})}),
         bb::Bytes().le32(0x7FFFFFFF).u8(1).u8(2).u8(3),
         {},
         "ERROR:Data not successfull read, expected filepos 0x%1+7 but have 0x%1+8\n",
         "root (Sample):{\n  m_l (vector):{\n    Array (Array):\n"
         "      data (H):{\n        e (Empty):{\n        }\n        b (UInt8): 1;\n      }\n"
         "      data (H):{\n        e (Empty):{\n        }\n        b (UInt8): 2;\n      }\n"
         "      data (H):{\n        e (Empty):{\n        }\n        b (UInt8): 3;\n      }\n"
         "      data (H):{\n        e (Empty):{\n        }\n        b (UInt8):"},
        {"more list elements than the asset holds",
         sample({node("vector", "m_l", {bb::array_node(leaf("UInt16", "data"))})}),
         bb::Bytes().le32(1000).le16(1).le16(2),
         {},
         "ERROR:Data not successfull read, expected filepos 0x%1+8 but have 0x%1+10\n",
         "root (Sample):{\n  m_l (vector):{\n    Array (Array):\n      data (UInt16): 1;\n"
         "      data (UInt16): 2;\n      data (UInt16):"},
        {"a length the tree does not use", sample({leaf("int", "m_a")}), bb::Bytes().le32(5), 12,
         "ERROR:Data not successfull read, expected filepos 0x%1+12 but have 0x%1+4\n",
         "root (Sample):{\n  m_a (int): 5;\n}\n"},
        {"a text of count -1",
         sample({bb::string_node("m_s")}),
         bb::Bytes().le32(0xFFFFFFFF),
         {},
         "Can't alloc zero or negative memory",
         "root (Sample):{\n  m_s (string):{\n    Array (Array):"},
        {"a text of count -2",
         sample({bb::string_node("m_s")}),
         bb::Bytes().le32(0xFFFFFFFE),
         {},
         "Can't alloc more memory",
         "root (Sample):{\n  m_s (string):{\n    Array (Array):"},
        {"a dump file that cannot be created",
         node("a/b", "root", {leaf("int", "m_a")}),
         bb::Bytes().le32(5),
         {},
         "ERROR:Writing file %id_a/b, " + std::string(std::strerror(ENOENT)),
         ""},
        {"a blob file that cannot be created",
         node(long_type, "root", {bb::typeless_node("m_d")}),
         bb::Bytes().le32(1).u8(0x5A),
         {},
         "ERROR:Writing file %id_" + long_type + "_blob_%1+5, " + std::strerror(ENAMETOOLONG),
         "root (" + long_type + "):{\n  m_d (TypelessData):externalblob:(\"%id_" + long_type +
             "_blob_%1+5\");\n"},
    };
    // Failing assets alternate with good ones; one more asset names a type that is missing.
    bb::Bundle b;
    b.formats.entries.push_back({kType, sample({leaf("int", "m_ok")})});
    uint32_t id = 0x10;
    for (size_t k = 0; k < failing.size(); ++k) {
        b.formats.entries.push_back({static_cast<uint32_t>(10 + k), failing[k].root});
        b.index.assets.push_back({.ID = id++,
                                  .type1 = static_cast<uint32_t>(10 + k),
                                  .value = failing[k].value,
                                  .len = failing[k].len});
        b.index.assets.push_back({.ID = id++, .type1 = kType, .value = bb::Bytes().le32(7)});
    }
    b.index.assets.push_back({.ID = id++, .type1 = 0x63, .value = bb::Bytes().le32(0xABCDEF)});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);

    std::string expected = kBanner;
    std::vector<std::string> names;
    // Fills in %id (the asset's ID in hex) and %1+N (its start plus N, in hex).
    auto fill = [&](std::string text, size_t k) {
        for (size_t at; (at = text.find("%id")) != std::string::npos;)
            text.replace(at, 3, strf("%08X", b.index.assets[k].ID));
        for (size_t at; (at = text.find("%1+")) != std::string::npos;) {
            size_t end = at + 3;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            const uint32_t plus =
                static_cast<uint32_t>(std::stoul(text.substr(at + 3, end - at - 3)));
            text.replace(at, end - at, strf("%08X", l.asset_start[k] + plus));
        }
        return text;
    };
    for (size_t k = 0; k < b.index.assets.size(); ++k) {
        const bb::Asset &a = b.index.assets[k];
        expected += e2e::progress(a.ID, l.asset_start[k], l.asset_len[k], a.type1);
        if (a.type1 == 0x63) {
            expected += "ERROR:Couldn't find type info for 0x00000063!\n";
            names.push_back(saved_name(a.ID, static_cast<uint32_t>(k)));
        } else if (a.type1 == kType) {
            names.push_back(strf("%08X_Sample", a.ID));
            EXPECT_EQ(file(names.back()), "root (Sample):{\n  m_ok (int): 7;\n}\n");
        } else {
            const Failing &f = failing[k / 2];
            SCOPED_TRACE(f.name);
            expected += fill(f.message, k);
            const std::string saved = saved_name(a.ID, static_cast<uint32_t>(k));
            names.push_back(saved);
            EXPECT_EQ(file(saved), asset_bytes(l, k));
            if (!f.dump.empty()) {
                names.push_back(strf("%08X_", a.ID) + f.root.type);
                EXPECT_EQ(file(names.back()), fill(f.dump, k));
            }
        }
    }
    expected +=
        summary(static_cast<unsigned>(failing.size()), static_cast<unsigned>(failing.size()), 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 2);
    std::sort(names.begin(), names.end());
    std::vector<std::string> present = files();
    // The blob file that was written before the dump could not go on is left out of the check.
    std::erase_if(present,
                  [](const std::string &n) { return n.find("_blob_") != std::string::npos; });
    EXPECT_EQ(present, names);
}

// Bundles built without type trees: the format table, or the index, counts no entries.
TEST_F(KeepGoing, EmptyTables) {
    bb::Bundle no_types;
    no_types.formats.count = 0;
    for (uint32_t k = 0; k < 3; ++k)
        no_types.index.assets.push_back(
            {.ID = 0x20 + k, .type1 = 5, .value = bb::Bytes().le32(0x11111111 * (k + 1))});
    bb::Layout l;
    e2e::Result r = extract(no_types, &l);
    std::string expected = kBanner;
    for (uint32_t k = 0; k < 3; ++k)
        expected += e2e::progress(0x20 + k, l.asset_start[k], 4, 5) +
                    "ERROR:Couldn't find type info for 0x00000005!\n";
    EXPECT_EQ(r.out, expected + summary(0, 0, 3));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(files(), (std::vector<std::string>{saved_name(0x20, 0), saved_name(0x21, 1),
                                                 saved_name(0x22, 2)}));
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(file(saved_name(0x20 + k, k)), asset_bytes(l, k));
    // Without -k the empty table is refused as ever.
    fs::remove_all(dir() / "b");
    r = extract(no_types, &l, {});
    EXPECT_EQ(r.out, kBanner + e2e::kZeroAlloc);
    EXPECT_EQ(r.status, 255);

    bb::Bundle no_assets;
    no_assets.formats.entries.push_back({kType, sample({bb::leaf("int", "m_a")})});
    r = extract(no_assets, &l);
    EXPECT_EQ(r.out, kBanner + summary(0, 0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(files().empty());
}

// Writes that fail (past a file size limit) fail only their asset; its saved bytes must be
// written, or the run ends.
TEST_F(KeepGoing, FailedWrites) {
    constexpr uint32_t kLimit = 64;
    bb::Bundle b;
    b.formats.entries.push_back({1, sample({bb::string_node("m_long_text_field")})});
    b.formats.entries.push_back({2, sample({bb::typeless_node("m_d"), bb::leaf("int", "m_x")})});
    b.formats.entries.push_back({3, sample({bb::leaf("int", "m_ok")})});
    b.index.assets = {
        // The dump outgrows the limit; the asset's bytes do not.
        {.ID = 1, .type1 = 1, .value = bb::Bytes().text(std::string(40, 't'))},
        {.ID = 3, .type1 = 3, .value = bb::Bytes().le32(9)},
        // The blob outgrows the limit, and so do the asset's bytes.
        {.ID = 2, .type1 = 2, .value = bb::Bytes().text(std::string(2 * kLimit, 'd')).le32(3)},
        {.ID = 4, .type1 = 3, .value = bb::Bytes().le32(8)},
    };
    bb::Layout l;
    const e2e::Result r = extract(b, &l, {"-k"}, {.file_size = kLimit});
    const std::string blob = strf("00000002_Sample_blob_%08X", l.asset_start[2] + 4 + 2 * kLimit);
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], l.asset_len[0], 1) +
                         "ERROR:Couldn't write file 00000001_Sample\n" +
                         e2e::progress(3, l.asset_start[1], l.asset_len[1], 3) +
                         e2e::progress(2, l.asset_start[2], l.asset_len[2], 2) +
                         "ERROR:Couldn't write file " + blob + "\n" +
                         "ERROR:Couldn't write file 00000002_Sample\n" +
                         "ERROR:Couldn't write file " + saved_name(2, 2) + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(file(saved_name(1, 0)), asset_bytes(l, 0));
    EXPECT_EQ(file("00000001_Sample").size(), kLimit);
    EXPECT_EQ(file("00000003_Sample"), "root (Sample):{\n  m_ok (int): 9;\n}\n");
    EXPECT_EQ(file("00000002_Sample"),
              ("root (Sample):{\n  m_d (TypelessData):externalblob:(\"" + blob + "\");\n")
                  .substr(0, kLimit));
    EXPECT_FALSE(fs::exists(dir() / "b" / "00000004_Sample"));
}

// On well-formed bundles of the ten table types -k changes nothing but what it adds: every file of
// the plain run, byte for byte, the summary line, and the saved bytes of assets whose type is
// missing.
TEST_F(KeepGoing, WellFormedBundlesDumpAsWithoutIt) {
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        for (const fs::directory_entry &e : fs::directory_iterator(dir()))
            fs::remove_all(e.path());
        const bb::Bundle b = bb::random_bundle(
            seed, {.types = 4, .assets = 10, .missing_types = seed % 2 == 0, .repeated_ids = true});
        bb::Layout l;
        put("b.bundle", bb::build(b, &l));
        const e2e::Result plain = run({"-x", "b.bundle"});
        ASSERT_EQ(plain.status, 0) << plain.out;
        fs::rename(dir() / "b", dir() / "plain");
        const e2e::Result kept = run({"-k", "-x", "b.bundle"});

        std::vector<std::string> expected = e2e::list_dir(dir() / "plain");
        unsigned missing = 0, dumped = 0;
        for (size_t k = 0; k < b.index.assets.size(); ++k) {
            const bb::Asset &a = b.index.assets[k];
            if (a.type1 != 999) {
                ++dumped;
                continue;
            }
            ++missing;
            const std::string saved = saved_name(a.ID, static_cast<uint32_t>(k));
            expected.push_back(saved);
            EXPECT_EQ(file(saved), asset_bytes(l, k));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files(), expected);
        for (const std::string &name : e2e::list_dir(dir() / "plain"))
            EXPECT_EQ(file(name), e2e::read_file(dir() / "plain" / name)) << name;
        EXPECT_EQ(kept.out, plain.out + summary(dumped, 0, missing));
        EXPECT_EQ(kept.status, missing == 0 ? 0 : 2);
    }
}

// Damaged assets (bytes changed, lengths and offsets that lie, a file cut short): with -k every
// index entry ends as a complete dump or as a saved file that holds exactly its bytes.
TEST_F(KeepGoing, DamagedBundlesLoseNothing) {
    unsigned all_dumped = 0, all_failed = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        for (const fs::directory_entry &e : fs::directory_iterator(dir()))
            fs::remove_all(e.path());
        bb::Bundle b = bb::random_bundle(seed, {.types = 3, .assets = 8, .missing_types = true});
        bb::Layout l;
        bb::build(b, &l);
        bb::Rng rng(seed + 1000);
        for (bb::Asset &a : b.index.assets) {
            if (rng.chance(25)) a.len = a.value.size() + rng.below(9) - 4;
            if (rng.chance(10))
                a.offset = l.asset_offset[&a - b.index.assets.data()] + rng.below(9);
        }
        std::vector<uint8_t> bytes = bb::build(b, &l);
        for (uint32_t n = rng.below(6); n > 0; --n)
            bytes[l.data_base + rng.below(static_cast<uint32_t>(bytes.size()) - l.data_base)] =
                static_cast<uint8_t>(rng.next());
        if (rng.chance(30))
            bytes.resize(l.data_base +
                         rng.below(static_cast<uint32_t>(bytes.size()) - l.data_base));
        put("b.bundle", bytes);
        const e2e::Result r = run({"-k", "-x", "b.bundle"});
        ASSERT_TRUE(r.status == 0 || r.status == 2) << r.out;

        // The console output of each entry: from its progress line to the next one.
        std::vector<std::string> chunks;
        for (size_t at = r.out.find("Extracting 0x"); at != std::string::npos;) {
            const size_t next = r.out.find("Extracting 0x", at + 1);
            chunks.push_back(r.out.substr(at, next == std::string::npos ? next : next - at));
            at = next;
        }
        ASSERT_EQ(chunks.size(), b.index.assets.size()) << r.out;
        // The summary line ends the output; the last entry's chunk ends before it.
        const size_t summary_at = chunks.back().rfind("Summary: ");
        ASSERT_NE(summary_at, std::string::npos) << r.out;
        const std::string summary_line = chunks.back().substr(summary_at);
        chunks.back().resize(summary_at);
        unsigned dumped = 0, saved = 0, missing = 0;
        for (size_t k = 0; k < chunks.size(); ++k) {
            const bb::Asset &a = b.index.assets[k];
            // Where the index says the asset is, whatever lies there.
            const uint32_t start = l.data_base + l.asset_offset[k], len = l.asset_len[k];
            const std::string progress = e2e::progress(a.ID, start, len, a.type1);
            EXPECT_EQ(chunks[k].substr(0, progress.size()), progress);
            const std::string name = saved_name(a.ID, static_cast<uint32_t>(k));
            if (fs::exists(dir() / "b" / name)) {
                ++saved;
                if (a.type1 == 999) ++missing;
                const size_t from = std::min<size_t>(start, bytes.size());
                const size_t n = std::min<size_t>(len, bytes.size() - from);
                EXPECT_EQ(file(name), std::string(bytes.begin() + from, bytes.begin() + from + n))
                    << name;
                EXPECT_GT(chunks[k].size(), progress.size()) << "saved without a report";
            } else {
                ++dumped;
                EXPECT_EQ(chunks[k], progress) << "a failure reported, but the asset not saved";
            }
        }
        EXPECT_EQ(summary_line, summary(dumped, saved - missing, missing));
        all_dumped += dumped;
        all_failed += saved - missing;
        EXPECT_EQ(r.status, saved == 0 ? 0 : 2);
    }
    // The damage leaves some assets whole and breaks others.
    EXPECT_GT(all_dumped, 100u);
    EXPECT_GT(all_failed, 20u);
}

} // namespace

// The fast paths for element lists against the general walk. A plain dump writes lists of basic
// values and of flat structures as runs; with -o every label carries its position, which makes
// every label different, so the general walk dumps them node by node. Once the positions are
// removed the two dumps must be the same, byte for byte, over a table of list shapes: basic
// values and flat structures, aligned or not, labels around the length that runs copy as one
// block, indentation beyond the fixed fill of closing braces, counts 0, 1 and many, and input cut
// inside an element.
#include "bundle_builder.h"
#include "consistency.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An element node of a list, and how its values are laid out.
struct ElementKind {
    const char *name;
    bool flat;
    // Basic: one child type. Flat: the children's types; the element's own type is "V".
    std::vector<const char *> types;
    uint32_t element_flags = 0;
    std::vector<uint32_t> child_flags{};
};

const ElementKind kKinds[] = {
    {"UInt8 aligned", false, {"UInt8"}, bb::kAlign},
    {"float", false, {"float"}},
    {"SInt16", false, {"SInt16"}},
    {"bool", false, {"bool"}},
    {"flat float, UInt8 aligned, SInt16",
     true,
     {"float", "UInt8", "SInt16"},
     0,
     {0, bb::kAlign, 0}},
    {"flat aligned of two chars", true, {"char", "char"}, bb::kAlign, {0, 0}},
    {"flat of ints and a bool", true, {"int", "UInt32", "bool"}, 0, {0, 0, 0}},
    {"flat of three floats", true, {"float", "float", "float"}, 0, {0, 0, 0}},
    {"flat aligned of a float", true, {"float"}, bb::kAlign, {bb::kAlign}},
};

unsigned width_of(const std::string &type) {
    if (type == "UInt8" || type == "SInt8" || type == "char" || type == "bool") return 1;
    if (type == "UInt16" || type == "SInt16") return 2;
    return 4;
}

// An identifier that makes a run label ("<indent><id> (<type>):") exactly `length` long, or at
// least one character when that is not possible.
std::string id_for(int level, const std::string &type, int length, char fill = 'e') {
    const int n = length - 2 * level - static_cast<int>(type.size()) - 4;
    return std::string(n > 0 ? static_cast<size_t>(n) : 1, fill);
}

// The element node at `level`, its label `length` long and its children's `child_length`.
bb::Node element_node(const ElementKind &k, int level, int length, int child_length) {
    if (!k.flat) return bb::leaf(k.types[0], id_for(level, k.types[0], length), k.element_flags);
    std::vector<bb::Node> children;
    for (size_t i = 0; i < k.types.size(); ++i)
        children.push_back(bb::leaf(
            k.types[i], id_for(level + 1, k.types[i], child_length, static_cast<char>('x' + i)),
            k.child_flags[i]));
    return bb::node("V", id_for(level, "V", length), children, k.element_flags);
}

// A root whose value is an element list whose elements stand at `level` (at least 2), after
// `lead` one-byte values: the list's "Array" node is wrapped in level - 2 structures.
bb::Node list_root(bb::Node element, int level, uint32_t lead = 0) {
    bb::Node inner = bb::array_node(std::move(element));
    for (int l = level - 2; l > 0; --l)
        inner = bb::node("W", "w", {inner});
    std::vector<bb::Node> children;
    for (uint32_t i = 0; i < lead; ++i)
        children.push_back(bb::leaf("UInt8", "lead"));
    children.push_back(inner);
    return bb::node("Sample", "root", children);
}

// `lead` bytes, then `count` elements of pseudo-random bytes, each value followed by its
// alignment padding; the asset starts at a multiple of 4, so positions within it align as
// absolute ones do.
bb::Bytes list_bytes(const ElementKind &k, uint32_t count, uint32_t seed, uint32_t lead = 0) {
    bb::Bytes b;
    for (uint32_t i = 0; i < lead; ++i)
        b.u8(static_cast<uint8_t>(i));
    b.le32(count);
    uint32_t x = seed * 2654435761u + 1;
    auto pad = [&b] {
        while (b.size() % 4 != 0)
            b.u8(0xEE);
    };
    for (uint32_t e = 0; e < count; ++e) {
        for (size_t i = 0; i < k.types.size(); ++i) {
            for (unsigned byte = 0; byte < width_of(k.types[i]); ++byte) {
                x = x * 1664525u + 1013904223u;
                b.u8(static_cast<uint8_t>(x >> 24));
            }
            if (k.flat && (k.child_flags[i] & bb::kAlign)) pad();
        }
        if (k.element_flags & bb::kAlign) pad();
    }
    return b;
}

struct Outcome {
    int status = -1;
    std::string console;
    size_t files = 0;       // in the plain run's output directory
    std::string difference; // "" when the two runs agree
};

class Consistency : public e2e::Test {
  protected:
    // Extracts b.bundle twice, plainly and with -o, and compares the two runs; both output
    // directories are removed afterwards.
    Outcome check() {
        const e2e::Result plain = run({"-x", "b.bundle"});
        const e2e::Result offsets = run({"-o", "-x", "b.bundle"});
        Outcome o{plain.status, plain.out, 0, ""};
        if (plain.status != offsets.status || plain.out != offsets.out)
            o.difference = "console or status differ:\n" + plain.out + "\n---\n" + offsets.out;
        else
            o.difference = consistency::compare_trees(dir() / "b", dir() / "b.0");
        o.files = e2e::list_dir(dir() / "b").size();
        std::filesystem::remove_all(dir() / "b");
        std::filesystem::remove_all(dir() / "b.0");
        return o;
    }
};

TEST_F(Consistency, RunsAgreeWithTheGeneralWalk) {
    struct Placement {
        int level;
        int label_length, child_label_length;
    };
    // Labels just below, at and above the length copied as one block, and a longer one, for the
    // element and (in flat structures) its children alike or apart; then indentation of 64 and
    // 66 spaces.
    const Placement placements[] = {{2, 31, 31}, {2, 32, 32}, {2, 33, 33}, {2, 40, 40}, {2, 36, 20},
                                    {2, 20, 36}, {2, 32, 33}, {32, 0, 0},  {33, 0, 0}};
    bb::Bundle b;
    uint32_t type = 0;
    for (const ElementKind &k : kKinds)
        for (const Placement &p : placements)
            for (const uint32_t count : {0u, 1u, 100u}) {
                ++type;
                b.formats.entries.push_back(
                    {type, list_root(element_node(k, p.level, p.label_length, p.child_label_length),
                                     p.level)});
                b.index.assets.push_back(
                    {.ID = type, .type1 = type, .value = list_bytes(k, count, type)});
            }
    put("b.bundle", bb::build(b));
    const Outcome outcome = check();
    EXPECT_EQ(outcome.status, 0) << outcome.console;
    EXPECT_EQ(outcome.files, b.index.assets.size());
    EXPECT_EQ(outcome.difference, "");
}

// Lists whose elements runs take straight from the input's buffer, across its refills: each list
// starts a fresh buffer (the assets lie far apart, so each is a jump), whose first refill comes
// after 64 KiB; with one or two one-byte values before the list, that refill falls inside an
// element of every kind whose values are more than one byte.
TEST_F(Consistency, RunsAgreeAcrossTheInputBuffer) {
    bb::Bundle b;
    uint32_t type = 0;
    for (const ElementKind &k : kKinds) {
        unsigned stride = 0;
        for (const char *t : k.types)
            stride += width_of(t);
        for (const uint32_t lead : {1u, 2u}) {
            ++type;
            b.formats.entries.push_back({type, list_root(element_node(k, 2, 20, 20), 2, lead)});
            b.index.assets.push_back({.ID = type,
                                      .type1 = type,
                                      .value = list_bytes(k, 70000 / stride, type, lead),
                                      .gap = 1 << 17});
        }
    }
    put("b.bundle", bb::build(b));
    const Outcome outcome = check();
    EXPECT_EQ(outcome.status, 0) << outcome.console;
    EXPECT_EQ(outcome.files, b.index.assets.size());
    EXPECT_EQ(outcome.difference, "");
}

// The list is the last thing in the file, which ends inside one of its elements: both walks stop
// after that element and report the same short read.
TEST_F(Consistency, RunsAgreeWhereTheInputEnds) {
    for (const ElementKind &k : kKinds) {
        for (const size_t cut_into : {size_t{1}, size_t{2}}) {
            SCOPED_TRACE(std::string(k.name) + ", cut " + std::to_string(cut_into));
            bb::Bundle b;
            b.formats.entries.push_back({1, list_root(element_node(k, 2, 32, 32), 2)});
            b.index.assets.push_back({.ID = 1, .type1 = 1, .value = list_bytes(k, 300, 7)});
            bb::Layout l;
            bb::build(b, &l);
            const size_t element = (l.asset_len[0] - 4) / 300;
            b.truncate = l.asset_start[0] + 4 + 200 * element + cut_into;
            put("b.bundle", bb::build(b));
            const Outcome outcome = check();
            EXPECT_EQ(outcome.status, 255) << outcome.console;
            EXPECT_EQ(outcome.files, 1u);
            EXPECT_EQ(outcome.difference, "");
        }
    }
}

// Blob files are told from dumps by the dumps' references to them, not by their names: a dump
// whose type name holds "_blob_" is compared as a dump, and a blob that differs is found whether a
// text or a JSON dump (a UTF-8 name, or one in base64, in a whole or a cut document) refers to it.
TEST(CompareTrees, BlobsAreTheFilesThatDumpsReferTo) {
    const std::string text_blob = "00000001_T_blob_0000001C";
    const std::string json_blob = "00000002_U_blob_00000020";
    const std::string partial_blob = "00000004_V_blob_00000030";
    const std::string odd = "00000003_\xB3_blob_\xB3", odd_blob = odd + "_blob_0000002A";
    struct File {
        std::string name, plain, with_offsets;
    };
    const std::vector<File> files = {
        {"00000001_T",
         "root (T):{\n  m_d (TypelessData):externalblob:(\"" + text_blob + "\");\n}\n",
         "root (T)@0x00000010:{\n  m_d (TypelessData)@0x00000010:externalblob:(\"" + text_blob +
             "\");\n}\n"},
        {text_blob, "@0x00000010", "@0x00000010"},
        // A type named "T_blob_00000020": its dump is no blob.
        {"00000001_T_blob_00000020", "root (T_blob_00000020):{\n}\n",
         "root (T_blob_00000020)@0x00000020:{\n}\n"},
        {"00000002_U.json", "{\"m_d\":{\"blob\":\"" + json_blob + "\",\"size\":1}}\n",
         "{\"m_d\":{\"blob\":\"" + json_blob + "\",\"size\":1}}\n"},
        {json_blob, "j", "j"},
        {odd + ".json",
         "{\"m_d\":{\"blob\":{\"base64\":\"MDAwMDAwMDNfs19ibG9iX7NfYmxvYl8wMDAwMDAyQQ==\"},"
         "\"size\":1}}\n",
         "{\"m_d\":{\"blob\":{\"base64\":\"MDAwMDAwMDNfs19ibG9iX7NfYmxvYl8wMDAwMDAyQQ==\"},"
         "\"size\":1}}\n"},
        {odd_blob, "b", "b"},
        // A document cut short (-k): its blob is a blob all the same.
        {"00000004_V.json.partial", "{\"m_d\":{\"blob\":\"" + partial_blob + "\",\"size\":1},",
         "{\"m_d\":{\"blob\":\"" + partial_blob + "\",\"size\":1},"},
        {partial_blob, "p", "p"},
    };
    e2e::TempDir dir;
    const std::filesystem::path plain = dir.path() / "plain", offsets = dir.path() / "offsets";
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(offsets);
    const auto write = [](const std::filesystem::path &p, const std::string &s) {
        bb::write_file(p, std::vector<uint8_t>(s.begin(), s.end()));
    };
    for (const File &f : files) {
        write(plain / f.name, f.plain);
        write(offsets / f.name, f.with_offsets);
    }
    EXPECT_EQ(consistency::compare_trees(plain, offsets), "");
    // Each blob, changed only by a position mark that a dump comparison would remove.
    for (const std::string &blob : {text_blob, json_blob, odd_blob, partial_blob}) {
        SCOPED_TRACE(blob);
        write(offsets / blob, e2e::read_file(plain / blob) + "@0x00000000");
        EXPECT_EQ(consistency::compare_trees(plain, offsets), "blob " + blob + " differs\n");
        write(offsets / blob, e2e::read_file(plain / blob));
    }
}

} // namespace

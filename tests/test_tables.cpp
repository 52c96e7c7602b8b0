// Format table, type info trees, the zero word and the asset index: trace, failures, hostile
// counts, deep trees and long strings.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

using e2e::ends_with;
using e2e::kBanner;
using e2e::kEof4;
using e2e::kEof8;
using e2e::kEofString;
using e2e::kNoMemory;
using e2e::kZeroAlloc;
using e2e::strf;

// Two format entries: type 7 is a root with one leaf child, type 9 a root whose child has a child
// of its own. The leaf of type 7 carries distinct values in every traced-only field. Two assets,
// one of each type.
bb::Bundle two_entries() {
    bb::Bundle b;
    // A nonzero value, so the trace line for unk (0x00000F0F) cannot pass by printing a zeroed
    // field.
    b.formats.unk = 0x0F0F;
    // bb::kAlign shows up in the trace as flags 0x00004000, the only nonzero flags word in this
    // bundle. Together with size 4, idx 1, unk0 0xA0 and unk1 0xA1 it makes two swapped fields
    // visible in the expected text.
    bb::Node count = bb::leaf("int", "m_Count", bb::kAlign);
    count.size = 4;
    count.idx = 1;
    count.unk0 = 0xA0;
    count.unk1 = 0xA1;
    bb::Node sample = bb::node("Sample", "root", {count});
    sample.size = 4;
    b.formats.entries.push_back({7, sample});
    // Three levels deep, so the trace has to indent a grandchild. The records are laid out depth
    // first over both entries: Sample, m_Count, Pair, Inner, m_X, which makes m_X l.nodes[4], the
    // last record of the table.
    b.formats.entries.push_back(
        {9, bb::node("Pair", "root", {bb::node("Inner", "m_Inner", {bb::leaf("int", "m_X")})})});
    // type2 differs from type1 in both assets (0x70 beside 7, 0x90 beside 9), so a trace that
    // prints one in place of the other fails.
    b.index.assets.push_back({.ID = 1, .type1 = 7, .type2 = 0x70, .value = bb::Bytes().le32(5)});
    b.index.assets.push_back(
        {.ID = 2, .type1 = 9, .type2 = 0x90, .value = bb::Bytes().le32(0xFFFFFFFF)});
    return b;
}

// Adds nothing to the fixture; it only groups these tests under their own name.
class Tables : public e2e::Test {};

// Compares the -vv output from the format table's heading to the end of the run as one string, so
// an extra, missing or reordered line fails as well as a wrong value.
TEST_F(Tables, Trace) {
    bb::Layout l;
    put("t.bundle", bb::build(two_entries(), &l));
    // Where the node records lie, as the record layout defines it.
    ASSERT_EQ(l.nodes.size(), 5u);
    // The entry's 4-byte typ comes first, then the root record.
    EXPECT_EQ(l.nodes[0], l.format_entries[0] + 4);
    // Sample's record takes "Sample" with its terminator (7 bytes), "root" with its terminator (5)
    // and six 4-byte words (24), 36 bytes in all. Its child follows directly, with no padding
    // between.
    EXPECT_EQ(l.nodes[1], l.nodes[0] + 7 + 5 + 24);
    EXPECT_EQ(l.nodes[2], l.format_entries[1] + 4);
    // The table's 4-byte count comes first; each entry is then five 4-byte words: ID, offset, len,
    // type1 and type2.
    EXPECT_EQ(l.index_entries[1], l.index_table + 4 + 20);

    const e2e::Result r = run({"-vv", "-x", "t.bundle"});
    // Each tree level moves the text ten columns to the right: field lines stand at column 14 for
    // a root, 24 for its child and 34 for a grandchild. The arguments fill the placeholders in
    // print order: five node positions, then a record position and a stored offset for each index
    // entry.
    const std::string expected = strf(
        R"(      Reading bundle_AssetFormatTable:
      version: 1.0
      unk: 0x00000F0F
      num_entries: 0x00000002
        Reading bundle_AssetInfo:
        typ: 0x00000007
            Reading bundle_TypeInfo:
              _filepos: 0x%08X
              type_name: Sample
              identifier: root
              size: 0x00000004
              idx: 0x00000000
              unk0: 0x00000000
              unk1: 0x00000000
              flags: 0x00000000
              num_sub_elem: 0x00000001
                      Reading bundle_TypeInfo:
                        _filepos: 0x%08X
                        type_name: int
                        identifier: m_Count
                        size: 0x00000004
                        idx: 0x00000001
                        unk0: 0x000000A0
                        unk1: 0x000000A1
                        flags: 0x00004000
                        num_sub_elem: 0x00000000
        Reading bundle_AssetInfo:
        typ: 0x00000009
            Reading bundle_TypeInfo:
              _filepos: 0x%08X
              type_name: Pair
              identifier: root
              size: 0x00000000
              idx: 0x00000000
              unk0: 0x00000000
              unk1: 0x00000000
              flags: 0x00000000
              num_sub_elem: 0x00000001
                      Reading bundle_TypeInfo:
                        _filepos: 0x%08X
                        type_name: Inner
                        identifier: m_Inner
                        size: 0x00000000
                        idx: 0x00000000
                        unk0: 0x00000000
                        unk1: 0x00000000
                        flags: 0x00000000
                        num_sub_elem: 0x00000001
                                Reading bundle_TypeInfo:
                                  _filepos: 0x%08X
                                  type_name: int
                                  identifier: m_X
                                  size: 0x00000000
                                  idx: 0x00000000
                                  unk0: 0x00000000
                                  unk1: 0x00000000
                                  flags: 0x00000000
                                  num_sub_elem: 0x00000000
    Reading bundle_AssetIndexTable:
    num_entries: 0x00000002
      Reading bundle_AssetIndexEntry:
        _filepos: 0x%08X
        ID: 0x00000001
        offset: 0x%08X
        len: 0x00000004
        type1: 0x00000007
        type2: 0x00000070
      Reading bundle_AssetIndexEntry:
        _filepos: 0x%08X
        ID: 0x00000002
        offset: 0x%08X
        len: 0x00000004
        type1: 0x00000009
        type2: 0x00000090
)",
        l.nodes[0], l.nodes[1], l.nodes[2], l.nodes[3], l.nodes[4], l.index_entries[0],
        l.asset_offset[0], l.index_entries[1], l.asset_offset[1]);
    // The progress line takes asset_start, while the trace above prints asset_offset: the layout
    // keeps the two apart, and mixing them up breaks one of the comparisons.
    const std::string progress =
        e2e::progress(1, l.asset_start[0], 4, 7) + e2e::progress(2, l.asset_start[1], 4, 9);
    // The output before this heading is the trace of earlier records; only its last line is
    // checked here.
    const std::string heading = "      Reading bundle_AssetFormatTable:\n";
    const size_t at = r.out.find(heading);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The info record's trace ends right before the table's.
    EXPECT_TRUE(ends_with(r.out.substr(0, at), "    unk_b: 0x00000000\n"));
    EXPECT_EQ(r.out.substr(at), expected + progress);
    EXPECT_EQ(r.status, 0);

    // Without -vv the same run shows only the progress lines.
    std::filesystem::remove_all(dir() / "t");
    const e2e::Result quiet = run({"-x", "t.bundle"});
    EXPECT_EQ(quiet.out, kBanner + progress);
    EXPECT_EQ(quiet.status, 0);
}

// Every failure while the tables are read ends the run with status 255 before the output
// directory is created.
TEST_F(Tables, ReadFailures) {
    bb::Layout l;
    const std::vector<uint8_t> good = bb::build(two_entries(), &l);
    // Truncations are taken from the intact file, while changed values need a rebuild from
    // two_entries().
    auto cut = [&](size_t n) { return e2e::cut(good, n); };
    auto with = [](auto change) { return e2e::built_with(two_entries, change); };
    // Offsets from f: version "1.0" with its terminator at 0 to 3, unk at 4 to 7, num_entries at 8
    // to 11, the first typ at 12 to 15. So a cut at f + 6 leaves two bytes of unk.
    const uint32_t f = l.format_table;
    const uint32_t root = l.nodes[0]; // "Sample\0root\0", then the six words
    // 12 is 7 bytes of "Sample" and 5 of "root", terminators included. From here size is at 0, idx
    // at 4, the two unk words at 8 to 15, flags at 16 and num_sub_elem at 20.
    const uint32_t words = root + 12;

    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::string out;
    };
    // The expected message tells which kind of read ran out: kEofString for a terminated string,
    // kEof4 for a single word, kEof8 for the unk pair. The pair counts as one 8-byte read, so cuts
    // at words + 9 and words + 14 give the same report although they fall in different words.
    const std::vector<Case> cases = {
        {"inside version", cut(f + 2), kEofString},
        {"inside unk", cut(f + 6), kEof4},
        {"inside num_entries", cut(f + 10), kEof4},
        {"inside typ", cut(f + 14), kEof4},
        {"inside type_name", cut(root + 3), kEofString},
        {"inside identifier", cut(root + 9), kEofString},
        {"inside size", cut(words + 2), kEof4},
        {"inside idx", cut(words + 6), kEof4},
        {"inside first unk word", cut(words + 9), kEof8},
        {"inside second unk word", cut(words + 14), kEof8},
        {"inside flags", cut(words + 19), kEof4},
        {"inside num_sub_elem", cut(words + 23), kEof4},
        {"inside the deepest node", cut(l.nodes[4] + 2), kEofString},
        {"table ends the file", cut(l.zero_word), "ERROR:Unexpected EOF\n"},
        {"half a zero word", cut(l.zero_word + 2), "ERROR:Unexpected EOF\n"},
        {"zero word 1", with([](bb::Bundle &b) { b.zero_word = 1; }),
         "ERROR:Can't find padding after AssetFormatTable"},
        {"zero word high byte", with([](bb::Bundle &b) { b.zero_word = 0x01000000; }),
         "ERROR:Can't find padding after AssetFormatTable"},
        {"inside index num_entries", cut(l.index_table + 2), kEof4},
        {"index ends before an entry", cut(l.index_entries[1]), kEof4},
        {"inside the last index word", cut(l.index_entries[1] + 18), kEof4},
        {"no format entries", with([](bb::Bundle &b) { b.formats.count = 0; }), kZeroAlloc},
        {"no index entries", with([](bb::Bundle &b) { b.index.count = 0; }), kZeroAlloc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("t.bundle", c.file);
        const e2e::Result r = run({"-x", "t.bundle"});
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, 255);
        // The bundle alone may remain: a directory named t would mean that output was set up
        // before the tables had been read.
        EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"t.bundle"});
    }
}

// Lines traced before a failure stay; the field lines of the record being read are not printed.
TEST_F(Tables, TraceStopsAtTheFailure) {
    bb::Layout l;
    const std::vector<uint8_t> good = bb::build(two_entries(), &l);
    auto cut = [&](size_t n) { return e2e::cut(good, n); };
    auto with = [](auto change) { return e2e::built_with(two_entries, change); };
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::string tail;
    };
    // The first cut skips 12 string bytes and lands 10 bytes into the words, inside the unk pair.
    // The child's strings, "int" and "m_Count", also take 12 bytes with their terminators, so 12 +
    // 16 + 1 leaves one byte of its flags. The parent's fields are already printed by then, down
    // to num_sub_elem, since a record is traced before its children are read.
    const std::vector<Case> cases = {
        {"inside the root's unk pair", cut(l.nodes[0] + 12 + 10),
         "        typ: 0x00000007\n            Reading bundle_TypeInfo:\n" + kEof8},
        {"inside the child's flags", cut(l.nodes[1] + 12 + 16 + 1),
         "              num_sub_elem: 0x00000001\n"
         "                      Reading bundle_TypeInfo:\n" +
             kEof4},
        {"no format entries", with([](bb::Bundle &b) { b.formats.count = 0; }),
         "      version: 1.0\n      unk: 0x00000F0F\n      num_entries: 0x00000000\n" + kZeroAlloc},
        {"no index entries", with([](bb::Bundle &b) { b.index.count = 0; }),
         "                                  num_sub_elem: 0x00000000\n"
         "    Reading bundle_AssetIndexTable:\n    num_entries: 0x00000000\n" +
             kZeroAlloc},
        {"inside the second index entry", cut(l.index_entries[1] + 18),
         "        type2: 0x00000070\n      Reading bundle_AssetIndexEntry:\n" + kEof4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("t.bundle", c.file);
        const e2e::Result r = run({"-vv", "-x", "t.bundle"});
        // Only the end is compared: each tail holds the last lines traced, the heading of the
        // unfinished record where there is one, and the error.
        EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"t.bundle"});
    }
}

// Counts far beyond what a small file holds: either the array is granted and reading runs into
// the end of the file, or the allocation is refused as exhausted memory. Never a crash.
TEST_F(Tables, HugeCounts) {
    // One leaf type and no assets; the loop below overrides one count at a time on a fresh copy.
    auto small = [] {
        bb::Bundle b;
        b.formats.entries.push_back({7, bb::leaf("int", "m_Count")});
        return b;
    };
    // Only the layout is wanted from this build. A count is a fixed 4-byte word, so changing one
    // does not move zero_word, and the offset stays valid for the cases below.
    bb::Layout l;
    bb::build(small(), &l);

    struct Case {
        const char *name;
        bb::Bundle bundle;
        std::string eof; // the end-of-file report when the array is granted
        // When set, the refusal of the array is not accepted as an outcome; that holds only for
        // the index table with the smaller count.
        bool must_be_granted;
    };
    std::vector<Case> cases;
    for (uint32_t count : {0x0FFFFFFFu, 0xFFFFFFFFu}) {
        const bool small_count = count == 0x0FFFFFFFu;
        Case index{"index count", small(), kEof4, small_count};
        index.bundle.index.count = count;
        cases.push_back(index);
        // The file ends after the one entry that is present.
        Case formats{"format table count", small(), kEof4, false};
        // Truncated at the zero word, the file has nothing after its one entry, so reading a
        // second entry stops at its typ, a 4-byte word.
        formats.bundle.formats.count = count;
        formats.bundle.truncate = l.zero_word;
        cases.push_back(formats);
        Case children{"child count", small(), kEofString, false};
        // The leaf now claims children that have no records. The first thing read for a child is
        // its type_name, hence the string form of the end-of-file report.
        children.bundle.formats.entries[0].root.num_sub_elem = count;
        children.bundle.truncate = l.zero_word;
        cases.push_back(children);
    }
    for (const Case &c : cases) {
        const std::vector<uint8_t> file = bb::build(c.bundle);
        SCOPED_TRACE(strf("%s, %zu bytes", c.name, file.size()));
        // Keeps the premise true: the file stays tiny beside the count it claims.
        ASSERT_LE(file.size(), 200u);
        put("t.bundle", file);
        const e2e::Result r = run({"-x", "t.bundle"});
        // Status 1 stands for exhausted memory. Any other status takes the first branch, where it
        // must be 255 with the end-of-file report, so a crash fails here too.
        if (c.must_be_granted || r.status != 1) {
            EXPECT_EQ(r.out, kBanner + c.eof);
            EXPECT_EQ(r.status, 255);
        } else {
            EXPECT_EQ(r.out, kBanner + kNoMemory);
        }
        EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"t.bundle"});
    }
}

// A chain one million nodes deep is read to its end: the entry after it is read from the right
// position and its asset is dumped. The chain's own type is not indexed, so it is never dumped.
TEST_F(Tables, MillionDeepTree) {
    bb::Bundle b;
    // The node is left empty and the chain is given separately, already built by bb::deep_chain.
    b.formats.entries.push_back({5, {}, bb::deep_chain(1000000, "S", "n")});
    b.formats.entries.push_back({7, bb::leaf("int", "m_Count")});
    // Type 99 (0x63) has no format entry, so this asset gives the missing-type error, and the
    // asset after it must still be dumped.
    b.index.assets.push_back({.ID = 1, .type1 = 99, .value = bb::Bytes().le32(1)});
    b.index.assets.push_back({.ID = 2, .type1 = 7, .value = bb::Bytes().le32(5)});
    bb::Layout l;
    put("deep.bundle", bb::build(b, &l));
    const e2e::Result r = run({"-x", "deep.bundle"});
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], 4, 99) +
                         "ERROR:Couldn't find type info for 0x00000063!\n" +
                         e2e::progress(2, l.asset_start[1], 4, 7));
    // Without -k a missing type leaves the status at 0.
    EXPECT_EQ(r.status, 0);
    // The root of type 7 is itself a leaf, so the dump is a single line without braces and the
    // file is named after the type "int".
    EXPECT_EQ(e2e::read_file(dir() / "deep" / "00000002_int"), "m_Count (int): 5;\n");
}

// A type name of 100000 characters and an identifier of 3000 must come through the trace
// unshortened, and the next record must still be found at its right position.
TEST_F(Tables, LongStringsAreReadWhole) {
    std::string type(100000, ' '), id(3000, ' ');
    // Neighbouring letters step by 5 (31 mod 26) and each run of 26 starts one letter later: index
    // 0 gives A, 1 gives F, 26 gives B. The pattern repeats only after 676 characters, so a
    // misplaced piece of the string is likely to show.
    for (size_t i = 0; i < type.size(); ++i)
        type[i] = static_cast<char>('A' + (i * 31 + i / 26) % 26);
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    bb::Bundle b;
    b.formats.version = "";
    // No asset has type 8, so its strings appear only in the trace, which is why the run needs
    // -vv.
    b.formats.entries.push_back({8, bb::node("Long", "root", {bb::leaf(type, id)})});
    b.formats.entries.push_back({7, bb::leaf("int", "m_Count")});
    b.index.assets.push_back({.ID = 1, .type1 = 7, .value = bb::Bytes().le32(5)});
    bb::Layout l;
    put("long.bundle", bb::build(b, &l));
    const e2e::Result r = run({"-vv", "-x", "long.bundle"});
    EXPECT_NE(r.out.find("      version: \n      unk: 0x00000000\n"), std::string::npos);
    // The column of a root's child's field lines, as in the Trace test.
    const std::string pad(24, ' ');
    EXPECT_NE(r.out.find(strf("%s_filepos: 0x%08X\n", pad.c_str(), l.nodes[1]) + pad +
                         "type_name: " + type + "\n" + pad + "identifier: " + id + "\n" + pad +
                         "size: 0x00000000\n"),
              std::string::npos);
    // The entry after the long strings starts where they end.
    EXPECT_NE(r.out.find(strf("              _filepos: 0x%08X\n              type_name: int\n",
                              l.nodes[2])),
              std::string::npos);
    EXPECT_TRUE(ends_with(r.out, e2e::progress(1, l.asset_start[0], 4, 7)));
    EXPECT_EQ(r.status, 0);
}

} // namespace

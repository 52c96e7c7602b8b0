// Bundle header and the two container records: trace, warnings, signature and end-of-file reports.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using e2e::kBanner;
using e2e::strf;

// A valid bundle whose traced-only fields all hold distinct values, so that a field read or
// traced out of order shows.
bb::Bundle distinct_fields() {
    // Fields not set here keep the builder's defaults. The trace in FullTrace shows some of them:
    // versions 1.0 and 1.0.1, and the name "sample". Tests that cut the file at fixed positions
    // depend on the lengths of those strings.
    bb::Bundle b;
    b.header.signature_unknown = 0x11;
    b.header.unk_c1 = 0x22;
    b.header.unk_c2 = 0x33;
    b.header.unk_atend = 0x44;
    // This and file_size2 match no real size in the bundle, yet the run prints no warning: only
    // data_size, header_size and file_size enter the size check.
    b.header.data_size2 = 0x55;
    b.header.file_size2 = 0x66;
    b.header.gap = 16; // the asset bundle record does not follow the header directly
    b.bundle.unk = 0x77;
    b.bundle.gap = 8; // nor the info record the asset bundle record
    b.info.unk_a = 0x88;
    b.info.unk_b = 0x99;
    b.formats.entries.push_back({7, bb::leaf("int", "m_Count")});
    // The type1 value 7 selects the tree added just above. The four value bytes are then dumped as
    // "m_Count (int): 5;" into 00000001_int, a name made of the ID and the tree's root type.
    b.index.assets.push_back({.ID = 1, .type1 = 7, .value = bb::Bytes().le32(5)});
    return b;
}

// Adds nothing to the shared fixture; it only gives these tests their suite name.
class Header : public e2e::Test {};

// Compares complete output, so a stray warning or trace line fails it. A single -v is expected to
// print exactly what a run without it prints.
TEST_F(Header, ValidBundleWithoutTracePrintsOnlyProgress) {
    // build() fills the layout with the positions it chose, so the expected text needs no
    // hard-coded offsets.
    bb::Layout lay;
    put("good.bundle", bb::build(distinct_fields(), &lay));
    const std::string expected = kBanner + e2e::progress(1, lay.asset_start[0], 4, 7);
    for (const auto &args : {std::vector<std::string>{"-x", "good.bundle"},
                             std::vector<std::string>{"-v", "-x", "good.bundle"}}) {
        const e2e::Result r = run(args);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::read_file(dir() / "good" / "00000001_int"), "m_Count (int): 5;\n");
        // Both runs write to the same directory. Without this removal the second could pass on the
        // dump left by the first.
        std::filesystem::remove_all(dir() / "good");
    }
}

// Constants are spelled out in the expected text, while positions and sizes come from the layout.
// The arguments after the raw string must stay in the order of its %08X placeholders, fourteen of
// each.
TEST_F(Header, FullTrace) {
    bb::Layout l;
    put("good.bundle", bb::build(distinct_fields(), &l));
    const e2e::Result r = run({"-vv", "-x", "good.bundle"});
    const std::string expected = strf(
        R"(vorkelin 0.1
----------------------------------
Reading Bundle Header:
  signature0: 0x55
  signature1: 0x6E
  signature2: 0x69
  signature3: 0x74
  signature4: 0x79
  signature5: 0x52
  signature6: 0x61
  signature7: 0x77
  signature_unknown: 0x00000011
  ver_major: 0x03
  ver_str: 1.0
  ver_str_exact: 1.0.1
  file_size: 0x%08X
  header_size: 0x%08X
  unk_c1: 0x00000022
  unk_c2: 0x00000033
  data_size: 0x%08X
  data_size2: 0x00000055
  file_size2: 0x00000066
  unk_atend: 0x00000044
Reading AssetBundle:
    _filepos: 0x%08X
    unk: 0x00000077
    name: sample
    data_ofs_bundleinfo: 0x%08X
    size: 0x%08X
  Reading bundle_AssetBundleInfo:
    _filepos: 0x%08X
    size0: 0x%08X
    asset_size: 0x%08X
    unk_a: 0x00000088
    data_ofs_bundledata: 0x%08X
    unk_b: 0x00000099
      Reading bundle_AssetFormatTable:
      version: 1.0
      unk: 0x00000000
      num_entries: 0x00000001
        Reading bundle_AssetInfo:
        typ: 0x00000007
            Reading bundle_TypeInfo:
              _filepos: 0x%08X
              type_name: int
              identifier: m_Count
              size: 0x00000000
              idx: 0x00000000
              unk0: 0x00000000
              unk1: 0x00000000
              flags: 0x00000000
              num_sub_elem: 0x00000000
    Reading bundle_AssetIndexTable:
    num_entries: 0x00000001
      Reading bundle_AssetIndexEntry:
        _filepos: 0x%08X
        ID: 0x00000001
        offset: 0x%08X
        len: 0x00000004
        type1: 0x00000007
        type2: 0x00000000
Extracting 0x00000001 ofs: 0x%08X len: 0x00000004 basetype: 0x00000007
)",
        l.file_size, l.header_size, l.data_size, l.bundle_record, l.data_ofs_bundleinfo,
        l.bundle_size, l.info_record, l.size0, l.asset_size, l.data_ofs_bundledata, l.nodes[0],
        l.index_entries[0], l.asset_offset[0], l.asset_start[0]);
    // One comparison of the whole output catches a missing, extra or reordered line as well as a
    // wrong value.
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    // The record positions come from the header and the asset bundle record, not from adjacency.
    EXPECT_EQ(l.header_size, l.header_length + 16);
    // The terms are 4 bytes for unk, 7 for "sample" with its zero byte, 8 for the two 32-bit
    // fields data_ofs_bundleinfo and size, and 8 for the gap: the info record starts 27 bytes
    // after the asset bundle record.
    EXPECT_EQ(l.info_record, l.bundle_record + 4 + 7 + 8 + 8);
}

// Warnings do not stop the run and carry no line end: what follows continues the same line.
TEST_F(Header, WarningsContinueTheLine) {
    struct Case {
        const char *name;
        uint8_t ver_major;
        // With nullopt the builder writes a file_size that agrees with the other two sizes, so
        // only the version can cause a warning.
        std::optional<uint32_t> file_size;
        // Used as a format string. The version-only texts have no placeholder, and the extra
        // argument passed to them is ignored.
        const char *warnings; // %d placeholders: data_size + header_size
    };
    // The expected size is printed as a signed decimal: 0x1234 appears as 4660 and 0x80000000 as
    // -2147483648. When both checks fail, the version warning comes first.
    const Case cases[] = {
        {"version", 2, std::nullopt, "Warning:Major engine version 2, expected 3"},
        {"version 255", 255, std::nullopt, "Warning:Major engine version 255, expected 3"},
        {"size", 3, 0x1234, "Warning:Mismatch, data_size + header_size = %d should be 4660"},
        {"negative size", 3, 0x80000000u,
         "Warning:Mismatch, data_size + header_size = %d should be -2147483648"},
        {"both", 2, 0x1234,
         "Warning:Major engine version 2, expected 3"
         "Warning:Mismatch, data_size + header_size = %d should be 4660"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh bundle each time, so one case's header values cannot leak into the
        // next.
        bb::Bundle b = distinct_fields();
        b.header.ver_major = c.ver_major;
        b.header.file_size = c.file_size;
        bb::Layout l;
        put("w.bundle", bb::build(b, &l));
        const e2e::Result r = run({"-x", "w.bundle"});
        // Adds as unsigned 32-bit and converts afterwards, giving the signed number that %d
        // prints.
        const int checksize = static_cast<int>(l.data_size + l.header_size);
        // The progress text follows the warning with no line feed between them, which is the
        // behaviour under test.
        EXPECT_EQ(r.out,
                  kBanner + strf(c.warnings, checksize) + e2e::progress(1, l.asset_start[0], 4, 7));
        EXPECT_EQ(r.status, 0);
        std::filesystem::remove_all(dir() / "w");
    }
}

// Pins the order of output: heading, then warning, then field lines. The header is therefore read
// and checked before its first field is traced.
TEST_F(Header, WarningIsFollowedByTraceOnTheSameLine) {
    bb::Bundle b = distinct_fields();
    b.header.ver_major = 4;
    put("w.bundle", bb::build(b));
    const e2e::Result r = run({"-vv", "-x", "w.bundle"});
    const std::string start = std::string(kBanner) + "Reading Bundle Header:\n" +
                              "Warning:Major engine version 4, expected 3  signature0: 0x55\n" +
                              "  signature1: 0x6E\n";
    // Only the beginning is compared here, because FullTrace already covers the rest of the trace.
    EXPECT_EQ(r.out.substr(0, start.size()), start);
    EXPECT_NE(r.out.find("  ver_major: 0x04\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}

// Failures before the first record is complete; none of them creates an output directory.
TEST_F(Header, ReadFailures) {
    const std::string &eof = e2e::kEof;
    const std::string bad_signature =
        "ERROR:Bundle signature not found, are you sure the file is a valid bundle?"
        "ERROR:Can't read header\n";
    bb::Layout l;
    const std::vector<uint8_t> good = bb::build(distinct_fields(), &l);
    // Keeps the first n bytes of the valid bundle. The signature fills bytes 0 to 7,
    // signature_unknown 8 to 11, ver_major is byte 12, ver_str starts at 13 and ver_str_exact at
    // 17, so a cut at 15 or 20 falls inside a string.
    auto truncated = [&](size_t n) { return e2e::cut(good, n); };
    // Builds a bundle from distinct_fields() after applying the given change, so a case names only
    // what it alters.
    auto with = [](auto change) { return e2e::built_with(distinct_fields, change); };

    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::vector<std::string> args;
        // Expected text after the banner. An empty string marks the case whose output is checked
        // only at its end.
        std::string out;
    };
    // The later cuts are relative to records. The last one keeps 19 bytes of the info record,
    // whose five 32-bit fields take 20, so the fifth read fails.
    const std::vector<Case> cases = {
        {"empty file", {}, {"-x"}, eof + "Reading bytestream with size 8\n"},
        {"inside signature", truncated(7), {"-x"}, eof + "Reading bytestream with size 8\n"},
        {"inside signature_unknown",
         truncated(10),
         {"-x"},
         eof + "Reading bytestream with size 4\n"},
        {"before ver_major", truncated(12), {"-x"}, eof + "Reading bytestream with size 1\n"},
        // 20 bytes with no zero byte from position 13 on: the signature is never compared.
        {"string without zero byte",
         bb::Bytes().raw("NotABndl").raw("AAAAAAAAAAAA").vec(),
         {"-x"},
         eof + "Reading string failed\n"},
        {"inside ver_str", truncated(15), {"-x"}, eof + "Reading string failed\n"},
        {"inside ver_str_exact", truncated(20), {"-x"}, eof + "Reading string failed\n"},
        {"inside unk_atend, traced",
         truncated(l.header_length - 1),
         {"-vv", "-x"},
         "Reading Bundle Header:\n" + eof + "Reading bytestream with size 4\n"},
        {"wrong signature",
         with([](bb::Bundle &b) { b.header.signature = "NotABndl"; }),
         {"-x"},
         bad_signature},
        // The comparison is case-sensitive: the right letters in the other case are no match.
        {"signature in the other case",
         with([](bb::Bundle &b) {
             // Flips the letters in place, so the length stays 8 and the comparison fails on case
             // alone.
             for (char &c : b.header.signature)
                 c = std::islower(static_cast<unsigned char>(c)) ? std::toupper(c)
                                                                 : std::tolower(c);
         }),
         {"-x"},
         bad_signature},
        // The signature error comes instead of the warnings, and before any field line.
        {"wrong signature, traced",
         with([](bb::Bundle &b) {
             b.header.signature = "NotABndl";
             // This and the file_size below would each cause a warning under a valid signature, so
             // their absence shows that the signature is checked first.
             b.header.ver_major = 2;
             b.header.file_size = 1;
         }),
         {"-vv", "-x"},
         "Reading Bundle Header:\n" + bad_signature},
        {"header_size past the end",
         with([](bb::Bundle &b) { b.header.header_size = 0x10000; }),
         {"-x"},
         eof + "Reading bytestream with size 4\n"},
        // 0xFFFFFFF0 + 0x20 wraps to 0x10: no warning; the seek lands past the end.
        {"header_size wrapping",
         with([](bb::Bundle &b) {
             b.header.header_size = 0xFFFFFFF0u;
             b.header.data_size = 0x20;
             b.header.file_size = 0x10;
         }),
         {"-x"},
         eof + "Reading bytestream with size 4\n"},
        {"data_ofs_bundleinfo past the end",
         with([](bb::Bundle &b) { b.bundle.data_ofs_bundleinfo = 0x100000; }),
         {"-x"},
         eof + "Reading bytestream with size 4\n"},
        {"inside the asset bundle name",
         truncated(l.bundle_record + 6),
         {"-x"},
         eof + "Reading string failed\n"},
        {"inside the asset bundle size",
         truncated(l.bundle_record + 4 + 7 + 6),
         {"-x"},
         eof + "Reading bytestream with size 4\n"},
        {"inside the info record, traced", truncated(l.info_record + 19), {"-vv", "-x"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("t.bundle", c.file);
        // The table is const, so the file name is appended to a copy of the options.
        std::vector<std::string> args = c.args;
        args.push_back("t.bundle");
        const e2e::Result r = run(args);
        if (c.out.empty()) {
            // Long trace: only its end is of interest here. The info record's heading was
            // printed, its field lines were not.
            const std::string tail = "    size: 0x" + strf("%08X", l.bundle_size) +
                                     "\n  Reading bundle_AssetBundleInfo:\n" + eof +
                                     "Reading bytestream with size 4\n";
            // Stops the test if the output is too short; otherwise the unsigned subtraction below
            // would wrap and substr would throw.
            ASSERT_GE(r.out.size(), tail.size());
            EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        } else {
            EXPECT_EQ(r.out, kBanner + c.out);
        }
        EXPECT_EQ(r.status, 255);
        // The bundle must be the only entry left. This also lets the cases share one directory
        // without cleaning up, as each put replaces the same file.
        EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"t.bundle"});
    }
}

// Strings have no length limit and may be empty.
TEST_F(Header, StringsAreReadWhole) {
    std::string name;
    // Steps through the alphabet by 7 and shifts by one letter every 26 characters: i = 0 gives
    // 'a', i = 1 gives 'h', i = 26 gives 'b'. Neighbouring blocks therefore differ, and a dropped
    // or repeated piece shows.
    for (int i = 0; i < 3000; ++i)
        name += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    bb::Bundle b = distinct_fields();
    b.bundle.name = name;
    // An empty string is stored as its zero byte alone, so the next string must still be read from
    // the right place.
    b.header.ver_str = "";
    bb::Layout l;
    put("long.bundle", bb::build(b, &l));
    const e2e::Result r = run({"-vv", "-x", "long.bundle"});
    EXPECT_NE(r.out.find("  ver_str: \n  ver_str_exact: 1.0.1\n"), std::string::npos);
    // The lines before and after are part of the search text, so a name cut short or run on too
    // far does not match.
    EXPECT_NE(r.out.find("    unk: 0x00000077\n    name: " + name +
                         strf("\n    data_ofs_bundleinfo: 0x%08X\n", l.data_ofs_bundleinfo)),
              std::string::npos);
    EXPECT_EQ(r.status, 0);
    // The output directory is named after the bundle file, long.bundle, so the 3000-character name
    // inside the bundle does not affect it.
    EXPECT_EQ(e2e::list_dir(dir() / "long"), std::vector<std::string>{"00000001_int"});
}

} // namespace

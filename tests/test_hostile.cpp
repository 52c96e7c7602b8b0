// Hostile inputs: a tree a million levels deep, huge counts in every counted structure, type names
// that look like paths, positions that wrap around 2^32, a header that points at itself. Whatever
// the input, the program must end with its message and status, never by a signal, within a
// bounded amount of memory, with output in proportion to its input, and without creating anything
// outside its output directory.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::kEof4;
using e2e::kEofString;
using e2e::kZeroAlloc;
using e2e::strf;

constexpr uint32_t kId = 1;
constexpr uint32_t kType = 1;
constexpr uint32_t kBig = 0x0FFFFFFF;
constexpr uint32_t kMax = 0xFFFFFFFF;

// Memory allowed to a run on an input of a few hundred bytes; larger inputs get 8 times their
// size on top. The address-space limit makes an array claimed in proportion to a count fail even
// where the kernel would hand out untouched pages; sanitizer builds, which reserve terabytes of
// address space, are held to the peak resident size alone.
constexpr uint64_t kSmallInputBytes = 256u << 20;
constexpr uint64_t kPerInputByte = 8;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

// What a hostile input must lead to. `tail` is the end of standard output, which always starts
// with the banner.
struct Expected {
    std::vector<uint8_t> bytes;
    int status;
    std::string tail;
    std::vector<std::string> dumps{}; // names in the output directory, sorted; blobs left out
    uint64_t blob_size = 0;           // when set: the one blob file's declared (apparent) size
};

struct Case {
    const char *name;
    std::function<Expected()> make;
};

bb::Bundle one_asset(bb::Node root, bb::Bytes value) {
    bb::Bundle b;
    b.formats.entries.push_back({kType, std::move(root)});
    b.index.assets.push_back(
        {.ID = kId, .type1 = kType, .type2 = kType, .value = std::move(value)});
    return b;
}

bb::Node sample(std::vector<bb::Node> children) {
    return bb::node("Sample", "root", std::move(children));
}

std::string progress(const bb::Layout &l) {
    return e2e::progress(kId, l.asset_start[0], l.asset_len[0], kType);
}

std::string mismatch(uint32_t expected, uint32_t have) {
    return strf("ERROR:Data not successfull read, expected filepos 0x%08X but have 0x%08X\n",
                expected, have);
}

// A node record as the format table holds it, with a chosen child count.
bb::Bytes node_record(std::string_view type, std::string_view id, uint32_t children,
                      uint32_t flags = 0) {
    bb::Bytes b;
    b.cstr(type).cstr(id).le32(0).le32(0).le32(0).le32(0).le32(flags).le32(children);
    return b;
}

// The dump of a value that lies past the end of the input: the asset is the file's last thing
// and the file is cut `keep` bytes into it.
Expected cut_asset(bb::Bundle b, uint32_t keep, int status, std::string tail_after_progress,
                   std::vector<std::string> dumps) {
    bb::Layout l;
    bb::build(b, &l);
    b.truncate = l.asset_start[0] + keep;
    std::vector<uint8_t> bytes = bb::build(b, &l);
    return {std::move(bytes), status, progress(l) + tail_after_progress, std::move(dumps)};
}

const Case kCases[] = {
    // Deep trees are read without recursion; neither is dumped, so no indentation piles up.
    {"million-deep tree of an absent type",
     [] {
         bb::Bundle b;
         b.formats.entries.push_back({kType, bb::Node{}, bb::deep_chain(1'000'000, "a", "")});
         b.index.assets.push_back(
             {.ID = kId, .type1 = 2, .type2 = 2, .value = bb::Bytes().le32(0)});
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 0,
                         e2e::progress(kId, l.asset_start[0], 4, 2) +
                             "ERROR:Couldn't find type info for 0x00000002!\n"};
     }},
    {"million-deep tree under an array root without size",
     [] {
         bb::Bytes root = node_record("Array", "r", 2);
         root.raw(bb::deep_chain(999'999, "a", "b", "int")).raw(node_record("int", "data", 0));
         bb::Bundle b;
         b.formats.entries.push_back({kType, bb::Node{}, root});
         b.index.assets.push_back({.ID = kId, .type1 = kType, .value = bb::Bytes().le32(0)});
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes),
                         255,
                         progress(l) + "ERROR:Unknown array format, first element has to be size",
                         {"00000001_Array"}};
     }},

    // Huge counts of records: the arrays are never claimed in proportion to the count, reading
    // simply runs into the end of the file.
    {"format table count 0x0FFFFFFF",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.formats.count = kBig;
         return Expected{bb::build(b), 255, kEofString};
     }},
    {"format table count 0xFFFFFFFF",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.formats.count = kMax;
         return Expected{bb::build(b), 255, kEofString};
     }},
    {"node child count 0x0FFFFFFF",
     [] {
         bb::Node root = sample({bb::leaf("int", "v")});
         root.num_sub_elem = kBig;
         return Expected{bb::build(one_asset(root, bb::Bytes().le32(1))), 255, kEof4};
     }},
    {"node child count 0xFFFFFFFF",
     [] {
         bb::Node root = sample({bb::leaf("int", "v")});
         root.num_sub_elem = kMax;
         return Expected{bb::build(one_asset(root, bb::Bytes().le32(1))), 255, kEof4};
     }},
    {"index count 0x0FFFFFFF",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.index.count = kBig;
         return Expected{bb::build(b), 255, kEof4};
     }},
    {"index count 0xFFFFFFFF",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.index.count = kMax;
         return Expected{bb::build(b), 255, kEof4};
     }},

    // Huge counts inside an asset's value.
    {"text count 0x0FFFFFFF",
     [] {
         bb::Bundle b =
             one_asset(sample({bb::string_node("m_s")}), bb::Bytes().le32(kBig).raw("ab"));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         const uint32_t s = l.asset_start[0];
         return Expected{
             std::move(bytes), 255, progress(l) + mismatch(s + 6, s + 8), {"00000001_Sample"}};
     }},
    {"text count 0xFFFFFFFF",
     [] {
         bb::Bundle b =
             one_asset(sample({bb::string_node("m_s")}), bb::Bytes().le32(kMax).raw("ab"));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 255, progress(l) + kZeroAlloc, {"00000001_Sample"}};
     }},
    {"element list count 0x0FFFFFFF",
     [] {
         bb::Bundle b = one_asset(
             sample({bb::node("vector", "m_l", {bb::array_node(bb::leaf("UInt8", "data"))})}),
             bb::Bytes().le32(kBig).raw({1, 2, 3, 4}));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 0, progress(l), {"00000001_Sample"}};
     }},
    {"element list count 0xFFFFFFFF",
     [] {
         bb::Bundle b = one_asset(
             sample({bb::node("vector", "m_l", {bb::array_node(bb::leaf("UInt8", "data"))})}),
             bb::Bytes().le32(kMax).raw({1, 2, 3, 4}));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         const uint32_t s = l.asset_start[0];
         return Expected{
             std::move(bytes), 255, progress(l) + mismatch(s + 8, s + 4), {"00000001_Sample"}};
     }},
    // The blob file gets its declared 256 MiB as a hole, not as written zeros.
    {"blob count 0x0FFFFFFF past the end of the file",
     [] {
         bb::Bundle b = one_asset(sample({bb::typeless_node("m_b")}),
                                  bb::Bytes().le32(kBig).raw({1, 2, 3, 4}));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 0, progress(l), {"00000001_Sample"}, kBig};
     }},
    {"blob count 0xFFFFFFFF",
     [] {
         bb::Bundle b = one_asset(sample({bb::typeless_node("m_b")}),
                                  bb::Bytes().le32(kMax).raw({1, 2, 3, 4}));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 255, progress(l) + kZeroAlloc, {"00000001_Sample"}};
     }},

    // Alignment skips that land past the end of the file: hundreds of flagged fields and an
    // element list of flagged elements with a huge count, the file cut just inside the asset.
    {"alignment flags on fields past the end",
     [] {
         std::vector<bb::Node> fields(500, bb::leaf("bool", "f", bb::kAlign));
         bb::Bundle b = one_asset(sample(fields), bb::Bytes().zeros(4 * 500));
         bb::Layout l;
         bb::build(b, &l);
         const uint32_t s = l.asset_start[0];
         return cut_asset(b, 1, 255, mismatch(s + 4 * 500, s + 4), {"00000001_Sample"});
     }},
    {"alignment flags on list elements past the end",
     [] {
         bb::Bundle b =
             one_asset(sample({bb::node("vector", "m_l",
                                        {bb::array_node(bb::leaf("UInt8", "data", bb::kAlign))})}),
                       bb::Bytes().le32(kBig).zeros(64));
         bb::Layout l;
         bb::build(b, &l);
         const uint32_t s = l.asset_start[0];
         return cut_asset(b, 5, 255, mismatch(s + 68, s + 8), {"00000001_Sample"});
     }},

    // Names: the root type name becomes part of the dump file's name.
    {"root type name of 100000 characters",
     [] {
         const std::string name(100'000, 'n');
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.formats.entries[0].root = bb::node(name, "r", {bb::leaf("int", "v")});
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 255,
                         progress(l) + "ERROR:Writing file 00000001_" + name +
                             ", File name too long"};
     }},
    {"root type name climbing out with ../",
     [] {
         bb::Bundle b =
             one_asset(bb::node("../escaped", "r", {bb::leaf("int", "v")}), bb::Bytes().le32(1));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 255,
                         progress(l) +
                             "ERROR:Writing file 00000001_../escaped, No such file or directory"};
     }},
    {"root type name of an absolute path",
     [] {
         bb::Bundle b =
             one_asset(bb::node("/tmp/escaped", "r", {bb::leaf("int", "v")}), bb::Bytes().le32(1));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 255,
                         progress(l) +
                             "ERROR:Writing file 00000001_/tmp/escaped, No such file or directory"};
     }},
    {"root type names .. and with a line feed",
     [] {
         bb::Bundle b;
         b.formats.entries.push_back(
             {1, bb::node("..", "r", {bb::typeless_node("b", bb::kAlign)})});
         b.formats.entries.push_back({2, bb::node("a\nb", "r", {bb::leaf("int", "v")})});
         b.index.assets.push_back(
             {.ID = 1, .type1 = 1, .value = bb::Bytes().le32(1).u8(7).zeros(3)});
         b.index.assets.push_back({.ID = 2, .type1 = 2, .value = bb::Bytes().le32(1)});
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes),
                         0,
                         e2e::progress(2, l.asset_start[1], 4, 2),
                         {"00000001_..", "00000002_a\nb"},
                         1};
     }},
    {"field type names with / and .. are only text",
     [] {
         bb::Bundle b = one_asset(sample({bb::node("../../x/", "../y", {bb::leaf("int", "v")}),
                                          bb::node("/\n/", "z", {bb::typeless_node("b")})}),
                                  bb::Bytes().le32(1).le32(2).u8(9).u8(0));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 0, progress(l), {"00000001_Sample"}, 2};
     }},

    // Positions: sums wrap modulo 2^32.
    {"asset offset wrapping back onto the asset",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         bb::Layout l;
         bb::build(b, &l);
         b.info.data_ofs_bundledata = 0xFFFFFF00;
         b.index.assets[0].offset = l.asset_start[0] - l.info_record + 0x100;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes), 0, progress(l), {"00000001_int"}};
     }},
    {"asset length 0xFFFFFFFF",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.index.assets[0].len = kMax;
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         const uint32_t s = l.asset_start[0];
         return Expected{std::move(bytes),
                         255,
                         e2e::progress(kId, s, kMax, kType) + mismatch(s - 1, s + 4),
                         {"00000001_int"}};
     }},
    // The asset then starts 16 bytes before the data base, inside the index table.
    {"asset offset 0xFFFFFFF0",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.index.assets[0].offset = 0xFFFFFFF0;
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{
             std::move(bytes), 0, e2e::progress(kId, l.data_base - 16, 4, kType), {"00000001_int"}};
     }},

    // Lists of childless user types of size 0: in the default run an unknown type; with -k empty
    // structures, of which an asset may dump a bounded number (a longer list is refused at its
    // count).
    {"list of 2^31 - 1 elements that read nothing",
     [] {
         bb::Node empty = bb::leaf("Empty", "data");
         bb::Bundle b = one_asset(sample({bb::node("vector", "m_l", {bb::array_node(empty)})}),
                                  bb::Bytes().le32(0x7FFFFFFF).zeros(12));
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes),
                         255,
                         progress(l) + "Unknown basic type Empty\n",
                         {"00000001_Sample"}};
     }},
    // The asset's declared length reaches far beyond the file: with -k the bound on elements that
    // take no bytes does not depend on it.
    {"16 million elements that read nothing under a length of 3.8 GB",
     [] {
         bb::Bundle b = one_asset(
             sample({bb::node("vector", "m_l", {bb::array_node(bb::leaf("Empty", "data"))})}),
             bb::Bytes().le32(0x01000000).zeros(12));
         b.index.assets[0].len = 0xE7000000;
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes),
                         255,
                         progress(l) + "Unknown basic type Empty\n",
                         {"00000001_Sample"}};
     }},
    {"nested lists of elements that read nothing",
     [] {
         bb::Node row = bb::node("Row", "data", {bb::array_node(bb::leaf("Empty", "data"))});
         bb::Bundle b = one_asset(sample({bb::node("vector", "m_l", {bb::array_node(row)})}),
                                  bb::Bytes().le32(4000));
         for (int i = 0; i < 4000; ++i)
             b.index.assets[0].value.le32(0x7FFFFFFF);
         bb::Layout l;
         std::vector<uint8_t> bytes = bb::build(b, &l);
         return Expected{std::move(bytes),
                         255,
                         progress(l) + "Unknown basic type Empty\n",
                         {"00000001_Sample"}};
     }},

    // The asset bundle record read from position 0, inside the header itself.
    {"header_size pointing at the header",
     [] {
         bb::Bundle b = one_asset(bb::leaf("int", "v"), bb::Bytes().le32(1));
         b.header.header_size = 0;
         return Expected{bb::build(b), 255, kZeroAlloc};
     }},
};

// Disk bytes of everything under `dir`: a file's apparent size, or its allocated blocks when
// fewer (a file with a hole).
uint64_t disk_bytes(const fs::path &dir) {
    uint64_t total = 0;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (lstat(e.path().c_str(), &st) != 0) continue;
        total += std::min<uint64_t>(static_cast<uint64_t>(st.st_size),
                                    static_cast<uint64_t>(st.st_blocks) * 512);
    }
    return total;
}

class Hostile : public e2e::Test {
  protected:
    // Runs one case with `options` added to -x and checks what holds for every run: no signal (the
    // harness fails on one), memory in proportion to the input, nothing beside the output
    // directory, and output in proportion to the input. Returns the result and the names of the
    // dump files (blob files left out).
    std::pair<e2e::Result, std::vector<std::string>> run_case(const Expected &x,
                                                              std::vector<std::string> options) {
        for (const fs::directory_entry &e : fs::directory_iterator(dir()))
            fs::remove_all(e.path());
        put("h.bundle", x.bytes);
        // Records cost memory in proportion to the input, never to a count read from it.
        const uint64_t memory = kSmallInputBytes + kPerInputByte * x.bytes.size();
        options.insert(options.end(), {"-x", "h.bundle"});
        e2e::Result m =
            e2e::run(dir(), options, {.address_space = kLimitAddressSpace ? memory : 0});
        EXPECT_EQ(m.out.rfind(kBanner, 0), 0u);
        EXPECT_LT(static_cast<uint64_t>(m.max_rss_kb) * 1024, memory);

        // Nothing beside the bundle and its output directory.
        std::vector<std::string> top = e2e::list_dir(dir());
        EXPECT_TRUE((top == std::vector<std::string>{"h", "h.bundle"} ||
                     top == std::vector<std::string>{"h.bundle"}))
            << testing::PrintToString(top);

        uint64_t written = m.out.size();
        std::vector<std::string> dumps;
        if (fs::exists(dir() / "h")) {
            written += disk_bytes(dir() / "h");
            for (const std::string &name : e2e::list_dir(dir() / "h")) {
                if (name.find("_blob_") == std::string::npos) {
                    dumps.push_back(name);
                    continue;
                }
                struct stat st {};
                EXPECT_EQ(stat((dir() / "h" / name).c_str(), &st), 0);
                if (x.blob_size != 0) {
                    EXPECT_EQ(static_cast<uint64_t>(st.st_size), x.blob_size) << name;
                }
                EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << name;
            }
        }
        // Saved assets (-k) hold bytes of the input, at most once each.
        EXPECT_LE(written, 17 * x.bytes.size() + (64u << 10));
        return {std::move(m), std::move(dumps)};
    }
};

TEST_F(Hostile, EndsWithItsMessageInBoundedMemoryAndOutput) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Expected x = c.make();
        const auto [m, dumps] = run_case(x, {});
        EXPECT_EQ(m.status, x.status);
        EXPECT_TRUE(e2e::ends_with(m.out, x.tail))
            << "output ends with:\n"
            << m.out.substr(m.out.size() > 400 ? m.out.size() - 400 : 0);
        EXPECT_EQ(dumps, x.dumps);
    }
}

// With -k the same inputs end the same way or run to the end with a summary, within the same
// bounds.
TEST_F(Hostile, KeepGoingKeepsTheBounds) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Expected x = c.make();
        const auto [m, dumps] = run_case(x, {"-k"});
        if (m.status == 0 || m.status == 2) {
            EXPECT_NE(m.out.find("Summary: "), std::string::npos) << m.out;
        } else {
            EXPECT_EQ(m.status, x.status) << m.out;
            EXPECT_TRUE(e2e::ends_with(m.out, x.tail)) << m.out;
        }
    }
}

} // namespace

// -p: a bundle rebuilt from the directory of its JSON extraction. Unchanged directories give back
// the original bytes, whatever the layout; edited values come back through a new extraction with
// everything else as it was; every bad input ends with its message, status 255 and no file.
#include "asset_values.h"
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;
using Json = nlohmann::ordered_json;

std::vector<uint8_t> bytes_of(const fs::path &p) {
    const std::string s = e2e::read_file(p);
    return {s.begin(), s.end()};
}

void write_text(const fs::path &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

Json read_json(const fs::path &p) {
    return Json::parse(e2e::read_file(p));
}

std::string base64_of(const std::string &bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (i + k < bytes.size() ? static_cast<uint8_t>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k)
            out += k <= (bytes.size() - i) ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

class RoundTrip : public e2e::Test {
  protected:
    // Extracts b.bundle with -x -j (and `options`) into b/, rebuilds it and returns the new file's
    // bytes; fails the test when either run fails.
    std::vector<uint8_t> round(const std::vector<uint8_t> &bundle,
                               std::vector<std::string> options = {}) {
        fs::remove_all(dir() / "b");
        fs::remove(dir() / "b.0.bundle");
        put("b.bundle", bundle);
        options.insert(options.end(), {"-j", "-x", "b.bundle"});
        const e2e::Result x = run(options);
        EXPECT_TRUE(x.status == 0 || x.status == 2) << x.out;
        const e2e::Result p = run({"-p", "b"});
        EXPECT_EQ(p.out, kBanner + "Rebuilt b.0.bundle\n");
        EXPECT_EQ(p.status, 0);
        return bytes_of(dir() / "b.0.bundle");
    }
};

// Every shape the builder makes, with and without -k, in layouts with gaps between the records,
// between the assets and after them.
TEST_F(RoundTrip, GeneratedBundlesComeBackByteForByte) {
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        const bool keep_going = seed % 2 == 0;
        bb::Bundle b = bb::random_bundle(
            seed, {.types = 3, .assets = 8, .missing_types = seed % 3 == 0, .repeated_ids = true});
        if (seed % 4 == 1) {
            b.header.gap = 5;
            b.bundle.gap = 3;
            b.data_gap = 12;
            b.index.assets[1].gap = 8;
        }
        std::vector<uint8_t> bytes = bb::build(b);
        if (seed % 4 == 2) bytes.insert(bytes.end(), {0, 0, 7, 0, 9}); // bytes after the assets
        const std::vector<uint8_t> back =
            round(bytes, keep_going ? std::vector<std::string>{"-k"} : std::vector<std::string>{});
        EXPECT_TRUE(back == bytes);
    }
}

bb::Node sample(std::vector<bb::Node> children) {
    return bb::node("Sample", "Base", std::move(children));
}

// What the canonical encoding of a document does not give: a bool stored as 2, NaN payloads and
// signs, non-zero bytes skipped by alignment, a negative list count; entries that share their
// bytes, assets in another order than the index, an asset whose alignment runs past the end of
// the file; assets saved whole (-k) or kept in the manifest.
TEST_F(RoundTrip, LayoutsAndBytesThatTheValuesDoNotShow) {
    const bb::Node traps =
        sample({bb::leaf("bool", "m_b", bb::kAlign), bb::leaf("float", "m_nan"),
                bb::leaf("float", "m_nan2"),
                bb::node("vector", "m_v", {bb::array_node(bb::leaf("int", "data"))}),
                bb::string_node("m_s")});
    const bb::Bytes trap_bytes = bb::Bytes()
                                     .u8(2)
                                     .raw({0xAA, 0xBB, 0xCC})
                                     .le32(0x7FC00123)
                                     .le32(0xFFC00000)
                                     .le32(0xFFFFFFFB)
                                     .text("hi")
                                     .raw({0, 0x11});
    const bb::Node tail = sample({bb::leaf("int", "m_i"), bb::leaf("bool", "m_end", bb::kAlign)});
    bb::Bundle b;
    b.formats.entries = {{1, traps}, {2, tail}, {3, sample({bb::leaf("Mystery", "m_x")})}};
    b.index.assets = {
        {.ID = 1, .type1 = 1, .value = trap_bytes},
        {.ID = 2, .type1 = 1, .value = bb::Bytes()}, // shares the bytes of ID 1
        {.ID = 3, .type1 = 2, .value = bb::Bytes().le32(5).u8(1)},
        {.ID = 4, .type1 = 2, .value = bb::Bytes().le32(6).u8(0).zeros(3)},
        {.ID = 5, .type1 = 9, .value = bb::Bytes().raw("no tree")}, // a missing type
        {.ID = 6, .type1 = 3, .value = bb::Bytes().le32(1)},        // fails with -k, else ends it
        {.ID = 7, .type1 = 2, .value = bb::Bytes().le32(7).u8(1)},  // the last, cut by the end
    };
    bb::Layout l;
    bb::build(b, &l);
    // ID 2 names the bytes of ID 1; IDs 3 and 4 name each other's bytes.
    b.index.assets[1].offset = l.asset_offset[0];
    b.index.assets[1].len = l.asset_len[0];
    b.index.assets[2].offset = l.asset_offset[3];
    b.index.assets[2].len = 8;
    b.index.assets[3].offset = l.asset_offset[2];
    b.index.assets[3].len = 8;
    b.index.assets[6].len = 8;
    // The last asset's alignment skip lies past the end of the file.
    b.truncate = l.asset_start[6] + 5;
    const std::vector<uint8_t> bytes = bb::build(b);

    EXPECT_TRUE(round(bytes, {"-k"}) == bytes);
    const Json manifest = read_json(dir() / "b" / "manifest.json");
    EXPECT_EQ(manifest["index"][4]["saved"], "00000005.entry4.asset");
    EXPECT_EQ(manifest["index"][5]["saved"], "00000006.entry5.asset");
    EXPECT_EQ(manifest["index"][0]["patches"].size(), 3u) << manifest["index"][0];

    // Without -k the missing type's bytes stay in the manifest; the failing asset goes.
    b.index.assets.erase(b.index.assets.begin() + 5);
    const std::vector<uint8_t> plain = bb::build(b);
    EXPECT_TRUE(round(plain) == plain);
    EXPECT_EQ(read_json(dir() / "b" / "manifest.json")["index"][4]["bytes"]["base64"],
              "bm8gdHJlZQ==");

    // Edited, the two documents of the shared bytes are encoded afresh: the patches are dropped.
    for (const char *name : {"00000001_Sample.json", "00000002_Sample.json"}) {
        Json d = read_json(dir() / "b" / name);
        d["m_v"] = {1, 2};
        write_text(dir() / "b" / name, d.dump());
    }
    fs::remove(dir() / "b.0.bundle");
    ASSERT_EQ(run({"-p", "b"}).status, 0);
    ASSERT_EQ(run({"-j", "-x", "b.0.bundle"}).status, 0);
    const Json edited = read_json(dir() / "b.0" / "00000001_Sample.json");
    EXPECT_EQ(edited["m_v"], Json({1, 2}));
    EXPECT_EQ(edited["m_s"], "hi");
}

// Names that JSON must escape (a quotation mark, a reverse solidus, control characters) and a byte
// that is not UTF-8, in type names and identifiers: they reach the documents' keys, their file
// names and the manifest's trees and document names, and all must read back.
TEST_F(RoundTrip, NamesThatNeedEscapes) {
    const std::string odd = "Odd\"Type\\\n\x01";
    bb::Bundle b;
    b.formats.entries = {{1, bb::node(odd, "Base",
                                      {bb::leaf("int", "m_\"q\""), bb::leaf("int", "m_\\tab\t"),
                                       bb::node("Inner\x1F\xFF", "m_\x7F\xC3\xA9",
                                                {bb::leaf("UInt8", "m_\b\f\r")})})}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(1).le32(2).u8(3)}};
    const std::vector<uint8_t> bytes = bb::build(b);
    EXPECT_TRUE(round(bytes) == bytes);
    const Json manifest = read_json(dir() / "b" / "manifest.json");
    EXPECT_EQ(manifest["index"][0]["document"], "00000001_" + odd + ".json");
}

// ---------------------------------------------------------------------------------------------
// Edits.

bb::Node thing() {
    return bb::node("Thing", "Base",
                    {bb::string_node("m_Name"),
                     bb::node("vector", "m_Values", {bb::array_node(bb::leaf("int", "data"))}),
                     bb::leaf("UInt8", "m_Small"), bb::leaf("SInt8", "m_Signed"),
                     bb::leaf("int", "m_Int"), bb::leaf("UInt64", "m_Big"),
                     bb::leaf("double", "m_D"), bb::leaf("float", "m_F"),
                     bb::leaf("bool", "m_B", bb::kAlign), bb::typeless_node("m_Blob", bb::kAlign),
                     bb::pptr_node("m_Ref", "Thing")});
}

bb::Bytes thing_value(const std::string &name, uint8_t small) {
    bb::Bytes v;
    v.text(name);
    while (v.size() % 4 != 0)
        v.u8(0);
    v.le32(3).le32(10).le32(20).le32(30).u8(small).u8(0xFE).le32(7);
    v.le32(1).le32(0).raw({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}).f32(0.1f).u8(1).zeros(1);
    v.le32(3).raw("xyz").zeros(1).le32(0).le32(42);
    return v;
}

bb::Bundle things() {
    bb::Bundle b;
    b.formats.entries = {{1, thing()}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = thing_value("first", 1)},
                      {.ID = 2, .type1 = 1, .value = thing_value("second", 2)},
                      {.ID = 3, .type1 = 1, .value = thing_value("third", 3)}};
    return b;
}

// A document with its blob's name replaced by its bytes and size (what stays the same when assets
// move and blob files are replaced), and its float as a float.
Json comparable(Json doc, const fs::path &dir) {
    const std::string blob = e2e::read_file(dir / doc["m_Blob"]["blob"].get<std::string>());
    doc["m_Blob"]["blob"] = blob;
    doc["m_Blob"]["size"] = blob.size();
    if (doc["m_F"].is_number()) doc["m_F"] = static_cast<float>(doc["m_F"].get<double>());
    return doc;
}

TEST_F(RoundTrip, EditsComeBackWithEverythingElseAsItWas) {
    struct Edit {
        const char *what;
        std::function<void(Json &)> change;
        std::string blob; // new bytes of the second asset's blob file, when not empty
    };
    const Edit edits[] = {
        {"longer text", [](Json &d) { d["m_Name"] = "a name much longer than before"; }, ""},
        {"shorter text", [](Json &d) { d["m_Name"] = ""; }, ""},
        {"text not UTF-8",
         [](Json &d) {
             d["m_Name"] = Json{{"base64", "/wA="}};
         },
         ""},
        {"list grows", [](Json &d) { d["m_Values"].push_back(-2147483648); }, ""},
        {"list shrinks", [](Json &d) { d["m_Values"] = Json::array(); }, ""},
        {"limits",
         [](Json &d) {
             d["m_Small"] = 255;
             d["m_Signed"] = -128;
             d["m_Int"] = 2147483647;
             d["m_Big"] = 18446744073709551615ull;
             d["m_D"] = -1.7976931348623157e308;
             d["m_F"] = 3.4028234663852886e38;
             d["m_B"] = false;
             d["m_Ref"]["m_PathID"] = -2147483648;
         },
         ""},
        {"special floats",
         [](Json &d) {
             d["m_F"] = "-inf";
             d["m_D"] = "nan";
         },
         ""},
        {"bigger blob", [](Json &) {}, "a blob that grew"},
        {"empty blob", [](Json &) {}, std::string()},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        fs::remove_all(dir() / "b");
        fs::remove_all(dir() / "b.0");
        fs::remove(dir() / "b.0.bundle");
        put("b.bundle", bb::build(things()));
        ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
        const fs::path doc = dir() / "b" / "00000002_Thing.json";
        Json d = read_json(doc);
        e.change(d);
        write_text(doc, d.dump());
        if (std::string(e.what).find("blob") != std::string::npos)
            write_text(dir() / "b" / d["m_Blob"]["blob"].get<std::string>(), e.blob);
        const e2e::Result p = run({"-p", "b"});
        ASSERT_EQ(p.status, 0) << p.out;
        ASSERT_EQ(run({"-k", "-j", "-x", "b.0.bundle"}).status, 0);
        for (const char *name :
             {"00000001_Thing.json", "00000002_Thing.json", "00000003_Thing.json"}) {
            EXPECT_EQ(comparable(read_json(dir() / "b.0" / name), dir() / "b.0"),
                      comparable(read_json(dir() / "b" / name), dir() / "b"))
                << name;
        }
        const Json before = read_json(dir() / "b" / "manifest.json");
        const Json after = read_json(dir() / "b.0" / "manifest.json");
        EXPECT_EQ(after["sizes"], before["sizes"]);
        EXPECT_EQ(after["format_table"], before["format_table"]);
        const std::vector<uint8_t> rebuilt = bytes_of(dir() / "b.0.bundle");
        EXPECT_EQ(after["length"], rebuilt.size());
        // The assets stay in index order, each at a multiple of the original alignment. These
        // assets hold only canonical bytes, and an edited document gives its canonical encoding
        // (alignment bytes zero, a bool 0 or 1): the new extraction keeps no patches for any.
        uint64_t end = 0;
        for (const Json &entry : after["index"]) {
            EXPECT_FALSE(entry.contains("patches")) << entry.dump();
            EXPECT_EQ(entry["offset"].get<uint64_t>() % 4, 0u);
            EXPECT_GE(entry["offset"].get<uint64_t>(), end);
            end = entry["offset"].get<uint64_t>() + entry["len"].get<uint64_t>();
        }
    }
}

// A type whose assets change length by single bytes: an int and a list of bytes, nothing aligned.
bb::Node tail_type() {
    return bb::node("Tail", "Base",
                    {bb::leaf("int", "m_I"),
                     bb::node("vector", "m_Bytes", {bb::array_node(bb::leaf("UInt8", "data"))})});
}

bb::Bytes tail_value(uint32_t i, uint32_t n) {
    bb::Bytes v;
    v.le32(i).le32(n);
    for (uint32_t k = 0; k < n; ++k)
        v.u8(static_cast<uint8_t>(k + 1));
    return v;
}

// Three Tail assets of 8 + n[k] bytes back to back from the data base, so that their offsets all
// share the alignment `align` and no larger one.
bb::Bundle tails(const uint32_t (&n)[3]) {
    bb::Bundle b;
    b.formats.entries = {{1, tail_type()}};
    for (uint32_t k = 0; k < 3; ++k)
        b.index.assets.push_back({.ID = k + 1, .type1 = 1, .value = tail_value(k, n[k])});
    return b;
}

uint64_t round_up(uint64_t v, uint64_t align) {
    return (v + align - 1) / align * align;
}

// From the first asset whose length changed on, each asset lies at the next multiple of the
// alignment that all the original offsets share, found from 4096 down: lengths that change by 1 to
// 5 bytes, in originals aligned to 4, 8 and 16.
TEST_F(RoundTrip, MovedAssetsLandOnTheAlignmentAllOffsetsShare) {
    struct Case {
        uint32_t align;
        uint32_t n[3]; // list lengths: the assets are 8 bytes longer
    };
    const Case cases[] = {{4, {4, 4, 4}}, {8, {0, 8, 0}}, {16, {8, 24, 8}}};
    for (const Case &c : cases) {
        for (const uint32_t grow : {1u, 2u, 3u, 5u}) {
            SCOPED_TRACE(strf("alignment %u, first asset %u bytes longer", c.align, grow));
            fs::remove_all(dir() / "b");
            fs::remove_all(dir() / "b.0");
            fs::remove(dir() / "b.0.bundle");
            put("b.bundle", bb::build(tails(c.n)));
            ASSERT_EQ(run({"-j", "-x", "b.bundle"}).status, 0);
            const Json before = read_json(dir() / "b" / "manifest.json");
            uint64_t shared = 4096;
            for (const Json &e : before["index"])
                while (e["offset"].get<uint64_t>() % shared != 0)
                    shared /= 2;
            ASSERT_EQ(shared, c.align);

            Json d = read_json(dir() / "b" / "00000001_Tail.json");
            for (uint32_t k = 0; k < grow; ++k)
                d["m_Bytes"].push_back(200 + k);
            write_text(dir() / "b" / "00000001_Tail.json", d.dump());
            const e2e::Result p = run({"-p", "b"});
            ASSERT_EQ(p.status, 0) << p.out;
            ASSERT_EQ(run({"-j", "-x", "b.0.bundle"}).status, 0);

            const Json after = read_json(dir() / "b.0" / "manifest.json");
            const Json &index = after["index"];
            EXPECT_EQ(index[0]["offset"], 0);
            EXPECT_EQ(index[0]["len"], 8 + c.n[0] + grow);
            for (size_t k = 1; k < 3; ++k) {
                const uint64_t end =
                    index[k - 1]["offset"].get<uint64_t>() + index[k - 1]["len"].get<uint64_t>();
                EXPECT_EQ(index[k]["offset"], round_up(end, c.align)) << k;
                EXPECT_EQ(index[k]["len"], before["index"][k]["len"]) << k;
                const std::string name = strf("%08zX_Tail.json", k + 1);
                EXPECT_EQ(read_json(dir() / "b.0" / name), read_json(dir() / "b" / name)) << name;
            }
            EXPECT_EQ(read_json(dir() / "b.0" / "00000001_Tail.json"), d);
        }
    }
}

// Bytes after the assets: inside the size fields (the file's own length) or beyond them (the size
// fields end with the assets). Either way the size fields follow the new layout and the bytes
// stay last.
TEST_F(RoundTrip, SizeFieldsFollowTheNewLayoutWithBytesAfterTheAssets) {
    const std::string tail = "TAIL\x01\x02";
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "bytes the size fields count" : "bytes beyond the size fields");
        fs::remove_all(dir() / "b");
        fs::remove_all(dir() / "b.0");
        fs::remove(dir() / "b.0.bundle");
        bb::Bundle b = tails({4, 4, 4});
        bb::Layout l;
        std::vector<uint8_t> bytes = bb::build(b, &l);
        if (counted) {
            b.patches = {{l.length, bb::Bytes().raw(tail)}};
            bytes = bb::build(b);
        } else {
            bytes.insert(bytes.end(), tail.begin(), tail.end());
        }
        put("b.bundle", bytes);
        ASSERT_EQ(run({"-j", "-x", "b.bundle"}).status, 0);
        const Json before = read_json(dir() / "b" / "manifest.json");
        EXPECT_EQ(before["sizes"]["file_size"], counted ? "file length" : "end of assets");

        Json d = read_json(dir() / "b" / "00000002_Tail.json");
        d["m_Bytes"].push_back(9);
        write_text(dir() / "b" / "00000002_Tail.json", d.dump());
        const e2e::Result p = run({"-p", "b"});
        ASSERT_EQ(p.status, 0) << p.out;
        const std::string rebuilt = e2e::read_file(dir() / "b.0.bundle");
        ASSERT_EQ(rebuilt.size(), bytes.size() + 4); // one byte more, padded to 4
        EXPECT_EQ(rebuilt.substr(rebuilt.size() - tail.size()), tail);
        ASSERT_EQ(run({"-j", "-x", "b.0.bundle"}).status, 0);

        const Json after = read_json(dir() / "b.0" / "manifest.json");
        EXPECT_EQ(after["sizes"], before["sizes"]);
        const uint64_t assets_end = rebuilt.size() - tail.size();
        const uint64_t header_size = after["header"]["header_size"];
        EXPECT_EQ(after["header"]["file_size"], counted ? rebuilt.size() : assets_end);
        EXPECT_EQ(after["header"]["data_size"],
                  (counted ? rebuilt.size() : assets_end) - header_size);
        EXPECT_EQ(after["asset_bundle_info"]["asset_size"],
                  before["asset_bundle_info"]["asset_size"].get<uint64_t>() + 4);
    }
}

// The reader takes a document 64 KiB at a time, so a string, a member name or a number can end one
// read and begin the next. Each case puts one across such a boundary (spaces before it, or an
// escape inside the long name), and the rebuilt bundle must be the original byte for byte.
TEST_F(RoundTrip, TextsAndNumbersAcrossTheReadBufferEnd) {
    constexpr size_t kRead = 1 << 16;
    bb::Bundle b = things();
    b.index.assets[1].value = thing_value(std::string(150000, 'n'), 2); // three reads long
    const std::vector<uint8_t> bytes = bb::build(b);
    put("b.bundle", bytes);
    const e2e::Result x = run({"-k", "-j", "-x", "b.bundle"});
    ASSERT_EQ(x.status, 0) << x.out;
    const fs::path doc = dir() / "b" / "00000002_Thing.json";
    const std::string clean = e2e::read_file(doc);
    // `token` with `before` of its bytes at the end of a read, after spaces.
    auto straddle = [&clean](const std::string &token, size_t before) {
        const size_t at = clean.find(token);
        EXPECT_NE(at, std::string::npos) << token;
        const size_t boundary = (at + before + kRead - 1) / kRead * kRead;
        return clean.substr(0, at) + std::string(boundary - before - at, ' ') + clean.substr(at);
    };
    struct Case {
        const char *what;
        std::string text;
    };
    const size_t name_at = clean.find("nnnn");
    std::string escaped = clean;
    escaped.replace(2 * kRead - 2, 1, "\\u006e"); // "\u0" ends the second read
    const Case cases[] = {
        {"the long name as it is", clean},
        {"an escape in the long name", escaped},
        {"a member name", straddle("\"m_Small\"", 4)},
        {"a negative integer", straddle("-2", 1)},
        {"a whole number", straddle("30", 1)},
        {"a fraction", straddle("1.5", 2)},
        {"the blob's file name", straddle("\"00000002_Thing_blob", 9)},
    };
    ASSERT_LT(name_at, kRead);
    ASSERT_GT(name_at + 150000, 2 * kRead);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(doc, c.text);
        fs::remove(dir() / "b.0.bundle");
        const e2e::Result p = run({"-p", "b"});
        EXPECT_EQ(p.out, kBanner + "Rebuilt b.0.bundle\n");
        EXPECT_TRUE(bytes_of(dir() / "b.0.bundle") == bytes);
    }
}

// A document larger than one read is parsed on a second thread while it is encoded, and the
// parser runs ahead of the encoder by up to a ring of events. A refusal deep in a document of
// megabytes, after a text longer than the ring or after a list that filled it many times over,
// still names its line and its place, and nothing is written.
TEST_F(RoundTrip, RefusalsDeepInALargeDocument) {
    put("b.bundle", bb::build(things()));
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    const fs::path doc = dir() / "b" / "00000002_Thing.json";
    Json large = read_json(doc);
    large["m_Values"] = Json::array();
    for (int i = 0; i < 300000; ++i)
        large["m_Values"].push_back(i);
    struct Case {
        const char *what;
        std::function<void(Json &)> damage;
        std::string marker; // the refused value's text, found last in the document
        std::string place;  // the JSON path and what is wrong there
    };
    const Case cases[] = {
        {"an element deep in the list", [](Json &d) { d["m_Values"][250000] = 0.25; }, "0.25",
         "/m_Values/250000: 0.25 is not an integer, as int needs"},
        {"after a name longer than the ring",
         [](Json &d) {
             d["m_Name"] = std::string(600000, 'n');
             d["m_Small"] = 300;
         },
         "300", "/m_Small: 300 is out of range for UInt8"},
        {"a member after the list", [](Json &d) { d["m_Big"] = -1; }, "-1",
         "/m_Big: -1 is out of range for UInt64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json d = large;
        c.damage(d);
        const std::string text = d.dump(1); // a value to a line
        const size_t at = text.rfind(c.marker);
        ASSERT_NE(at, std::string::npos);
        const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
        write_text(doc, text);
        const std::vector<std::string> before = e2e::list_dir(dir());
        const e2e::Result r = run({"-p", "b"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kBanner + strf("ERROR:b/00000002_Thing.json: line %ld, at ", line) +
                             c.place + "\n");
        EXPECT_EQ(e2e::list_dir(dir()), before);
    }
}

// ---------------------------------------------------------------------------------------------
// Bad input.

TEST_F(RoundTrip, BadInputEndsWithItsMessageAndNothingWritten) {
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> damage;
        std::string message; // the error line after "ERROR:"
    };
    const fs::path d2 = "00000002_Thing.json";
    auto edit = [d2](std::function<void(Json &)> f) {
        return [d2, f](const fs::path &dir) {
            Json d = read_json(dir / d2);
            f(d);
            write_text(dir / d2, d.dump());
        };
    };
    auto manifest = [](std::function<void(Json &)> f) {
        return [f](const fs::path &dir) {
            Json m = read_json(dir / "manifest.json");
            f(m);
            write_text(dir / "manifest.json", m.dump());
        };
    };
    const Case cases[] = {
        {"syntax",
         [d2](const fs::path &dir) {
             write_text(dir / d2, "{\"m_Name\":\"second\",\n  \"m_Values\" [1]}");
         },
         "b/00000002_Thing.json: parse error at line 2, column 14: syntax error\n"},
        // A document is one value: what follows it, in the same read or in a later one, is refused.
        {"a second value",
         [d2](const fs::path &dir) { write_text(dir / d2, e2e::read_file(dir / d2) + "\n{}"); },
         "b/00000002_Thing.json: parse error at line 3, column 1: extra data\n"},
        {"text a read after the value",
         [d2](const fs::path &dir) {
             write_text(dir / d2, e2e::read_file(dir / d2) + std::string(70000, ' ') + "x");
         },
         "b/00000002_Thing.json: parse error at line 2, column 70001: extra data\n"},
        {"out of range", edit([](Json &d) { d["m_Small"] = 300; }),
         "b/00000002_Thing.json: line 1, at /m_Small: 300 is out of range for UInt8"},
        {"negative for unsigned", edit([](Json &d) { d["m_Big"] = -1; }),
         "b/00000002_Thing.json: line 1, at /m_Big: -1 is out of range for UInt64"},
        {"fraction", edit([](Json &d) { d["m_Values"][1] = 1.5; }),
         "b/00000002_Thing.json: line 1, at /m_Values/1: 1.5 is not an integer, as int needs"},
        {"float too large", edit([](Json &d) { d["m_F"] = 1e39; }),
         "b/00000002_Thing.json: line 1, at /m_F: 1e+39 is out of range for float"},
        // Beyond every double: the parser hands the text over unconverted, and the value's own
        // reading refuses it.
        {"number beyond every double",
         [d2](const fs::path &dir) {
             Json d = read_json(dir / d2);
             d["m_F"] = 12345.5;
             std::string text = d.dump();
             text.replace(text.find("12345.5"), 7, "-1e999");
             write_text(dir / d2, text);
         },
         "b/00000002_Thing.json: line 1, at /m_F: -1e999 is out of range for float"},
        {"missing member", edit([](Json &d) { d.erase("m_Ref"); }),
         "b/00000002_Thing.json: line 1, at /m_Ref: member \"m_Ref\" missing"},
        {"extra member", edit([](Json &d) { d["m_Extra"] = 1; }),
         "b/00000002_Thing.json: line 1, at /m_Ref: member \"m_Extra\" is not in Thing"},
        {"out of order", edit([](Json &d) {
             const Json v = d["m_Values"];
             d.erase("m_Values");
             d["m_Values"] = v;
         }),
         "b/00000002_Thing.json: line 1, at /m_Values: member \"m_Values\" missing before "
         "\"m_Small\""},
        {"text of another kind", edit([](Json &d) { d["m_Name"] = 5; }),
         "b/00000002_Thing.json: line 1, at /m_Name: Array of char needs a string or "
         "{\"base64\": ...}"},
        {"text with another member", edit([](Json &d) {
             d["m_Name"] = Json{{"text", "x"}};
         }),
         "b/00000002_Thing.json: line 1, at /m_Name: member \"text\" where only \"base64\" "
         "belongs"},
        {"bad base64", edit([](Json &d) {
             d["m_Name"] = Json{{"base64", "abc"}};
         }),
         "b/00000002_Thing.json: line 1, at /m_Name/base64: not base64"},
        {"missing document", [d2](const fs::path &dir) { fs::remove(dir / d2); },
         "b/00000002_Thing.json: No such file or directory"},
        {"missing blob file",
         [](const fs::path &dir) {
             for (const auto &f : fs::directory_iterator(dir))
                 if (f.path().filename().string().find("00000002_Thing_blob") == 0)
                     fs::remove(f.path());
         },
         "b/00000002_Thing.json: line 1, at /m_Blob/blob: blob file 00000002_Thing_blob_"},
        {"missing manifest", [](const fs::path &dir) { fs::remove(dir / "manifest.json"); },
         "b/manifest.json: No such file or directory"},
        {"manifest length",
         manifest([](Json &m) { m["length"] = m["length"].get<uint64_t>() + 4; }),
         "b/manifest.json: the raw runs do not fill exactly the bytes that the records and the "
         "index entries leave (a record, offset or length changed?)"},
        {"manifest size field", manifest([](Json &m) { m["header"]["file_size"] = 1; }),
         "b/manifest.json: sizes: file_size is 1, not the file length it follows"},
        {"manifest member", manifest([](Json &m) { m["index"][0].erase("type2"); }),
         "b/manifest.json: line 1, at /index/0: member \"type2\" missing"},
        // What serves an entry: exactly one of a document (with its hash), a saved file and
        // bytes.
        {"document and bytes", manifest([](Json &m) {
             m["index"][0]["bytes"] = Json{{"base64", "AAAA"}};
         }),
         "b/manifest.json: line 1, at /index/0: an entry needs exactly one of \"document\", "
         "\"saved\" and \"bytes\""},
        {"document and saved", manifest([](Json &m) { m["index"][1]["saved"] = "x.asset"; }),
         "b/manifest.json: line 1, at /index/1: an entry needs exactly one of \"document\", "
         "\"saved\" and \"bytes\""},
        {"saved and bytes", manifest([](Json &m) {
             Json &e = m["index"][2];
             e.erase("document");
             e.erase("hash");
             e["saved"] = "x.asset";
             e["bytes"] = "abc";
         }),
         "b/manifest.json: line 1, at /index/2: an entry needs exactly one of \"document\", "
         "\"saved\" and \"bytes\""},
        {"none", manifest([](Json &m) {
             m["index"][0].erase("document");
             m["index"][0].erase("hash");
         }),
         "b/manifest.json: line 1, at /index/0: an entry needs exactly one of \"document\", "
         "\"saved\" and \"bytes\""},
        {"hash without document", manifest([](Json &m) {
             m["index"][0].erase("document");
             m["index"][0]["saved"] = "x.asset";
         }),
         "b/manifest.json: line 1, at /index/0: \"hash\" goes with \"document\", and only with "
         "it"},
        {"tree without document", manifest([](Json &m) {
             m["index"][0].erase("document");
             m["index"][0].erase("hash");
             m["index"][0]["saved"] = "x.asset";
             m["index"][0]["tree"] = 0;
         }),
         "b/manifest.json: line 1, at /index/0: \"patches\" and \"tree\" go only with "
         "\"document\""},
        {"manifest tree", manifest([](Json &m) { m["format_table"]["types"].clear(); }),
         "b/manifest.json: index entry 0 (ID 0x00000001) has a document, but the format table "
         "has no tree for its type 1"},
    };
    put("b.bundle", bb::build(things()));
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    const fs::path clean = dir() / "clean";
    fs::copy(dir() / "b", clean);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir() / "b");
        fs::copy(clean, dir() / "b");
        c.damage(dir() / "b");
        const std::vector<std::string> before = e2e::list_dir(dir());
        const e2e::Result r = run({"-p", "b"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.substr(0, kBanner.size() + 6 + c.message.size()),
                  kBanner + "ERROR:" + c.message);
        EXPECT_EQ(e2e::list_dir(dir()), before);
    }
}

// Every integer type the encoder takes, at its limits and one beyond them: the limits come back as
// they were written, one beyond is refused with the type's name (never wrapped into range).
TEST_F(RoundTrip, IntegersAtTheLimitsOfTheirTypes) {
    struct Limit {
        const char *type;
        std::string min, max, below, above;
    };
    const std::string i64min = "-9223372036854775808", i64max = "9223372036854775807";
    const Limit limits[] = {
        {"SInt8", "-128", "127", "-129", "128"},
        {"UInt8", "0", "255", "-1", "256"},
        {"SInt16", "-32768", "32767", "-32769", "32768"},
        {"short", "-32768", "32767", "-32769", "32768"},
        {"UInt16", "0", "65535", "-1", "65536"},
        {"unsigned short", "0", "65535", "-1", "65536"},
        {"int", "-2147483648", "2147483647", "-2147483649", "2147483648"},
        {"SInt32", "-2147483648", "2147483647", "-2147483649", "2147483648"},
        {"UInt32", "0", "4294967295", "-1", "4294967296"},
        {"unsigned int", "0", "4294967295", "-1", "4294967296"},
        {"SInt64", i64min, i64max, "-9223372036854775809", "9223372036854775808"},
        {"long long", i64min, i64max, "-9223372036854775809", "9223372036854775808"},
        {"UInt64", "0", "18446744073709551615", "-1", "18446744073709551616"},
        {"unsigned long long", "0", "18446744073709551615", "-1", "18446744073709551616"},
    };
    std::vector<bb::Node> leaves;
    bb::Bytes value;
    for (size_t k = 0; k < std::size(limits); ++k) {
        leaves.push_back(bb::leaf(limits[k].type, strf("m_%zu", k)));
        value.zeros(bb::basic_width(limits[k].type, true));
    }
    leaves.push_back(bb::pptr_node("m_Ref", "Thing"));
    value.zeros(8);
    bb::Bundle b;
    b.formats.entries = {{1, bb::node("Limits", "Base", leaves)}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = value}};
    put("b.bundle", bb::build(b));
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    const fs::path doc = dir() / "b" / "00000001_Limits.json";
    const std::string clean = e2e::read_file(doc);

    struct Case {
        std::string member;  // its text in the document is "<member>":0
        std::string pointer; // of the value
        std::string type;    // as a refusal names it
        std::string number;
        bool in_range;
    };
    std::vector<Case> cases;
    for (size_t k = 0; k < std::size(limits); ++k) {
        const Limit &l = limits[k];
        const std::string m = strf("m_%zu", k);
        for (const std::string &n : {l.min, l.max})
            cases.push_back({m, "/" + m, l.type, n, true});
        for (const std::string &n : {l.below, l.above})
            cases.push_back({m, "/" + m, l.type, n, false});
    }
    cases.push_back({"m_0", "/m_0", "SInt8", "200", false}); // not -56
    for (const char *id : {"m_FileID", "m_PathID"}) {
        cases.push_back({id, "/m_Ref/" + std::string(id), "PPtr<Thing>", "-2147483648", true});
        cases.push_back({id, "/m_Ref/" + std::string(id), "PPtr<Thing>", "2147483647", true});
        cases.push_back({id, "/m_Ref/" + std::string(id), "PPtr<Thing>", "2147483648", false});
        cases.push_back({id, "/m_Ref/" + std::string(id), "PPtr<Thing>", "-2147483649", false});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type + " " + c.number);
        const std::string zero = "\"" + c.member + "\":0";
        std::string text = clean;
        const size_t at = text.find(zero);
        ASSERT_NE(at, std::string::npos) << zero;
        text.replace(at, zero.size(), "\"" + c.member + "\":" + c.number);
        write_text(doc, text);
        fs::remove_all(dir() / "b.0");
        fs::remove(dir() / "b.0.bundle");
        const e2e::Result p = run({"-p", "b"});
        if (!c.in_range) {
            EXPECT_EQ(p.out, kBanner + "ERROR:b/00000001_Limits.json: line 1, at " + c.pointer +
                                 ": " + c.number + " is out of range for " + c.type + "\n");
            EXPECT_EQ(p.status, 255);
            EXPECT_FALSE(fs::exists(dir() / "b.0.bundle"));
            continue;
        }
        ASSERT_EQ(p.status, 0) << p.out;
        ASSERT_EQ(run({"-k", "-j", "-x", "b.0.bundle"}).status, 0);
        EXPECT_EQ(e2e::read_file(dir() / "b.0" / "00000001_Limits.json"), text);
    }
}

// Base64 is read in documents (a text, a blob's name) and in the manifest (an entry's bytes, a
// patch, a raw run, and any string given as {"base64": ...}). In each place, padding before the
// end, a length that is not a multiple of 4, characters outside the alphabet and padding bits that
// are not zero are refused; the text itself, given as base64, gives the bundle back.
TEST_F(RoundTrip, Base64IsCheckedWhereverItIsRead) {
    // Besides the things: a flag stored as 3 (a patch), an earlier entry of the same ID and type
    // (its bytes stay in the manifest), and five zero bytes after the header (a raw run).
    bb::Bundle b = things();
    b.header.gap = 5;
    b.formats.entries.push_back({2, bb::node("Flag", "Base", {bb::leaf("bool", "m_b")})});
    b.index.assets.push_back({.ID = 4, .type1 = 2, .value = bb::Bytes().u8(2)});
    b.index.assets.push_back({.ID = 4, .type1 = 2, .value = bb::Bytes().u8(3)});
    const std::vector<uint8_t> bytes = bb::build(b);
    put("b.bundle", bytes);
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    const Json manifest = read_json(dir() / "b" / "manifest.json");
    ASSERT_EQ(manifest["index"][3]["bytes"]["base64"], "Ag==");
    ASSERT_EQ(manifest["index"][4]["patches"][0]["base64"], "Aw==");
    size_t raw = 0;
    while (raw < manifest["raw"].size() && !manifest["raw"][raw].contains("base64"))
        ++raw;
    ASSERT_LT(raw, manifest["raw"].size());
    const fs::path clean = dir() / "clean";
    fs::copy(dir() / "b", clean);

    const fs::path d2 = "00000002_Thing.json";
    const std::string blob = read_json(clean / d2)["m_Blob"]["blob"];
    using Put = std::function<void(Json & document, Json & manifest, const std::string &base64)>;
    struct Place {
        const char *what;
        Put put;
        std::string message; // after "ERROR:"
        std::string good;    // a base64 text that the place takes
    };
    const Place places[] = {
        {"a text",
         [](Json &d, Json &, const std::string &t) {
             d["m_Name"] = {{"base64", t}};
         },
         "b/00000002_Thing.json: line 1, at /m_Name/base64: not base64", base64_of("second")},
        {"a blob's name",
         [](Json &d, Json &, const std::string &t) {
             d["m_Blob"]["blob"] = {{"base64", t}};
         },
         "b/00000002_Thing.json: line 1, at /m_Blob/blob/base64: not base64", base64_of(blob)},
        {"an entry's bytes",
         [](Json &, Json &m, const std::string &t) { m["index"][3]["bytes"]["base64"] = t; },
         "b/manifest.json: line 1, at /index/3/bytes/base64: base64 is not base64", "Ag=="},
        {"a patch",
         [](Json &, Json &m, const std::string &t) { m["index"][4]["patches"][0]["base64"] = t; },
         "b/manifest.json: line 1, at /index/4/patches/0/base64: base64 is not base64 of at "
         "least one byte",
         "Aw=="},
        {"a raw run", [raw](Json &, Json &m, const std::string &t) { m["raw"][raw]["base64"] = t; },
         strf("b/manifest.json: line 1, at /raw/%zu/base64: base64 is not base64 of at least one "
              "byte",
              raw),
         manifest["raw"][raw]["base64"]},
        {"a record's string",
         [](Json &, Json &m, const std::string &t) {
             m["header"]["ver_str"] = {{"base64", t}};
         },
         "b/manifest.json: line 1, at /header/ver_str/base64: base64 is not base64", "MS4w"},
    };
    const char *const bad[] = {
        "QQ==QUJD", // padding, then more
        "QUJDQQ=",  // a length that is not a multiple of 4
        "QU*D",     // a character outside the alphabet
        "QUJD\n",   // a line feed
        "QR==",     // padding bits that are not zero
        "Q===",     // three padding characters
        "=QUJ",     // padding first
    };
    for (const Place &place : places) {
        for (const char *text : bad) {
            SCOPED_TRACE(std::string(place.what) + ": " + text);
            fs::remove_all(dir() / "b");
            fs::copy(clean, dir() / "b");
            Json d = read_json(clean / d2), m = read_json(clean / "manifest.json");
            place.put(d, m, text);
            write_text(dir() / "b" / d2, d.dump());
            write_text(dir() / "b" / "manifest.json", m.dump());
            const e2e::Result r = run({"-p", "b"});
            EXPECT_EQ(r.out, kBanner + "ERROR:" + place.message + "\n");
            EXPECT_EQ(r.status, 255);
            EXPECT_FALSE(fs::exists(dir() / "b.0.bundle"));
        }
        SCOPED_TRACE(std::string(place.what) + ": " + place.good);
        fs::remove_all(dir() / "b");
        fs::copy(clean, dir() / "b");
        Json d = read_json(clean / d2), m = read_json(clean / "manifest.json");
        place.put(d, m, place.good);
        write_text(dir() / "b" / d2, d.dump());
        write_text(dir() / "b" / "manifest.json", m.dump());
        const e2e::Result r = run({"-p", "b"});
        EXPECT_EQ(r.out, kBanner + "Rebuilt b.0.bundle\n");
        EXPECT_TRUE(bytes_of(dir() / "b.0.bundle") == bytes);
        fs::remove(dir() / "b.0.bundle");
    }
}

// The manifest as written, a record or entry to a line and a tree's node to a line: a refusal names
// the line where a reading of the manifest meets it (a value, the end of an object that lacks a
// member, a member's name) and the JSON pointer of the place.
TEST_F(RoundTrip, ManifestRefusalsNameTheirLine) {
    put("b.bundle", bb::build(things()));
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    const std::string clean = e2e::read_file(dir() / "b" / "manifest.json");
    // The line (from 1) of the first `text` after `after`.
    auto line_of = [&clean](const std::string &text, const std::string &after = "") {
        const size_t at = clean.find(text, clean.find(after));
        EXPECT_NE(at, std::string::npos) << text;
        return 1 + std::count(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(at), '\n');
    };
    const std::string entry2 = "{\"ID\":2,", entry3 = "{\"ID\":3,";
    struct Case {
        const char *what;
        std::string find, after, replace; // the first `find` after `after` becomes `replace`
        std::string message;
    };
    const Case cases[] = {
        {"a value", "\"type1\":1", entry2, "\"type1\":-1",
         strf("line %ld, at /index/1/type1: a negative number is not a value here",
              line_of(entry2))},
        {"a member missing at the end of a node", "\"flags\":0,\"children\":[", "\"format_table\"",
         "\"children\":[",
         strf("line %ld, at /format_table/types/0/tree: member \"flags\" missing",
              line_of("\"identifier\":\"m_PathID\""))},
        {"a name given twice", "\"len\":", entry3, "\"len\":1,\"len\":",
         strf("line %ld, at /index/2/len: member \"len\" given twice", line_of(entry3))},
        {"an unknown member", "\"unk_c2\"", "\"header\"", "\"extra\":1,\"unk_c2\"",
         strf("line %ld, at /header/unk_c1: unknown member \"extra\"", line_of("\"header\""))},
        {"an array too long", "\"unk\":[0,0]", "\"m_Values\"", "\"unk\":[0,0,0]",
         strf("line %ld, at /format_table/types/0/tree/children/1/unk/2: unk must hold two "
              "numbers",
              line_of("\"m_Values\""))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = clean;
        const size_t at = text.find(c.find, text.find(c.after));
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.find.size(), c.replace);
        write_text(dir() / "b" / "manifest.json", text);
        const e2e::Result r = run({"-p", "b"});
        EXPECT_EQ(r.out, kBanner + "ERROR:b/manifest.json: " + c.message + "\n");
        EXPECT_EQ(r.status, 255);
    }
}

// Entries that share their bytes: editing one document alone is refused; editing both alike is
// rebuilt.
TEST_F(RoundTrip, SharedBytesMustAgree) {
    bb::Bundle b;
    b.formats.entries = {{1, sample({bb::leaf("int", "m_i")})}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(5)},
                      {.ID = 2, .type1 = 1, .value = bb::Bytes()}};
    bb::Layout l;
    bb::build(b, &l);
    b.index.assets[1].offset = l.asset_offset[0];
    b.index.assets[1].len = 4;
    put("b.bundle", bb::build(b));
    ASSERT_EQ(run({"-j", "-x", "b.bundle"}).status, 0);
    write_text(dir() / "b" / "00000002_Sample.json", "{\"m_i\":6}\n");
    const e2e::Result r = run({"-p", "b"});
    EXPECT_EQ(r.out, kBanner + "ERROR:index entry 0 (ID 0x00000001) and index entry 1 (ID "
                               "0x00000002) share their bytes in the bundle, and their contents "
                               "now differ\n");
    EXPECT_EQ(r.status, 255);
    write_text(dir() / "b" / "00000001_Sample.json", "{\"m_i\":6}\n");
    ASSERT_EQ(run({"-p", "b"}).status, 0);
    ASSERT_EQ(run({"-j", "-x", "b.0.bundle"}).status, 0);
    EXPECT_EQ(e2e::read_file(dir() / "b.0" / "00000002_Sample.json"), "{\"m_i\":6}\n");
}

// The new file never replaces one: the next free name keeps the extension.
TEST_F(RoundTrip, NextFreeName) {
    put("b.bundle", bb::build(things()));
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    put("b.0.bundle", {1, 2, 3});
    const e2e::Result r = run({"-p", "b/"});
    EXPECT_EQ(r.out, kBanner + "Rebuilt b.1.bundle\n");
    EXPECT_EQ(e2e::read_file(dir() / "b.0.bundle"), "\x01\x02\x03");
    EXPECT_TRUE(bytes_of(dir() / "b.1.bundle") == bytes_of(dir() / "b.bundle"));
}

// When the bundle's name and all of .0 to .99 are taken, the rebuild ends with its message and
// leaves nothing, not even the complete temporary file.
TEST_F(RoundTrip, NoFreeName) {
    put("b.bundle", bb::build(things()));
    ASSERT_EQ(run({"-k", "-j", "-x", "b.bundle"}).status, 0);
    for (int k = 0; k < 100; ++k)
        put(strf("b.%d.bundle", k), {1});
    const std::vector<std::string> before = e2e::list_dir(dir());
    const e2e::Result r = run({"-p", "b"});
    EXPECT_EQ(r.out,
              kBanner + "ERROR:Output file (b.99.bundle) already exists , max tries reached\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::list_dir(dir()), before);
}

} // namespace

// -j: JSON dumps. The escaping and UTF-8 rules one by one; then every value kind through a strict
// parser against what the bundle holds; and the round trip: the parsed values of generated
// bundles, encoded again under their type trees, give back the assets' bytes.
#include "asset_values.h"
#include "base/utf8.h"
#include "bundle_builder.h"
#include "dump/json_writer.h"
#include "e2e.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using e2e::kBanner;
using e2e::strf;

// ---------------------------------------------------------------------------------------------
// A parsed document that keeps what a DOM would lose: members in order with repeated names, and
// the text of every number.

struct Doc {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text; // String: the value; Number: its text; Bool: "true" or "false"
    std::vector<std::pair<std::string, Doc>> members;
    std::vector<Doc> items;

    const Doc &at(const std::string &key) const {
        for (const auto &[k, v] : members)
            if (k == key) return v;
        ADD_FAILURE() << "no member " << key;
        static const Doc none;
        return none;
    }
};

class DocBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    Doc root;

    bool null() override { return add(Doc{}); }
    bool boolean(bool v) override { return add(Doc{Doc::Bool, v ? "true" : "false", {}, {}}); }
    bool number_integer(number_integer_t v) override {
        return add(Doc{Doc::Number, std::to_string(v), {}, {}});
    }
    bool number_unsigned(number_unsigned_t v) override {
        return add(Doc{Doc::Number, std::to_string(v), {}, {}});
    }
    bool number_float(number_float_t, const string_t &s) override {
        return add(Doc{Doc::Number, s, {}, {}});
    }
    bool string(string_t &s) override { return add(Doc{Doc::String, s, {}, {}}); }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open(Doc::Object); }
    bool key(string_t &k) override {
        key_ = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Doc::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t at, const std::string &,
                     const nlohmann::detail::exception &e) override {
        error = "at byte " + std::to_string(at) + ": " + e.what();
        return false;
    }
    std::string error;

  private:
    // Open containers and the member name each child is added under.
    std::vector<std::pair<Doc *, std::string>> open_;
    std::string key_;

    Doc *add_child(Doc d) {
        if (open_.empty()) {
            root = std::move(d);
            return &root;
        }
        Doc *parent = open_.back().first;
        if (parent->kind == Doc::Array) {
            parent->items.push_back(std::move(d));
            return &parent->items.back();
        }
        parent->members.emplace_back(key_, std::move(d));
        return &parent->members.back().second;
    }
    bool add(Doc d) {
        add_child(std::move(d));
        return true;
    }
    bool open(Doc::Kind kind) {
        Doc d;
        d.kind = kind;
        open_.emplace_back(add_child(std::move(d)), key_);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
};

// Parses a whole file strictly (RFC 8259; UTF-8 checked); fails the test when it does not parse.
Doc parse(const std::string &text) {
    DocBuilder b;
    const bool ok = nlohmann::json::sax_parse(text, &b);
    EXPECT_TRUE(ok) << b.error << "\n" << text.substr(0, 400);
    return b.root;
}

std::string from_base64(const std::string &s) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        const size_t v = kAlphabet.find(c);
        if (v == std::string::npos) {
            ADD_FAILURE() << "not base64: " << s;
            return out;
        }
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits);
        }
    }
    EXPECT_EQ(s.size() % 4, 0u) << s;
    return out;
}

// The bytes of a text value: its string, or its base64 object.
std::string text_bytes(const Doc &d) {
    if (d.kind == Doc::String) return d.text;
    EXPECT_EQ(d.kind, Doc::Object);
    EXPECT_EQ(d.members.size(), 1u);
    return from_base64(d.at("base64").text);
}

// The bits of a basic value as `type` stores them.
uint64_t value_bits(const std::string &type, const Doc &d) {
    if (type == "bool") return d.text == "true" ? 1 : 0;
    if (type == "char") {
        // One character, U+0000 to U+00FF.
        EXPECT_EQ(d.kind, Doc::String);
        const auto *s = reinterpret_cast<const unsigned char *>(d.text.data());
        if (d.text.size() == 1) return s[0];
        EXPECT_EQ(d.text.size(), 2u) << d.text;
        return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    }
    if (type == "float" || type == "double") {
        const bool single = type == "float";
        if (d.kind == Doc::String) {
            if (d.text == "nan") return single ? 0x7FC00000 : 0x7FF8000000000000;
            EXPECT_TRUE(d.text == "inf" || d.text == "-inf") << d.text;
            const double inf = d.text == "inf" ? HUGE_VAL : -HUGE_VAL;
            return single ? std::bit_cast<uint32_t>(static_cast<float>(inf))
                          : std::bit_cast<uint64_t>(inf);
        }
        // The number's own text, read straight into the type, as a reader of the file would.
        if (single) {
            float f = 0;
            std::from_chars(d.text.data(), d.text.data() + d.text.size(), f);
            return std::bit_cast<uint32_t>(f);
        }
        double v = 0;
        std::from_chars(d.text.data(), d.text.data() + d.text.size(), v);
        return std::bit_cast<uint64_t>(v);
    }
    EXPECT_EQ(d.kind, Doc::Number) << type;
    const unsigned width = bb::basic_width(type, true);
    if (d.text[0] == '-') {
        int64_t v = 0;
        std::from_chars(d.text.data(), d.text.data() + d.text.size(), v);
        return width == 8 ? static_cast<uint64_t>(v)
                          : static_cast<uint64_t>(v) & ((uint64_t{1} << (8 * width)) - 1);
    }
    uint64_t v = 0;
    std::from_chars(d.text.data(), d.text.data() + d.text.size(), v);
    return v;
}

// The value that a dump's document gives for `type`; blob bytes are read from their files.
bb::Value value_of(const bb::Node &type, const Doc &d, const fs::path &outdir) {
    bb::Value v;
    switch (bb::shape_of(type)) {
    case bb::Shape::Basic:
        v.bits = value_bits(type.type, d);
        break;
    case bb::Shape::Text:
        v.bytes = text_bytes(d);
        break;
    case bb::Shape::Blob: {
        const std::string name = text_bytes(d.at("blob"));
        v.bytes = e2e::read_file(outdir / name);
        EXPECT_EQ(d.at("size").text, std::to_string(v.bytes.size()));
        break;
    }
    case bb::Shape::Reference:
        EXPECT_EQ(d.members.size(), 2u);
        v.file_id = static_cast<int32_t>(value_bits("int", d.at("m_FileID")));
        v.path_id = static_cast<int32_t>(value_bits("int", d.at("m_PathID")));
        break;
    case bb::Shape::List:
        EXPECT_EQ(d.kind, Doc::Array);
        for (const Doc &item : d.items)
            v.items.push_back(value_of(type.children[1], item, outdir));
        break;
    case bb::Shape::Structure:
        // A structure whose only child is an "Array" is written as that child's value.
        if (type.children.size() == 1 && type.children[0].type == "Array") {
            v.items.push_back(value_of(type.children[0], d, outdir));
            break;
        }
        EXPECT_EQ(d.kind, Doc::Object);
        EXPECT_EQ(d.members.size(), type.children.size());
        for (size_t i = 0; i < type.children.size() && i < d.members.size(); ++i) {
            EXPECT_EQ(d.members[i].first, type.children[i].id);
            v.items.push_back(value_of(type.children[i], d.members[i].second, outdir));
        }
        break;
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// Escaping and UTF-8.

std::string escaped(const std::string &s) {
    std::string out;
    json_writer::append_escaped(out, reinterpret_cast<const unsigned char *>(s.data()), s.size());
    return out;
}

TEST(JsonText, EscapesExactlyWhatJsonRequires) {
    const char *const kShort[] = {"\\b", "\\t", "\\n", "\\f", "\\r"};
    const int kShortAt[] = {8, 9, 10, 12, 13};
    for (int c = 0; c < 0x20; ++c) {
        std::string want = strf("\\u%04x", c);
        for (int k = 0; k < 5; ++k)
            if (kShortAt[k] == c) want = kShort[k];
        EXPECT_EQ(escaped(std::string(1, static_cast<char>(c))), want) << c;
    }
    EXPECT_EQ(escaped("\""), "\\\"");
    EXPECT_EQ(escaped("\\"), "\\\\");
    // Everything else as it is: DEL, '/', and the line and paragraph separators.
    EXPECT_EQ(escaped("a/\x7F\xE2\x80\xA8\xE2\x80\xA9z"), "a/\x7F\xE2\x80\xA8\xE2\x80\xA9z");
}

TEST(JsonText, Utf8AsRfc3629) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC2\x80", true},         // U+0080
        {"\xDF\xBF", true},         // U+07FF
        {"\xE0\xA0\x80", true},     // U+0800
        {"\xED\x9F\xBF", true},     // U+D7FF
        {"\xEE\x80\x80", true},     // U+E000
        {"\xEF\xBF\xBF", true},     // U+FFFF
        {"\xF0\x90\x80\x80", true}, // U+10000
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xE2\x80\xA8\xE2\x80\xA9", true},
        {"\x80", false},     // a continuation byte alone
        {"\xC0\x80", false}, // overlong forms
        {"\xC1\xBF", false},
        {"\xE0\x80\x80", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x80\x80\x80", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xED\xA0\x80", false}, // surrogates
        {"\xED\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3", false}, // cut short
        {"\xE2\x82", false},
        {"valid but the last byte\xC3", false},
        {"\xC3\x28", false}, // a lead byte without its continuation
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8_valid(c.bytes.data(), c.bytes.size()), c.valid);
        // Fed in two pieces, split anywhere, the verdict is the same.
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            Utf8Check check;
            const auto *d = reinterpret_cast<const unsigned char *>(c.bytes.data());
            check.feed(d, cut);
            check.feed(d + cut, c.bytes.size() - cut);
            EXPECT_EQ(check.valid(), c.valid) << "split at " << cut;
        }
    }
}

TEST(JsonText, NamesMapBytesThatAreNotUtf8ToTheirCodePoints) {
    EXPECT_EQ(json_writer::name_string("m_a\"b"), "\"m_a\\\"b\"");
    EXPECT_EQ(json_writer::name_string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    EXPECT_EQ(json_writer::name_string("caf\xE9"), "\"caf\xC3\xA9\"");
    EXPECT_EQ(json_writer::name_string("\xC0\x80\n"), "\"\xC3\x80\xC2\x80\\n\"");
    EXPECT_EQ(json_writer::name_string("\xED\xA0\x80"), "\"\xC3\xAD\xC2\xA0\xC2\x80\"");
    // Four-byte sequences (beyond U+FFFF) as they are; one cut short byte by byte.
    EXPECT_EQ(json_writer::name_string("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"),
              "\"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"");
    EXPECT_EQ(json_writer::name_string("\xF0\x9F\x98"), "\"\xC3\xB0\xC2\x9F\xC2\x98\"");
}

// ---------------------------------------------------------------------------------------------
// End to end.

class Json : public e2e::Test {
  protected:
    e2e::Result extract(const bb::Bundle &b, bb::Layout *l, std::vector<std::string> options = {}) {
        put("b.bundle", bb::build(b, l));
        options.insert(options.end(), {"-j", "-x", "b.bundle"});
        return run(options);
    }
    std::string file(const std::string &name, const std::string &outdir = "b") {
        return e2e::read_file(dir() / outdir / name);
    }
};

bb::Node sample(std::vector<bb::Node> children) {
    return bb::node("Sample", "root", std::move(children));
}

// Every value kind, parsed back and compared with what the asset holds.
TEST_F(Json, ValueKinds) {
    struct Row {
        const char *type;
        bb::Bytes bytes;
        std::string json; // the value's exact text in the document
    };
    const Row rows[] = {
        {"SInt8", bb::Bytes().u8(0x80), "-128"},
        {"UInt8", bb::Bytes().u8(0xFF), "255"},
        {"SInt16", bb::Bytes().le16(0x8000), "-32768"},
        {"UInt16", bb::Bytes().le16(0xFFFF), "65535"},
        {"SInt32", bb::Bytes().le32(0x80000000), "-2147483648"},
        {"UInt32", bb::Bytes().le32(0xFFFFFFFF), "4294967295"},
        {"int", bb::Bytes().le32(0xFFFFFFFF), "-1"},
        {"bool", bb::Bytes().u8(0), "false"},
        {"bool", bb::Bytes().u8(2), "true"},
        {"char", bb::Bytes().u8('A'), "\"A\""},
        {"char", bb::Bytes().u8(0), "\"\\u0000\""},
        {"char", bb::Bytes().u8('"'), "\"\\\"\""},
        {"char", bb::Bytes().u8(0xE9), "\"\xC3\xA9\""},
        // Floats as the shortest text that reads back to the same bits, where %f would round.
        {"float", bb::Bytes().f32(1e-7f), "1e-07"},
        {"float", bb::Bytes().f32(16777216.0f), "16777216"},
        {"float", bb::Bytes().f32(0.1f), "0.1"},
        {"float", bb::Bytes().f32(123456.789f), "123456.79"},
        {"float", bb::Bytes().le32(0x00000001), "1e-45"},
        {"float", bb::Bytes().le32(0x7F7FFFFF), "3.4028235e+38"},
        {"float", bb::Bytes().le32(0x80000000), "-0.0"},
        {"float", bb::Bytes().le32(0xFFC00001), "\"nan\""},
        {"float", bb::Bytes().le32(0x7F800000), "\"inf\""},
        {"float", bb::Bytes().le32(0xFF800000), "\"-inf\""},
    };
    std::vector<bb::Node> fields;
    bb::Bytes value;
    std::string expected = "{";
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string id = "v" + std::to_string(i);
        fields.push_back(bb::leaf(rows[i].type, id));
        value.raw(rows[i].bytes);
        expected += (i ? ",\"" : "\"") + id + "\":" + rows[i].json;
    }
    expected += "}\n";
    bb::Bundle b;
    b.formats.entries.push_back({1, sample(fields)});
    b.index.assets.push_back({.ID = 0x2A, .type1 = 1, .value = value});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    EXPECT_EQ(r.out, kBanner + e2e::progress(0x2A, l.asset_start[0], l.asset_len[0], 1));
    EXPECT_EQ(r.status, 0);
    const std::string text = file("0000002A_Sample.json");
    EXPECT_EQ(text, expected);
    const Doc doc = parse(text);
    ASSERT_EQ(doc.members.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].json);
        uint64_t bits = 0;
        std::memcpy(&bits, rows[i].bytes.vec().data(), rows[i].bytes.size());
        if (std::string(rows[i].type) == "bool") bits = bits != 0;
        if (rows[i].json == "\"nan\"") bits = 0x7FC00000; // every NaN reads back as the one
        EXPECT_EQ(value_bits(rows[i].type, doc.members[i].second), bits);
    }
}

// Texts whole, zero bytes and all: a string when valid UTF-8, else base64; the other composite
// values; names that need escaping; repeated sibling names kept in order.
TEST_F(Json, TextsListsBlobsReferencesAndNames) {
    const std::string texts[] = {
        "",
        "say \"hi\"\\ \n\t\x01\x1F ok",
        "zero\0bytes\0"s,
        "\xE2\x80\xA8 and \xE2\x80\xA9 as they are",
        "caf\xE9",                        // not UTF-8
        "\xC0\xAF overlong",              // not UTF-8
        "\xED\xA0\x80 surrogate",         // not UTF-8
        "valid until the last byte \xC3", // not UTF-8
        "\xF0\x9F\x98\x80 U+1F600, \xF4\x8F\xBF\xBF U+10FFFF",
        "\xF0\x9F\x98 cut short", // not UTF-8
        "ab",                     // base64 tails of every length below
    };
    std::vector<bb::Node> fields;
    bb::Bytes value;
    for (size_t i = 0; i < std::size(texts); ++i) {
        fields.push_back(bb::array_node(bb::leaf("char", "data")));
        fields.back().id = "t" + std::to_string(i);
        value.text(texts[i]);
    }
    fields.push_back(bb::node(
        "vector", "m_list",
        {bb::array_node(bb::node("Pair", "data", {bb::leaf("int", "a"), bb::leaf("bool", "b")}))}));
    value.le32(2).le32(1).u8(1).le32(2).u8(0);
    fields.push_back(bb::node("vector", "m_none", {bb::array_node(bb::leaf("float", "data"))}));
    value.le32(0);
    fields.push_back(bb::typeless_node("m_blob"));
    const uint32_t blob_end = static_cast<uint32_t>(value.size()) + 4 + 3;
    value.le32(3).raw("xyz");
    fields.push_back(bb::pptr_node("m_ref", "Thing"));
    value.le32(0xFFFFFFFF).le32(42);
    fields.push_back(bb::leaf("int", "same"));
    fields.push_back(bb::leaf("int", "same"));
    fields.push_back(bb::leaf("int", "we\"ird\n\xE9"));
    fields.push_back(bb::leaf("int", "grin \xF0\x9F\x98\x80"));
    fields.push_back(bb::leaf("int", "cut \xF0\x9F\x98"));
    value.le32(1).le32(2).le32(3).le32(4).le32(5);
    bb::Bundle b;
    b.formats.entries.push_back({1, sample(fields)});
    b.index.assets.push_back({.ID = 0x2A, .type1 = 1, .value = value});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = file("0000002A_Sample.json");
    const Doc doc = parse(text);
    ASSERT_EQ(doc.members.size(), std::size(texts) + 9);
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        const Doc &t = doc.members[i].second;
        EXPECT_EQ(t.kind, utf8_valid(texts[i].data(), texts[i].size()) ? Doc::String : Doc::Object);
        EXPECT_EQ(text_bytes(t), texts[i]);
    }
    // Base64 groups: "caf\xE9" is four bytes, so a group of one is padded with "==".
    EXPECT_NE(text.find("\"t4\":{\"base64\":\"Y2Fm6Q==\"}"), std::string::npos);
    // U+2028 and U+2029 stand unescaped in the file.
    EXPECT_NE(text.find("\xE2\x80\xA8 and \xE2\x80\xA9"), std::string::npos);
    const size_t n = std::size(texts);
    EXPECT_NE(text.find("\"m_list\":[{\"a\":1,\"b\":true},{\"a\":2,\"b\":false}]"),
              std::string::npos);
    EXPECT_NE(text.find("\"m_none\":[]"), std::string::npos);
    const std::string blob = strf("0000002A_Sample_blob_%08X", l.asset_start[0] + blob_end);
    const Doc &blob_doc = doc.members[n + 2].second;
    EXPECT_EQ(text_bytes(blob_doc.at("blob")), blob);
    EXPECT_EQ(blob_doc.at("size").text, "3");
    EXPECT_EQ(file(blob), "xyz");
    EXPECT_NE(text.find("\"m_ref\":{\"m_FileID\":-1,\"m_PathID\":42}"), std::string::npos);
    EXPECT_EQ(doc.members[n + 4].first, "same");
    EXPECT_EQ(doc.members[n + 5].first, "same");
    EXPECT_EQ(doc.members[n + 5].second.text, "2");
    EXPECT_EQ(doc.members[n + 6].first, "we\"ird\n\xC3\xA9");
    EXPECT_EQ(doc.members[n + 7].first, "grin \xF0\x9F\x98\x80");
    EXPECT_EQ(doc.members[n + 8].first, "cut \xC3\xB0\xC2\x9F\xC2\x98");
}

// A structure whose only child is an "Array" (a string, a vector) is written as that list's
// value; one with any other child, or a second one, stays an object; a root of that shape is the
// whole document.
TEST_F(Json, StructuresOfOneListAreTheirList) {
    const bb::Node vec = bb::node("vector", "m_v", {bb::array_node(bb::leaf("UInt8", "data"))});
    const bb::Node pair =
        bb::node("pair", "m_p", {bb::array_node(bb::leaf("int", "data")), bb::leaf("int", "n")});
    const bb::Node one = bb::node("Box", "m_b", {bb::leaf("int", "only")});
    const bb::Node nested = bb::node("Outer", "m_o", {bb::node("vector", "inner", {vec.children})});
    bb::Bundle b;
    b.formats.entries.push_back(
        {1, sample({bb::string_node("m_Name"), vec, pair, one, nested, bb::string_node("m_E")})});
    b.formats.entries.push_back({2, bb::string_node("Base")});
    b.index.assets.push_back({.ID = 1,
                              .type1 = 1,
                              .value = bb::Bytes()
                                           .text("bricks")
                                           .zeros(2)
                                           .le32(2)
                                           .u8(7)
                                           .u8(8)
                                           .le32(1)
                                           .le32(5)
                                           .le32(6)
                                           .le32(9)
                                           .le32(1)
                                           .u8(3)
                                           .zeros(1) // aligns the text of m_E
                                           .text("")});
    b.index.assets.push_back({.ID = 2, .type1 = 2, .value = bb::Bytes().text("alone").zeros(3)});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file("00000001_Sample.json"),
              R"({"m_Name":"bricks","m_v":[7,8],"m_p":{"Array":[5],"n":6},"m_b":{"only":9},)"
              R"("m_o":{"inner":[3]},"m_E":""})"
              "\n");
    EXPECT_EQ(file("00000002_string.json"), "\"alone\"\n");
}

// The console, the output directory and the blob files are those of the text run; -o changes
// nothing in JSON; with -k a failing asset leaves its JSON as far as it was written, under the
// name ".json.partial", and the next asset's JSON is whole.
TEST_F(Json, SameRunOtherwise) {
    bb::Bundle b;
    b.formats.entries.push_back({1, sample({bb::typeless_node("m_d"), bb::leaf("int", "m_i")})});
    bb::Node mystery = bb::leaf("Mystery", "m_x");
    mystery.size = 4; // not an empty structure: an unknown type
    b.formats.entries.push_back({2, sample({bb::leaf("int", "m_a"), mystery})});
    b.formats.entries.push_back({3, sample({bb::leaf("int", "m_z")})});
    // The failing asset stops inside the root's object; the next dump starts afresh.
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(2).raw("hi").le32(7)},
                      {.ID = 2, .type1 = 2, .value = bb::Bytes().le32(5).le32(6)},
                      {.ID = 3, .type1 = 3, .value = bb::Bytes().le32(9)}};
    bb::Layout l;
    put("b.bundle", bb::build(b, &l));
    const e2e::Result text = run({"-k", "-x", "b.bundle"});               // into b
    const e2e::Result json = run({"-k", "-j", "-x", "b.bundle"});         // into b.0
    const e2e::Result json_o = run({"-o", "-j", "-k", "-x", "b.bundle"}); // into b.1
    EXPECT_EQ(json.out, text.out);
    EXPECT_EQ(json.status, 2);
    const std::string blob = strf("00000001_Sample_blob_%08X", l.asset_start[0] + 6);
    EXPECT_EQ(e2e::list_dir(dir() / "b.0"),
              (std::vector<std::string>{"00000001_Sample.json", blob, "00000002.entry1.asset",
                                        "00000002_Sample.json.partial", "00000003_Sample.json",
                                        "manifest.json"}));
    EXPECT_EQ(file(blob, "b.0"), file(blob, "b"));
    EXPECT_EQ(file("00000001_Sample.json", "b.0"),
              "{\"m_d\":{\"blob\":\"" + blob + "\",\"size\":2},\"m_i\":7}\n");
    EXPECT_EQ(file("00000002_Sample.json.partial", "b.0"), "{\"m_a\":5,\"m_x\":");
    EXPECT_EQ(file("00000003_Sample.json", "b.0"), "{\"m_z\":9}\n");
    for (const std::string &name : e2e::list_dir(dir() / "b.0"))
        EXPECT_EQ(file(name, "b.1"), file(name, "b.0")) << name;
    EXPECT_EQ(json_o.out, json.out);
}

// With -k, over damaged bundles (bytes changed, lengths and offsets that lie, files cut short),
// every ".json" file of the output directory is a whole document that a strict parser accepts:
// the documents of failing assets are the ".json.partial" files.
TEST_F(Json, EveryJsonFileIsWholeAfterFailures) {
    unsigned partial = 0, whole = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        fs::remove_all(dir() / "b");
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
        const e2e::Result r = run({"-k", "-j", "-x", "b.bundle"});
        ASSERT_TRUE(r.status == 0 || r.status == 2) << r.out;
        for (const std::string &name : e2e::list_dir(dir() / "b")) {
            if (name.ends_with(".json.partial")) ++partial;
            if (!name.ends_with(".json")) continue;
            ++whole;
            const std::string text = file(name);
            EXPECT_TRUE(nlohmann::json::accept(text)) << name << ": " << text.substr(0, 200);
            EXPECT_TRUE(text.ends_with("\n")) << name;
        }
    }
    // The damage breaks some documents and leaves others whole.
    EXPECT_GT(partial, 20u);
    EXPECT_GT(whole, 100u);
}

// Long runs of floats are written in chunks, every other one by a second thread: lists and
// structures of floats long enough for several chunks, every class of value among them.
TEST_F(Json, LongFloatRuns) {
    const bb::Node point =
        bb::node("Vector3f", "data",
                 {bb::leaf("float", "x"), bb::leaf("float", "y"), bb::leaf("float", "z")});
    const bb::Node type =
        sample({bb::node("vector", "m_list", {bb::array_node(bb::leaf("float", "data"))}),
                bb::node("vector", "m_points", {bb::array_node(point)})});
    bb::Rng rng(3);
    bb::Value v;
    v.items.resize(2);
    for (int list = 0; list < 2; ++list) {
        v.items[list].items.resize(1);
        bb::Value &array = v.items[list].items[0];
        const size_t n = list == 0 ? 70000 : 30000;
        for (size_t i = 0; i < n; ++i) {
            bb::Value element;
            auto one = [&] {
                bb::Value f;
                const uint32_t kind = rng.below(20);
                f.bits = kind == 0   ? 0x7FC00000u
                         : kind == 1 ? 0x80000000u
                         : kind == 2
                             ? static_cast<uint32_t>(rng.next())
                             : std::bit_cast<uint32_t>(static_cast<float>(
                                   static_cast<double>(rng.below(2000000)) / 997.0 - 1000.0));
                if ((f.bits & 0x7F800000u) == 0x7F800000u && (f.bits & 0x7FFFFFu) != 0)
                    f.bits = 0x7FC00000u; // the one NaN that reads back
                return f;
            };
            if (list == 0) {
                element = one();
            } else {
                element.items = {one(), one(), one()};
            }
            array.items.push_back(element);
        }
    }
    bb::Bundle b;
    b.formats.entries.push_back({1, type});
    b.index.assets.push_back({.ID = 0x2A, .type1 = 1, .value = bb::encode(type, v)});
    bb::Layout l;
    const e2e::Result r = extract(b, &l);
    ASSERT_EQ(r.status, 0) << r.out;
    const bb::Value back = value_of(type, parse(file("0000002A_Sample.json")), dir() / "b");
    EXPECT_TRUE(bb::encode(type, back).vec() == b.index.assets[0].value.vec());
}

// Lossless: the values of every generated bundle's JSON dumps, encoded again under the asset's
// type tree, are the asset's bytes.
TEST_F(Json, RoundTripOfGeneratedBundles) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        fs::remove_all(dir() / "b");
        const bb::Bundle b = bb::random_bundle(seed, {.types = 4, .assets = 10});
        bb::Layout l;
        const e2e::Result r = extract(b, &l);
        ASSERT_EQ(r.status, 0) << r.out;
        for (size_t k = 0; k < b.index.assets.size(); ++k) {
            const bb::Asset &a = b.index.assets[k];
            const bb::Node *type = nullptr;
            for (const bb::FormatEntry &e : b.formats.entries)
                if (e.typ == a.type1) type = &e.root;
            ASSERT_NE(type, nullptr);
            const std::string name = strf("%08X_%s.json", a.ID, type->type.c_str());
            const std::string text = file(name);
            ASSERT_FALSE(text.empty()) << name;
            EXPECT_EQ(text.back(), '\n');
            const bb::Value v = value_of(*type, parse(text), dir() / "b");
            EXPECT_EQ(bb::encode(*type, v, l.asset_start[k]).vec(), a.value.vec()) << name;
        }
    }
}

} // namespace

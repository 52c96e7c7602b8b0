// A described record (bundle/record_fields.h) as the members of a JSON object in the manifest, both
// ways: JsonFieldWriter writes them, JsonFieldList lists them for the reader to fill. Both take the
// same fields: every field that holds a value of the file, under its own name and in file order.
// Counts are not members (the arrays of children, types and entries give them), nor are positions
// and zero words.
//
//   bytes, text       a string: a JSON string when its bytes are valid UTF-8, else {"base64": ...}
//   u8, u32be, u32le  a number
//   u32le_array       an array of numbers
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Writes the fields as members; `Out` takes write(text), number(v) and bytes(byte string).
template <class Out> struct JsonFieldWriter {
    Out &out;
    bool first = true; // no member written before in the object

    void name(std::string_view n) {
        out.write(first ? "\"" : ",\"");
        first = false;
        out.write(n);
        out.write("\":");
    }
    template <size_t N> void bytes(std::string_view n, const uint8_t (&b)[N]) {
        name(n);
        out.bytes({reinterpret_cast<const char *>(b), N});
    }
    void u8(std::string_view n, uint8_t v) {
        name(n);
        out.number(v);
    }
    void u32be(std::string_view n, uint32_t v) {
        name(n);
        out.number(v);
    }
    void u32le(std::string_view n, uint32_t v) {
        name(n);
        out.number(v);
    }
    template <size_t N> void u32le_array(std::string_view n, const uint32_t (&v)[N]) {
        name(n);
        for (size_t i = 0; i < N; ++i) {
            out.write(i == 0 ? "[" : ",");
            out.number(v[i]);
        }
        out.write("]");
    }
    void text(std::string_view n, const char *s) {
        name(n);
        out.bytes({s, std::strlen(s)});
    }
    void text(std::string_view n, const char *s, uint32_t length) {
        name(n);
        out.bytes({s, length});
    }
    void count_u32le(std::string_view, uint32_t) {}
    void position(std::string_view, uint32_t) {}
    void zero_u32le(std::string_view) {}
};

// One member that a record's field takes: where its value goes.
struct JsonField {
    enum Kind : uint8_t {
        Bytes,    // `at` holds `count` bytes
        Byte,     // `at` is a uint8_t
        Word,     // `at` is a uint32_t
        Words,    // `at` holds `count` uint32_t
        Text,     // `at` is a char *, the string ended by a zero byte
        TextSized // `at` is a char *, its length goes to `length`
    };
    std::string_view name;
    Kind kind;
    void *at;
    uint32_t count;   // Bytes, Words
    uint32_t *length; // TextSized
};

// Lists the members of a record's fields, in file order.
struct JsonFieldList {
    static constexpr size_t kMax = 16;
    JsonField fields[kMax]; // the first `size`
    size_t size = 0;

    void add(const JsonField &f) { fields[size++] = f; }
    template <size_t N> void bytes(std::string_view n, uint8_t (&b)[N]) {
        add({n, JsonField::Bytes, b, N, nullptr});
    }
    void u8(std::string_view n, uint8_t &v) { add({n, JsonField::Byte, &v, 1, nullptr}); }
    void u32be(std::string_view n, uint32_t &v) { add({n, JsonField::Word, &v, 1, nullptr}); }
    void u32le(std::string_view n, uint32_t &v) { add({n, JsonField::Word, &v, 1, nullptr}); }
    template <size_t N> void u32le_array(std::string_view n, uint32_t (&v)[N]) {
        add({n, JsonField::Words, v, N, nullptr});
    }
    void text(std::string_view n, char *&s) { add({n, JsonField::Text, &s, 1, nullptr}); }
    void text(std::string_view n, char *&s, uint32_t &length) {
        add({n, JsonField::TextSized, &s, 1, &length});
    }
    void count_u32le(std::string_view, uint32_t &) {}
    void position(std::string_view, uint32_t &) {}
    void zero_u32le(std::string_view) {}
};

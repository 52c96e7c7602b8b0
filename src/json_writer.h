// The JSON writer (-j): each asset as one JSON document (RFC 8259, UTF-8), without loss. A
// structure is an object keyed by its children's identifiers, a list an array, a basic value a
// number (floats as the shortest text that reads back to the same bits), true/false or a
// one-character string; a text is a string when its bytes are valid UTF-8, else an object with
// its bytes in base64. Written value by value into the dump file's buffer, like the text.
#pragma once
#include "bundle.h"
#include "dispatch.h"
#include "outfile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace json_writer {

// Room for any one value: a 64-bit integer, a double's shortest text, or a quoted character.
inline constexpr size_t kValueRoom = 40;

// A string's characters escaped as RFC 8259 requires (quotation mark, reverse solidus and the
// control characters U+0000 to U+001F; everything else as it is), for bytes that are valid UTF-8.
void append_escaped(std::string &out, const unsigned char *data, size_t n);
// A JSON string (quotes included) for a name: its bytes where they are valid UTF-8, and each byte
// that is not as the code point of the same number, U+0080 to U+00FF.
std::string name_string(std::string_view name);
// A basic value's JSON text at p; returns the end. Needs kValueRoom bytes.
char *format_value(char *p, ValueType type, uint64_t bits);

} // namespace json_writer

struct JsonWriter {
    static constexpr bool kChecksTextEncoding = true;

    OutputFile *out = nullptr;

    // The open containers, innermost last: whether each is an array (else an object), and whether
    // anything has been written into it yet.
    std::vector<uint8_t> in_array;
    std::vector<uint8_t> empty;

    // Each node's key ("identifier":), made the first time the node is dumped, by serial.
    std::vector<std::string> key_cache;

    // The current text: written as a string (valid UTF-8) or in base64, with up to two bytes
    // waiting for the rest of their group of three.
    bool text_base64 = false;
    unsigned char pending[3] = {};
    size_t pending_len = 0;

    // The current run.
    ValueType run_types[kMaxFlatChildren] = {};
    uint32_t run_children = 0;
    std::string run_keys; // the children's keys, one after the other
    uint32_t run_key_at[kMaxFlatChildren + 1] = {};
    size_t run_room = 0;
    bool run_fast = false; // an element fits one reservation

    void write(std::string_view text) { outfile_write(out, text.data(), text.size()); }
    void put(char c) {
        *outfile_reserve(out, 1) = c;
        outfile_commit(out, 1);
    }
    // The separator before a member or element, once the container holds one.
    void separate() {
        if (empty.empty()) return;
        if (!empty.back()) put(',');
        empty.back() = 0;
    }

    void label(const bundle_TypeInfo *node, int64_t, uint32_t) {
        if (empty.empty()) return; // the root
        separate();
        if (!in_array.back()) write(key_of(node));
    }
    const std::string &key_of(const bundle_TypeInfo *node);

    void value(ValueType type, uint64_t bits) {
        char *const start = outfile_reserve(out, json_writer::kValueRoom);
        outfile_commit(out,
                       static_cast<size_t>(json_writer::format_value(start, type, bits) - start));
    }

    void open(char c, bool array) {
        put(c);
        in_array.push_back(array);
        empty.push_back(1);
    }
    void close(char c) {
        put(c);
        in_array.pop_back();
        empty.pop_back();
    }
    void open_struct() { open('{', false); }
    void close_struct(int64_t) { close('}'); }
    void open_list() { open('[', true); }
    void close_list(int64_t) { close(']'); }

    void begin_text(bool utf8);
    void text_bytes(const unsigned char *data, size_t n);
    void end_text();

    void blob(const std::string &name, uint32_t size);
    void reference(int32_t file_id, int32_t path_id);
    void end_document() { put('\n'); }

    // Positions play no part in JSON, so runs are always taken.
    bool runs() const { return true; }

    void begin_values(const bundle_TypeInfo *, int64_t, ValueType type) {
        run_types[0] = type;
        run_room = json_writer::kValueRoom + 1;
    }
    void values(const uint64_t *bits, size_t n) {
        char *const start = outfile_reserve(out, n * run_room);
        char *p = start;
        const ValueType type = run_types[0];
        size_t i = 0;
        if (empty.back()) {
            empty.back() = 0;
            p = json_writer::format_value(p, type, bits[i++]);
        }
        for (; i < n; ++i) {
            *p++ = ',';
            p = json_writer::format_value(p, type, bits[i]);
        }
        outfile_commit(out, static_cast<size_t>(p - start));
    }

    void begin_flat(const bundle_TypeInfo *element, int64_t level, const ValueType *types);
    void flat(const uint64_t *bits) {
        if (!run_fast) return slow_flat(bits);
        char *const start = outfile_reserve(out, run_room);
        char *p = start;
        if (!empty.back()) *p++ = ',';
        empty.back() = 0;
        *p++ = '{';
        for (uint32_t i = 0; i < run_children; ++i) {
            const size_t len = run_key_at[i + 1] - run_key_at[i];
            std::memcpy(p, run_keys.data() + run_key_at[i], len);
            p = json_writer::format_value(p + len, run_types[i], bits[i]);
        }
        *p++ = '}';
        outfile_commit(out, static_cast<size_t>(p - start));
    }
    void slow_flat(const uint64_t *bits);
    void flats(const uint64_t *bits, size_t n) {
        for (size_t e = 0; e < n; ++e)
            flat(bits + e * run_children);
    }
};

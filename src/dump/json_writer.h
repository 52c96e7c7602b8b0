// The JSON writer (-j): each asset as one JSON document (RFC 8259, UTF-8), without loss. A
// structure is an object keyed by its children's identifiers, except that a structure whose only
// child is an "Array" (a string, a vector, a map) is written as that child's value, since the
// type tree says how to encode it again; a list is an array, a basic value a
// number (floats as the shortest text that reads back to the same bits), true/false or a
// one-character string; a text is a string when its bytes are valid UTF-8, else an object with
// its bytes in base64. Written value by value into the dump file's buffer, like the text.
#pragma once
#include "base/textfmt_shortest.h"
#include "bundle/records.h"
#include "dump/node_plans.h"
#include "dump/node_table.h"
#include "io/outfile.h"

#include <bit>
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
// The same characters, escaped, written to `out` (without quotes).
void write_escaped(OutputFile *out, const unsigned char *data, size_t n);
// A name's text: its bytes where they are valid UTF-8, and each byte that is not as the code point
// of the same number, U+0080 to U+00FF, in UTF-8.
std::string name_text(std::string_view name);
// That text as a JSON string, quotes included.
std::string name_string(std::string_view name);
// A text's JSON, as a dump writes it: a string when its bytes are valid UTF-8, else an object
// {"base64":"..."} with them in base64.
std::string text_json(const unsigned char *data, size_t n);
// Whether a structure is written as the value of its only child, an "Array".
inline bool written_as_child(const bundle_TypeInfo *node) {
    if (node->num_sub_elem != 1) return false;
    const bundle_TypeInfo &child = node->children[0];
    return std::string_view(child.type_name, child.type_name_len) == "Array";
}
// A basic value's JSON text at p; returns the end. Needs kValueRoom bytes.
char *format_value(char *p, ValueType type, uint64_t bits);

// A float's: the shortest text that reads back to the same bits, for the common finite values
// here and the rest through format_value.
inline char *format_float(char *p, uint32_t bits) {
    // Finite and not zero: the exponent field is neither all ones nor, with a zero mantissa,
    // all zeros (negative zero has its own text).
    const uint32_t exponent = (bits >> 23) & 0xFF;
    if (exponent != 0 && exponent != 0xFF)
        return textfmt::float_shortest(p, std::bit_cast<float>(bits));
    return format_value(p, ValueType::Float, bits);
}

} // namespace json_writer

struct JsonWriter {
    static constexpr bool kChecksTextEncoding = true;

    OutputFile *out = nullptr;

    // The open containers, innermost last: whether each is an object, an array or a structure
    // written as its only child's value, and whether anything has been written into it yet.
    enum Container : uint8_t { Object, List, AsChild };
    std::vector<uint8_t> containers;
    std::vector<uint8_t> empty;
    // What the writer keeps of each node, made the first time the node is labelled, by serial: its
    // key ("identifier":) with kKeyPad bytes of padding after it, so that a short key is copied as
    // one fixed-size block, and whether a structure of this node is written as its only child.
    static constexpr size_t kKeyPad = 32;
    struct NodeKey {
        std::string text; // the key and its padding; empty until made
        uint32_t len = 0; // the key's own length
        bool as_child = false;
    };
    NodeTable<NodeKey> key_cache;
    // What is kept of the node of the last label: the one whose structure or list opens next.
    const NodeKey *labelled_key = nullptr;

    // The current text: written as a string (valid UTF-8) or in base64, with up to two bytes
    // waiting for the rest of their group of three.
    bool text_base64 = false;
    unsigned char pending[3] = {};
    size_t pending_len = 0;

    // The current run.
    ValueType run_types[kMaxFlatChildren] = {};
    uint32_t run_children = 0;
    // The children's keys (with the comma before all but the first), each padded to at least
    // kShortKey bytes so that a short one is copied as one fixed-size block.
    static constexpr size_t kShortKey = 16;
    std::string run_keys;
    uint32_t run_key_at[kMaxFlatChildren] = {};
    uint32_t run_key_len[kMaxFlatChildren] = {};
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

    [[gnu::always_inline]] void label(const bundle_TypeInfo *node, int64_t, uint32_t) {
        const NodeKey &key = node_key(node);
        labelled_key = &key;
        if (empty.empty() || containers.back() == AsChild) return; // the root, or the only child
        // The comma before all but the first member or element, and a member's key, in one piece.
        char *const start = outfile_reserve(out, 1 + key.len + kKeyPad);
        char *p = start;
        *p = ',';
        p += !empty.back();
        empty.back() = 0;
        if (containers.back() == Object) {
            if (key.len <= kKeyPad)
                std::memcpy(p, key.text.data(), kKeyPad);
            else
                std::memcpy(p, key.text.data(), key.len);
            p += key.len;
        }
        outfile_commit(out, static_cast<size_t>(p - start));
    }
    const NodeKey &node_key(const bundle_TypeInfo *node) {
        NodeKey &key = key_cache[node->serial];
        if (key.text.empty()) make_key(node, key);
        return key;
    }
    static void make_key(const bundle_TypeInfo *node, NodeKey &key);
    std::string_view key_of(const bundle_TypeInfo *node) {
        const NodeKey &key = node_key(node);
        return {key.text.data(), key.len};
    }

    void value(ValueType type, uint64_t bits) {
        char *const start = outfile_reserve(out, json_writer::kValueRoom);
        outfile_commit(out,
                       static_cast<size_t>(json_writer::format_value(start, type, bits) - start));
    }

    void open(char c, Container kind) {
        put(c);
        containers.push_back(kind);
        empty.push_back(1);
    }
    void close(char c) {
        put(c);
        containers.pop_back();
        empty.pop_back();
    }
    void open_struct() {
        if (labelled_key->as_child) {
            containers.push_back(AsChild);
            empty.push_back(1);
            return;
        }
        open('{', Object);
    }
    void close_struct(int64_t) {
        if (containers.back() == AsChild) {
            containers.pop_back();
            empty.pop_back();
            return;
        }
        close('}');
    }
    void open_list() { open('[', List); }
    void close_list(int64_t) { close(']'); }

    void begin_text(bool utf8);
    void text_bytes(const unsigned char *data, size_t n);
    void end_text();

    void blob(const std::string &name, uint32_t size);
    void reference(int32_t file_id, int32_t path_id);
    // A new document: a previous one that failed midway leaves its containers open.
    void begin_document() {
        containers.clear();
        empty.clear();
    }
    void end_document() { put('\n'); }

    // Positions play no part in JSON, so runs are always taken.
    bool runs() const { return true; }

    // Long runs of floats, the bulk of large dumps and the slowest values to write, are gathered in
    // chunks and written eight values at a time (textfmt::float_shortest_records). A full chunk
    // goes to the writer thread when nothing else waits for the thread, and is formatted here
    // while the thread is busy, so that both processors convert floats as long as the run lasts.
    struct FloatChunk {
        static constexpr size_t kValues = 16384;
        const JsonWriter *writer = nullptr;
        uint32_t bits[kValues];
        size_t n = 0;            // values
        size_t capacity = 0;     // values that surely fit one buffer
        size_t room = 0;         // bytes that one value may take
        bool records = false;    // elements of run_children floats each, else one value each
        bool lead_comma = false; // the first element follows another
        uint64_t ticket = 0;     // of the writer thread's job, 0 when none
    };
    // Three, so that the thread can have the next chunk in hand when it finishes one while this
    // thread formats another.
    static constexpr int kChunks = 3;
    FloatChunk chunks[kChunks];
    int chunk_now = 0;
    bool chunking = false; // the current run is gathered in chunks
    // The text around each value of a chunk after its first element: "," before each value of a
    // list; for records "," "{" and the first key, then each key with its comma, and "}" after
    // the last. Each piece starts 32 bytes after the last, padded with spaces.
    std::string run_pieces;
    const char *run_piece_at[kMaxFlatChildren] = {};
    size_t run_piece_len[kMaxFlatChildren] = {};
    textfmt::ShortestRecords run_layout{};

    static size_t format_chunk(void *context, char *buffer, bool *more);
    // Starts gathering the run in chunks, when its pieces are short enough.
    void start_chunks(bool records);
    void add_to_chunk(const uint64_t *bits, size_t n);
    void finish_chunk(bool last);
    void end_run() {
        if (!chunking) return;
        finish_chunk(true);
        // The run's keys and types stay as they are until every chunk is done with.
        for (FloatChunk &c : chunks) {
            outfile_wait_formatted(out, c.ticket);
            c.ticket = 0;
        }
        chunking = false;
    }

    void begin_values(const bundle_TypeInfo *, int64_t, ValueType type) {
        run_types[0] = type;
        run_room = json_writer::kValueRoom + 1;
        if (type == ValueType::Float) start_chunks(false);
    }
    void values(const uint64_t *bits, size_t n) {
        if (chunking) return add_to_chunk(bits, n);
        char *const start = outfile_reserve(out, n * run_room);
        char *p = start;
        const ValueType type = run_types[0];
        // (Floats never come here: their runs are gathered in chunks.)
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
        outfile_commit(out, static_cast<size_t>(record(p, bits) - start));
    }
    // One element of a flat run, "{"key":value,...}", at p; returns the end. Needs run_room bytes.
    template <typename Bits> char *record(char *p, const Bits *bits) const {
        *p++ = '{';
        for (uint32_t i = 0; i < run_children; ++i) {
            const size_t len = run_key_len[i];
            if (len <= kShortKey)
                std::memcpy(p, run_keys.data() + run_key_at[i], kShortKey);
            else
                std::memcpy(p, run_keys.data() + run_key_at[i], len);
            p += len;
            p = run_types[i] == ValueType::Float
                    ? json_writer::format_float(p, static_cast<uint32_t>(bits[i]))
                    : json_writer::format_value(p, run_types[i], bits[i]);
        }
        *p++ = '}';
        return p;
    }
    void slow_flat(const uint64_t *bits);
    void flats(const uint64_t *bits, size_t n) {
        if (chunking) return add_to_chunk(bits, n * run_children);
        for (size_t e = 0; e < n; ++e)
            flat(bits + e * run_children);
    }
};

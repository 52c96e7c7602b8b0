// The text writer: the dump as indented, labelled lines ("m_Count (int): -7;"), formatted straight
// into the dump file's buffer.
#pragma once
#include "base/textfmt_fixed.h"
#include "bundle/records.h"
#include "dump/node_plans.h"
#include "dump/node_table.h"
#include "io/outfile.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace text_writer {

// Labels up to this long are copied as one fixed-size block in runs.
inline constexpr size_t kShortLabel = 32;
// Labels up to this long are kept once built.
inline constexpr size_t kCachedLabel = 160;
// Indentation up to this many spaces is written as one fixed-size fill before a run's closing
// brace.
inline constexpr uint64_t kShortIndent = 64;
// Room for one value part (" -2147483648;\n", "
// 340282346638528859811704183484516925440.000000;\n"): float_fixed6 needs 56 bytes of room, a
// double's "%f" up to 317 characters.
inline constexpr size_t value_room(ValueType type) {
    return type == ValueType::Double ? 336 : 64;
}

inline uint64_t indent_of(int64_t level) {
    return level > 0 ? 2 * static_cast<uint64_t>(level) : 0;
}

// Exactly what "%f" writes for a double, but "nan" for every NaN.
inline char *double_fixed6(char *p, double d) {
    if (std::isnan(d)) {
        std::memcpy(p, "nan", 3);
        return p + 3;
    }
    return std::to_chars(p, p + 330, d, std::chars_format::fixed, 6).ptr;
}

// A basic value's part after the label's colon (" -7;\n", "true;\n"), at p; returns the end.
// Needs value_room(Type) bytes of room.
template <ValueType Type> inline char *format_value(char *p, uint64_t bits) {
    if constexpr (Type == ValueType::Bool) {
        static constexpr char kTrue[8] = "true;\n", kFalse[8] = "false;\n";
        std::memcpy(p, bits != 0 ? kTrue : kFalse, 8);
        return p + (bits != 0 ? 6 : 7);
    } else {
        *p++ = ' ';
        if constexpr (Type == ValueType::SInt8)
            p = textfmt::i64_dec(p, static_cast<int8_t>(bits));
        else if constexpr (Type == ValueType::SInt16)
            p = textfmt::i64_dec(p, static_cast<int16_t>(bits));
        else if constexpr (Type == ValueType::SInt32)
            p = textfmt::i64_dec(p, static_cast<int32_t>(bits));
        else if constexpr (Type == ValueType::SInt64)
            p = textfmt::i64_dec(p, static_cast<int64_t>(bits));
        else if constexpr (Type == ValueType::Char)
            *p++ = static_cast<char>(bits);
        else if constexpr (Type == ValueType::Float)
            p = textfmt::float_fixed6(p, std::bit_cast<float>(static_cast<uint32_t>(bits)));
        else if constexpr (Type == ValueType::Double)
            p = double_fixed6(p, std::bit_cast<double>(bits));
        else // the unsigned types
            p = textfmt::u64_dec(p, bits);
        *p++ = ';';
        *p++ = '\n';
        return p;
    }
}

// The same for a type known only at run time.
[[gnu::always_inline]] inline char *format_value(char *p, ValueType type, uint64_t bits) {
    switch (type) {
    case ValueType::SInt8:
        return format_value<ValueType::SInt8>(p, bits);
    case ValueType::SInt16:
        return format_value<ValueType::SInt16>(p, bits);
    case ValueType::SInt32:
        return format_value<ValueType::SInt32>(p, bits);
    case ValueType::SInt64:
        return format_value<ValueType::SInt64>(p, bits);
    case ValueType::Char:
        return format_value<ValueType::Char>(p, bits);
    case ValueType::Bool:
        return format_value<ValueType::Bool>(p, bits);
    case ValueType::Float:
        return format_value<ValueType::Float>(p, bits);
    case ValueType::Double:
        return format_value<ValueType::Double>(p, bits);
    default: // the unsigned types
        return format_value<ValueType::UInt64>(p, bits);
    }
}

} // namespace text_writer

struct TextWriter {
    static constexpr bool kChecksTextEncoding = false;

    OutputFile *out = nullptr;
    bool offsets = false; // -o: labels carry the input position of the value

    // Whether the text of the current text has ended at a zero byte.
    bool text_ended = false;

    // The labels of the current run, each padded to at least kShortLabel bytes so that a short
    // one can be copied as a fixed-size block: the element's first, then its children's.
    std::string run_labels;
    uint32_t run_label_at[kMaxFlatChildren + 2] = {};
    uint32_t run_label_len[kMaxFlatChildren + 1] = {};
    ValueType run_types[kMaxFlatChildren] = {};
    uint32_t run_children = 0;
    uint64_t run_indent = 0;
    size_t run_room = 0;   // bytes one element may take
    bool run_fast = false; // every label short: one reservation for each element

    void write(std::string_view text) { outfile_write(out, text.data(), text.size()); }
    void spaces(uint64_t count) { outfile_spaces(out, count); }

    // Each node's label text, "identifier (type)" with its indentation, built the first time the
    // node is dumped (a node is always dumped at the same level) and copied from then on. Labels
    // longer than kCachedLabel are built every time.
    struct CachedLabel {
        size_t at = 0;    // offset in label_arena
        uint32_t len = 0; // 0: not cached
        int64_t level = 0;
    };
    NodeTable<CachedLabel> label_cache;
    std::string label_arena; // each label padded to at least kShortLabel bytes

    // The label, "identifier (type)" with its indentation, and "@0xPPPPPPPP" with -o, then ":".
    void label(const bundle_TypeInfo *node, int64_t level, uint32_t position) {
        const CachedLabel *cached = &label_cache[node->serial];
        if (cached->len == 0 || cached->level != level) {
            cached = cache_label(node, level);
            if (cached == nullptr) return long_label(node, text_writer::indent_of(level), position);
        }
        char *const start = outfile_reserve(out, text_writer::kCachedLabel + 12);
        const char *text = label_arena.data() + cached->at;
        // Short labels, the common case, go as one fixed-size copy.
        if (cached->len <= text_writer::kShortLabel)
            std::memcpy(start, text, text_writer::kShortLabel);
        else
            std::memcpy(start, text, cached->len);
        char *p = start + cached->len;
        if (offsets) {
            std::memcpy(p, "@0x", 3);
            p = textfmt::hex8(p + 3, position);
        }
        *p++ = ':';
        outfile_commit(out, static_cast<size_t>(p - start));
    }
    // Caches the node's label if it is short enough; null if not.
    const CachedLabel *cache_label(const bundle_TypeInfo *node, int64_t level);
    void long_label(const bundle_TypeInfo *node, uint64_t indent, uint32_t position);

    void value(ValueType type, uint64_t bits) {
        char *const start = outfile_reserve(out, text_writer::value_room(type));
        outfile_commit(out,
                       static_cast<size_t>(text_writer::format_value(start, type, bits) - start));
    }

    void open_struct() {
        std::memcpy(outfile_reserve(out, 2), "{\n", 2);
        outfile_commit(out, 2);
    }
    void close_struct(int64_t level) {
        const uint64_t indent = text_writer::indent_of(level);
        if (indent > text_writer::kShortIndent) {
            spaces(indent);
            write("}\n");
            return;
        }
        char *p = outfile_reserve(out, text_writer::kShortIndent + 2);
        std::memset(p, ' ', text_writer::kShortIndent);
        p[indent] = '}';
        p[indent + 1] = '\n';
        outfile_commit(out, static_cast<size_t>(indent + 2));
    }
    void open_list() {
        *outfile_reserve(out, 1) = '\n';
        outfile_commit(out, 1);
    }
    void close_list(int64_t) {}

    // A text is written up to its first zero byte, in double quotes, without escaping.
    void begin_text(bool) {
        text_ended = false;
        write("\"");
    }
    void text_bytes(const unsigned char *data, size_t n) {
        if (text_ended) return;
        const void *zero = std::memchr(data, 0, n);
        if (zero != nullptr) {
            n = static_cast<size_t>(static_cast<const unsigned char *>(zero) - data);
            text_ended = true;
        }
        outfile_write(out, data, n);
    }
    void end_text() { write("\";\n"); }

    void blob(const std::string &name, uint32_t) {
        write("externalblob:(\"");
        write(name);
        write("\");\n");
    }
    void reference(int32_t file_id, int32_t path_id) {
        char *const start = outfile_reserve(out, 64);
        char *p = start;
        std::memcpy(p, "{ m_FileID: 0x", 14);
        p = textfmt::hex8(p + 14, static_cast<uint32_t>(file_id));
        std::memcpy(p, ";  m_PathID: 0x", 15);
        p = textfmt::hex8(p + 15, static_cast<uint32_t>(path_id));
        std::memcpy(p, "; }\n", 4);
        outfile_commit(out, static_cast<size_t>(p + 4 - start));
    }
    void end_document() {}

    // Runs: with positions in the labels every label differs, so -o takes the general walk.
    bool runs() const { return !offsets; }

    void begin_values(const bundle_TypeInfo *element, int64_t level, ValueType type);
    void values(const uint64_t *bits, size_t n) {
        if (chunking) return add_to_chunk(bits, n);
        if (!run_fast) return slow_values(bits, n);
        switch (run_types[0]) {
        case ValueType::Float:
            return fast_values<ValueType::Float>(bits, n);
        case ValueType::Double:
            return fast_values<ValueType::Double>(bits, n);
        case ValueType::SInt8:
            return fast_values<ValueType::SInt8>(bits, n);
        case ValueType::SInt16:
            return fast_values<ValueType::SInt16>(bits, n);
        case ValueType::SInt32:
            return fast_values<ValueType::SInt32>(bits, n);
        case ValueType::SInt64:
            return fast_values<ValueType::SInt64>(bits, n);
        case ValueType::Char:
            return fast_values<ValueType::Char>(bits, n);
        case ValueType::Bool:
            return fast_values<ValueType::Bool>(bits, n);
        default: // the unsigned types, all written from their zero-extended bits
            return fast_values<ValueType::UInt64>(bits, n);
        }
    }
    // Each value with the run's short label, all in one reservation. (Runs of floats with a
    // short label are gathered in chunks.)
    template <ValueType Type> void fast_values(const uint64_t *bits, size_t n) {
        const char *label = run_labels.data();
        const size_t len = run_label_len[0];
        char *const start = outfile_reserve(out, n * run_room);
        char *p = start;
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(p, label, text_writer::kShortLabel);
            p = text_writer::format_value<Type>(p + len, bits[i]);
        }
        outfile_commit(out, static_cast<size_t>(p - start));
    }
    void slow_values(const uint64_t *bits, size_t n);

    void begin_flat(const bundle_TypeInfo *element, int64_t level, const ValueType *types);
    void flat(const uint64_t *bits) {
        if (!run_fast) return slow_flat(bits);
        char *const start = outfile_reserve(out, run_room);
        const char *labels = run_labels.data();
        char *p = start;
        std::memcpy(p, labels, text_writer::kShortLabel);
        p += run_label_len[0];
        *p++ = '{';
        *p++ = '\n';
        for (uint32_t i = 0; i < run_children; ++i) {
            std::memcpy(p, labels + run_label_at[i + 1], text_writer::kShortLabel);
            p = text_writer::format_value(p + run_label_len[i + 1], run_types[i], bits[i]);
        }
        // The element's label is short and holds its indentation, so the indentation is shorter
        // than kShortLabel too.
        std::memset(p, ' ', text_writer::kShortLabel);
        p[run_indent] = '}';
        p[run_indent + 1] = '\n';
        outfile_commit(out, static_cast<size_t>(p + run_indent + 2 - start));
    }
    void slow_flat(const uint64_t *bits);
    // n elements; structures of floats alone are gathered in chunks.
    void flats(const uint64_t *bits, size_t n) {
        if (chunking) return add_to_chunk(bits, n * run_children);
        for (size_t e = 0; e < n; ++e)
            flat(bits + e * run_children);
    }
    // The pieces of a record for the batched writer: the element's label line and the closing
    // brace line, each padded for wide copies.
    char run_head[64] = {};
    char run_tail[32] = {};
    const char *run_child_labels[kMaxFlatChildren] = {};
    size_t run_child_label_lens[kMaxFlatChildren] = {};
    textfmt::RecordText run_record{};

    // Runs of floats with short labels, the bulk of large dumps, are gathered in chunks and
    // formatted several values at a time by the batched writers of textfmt (whole dump lines, or
    // whole structures of floats). A full chunk goes to the writer thread when nothing else
    // waits for the thread, and is formatted here otherwise, so that both processors are busy as
    // long as the run lasts: the writing of the text is the thread's first task.
    struct FloatChunk {
        static constexpr size_t kValues = 16384;
        const TextWriter *writer = nullptr;
        uint32_t bits[kValues];
        size_t n = 0;        // values gathered
        size_t done = 0;     // values formatted
        uint64_t ticket = 0; // of the writer thread's job, 0 when none
    };
    // Three, so that the thread can have the next chunk in hand when it finishes one while this
    // thread formats another.
    static constexpr int kChunks = 3;
    FloatChunk chunks[kChunks];
    int chunk_now = 0;
    bool chunking = false;      // the current run is gathered in chunks
    bool chunk_records = false; // of structures of run_children floats, else of dump lines
    size_t chunk_capacity = 0;  // values, whole elements
    size_t chunk_room = 0;      // bytes that one element may need

    void start_chunks(bool records);
    void add_to_chunk(const uint64_t *bits, size_t n);
    void finish_chunk(bool last);
    // Formats the chunk's next values, as many elements as surely fit the `room` bytes at p;
    // returns the end of their text.
    char *format_chunk_part(FloatChunk &c, char *p, size_t room) const;
    static size_t format_chunk(void *context, char *buffer, bool *more);
    void end_run() {
        if (!chunking) return;
        finish_chunk(true);
        // The run's labels stay as they are until every chunk is done with.
        for (FloatChunk &c : chunks) {
            outfile_wait_formatted(out, c.ticket);
            c.ticket = 0;
        }
        chunking = false;
    }

    // Adds a run label, "identifier (type):" with its indentation, to run_labels.
    void add_run_label(size_t k, const bundle_TypeInfo *node, int64_t level);
};

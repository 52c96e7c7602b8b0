// The JSON writer's text: escaping, names, numbers, texts in base64, blobs and references.
#include "dump/json_writer.h"

#include "base/textfmt_shortest.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace json_writer {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of each byte that needs one: 0 for none, else the letter after the backslash ('u'
// for the \u00XX form).
constexpr auto kEscapes = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// The length of the valid UTF-8 sequence that begins at d (at most n bytes), or 0.
size_t sequence_length(const unsigned char *d, size_t n) {
    if (d[0] < 0x80) return 1;
    size_t len = d[0] >= 0xF0 ? 4 : d[0] >= 0xE0 ? 3 : 2;
    if (len > n) return 0;
    return utf8_valid(d, len) ? len : 0;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of whole groups of three bytes at p; returns the end.
char *put_base64(char *p, const unsigned char *d, size_t groups) {
    for (size_t g = 0; g < groups; ++g, d += 3) {
        const uint32_t v = uint32_t{d[0]} << 16 | uint32_t{d[1]} << 8 | d[2];
        p[0] = kBase64[v >> 18];
        p[1] = kBase64[(v >> 12) & 63];
        p[2] = kBase64[(v >> 6) & 63];
        p[3] = kBase64[v & 63];
        p += 4;
    }
    return p;
}

// The last group of a base64 text, of one or two bytes, with its padding.
std::string base64_tail(const unsigned char *d, size_t n) {
    if (n == 0) return {};
    const uint32_t v = uint32_t{d[0]} << 16 | (n > 1 ? uint32_t{d[1]} << 8 : 0);
    std::string s = {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
    if (n > 1) s[2] = kBase64[(v >> 6) & 63];
    return s;
}

// A non-finite number as the string JSON needs for it; returns null for a finite one.
const char *non_finite(double d) {
    if (std::isnan(d)) return "\"nan\"";
    if (std::isinf(d)) return d < 0 ? "\"-inf\"" : "\"inf\"";
    return nullptr;
}

// The shortest text that reads back to the same bits. Negative zero is written "-0.0": "-0" alone
// reads as the integer 0 in many readers, and the sign would be lost.
template <typename F> char *finite_float(char *p, F f) {
    if (f == 0 && std::signbit(f)) {
        std::memcpy(p, "-0.0", 4);
        return p + 4;
    }
    // Floats, the bulk of large dumps, by a writer of the same text that is several times faster.
    if constexpr (std::is_same_v<F, float>)
        return textfmt::float_shortest(p, f);
    else
        return std::to_chars(p, p + kValueRoom, f).ptr;
}

// How many of the first bytes at d, a multiple of 8 up to n, surely need no escape: taken eight at
// a time while no byte of the word is below 0x20, a quotation mark or a reverse solidus.
size_t plain_words(const unsigned char *d, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    // Non-zero exactly when some byte of x is zero; the same form with 0x20 in place of the ones
    // is non-zero exactly when some byte is below 0x20.
    const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, d + i, 8);
        if (((w - 0x20 * kOnes) & ~w & kHighs) | has_zero(w ^ ('"' * kOnes)) |
            has_zero(w ^ ('\\' * kOnes)))
            break;
    }
    return i;
}

// Writes the escape of byte c (which needs one) at p; returns the end.
char *put_escape(char *p, unsigned char c) {
    *p++ = '\\';
    const char e = kEscapes[c];
    *p++ = e;
    if (e == 'u') {
        std::memcpy(p, "00", 2);
        p[2] = kHexDigits[c >> 4];
        p[3] = kHexDigits[c & 0xF];
        p += 4;
    }
    return p;
}

// How many of the first n bytes at d need no escape.
size_t unescaped_prefix(const unsigned char *d, size_t n) {
    size_t i = plain_words(d, n);
    while (i < n && kEscapes[d[i]] == 0)
        ++i;
    return i;
}

} // namespace

void write_escaped(OutputFile *out, const unsigned char *data, size_t n) {
    // Runs of bytes that need no escape go as they are.
    for (size_t i = 0; i < n;) {
        const size_t plain = unescaped_prefix(data + i, n - i);
        outfile_write(out, data + i, plain);
        i += plain;
        if (i == n) break;
        char *const start = outfile_reserve(out, 8);
        outfile_commit(out, static_cast<size_t>(put_escape(start, data[i++]) - start));
    }
}

void append_escaped(std::string &out, const unsigned char *data, size_t n) {
    char buf[8];
    for (size_t i = 0; i < n;) {
        const size_t plain = unescaped_prefix(data + i, n - i);
        out.append(reinterpret_cast<const char *>(data + i), plain);
        i += plain;
        if (i < n) out.append(buf, static_cast<size_t>(put_escape(buf, data[i++]) - buf));
    }
}

std::string name_text(std::string_view name) {
    std::string out;
    const auto *d = reinterpret_cast<const unsigned char *>(name.data());
    for (size_t i = 0; i < name.size();) {
        const size_t len = sequence_length(d + i, name.size() - i);
        if (len != 0) {
            out.append(name.data() + i, len);
            i += len;
            continue;
        }
        // Not UTF-8: the byte stands for the code point of the same number.
        out += static_cast<char>(0xC0 | d[i] >> 6);
        out += static_cast<char>(0x80 | (d[i] & 0x3F));
        ++i;
    }
    return out;
}

std::string name_string(std::string_view name) {
    const std::string text = name_text(name);
    std::string out = "\"";
    append_escaped(out, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    out += '"';
    return out;
}

std::string text_json(const unsigned char *data, size_t n) {
    std::string out;
    if (utf8_valid(data, n)) {
        out = '"';
        append_escaped(out, data, n);
        out += '"';
        return out;
    }
    out = "{\"base64\":\"";
    out.resize(out.size() + 4 * (n / 3));
    char *end = put_base64(out.data() + out.size() - 4 * (n / 3), data, n / 3);
    out.resize(static_cast<size_t>(end - out.data()));
    out += base64_tail(data + n / 3 * 3, n % 3);
    out += "\"}";
    return out;
}

char *format_value(char *p, ValueType type, uint64_t bits) {
    switch (type) {
    case ValueType::SInt8:
        return textfmt::i64_dec(p, static_cast<int8_t>(bits));
    case ValueType::SInt16:
        return textfmt::i64_dec(p, static_cast<int16_t>(bits));
    case ValueType::SInt32:
        return textfmt::i64_dec(p, static_cast<int32_t>(bits));
    case ValueType::SInt64:
        return textfmt::i64_dec(p, static_cast<int64_t>(bits));
    case ValueType::Bool:
        if (bits != 0) {
            std::memcpy(p, "true", 4);
            return p + 4;
        }
        std::memcpy(p, "false", 5);
        return p + 5;
    case ValueType::Char: {
        // The byte as the code point of the same number, U+0000 to U+00FF.
        const auto c = static_cast<unsigned char>(bits);
        *p++ = '"';
        if (c >= 0x80) {
            *p++ = static_cast<char>(0xC0 | c >> 6);
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (kEscapes[c] != 0) {
            p = put_escape(p, c);
        } else {
            *p++ = static_cast<char>(c);
        }
        *p++ = '"';
        return p;
    }
    case ValueType::Float: {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
        if (const char *s = non_finite(f)) {
            const size_t n = std::strlen(s);
            std::memcpy(p, s, n);
            return p + n;
        }
        return finite_float(p, f);
    }
    case ValueType::Double: {
        const double d = std::bit_cast<double>(bits);
        if (const char *s = non_finite(d)) {
            const size_t n = std::strlen(s);
            std::memcpy(p, s, n);
            return p + n;
        }
        return finite_float(p, d);
    }
    default: // the unsigned types
        return textfmt::u64_dec(p, bits);
    }
}

} // namespace json_writer

using json_writer::kValueRoom;

void JsonWriter::make_key(const bundle_TypeInfo *node, NodeKey &key) {
    key.text = json_writer::name_string({node->identifier, node->identifier_len}) + ':';
    key.len = static_cast<uint32_t>(key.text.size());
    key.text.append(kKeyPad, ' ');
    key.as_child = json_writer::written_as_child(node);
}

void JsonWriter::begin_text(bool utf8) {
    text_base64 = !utf8;
    pending_len = 0;
    write(text_base64 ? "{\"base64\":\"" : "\"");
}

void JsonWriter::text_bytes(const unsigned char *data, size_t n) {
    if (text_base64) {
        // Complete a group left from the last piece first.
        while (pending_len > 0 && pending_len < 3 && n > 0) {
            pending[pending_len++] = *data++;
            --n;
            if (pending_len == 3) {
                char *start = outfile_reserve(out, 4);
                outfile_commit(
                    out, static_cast<size_t>(json_writer::put_base64(start, pending, 1) - start));
                pending_len = 0;
            }
        }
        while (n >= 3) {
            const size_t groups = std::min<size_t>(n / 3, kOutputBufferSize / 8);
            char *start = outfile_reserve(out, 4 * groups);
            outfile_commit(
                out, static_cast<size_t>(json_writer::put_base64(start, data, groups) - start));
            data += 3 * groups;
            n -= 3 * groups;
        }
        for (; n > 0; --n)
            pending[pending_len++] = *data++;
        return;
    }
    json_writer::write_escaped(out, data, n);
}

void JsonWriter::end_text() {
    if (!text_base64) {
        put('"');
        return;
    }
    write(json_writer::base64_tail(pending, pending_len));
    pending_len = 0;
    write("\"}");
}

void JsonWriter::blob(const std::string &name, uint32_t size) {
    write("{\"blob\":");
    const auto *d = reinterpret_cast<const unsigned char *>(name.data());
    if (utf8_valid(d, name.size())) {
        std::string s = "\"";
        json_writer::append_escaped(s, d, name.size());
        s += '"';
        write(s);
    } else {
        begin_text(false);
        text_bytes(d, name.size());
        end_text();
    }
    char num[24];
    write(",\"size\":");
    write({num, static_cast<size_t>(textfmt::u64_dec(num, size) - num)});
    put('}');
}

void JsonWriter::reference(int32_t file_id, int32_t path_id) {
    char *const start = outfile_reserve(out, 80);
    char *p = start;
    std::memcpy(p, "{\"m_FileID\":", 12);
    p = textfmt::i64_dec(p + 12, file_id);
    std::memcpy(p, ",\"m_PathID\":", 12);
    p = textfmt::i64_dec(p + 12, path_id);
    *p++ = '}';
    outfile_commit(out, static_cast<size_t>(p - start));
}

void JsonWriter::begin_flat(const bundle_TypeInfo *element, int64_t, const ValueType *types) {
    run_children = element->num_sub_elem;
    run_keys.clear();
    run_room = 3;
    bool floats = true; // all the children
    for (uint32_t i = 0; i < run_children; ++i) {
        run_key_at[i] = static_cast<uint32_t>(run_keys.size());
        if (i > 0) run_keys += ',';
        run_keys += key_of(&element->children[i]);
        run_key_len[i] = static_cast<uint32_t>(run_keys.size() - run_key_at[i]);
        if (run_key_len[i] < kShortKey) run_keys.append(kShortKey - run_key_len[i], ' ');
        run_types[i] = types[i];
        run_room += run_keys.size() - run_key_at[i] + kValueRoom;
        floats = floats && types[i] == ValueType::Float;
    }
    run_fast = run_room <= kOutputBufferSize / 2;
    if (floats && run_fast) start_chunks(true);
}

void JsonWriter::start_chunks(bool records) {
    const size_t fields = records ? run_children : 1;
    run_pieces.assign(32 * (fields + 1), ' ');
    size_t text = 0; // of the pieces and the tail
    for (size_t f = 0; f < fields; ++f) {
        std::string piece = ",";
        if (records) {
            if (f == 0) piece += '{';
            piece.append(run_keys, run_key_at[f] + (f > 0), run_key_len[f] - (f > 0));
        }
        if (piece.size() > 32) return; // long keys: element by element
        run_pieces.replace(32 * f, piece.size(), piece);
        run_piece_len[f] = piece.size();
        text += piece.size();
    }
    if (records) run_pieces[32 * fields] = '}';
    text += records;
    for (size_t f = 0; f < fields; ++f)
        run_piece_at[f] = run_pieces.data() + 32 * f;
    run_layout = {fields,          run_piece_at,
                  run_piece_len,   run_pieces.data() + 32 * fields,
                  size_t{records}, json_writer::format_float};
    // A value takes its share of the pieces and at most 15 characters; the chunk's text must fit
    // one buffer, with room for the widest stores past its end.
    const size_t room_per_value = (text + fields - 1) / fields + 15;
    const size_t capacity = (kOutputBufferSize - 64) / room_per_value;
    if (capacity < 1024) return; // too little to be worth a second thread
    for (FloatChunk &c : chunks) {
        c.writer = this;
        c.n = 0;
        c.records = records;
        c.capacity = std::min(FloatChunk::kValues, capacity);
        c.room = room_per_value;
        if (records) c.capacity -= c.capacity % run_children;
    }
    chunking = true;
}

void JsonWriter::add_to_chunk(const uint64_t *bits, size_t n) {
    while (n > 0) {
        FloatChunk &c = chunks[chunk_now];
        if (c.n == 0) {
            c.lead_comma = !empty.back();
            empty.back() = 0;
        }
        const size_t k = std::min(n, c.capacity - c.n);
        for (size_t i = 0; i < k; ++i)
            c.bits[c.n + i] = static_cast<uint32_t>(bits[i]);
        c.n += k;
        bits += k;
        n -= k;
        if (c.n == c.capacity) finish_chunk(false);
    }
}

void JsonWriter::finish_chunk(bool last) {
    FloatChunk &c = chunks[chunk_now];
    if (c.n == 0) return;
    // The chunk to fill next must be done with; the thread may still hold the third.
    const int next = (chunk_now + 1) % kChunks;
    FloatChunk &other = chunks[next];
    // The writer thread takes the chunk when nothing else waits for it, and this thread fills the
    // next one meanwhile; while the thread is busy, the chunk is formatted here.
    // The last chunk of a run is always formatted here: the run's end waits for it anyway.
    if (!last) c.ticket = outfile_offer_format(out, other.ticket, format_chunk, &c);
    if (c.ticket != 0) {
        chunk_now = next;
        other.ticket = 0;
        other.n = 0;
    } else {
        char *const start = outfile_reserve(out, c.n * c.room + 64);
        bool more = false; // (a chunk's text always fits one buffer)
        outfile_commit(out, format_chunk(&c, start, &more));
        c.n = 0;
    }
}

size_t JsonWriter::format_chunk(void *context, char *buffer, bool *) {
    const FloatChunk &c = *static_cast<const FloatChunk *>(context);
    const JsonWriter &w = *c.writer;
    char *p = buffer;
    *p = ',';
    p += c.lead_comma;
    // The first element without the comma that the pieces put before the others.
    const size_t first = c.records ? w.run_children : 1;
    p = c.records ? w.record(p, c.bits) : json_writer::format_float(p, c.bits[0]);
    p = textfmt::float_shortest_records(p, c.bits + first, (c.n - first) / first, w.run_layout);
    return static_cast<size_t>(p - buffer);
}

void JsonWriter::slow_flat(const uint64_t *bits) {
    separate();
    put('{');
    for (uint32_t i = 0; i < run_children; ++i) {
        write({run_keys.data() + run_key_at[i], run_key_len[i]});
        value(run_types[i], bits[i]);
    }
    put('}');
}

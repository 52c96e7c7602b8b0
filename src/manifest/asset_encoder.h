// An asset's bytes as its values give them: the encoding that both the extraction (to learn what
// an unchanged JSON document gives back) and the rebuild (-p) produce, value by value, into a
// sink. The encoding is canonical: a bool is 0 or 1, every NaN is the one quiet NaN, a list's count
// is its number of elements, and the bytes skipped by alignment are zeros. Everything else in an
// asset's bytes is exact.
//
// The encoder also hashes what it encodes, so that a rebuild can tell whether a document still
// gives the same bytes as when it was written. The hash takes the values' bytes, texts, alignment
// zeros and counts (a list's count when the list closes), but not a blob's data, which comes from
// its own file and is copied as it is.
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A 64-bit hash of a byte stream fed in pieces of any size: the same bytes give the same hash
// however they are split. Not cryptographic; it tells an edited encoding from the original one.
struct StreamHash {
    uint64_t h = 0x6A09E667F3BCC908ull;
    uint64_t word = 0; // bytes waiting for a whole word, first byte lowest
    unsigned fill = 0; // how many
    uint64_t total = 0;

    static uint64_t mix(uint64_t h, uint64_t w) {
        h ^= w * 0x9E3779B97F4A7C15ull;
        return std::rotl(h, 29) * 0xBF58476D1CE4E5B9ull;
    }
    // `width` (at most 8) bytes of `bits`, lowest first.
    void feed_bits(uint64_t bits, unsigned width) {
        total += width;
        if (width == 0) return;
        if (width < 8) bits &= (uint64_t{1} << (8 * width)) - 1;
        if (fill + width < 8) {
            word |= bits << (8 * fill);
            fill += width;
            return;
        }
        const unsigned take = 8 - fill;
        word |= fill == 0 ? bits : bits << (8 * fill);
        h = mix(h, word);
        const unsigned rest = width - take;
        word = rest == 0 ? 0 : (bits >> (8 * take)) & ((uint64_t{1} << (8 * rest)) - 1);
        fill = rest;
    }
    void feed(const void *data, size_t n) {
        const auto *d = static_cast<const unsigned char *>(data);
        while (n > 0 && fill != 0) {
            feed_bits(*d++, 1);
            --n;
        }
        for (; n >= 8; n -= 8, d += 8) {
            uint64_t w;
            std::memcpy(&w, d, 8);
            h = mix(h, w);
            total += 8;
        }
        for (; n > 0; --n)
            feed_bits(*d++, 1);
    }
    uint64_t digest() const {
        uint64_t x = mix(h, word) ^ total;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
};

// The canonical bits of a basic value read as `bits` (zero-extended from its width).
inline uint64_t canonical_bits(ValueType type, uint64_t bits) {
    switch (type) {
    case ValueType::Bool:
        return bits != 0;
    case ValueType::Float:
        return (bits & 0x7F800000) == 0x7F800000 && (bits & 0x7FFFFF) != 0 ? 0x7FC00000 : bits;
    case ValueType::Double:
        return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
                       (bits & 0xFFFFFFFFFFFFFull) != 0
                   ? 0x7FF8000000000000ull
                   : bits;
    default:
        return bits;
    }
}

// Encodes values at absolute file positions into a Sink, which takes
//   put(data, n)               the next n bytes
//   put_bits(bits, width)      the next `width` bytes, the value's lowest byte first
//   placeholder(at)            four bytes for a count that is filled in later
//   fill_count(at, count)      the count of the placeholder at `at` (they close last-in first-out)
// A blob's data goes to the sink by a call of the caller's, followed by skip_blob(n).
template <class Sink> struct AssetEncoder {
    Sink *sink = nullptr;
    uint64_t pos = 0; // absolute position of the next byte
    StreamHash hash;

    void start(Sink *s, uint64_t position) {
        sink = s;
        pos = position;
        hash = StreamHash{};
    }
    void value(ValueType type, uint64_t bits) {
        bits = canonical_bits(type, bits);
        const unsigned width = value_width(type);
        sink->put_bits(bits, width);
        hash.feed_bits(bits, width);
        pos += width;
    }
    void bytes(const void *data, size_t n) {
        sink->put(data, n);
        hash.feed(data, n);
        pos += n;
    }
    // A count known before what it counts (a blob's size).
    void count(uint32_t n) { value(ValueType::UInt32, n); }
    // A count known only after what it counts (a list's elements, a text's bytes).
    uint64_t open_count() {
        const uint64_t at = pos;
        sink->placeholder(at);
        pos += 4;
        return at;
    }
    void close_count(uint64_t at, uint32_t n) {
        sink->fill_count(at, n);
        hash.feed_bits(n, 4);
    }
    void skip_blob(uint64_t n) { pos += n; }
    // The alignment flag's skip to the next multiple of 4 of the absolute position.
    void align(const bundle_TypeInfo *node) {
        if ((node->flags & kAlignFlag) == 0) return;
        const unsigned pad = static_cast<unsigned>((4 - pos % 4) % 4);
        if (pad == 0) return;
        sink->put_bits(0, pad); // the skipped bytes as zeros
        hash.feed_bits(0, pad);
        pos += pad;
    }
};

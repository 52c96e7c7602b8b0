// The six-decimal fixed notation of floats that text dumps use ("%f"): one value, or whole dump
// lines and structures of floats for runs of them.
#pragma once
#include "base/textfmt_int.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textfmt {

// Exactly what "%f" writes for the float widened to double: six decimals, correctly rounded with
// ties to even, "nan" for every NaN, "inf"/"-inf", and the sign of negative zero kept. Writes at
// most 48 characters but may store up to 8 bytes beyond the end it returns, so the caller needs
// 56 bytes of room.
//
// A finite float is m * 2^e with m below 2^24. For e < 0 its millionths, m * 10^6 / 2^-e, are
// rounded from an exact integer quotient and remainder, or are 0 for magnitudes below 2^-40; for
// small e >= 0 the value is an integer.
// Only magnitudes of 2^63 and above go through std::to_chars, which is exact but slower.
inline char *float_fixed6(char *p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // The common case first: a normal float below 2^24 in magnitude with a fraction part, whose
    // whole part fits eight digits. Rounding and digit writing are branch-free here.
    const uint32_t biased_exp = (bits >> 23) & 0xFF;
    if (biased_exp != 0 && biased_exp < 150 && 150 - biased_exp < 64) {
        const unsigned shift = 150 - biased_exp;
        const uint64_t scaled = (uint64_t{bits & 0x7FFFFF} | uint64_t{1} << 23) * 1000000u;
        uint64_t q = scaled >> shift;
        const uint64_t rem = scaled & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        q += (rem + (q & 1)) > half; // above half, or exactly half with an odd quotient
        const auto whole = static_cast<uint32_t>(q / 1000000);
        const auto millionths = static_cast<uint32_t>(q % 1000000);
        *p = '-';
        p += bits >> 31;
        // Both parts are written with one 8-byte store each; the whole part is shifted so that
        // its leading zeros drop out (one digit stays for 0), and the bytes stored past each
        // part are overwritten by what follows.
        const uint64_t whole_digits = eight_digits(whole);
        const int leading_zeros = std::countr_zero(whole_digits | uint64_t{1} << 56) >> 3;
        const uint64_t whole_text = (whole_digits >> (8 * leading_zeros)) + kAsciiZeros;
        std::memcpy(p, &whole_text, 8);
        p += 8 - leading_zeros;
        *p++ = '.';
        const uint64_t fraction_text = (eight_digits(millionths) >> 16) + kAsciiZeros;
        std::memcpy(p, &fraction_text, 8);
        return p + 6;
    }
    const bool negative = (bits >> 31) != 0;
    const uint32_t biased = (bits >> 23) & 0xFF;
    uint64_t mantissa = bits & 0x7FFFFF;
    if (biased == 0xFF) {
        if (mantissa != 0) {
            std::memcpy(p, "nan", 3);
            return p + 3;
        }
        if (negative) *p++ = '-';
        std::memcpy(p, "inf", 3);
        return p + 3;
    }
    int exponent;
    if (biased == 0) {
        exponent = -149;
    } else {
        mantissa |= uint64_t{1} << 23;
        exponent = static_cast<int>(biased) - 150;
    }
    uint64_t whole;
    uint32_t millionths;
    if (exponent >= 0) {
        if (exponent > 39)
            return std::to_chars(p, p + 48, static_cast<double>(f), std::chars_format::fixed, 6)
                .ptr;
        whole = mantissa << exponent;
        millionths = 0;
    } else {
        // The common case above takes every float of 2^-40 and more in magnitude, so what comes
        // here is below half a millionth and rounds to zero.
        whole = 0;
        millionths = 0;
    }
    if (negative) *p++ = '-';
    p = u64_dec(p, whole);
    *p++ = '.';
    const unsigned hi = millionths / 10000, mid = (millionths / 100) % 100, lo = millionths % 100;
    std::memcpy(p, kDigitPairs + 2 * hi, 2);
    std::memcpy(p + 2, kDigitPairs + 2 * mid, 2);
    std::memcpy(p + 4, kDigitPairs + 2 * lo, 2);
    return p + 6;
}

// The room that float_fixed6_lines needs per line, its wide stores included.
inline constexpr size_t kFixed6LineRoom = 96;

// The dump lines of a run of floats, each as the dumper writes a labelled float: for each of the
// n float bit patterns, the first label_len bytes of `label` (a label without its colon), ": ",
// the value exactly as float_fixed6 writes it, and ";\n". The caller guarantees label_len <= 32
// and 32 readable bytes at `label`. Returns the end of the text; needs n * kFixed6LineRoom bytes
// of room and may store up to 32 bytes beyond the end it returns.
//
// On processors with AVX2, steps of eight values below 2^23 in magnitude are formatted together;
// other steps, the last few values and other processors go one line at a time.
char *float_fixed6_lines(char *p, const uint32_t *bits, size_t n, const char *label,
                         size_t label_len);

// Records of float fields, as the dumper writes a structure whose children are all floats: for
// each of n records, `head` (the structure's label and brace line), then for each of its `fields`
// values a line as float_fixed6_lines writes it, with the field's own label, then `tail` (the
// closing brace line). The values lie record after record in `bits`.
inline constexpr size_t kMaxRecordFields = 64;
struct RecordText {
    const char *head; // head_len <= 64, 64 bytes readable
    size_t head_len;
    const char *tail; // tail_len <= 32, 32 bytes readable
    size_t tail_len;
    size_t fields;             // 1 .. kMaxRecordFields
    const char *const *labels; // each label_lens[c] <= 32, 32 bytes readable, no colon
    const size_t *label_lens;
};
// Room needed for one record: the head, the tail and fields * kFixed6LineRoom, plus 64 bytes of
// wide stores; returns the end of the text.
char *float_fixed6_records(char *p, const uint32_t *bits, size_t n, const RecordText &r);

namespace detail {
// The two ways of float_fixed6_lines, each callable on its own for the tests: eight values at a
// time where float_fixed6_lines_vectorized() says the processor can (else it is the other one),
// and one line after the other.
bool float_fixed6_lines_vectorized();
char *float_fixed6_lines_vector(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len);
char *float_fixed6_lines_scalar(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len);
char *float_fixed6_records_vector(char *p, const uint32_t *bits, size_t n, const RecordText &r);
char *float_fixed6_records_scalar(char *p, const uint32_t *bits, size_t n, const RecordText &r);
} // namespace detail

} // namespace textfmt

// Floats in runs, several per step: the "%f" dump lines of text dumps, and the shortest texts of
// JSON dumps.
#include "base/textfmt_fixed.h"
#include "base/textfmt_shortest.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace textfmt {

namespace {

// One line, written with float_fixed6.
inline char *fixed6_line(char *p, uint32_t bits, const char *label, size_t label_len) {
    std::memcpy(p, label, 32);
    p += label_len;
    p[0] = ':';
    p[1] = ' ';
    p = float_fixed6(p + 2, std::bit_cast<float>(bits));
    p[0] = ';';
    p[1] = '\n';
    return p + 2;
}

} // namespace

namespace detail {

char *float_fixed6_lines_scalar(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len) {
    for (size_t i = 0; i < n; ++i)
        p = fixed6_line(p, bits[i], label, label_len);
    return p;
}

char *float_fixed6_records_scalar(char *p, const uint32_t *bits, size_t n, const RecordText &r) {
    for (size_t e = 0; e < n; ++e) {
        std::memcpy(p, r.head, r.head_len);
        p += r.head_len;
        for (size_t c = 0; c < r.fields; ++c)
            p = fixed6_line(p, *bits++, r.labels[c], r.label_lens[c]);
        std::memcpy(p, r.tail, r.tail_len);
        p += r.tail_len;
    }
    return p;
}

char *float_shortest_records_scalar(char *p, const uint32_t *bits, size_t n,
                                    const ShortestRecords &r) {
    for (size_t e = 0; e < n; ++e) {
        for (size_t f = 0; f < r.fields; ++f) {
            std::memcpy(p, r.pieces[f], 32);
            p += r.piece_lens[f];
            const uint32_t b = *bits++;
            p = float_shortest_ordinary(b) ? float_shortest(p, std::bit_cast<float>(b))
                                           : r.other(p, b);
        }
        std::memcpy(p, r.tail, 32);
        p += r.tail_len;
    }
    return p;
}

#if defined(__x86_64__)

namespace {

// The byte order of a value's text, taken from its 16 bytes of digit groups (see below): the
// seven whole digits, the point, the six decimals, ";\n".
constexpr uint8_t kTextOrder[16] = {1, 2, 3, 4, 5, 6, 7, 0, 10, 11, 12, 13, 14, 15, 8, 9};

// kTextOrder with its first `drop` entries left out, for drop = 0 .. 6 leading zeros.
struct DropTable {
    alignas(16) uint8_t rows[7][16];
};
constexpr DropTable make_drop_table() {
    DropTable t{};
    for (int drop = 0; drop < 7; ++drop)
        for (int j = 0; j < 16; ++j)
            t.rows[drop][j] = kTextOrder[j + drop < 16 ? j + drop : 15];
    return t;
}
constexpr DropTable kDropLeadingZeros = make_drop_table();

// The four digit groups of four values: for each value, its whole part split into a (below 1000)
// and b (below 10^4), and its millionths into c (below 100) and d (below 10^4). The values are
// below 2^23 in magnitude, so a float becomes an exact double and its millionths, the double
// times 10^6, are exact too (a 24-bit by 20-bit product) and round to an integer with ties to
// even exactly as float_fixed6 rounds. The quotients by 10^6 and 10^4 are the floors of the
// products by the reciprocals plus half a reciprocal: an exact quotient of integers is a multiple
// of the reciprocal, so half a step of margin is far more than the rounding error.
struct Groups {
    __m128i a, b, c, d;
};
__attribute__((target("avx2"))) inline Groups digit_groups(__m128 magnitudes) {
    const __m256d x = _mm256_cvtps_pd(magnitudes);
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1e6)), _MM_FROUND_TO_NEAREST_INT);
    const __m256d whole = _mm256_floor_pd(
        _mm256_add_pd(_mm256_mul_pd(q, _mm256_set1_pd(1e-6)), _mm256_set1_pd(5e-7)));
    const __m256d millionths = _mm256_sub_pd(q, _mm256_mul_pd(whole, _mm256_set1_pd(1e6)));
    const __m256d a = _mm256_floor_pd(
        _mm256_add_pd(_mm256_mul_pd(whole, _mm256_set1_pd(1e-4)), _mm256_set1_pd(5e-5)));
    const __m256d c = _mm256_floor_pd(
        _mm256_add_pd(_mm256_mul_pd(millionths, _mm256_set1_pd(1e-4)), _mm256_set1_pd(5e-5)));
    const __m256d b = _mm256_sub_pd(whole, _mm256_mul_pd(a, _mm256_set1_pd(1e4)));
    const __m256d d = _mm256_sub_pd(millionths, _mm256_mul_pd(c, _mm256_set1_pd(1e4)));
    return {_mm256_cvtpd_epi32(a), _mm256_cvtpd_epi32(b), _mm256_cvtpd_epi32(c),
            _mm256_cvtpd_epi32(d)};
}

// Each number p below 100 in a 16-bit lane becomes its tens digit t in the lower byte and its
// ones digit p - 10 t in the upper one: (p << 8) - t * (10 << 8) + t.
__attribute__((target("avx2"))) inline __m256i two_digits(__m256i pairs) {
    const __m256i tens = _mm256_mulhi_epu16(pairs, _mm256_set1_epi16(6554));
    return _mm256_sub_epi16(_mm256_slli_epi16(pairs, 8),
                            _mm256_mullo_epi16(tens, _mm256_set1_epi16(10 * 256 - 1)));
}

// Numbers below 10^4 in the 16-bit lanes of x: the four digits of each in a 32-bit lane, most
// significant digit in the lowest byte. The lower four numbers of each 128-bit half come out in
// `low`, the upper four in `high`.
__attribute__((target("avx2"))) inline void four_digits(__m256i x, __m256i *low, __m256i *high) {
    const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(5243)), 3);
    const __m256i rest = _mm256_sub_epi16(x, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
    *low = two_digits(_mm256_unpacklo_epi16(hundreds, rest));
    *high = two_digits(_mm256_unpackhi_epi16(hundreds, rest));
}

// Bit j of the mask is set when byte j of v is zero.
__attribute__((target("avx2"))) inline uint32_t zero_bytes(__m256i v) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// One line: the label, ": ", the sign when the lowest bit of `negative` is set, and the value's
// 16 bytes of text without the leading zeros of its whole part (bit j of `zeros` set when digit
// byte j is zero).
__attribute__((target("avx2"))) inline char *line(char *p, __m256i label, size_t label_len,
                                                  __m128i text, uint32_t zeros, uint32_t negative) {
    constexpr uint32_t kSeparator = ':' | ' ' << 8 | '-' << 16; // ": -", sign used or not
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), label);
    p += label_len;
    std::memcpy(p, &kSeparator, 4);
    p += 2 + (negative & 1);
    // Leading zeros among the seven whole digits (bytes 1 to 7), keeping the last.
    const int drop = std::countr_zero(~(zeros >> 1) | 1u << 6);
    const __m128i order =
        _mm_load_si128(reinterpret_cast<const __m128i *>(kDropLeadingZeros.rows[drop]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_shuffle_epi8(text, order));
    return p + 16 - drop;
}

// The texts of eight values that are all below 2^23 in magnitude: each value's 16 bytes of text
// (see `line`), its zero-digit mask, and the signs, value i's in bit i.
struct EightTexts {
    __m128i text[8];
    uint32_t zeros[8];
    uint32_t negative;
};

__attribute__((target("avx2"))) inline void eight_values(__m256i bits, EightTexts &out) {
    const __m256 magnitudes =
        _mm256_castsi256_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF)));
    const Groups g0 = digit_groups(_mm256_castps256_ps128(magnitudes));
    const Groups g1 = digit_groups(_mm256_extractf128_ps(magnitudes, 1));
    // 16-bit lanes: a0..a3 b0..b3 | a4..a7 b4..b7 and c0..c3 d0..d3 | c4..c7 d4..d7.
    const __m256i ab =
        _mm256_packus_epi32(_mm256_set_m128i(g1.a, g0.a), _mm256_set_m128i(g1.b, g0.b));
    const __m256i cd =
        _mm256_packus_epi32(_mm256_set_m128i(g1.c, g0.c), _mm256_set_m128i(g1.d, g0.d));
    __m256i a, b, c, d; // the digits of value i's group in 32-bit lane i
    four_digits(ab, &a, &b);
    four_digits(cd, &c, &d);
    // Transposed within each 128-bit half: value i's groups a b c d as its 16 bytes, values
    // 0 and 4 in v04, and so on.
    const __m256i ab_low = _mm256_unpacklo_epi32(a, b), ab_high = _mm256_unpackhi_epi32(a, b);
    const __m256i cd_low = _mm256_unpacklo_epi32(c, d), cd_high = _mm256_unpackhi_epi32(c, d);
    const __m256i v04 = _mm256_unpacklo_epi64(ab_low, cd_low);
    const __m256i v15 = _mm256_unpackhi_epi64(ab_low, cd_low);
    const __m256i v26 = _mm256_unpacklo_epi64(ab_high, cd_high);
    const __m256i v37 = _mm256_unpackhi_epi64(ab_high, cd_high);
    // Digits to ASCII; the first byte of a (always zero) becomes the point and the first two of
    // c (always zero) ";\n". Bit j of the zero masks is set when byte j of v is a zero digit.
    const __m256i ascii = _mm256_setr_epi8(
        '.', '0', '0', '0', '0', '0', '0', '0', ';', '\n', '0', '0', '0', '0', '0', '0', //
        '.', '0', '0', '0', '0', '0', '0', '0', ';', '\n', '0', '0', '0', '0', '0', '0');
    const uint32_t zeros04 = zero_bytes(v04), zeros15 = zero_bytes(v15);
    const uint32_t zeros26 = zero_bytes(v26), zeros37 = zero_bytes(v37);
    const __m256i text04 = _mm256_add_epi8(v04, ascii), text15 = _mm256_add_epi8(v15, ascii);
    const __m256i text26 = _mm256_add_epi8(v26, ascii), text37 = _mm256_add_epi8(v37, ascii);
    out.negative = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(bits)));
    out.text[0] = _mm256_castsi256_si128(text04);
    out.text[1] = _mm256_castsi256_si128(text15);
    out.text[2] = _mm256_castsi256_si128(text26);
    out.text[3] = _mm256_castsi256_si128(text37);
    out.text[4] = _mm256_extracti128_si256(text04, 1);
    out.text[5] = _mm256_extracti128_si256(text15, 1);
    out.text[6] = _mm256_extracti128_si256(text26, 1);
    out.text[7] = _mm256_extracti128_si256(text37, 1);
    out.zeros[0] = zeros04;
    out.zeros[1] = zeros15;
    out.zeros[2] = zeros26;
    out.zeros[3] = zeros37;
    out.zeros[4] = zeros04 >> 16;
    out.zeros[5] = zeros15 >> 16;
    out.zeros[6] = zeros26 >> 16;
    out.zeros[7] = zeros37 >> 16;
}

// Whether all eight values of the group are below 2^23 in magnitude.
__attribute__((target("avx2"))) inline bool all_small(__m256i group) {
    const __m256i magnitude = _mm256_and_si256(group, _mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x4B000000), magnitude)) == -1;
}

__attribute__((target("avx2"))) char *lines_avx2(char *p, const uint32_t *bits, size_t n,
                                                 const char *label, size_t label_len) {
    const __m256i label_text = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(label));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bits + i));
        if (all_small(group)) {
            EightTexts t;
            eight_values(group, t);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                p = line(p, label_text, label_len, t.text[k], t.zeros[k], t.negative >> k);
        } else {
            for (size_t j = i; j < i + 8; ++j)
                p = fixed6_line(p, bits[j], label, label_len);
        }
    }
    for (; i < n; ++i)
        p = fixed6_line(p, bits[i], label, label_len);
    return p;
}

// A record's head (64 bytes stored) and tail (32), each `len` long.
__attribute__((target("avx2"))) inline char *put_head(char *p, __m256i head, __m256i head2,
                                                      size_t len) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), head);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32), head2);
    return p + len;
}
__attribute__((target("avx2"))) inline char *put_tail(char *p, __m256i tail, size_t len) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), tail);
    return p + len;
}

// Eight records of Fields values each, as records_avx2 writes them.
template <size_t Fields>
__attribute__((target("avx2"))) inline char *
eight_records(char *p, const uint32_t *bits, const __m256i *labels, const RecordText &r,
              __m256i head, __m256i head2, __m256i tail) {
#pragma GCC unroll 4
    for (size_t g = 0; g < Fields; ++g) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bits + 8 * g));
        if (all_small(group)) {
            EightTexts t;
            eight_values(group, t);
#pragma GCC unroll 8
            for (size_t k = 0; k < 8; ++k) {
                const size_t field = (8 * g + k) % Fields;
                if (field == 0) p = put_head(p, head, head2, r.head_len);
                p = line(p, labels[field], r.label_lens[field], t.text[k], t.zeros[k],
                         t.negative >> k);
                if (field == Fields - 1) p = put_tail(p, tail, r.tail_len);
            }
        } else {
            for (size_t k = 0; k < 8; ++k) {
                const size_t field = (8 * g + k) % Fields;
                if (field == 0) p = put_head(p, head, head2, r.head_len);
                p = fixed6_line(p, bits[8 * g + k], r.labels[field], r.label_lens[field]);
                if (field == Fields - 1) p = put_tail(p, tail, r.tail_len);
            }
        }
    }
    return p;
}

__attribute__((target("avx2"))) char *records_avx2(char *p, const uint32_t *bits, size_t n,
                                                   const RecordText &r) {
    const size_t total = n * r.fields;
    __m256i labels[kMaxRecordFields];
    for (size_t c = 0; c < r.fields; ++c)
        labels[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.labels[c]));
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.head));
    const __m256i head2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.head + 32));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.tail));
    size_t i = 0;
    // Structures of two to four floats (points, texture coordinates, colours) eight records at a
    // time, where each value's field is known in advance.
    switch (r.fields) {
    case 2:
        for (; i + 16 <= total; i += 16)
            p = eight_records<2>(p, bits + i, labels, r, head, head2, tail);
        break;
    case 3:
        for (; i + 24 <= total; i += 24)
            p = eight_records<3>(p, bits + i, labels, r, head, head2, tail);
        break;
    case 4:
        for (; i + 32 <= total; i += 32)
            p = eight_records<4>(p, bits + i, labels, r, head, head2, tail);
        break;
    }
    size_t field = 0; // of the next value
    for (; i + 8 <= total; i += 8) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bits + i));
        // Before a record's first value its head, after its last one its tail.
        if (all_small(group)) {
            EightTexts t;
            eight_values(group, t);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                if (field == 0) p = put_head(p, head, head2, r.head_len);
                p = line(p, labels[field], r.label_lens[field], t.text[k], t.zeros[k],
                         t.negative >> k);
                if (++field == r.fields) {
                    field = 0;
                    p = put_tail(p, tail, r.tail_len);
                }
            }
        } else {
            for (int k = 0; k < 8; ++k) {
                if (field == 0) p = put_head(p, head, head2, r.head_len);
                p = fixed6_line(p, bits[i + k], r.labels[field], r.label_lens[field]);
                if (++field == r.fields) {
                    field = 0;
                    p = put_tail(p, tail, r.tail_len);
                }
            }
        }
    }
    for (; i < total; ++i) {
        if (field == 0) {
            std::memcpy(p, r.head, 64);
            p += r.head_len;
        }
        p = fixed6_line(p, bits[i], r.labels[field], r.label_lens[field]);
        if (++field == r.fields) {
            field = 0;
            std::memcpy(p, r.tail, 32);
            p += r.tail_len;
        }
    }
    return p;
}

// --- Shortest texts, eight floats at a time ---------------------------------------------------
//
// The same arithmetic as float_shortest for ordinary floats (shortest_decimal, then
// shortest_text<true>), lane by lane: the three scaled products, the choice of the decimal, its
// nine digits, and each value's text put together by one byte shuffle chosen by its form.

// The scalings' 64-bit factors by biased exponent, for the gathers (255 is never used).
struct ShortestFactors {
    uint64_t g[256];
};
constexpr ShortestFactors make_shortest_factors() {
    ShortestFactors t{};
    for (int biased = 0; biased < 255; ++biased)
        t.g[biased] = kScales.by_biased_exponent[biased].g;
    return t;
}
constexpr ShortestFactors kShortestFactors = make_shortest_factors();

// k and h - 32 of the scaling of a normal float's exponent q, as the vector code computes them
// with 32-bit products; equal to the table's for every biased exponent from 1 to 254.
constexpr int vector_k(int q) {
    return (q * 78913) >> 18;
}
constexpr int vector_h_minus_32(int q) {
    return q + ((-vector_k(q) * 1741647) >> 19) + 1;
}
constexpr bool vector_scales_match() {
    for (int biased = 1; biased < 255; ++biased) {
        const Scale &s = kScales.by_biased_exponent[biased];
        const int q = biased - 150;
        if (vector_k(q) != s.k || vector_h_minus_32(q) != s.h - 32 || s.h <= 32 || s.h > 36)
            return false;
    }
    return true;
}
static_assert(vector_scales_match());

// The text of every form (ShortestForm) as a byte shuffle of a value's digits: the source holds
// the eight digits after the first in bytes 0 to 7 and the first digit in byte 8, all in ASCII;
// control byte j picks the source byte of text byte j, or is 0x80 where the text has a fixed
// character, which `fixed` then holds. The same text as shortest_text's stores, worked out from
// them.
struct ShortestShuffle {
    alignas(16) uint8_t control[16];
    alignas(16) uint8_t fixed[16];
};
inline constexpr int kShortestFormsCount = (kShortestMaxE - kShortestMinE + 1) * 9;
struct ShortestShuffles {
    ShortestShuffle forms[kShortestFormsCount]; // [(e - kShortestMinE) * 9 + n - 1]
    uint8_t len[kShortestFormsCount];
};
constexpr ShortestShuffles make_shortest_shuffles() {
    ShortestShuffles t{};
    // What each byte holds after the stores: a digit (0 the first, 1 to 8 the following), a
    // fixed character (kChar + c), or nothing usable (kNone, also the zeros shifted in).
    constexpr int kNone = -1, kChar = 256;
    for (int e = kShortestMinE; e <= kShortestMaxE; ++e)
        for (int n = 1; n <= 9; ++n) {
            const ShortestForm &form = kShortestForms.forms[e - kShortestMinE][n - 1];
            // Integers of 10^8 and more are written exactly, never by these stores; they are
            // never ordinary floats (below 2^24).
            if (form.exact_integer && e > 7) continue;
            int at[40];
            for (int &b : at)
                b = kNone;
            for (int j = 0; j < 8; ++j)
                at[j] = kChar + "0.000000"[j];
            at[form.head_at] = 0;
            for (int j = 0; j < 8; ++j)
                at[form.head_at + 1 + j] = 1 + j;
            at[form.point] = kChar + '.';
            const int shift = form.tail_shift / 8;
            for (int j = 0; j < 8; ++j)
                at[form.tail_at + j] = j + shift < 8 ? 1 + j + shift : kNone;
            for (int j = 0; j < 4; ++j)
                at[form.len + j] = kChar + static_cast<int>((form.exponent_text >> (8 * j)) & 0xFF);
            const int len = form.len + form.exponent_len;
            if (len > 16) throw "a shortest text longer than 16 bytes";
            const int i = (e - kShortestMinE) * 9 + n - 1;
            t.len[i] = static_cast<uint8_t>(len);
            for (int j = 0; j < 16; ++j) {
                uint8_t control = 0x80, fixed = 0;
                if (j < len) {
                    if (at[j] == kNone) throw "a shortest text byte that no store defines";
                    if (at[j] >= kChar)
                        fixed = static_cast<uint8_t>(at[j] - kChar);
                    else
                        control = static_cast<uint8_t>(at[j] == 0 ? 8 : at[j] - 1);
                }
                t.forms[i].control[j] = control;
                t.forms[i].fixed[j] = fixed;
            }
        }
    return t;
}
constexpr ShortestShuffles kShortestShuffles = make_shortest_shuffles();

// The number of bits up to the highest set one, for a byte.
struct BitWidths {
    uint8_t of[256];
};
constexpr BitWidths make_bit_widths() {
    BitWidths t{};
    for (int b = 1; b < 256; ++b)
        t.of[b] = static_cast<uint8_t>(std::bit_width(static_cast<unsigned>(b)));
    return t;
}
constexpr BitWidths kBitWidths = make_bit_widths();

// Unsigned a <= b in each 32-bit lane, as a mask.
__attribute__((target("avx2"))) inline __m256i le_epu32(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi32(_mm256_max_epu32(a, b), b);
}

// floor(x / d) in each 32-bit lane, as floor(x * m / 2^shift) for the d's (m, shift), which is
// exact for every 32-bit x.
template <uint32_t M, int Shift>
__attribute__((target("avx2"))) inline __m256i divide_epu32(__m256i x) {
    const __m256i m = _mm256_set1_epi64x(M);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), Shift);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m), Shift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// scaled_round_to_odd(g, cH << 32) of four values: g in the 64-bit lanes of g (its upper half in
// gh), cH below 2^30 in the lower half of each lane. As cp = cH * 2^32, the upper half of g * cp
// is g * cH / 2^32, whose lower bits beyond the result only set the sticky bit.
__attribute__((target("avx2"))) inline __m256i round_to_odd4(__m256i g, __m256i gh, __m256i ch) {
    const __m256i x =
        _mm256_add_epi64(_mm256_mul_epu32(gh, ch), _mm256_srli_epi64(_mm256_mul_epu32(g, ch), 32));
    const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i sticky = _mm256_srli_epi64(_mm256_add_epi64(_mm256_and_si256(x, low), low), 32);
    return _mm256_or_si256(_mm256_srli_epi64(x, 31), sticky);
}

// The same for eight values: the even lanes' g in g_even, the odd lanes' in g_odd.
struct EightFactors {
    __m256i even, even_high, odd, odd_high;
};
__attribute__((target("avx2"))) inline __m256i round_to_odd8(const EightFactors &g, __m256i ch) {
    const __m256i even = round_to_odd4(g.even, g.even_high, ch);
    const __m256i odd = round_to_odd4(g.odd, g.odd_high, _mm256_srli_epi64(ch, 32));
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// What the text of eight floats needs: per value its digits as the shuffle source, the index of
// its form less the significant digits after the first, and a byte whose bit j is set when digit
// j + 1 is zero; the lanes that are not ordinary floats, and the negative ones.
struct ShortestEight {
    __m128i source[8];
    uint32_t form_base[8];
    uint64_t zero_digits; // value k's byte in bits 8k to 8k + 7
    uint32_t other;
    uint32_t negative;
};

// The halves of v as value k's and value k + 4's.
__attribute__((target("avx2"))) inline void store_halves(__m128i *values, int k, __m256i v) {
    values[k] = _mm256_castsi256_si128(v);
    values[k + 4] = _mm256_extracti128_si256(v, 1);
}

__attribute__((target("avx2"))) inline void shortest_eight(__m256i bits, ShortestEight &out) {
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF));
    const __m256i fraction = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF));
    const __m256i ordinary =
        _mm256_andnot_si256(_mm256_cmpeq_epi32(fraction, _mm256_setzero_si256()),
                            _mm256_and_si256(_mm256_cmpgt_epi32(biased, _mm256_setzero_si256()),
                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(151), biased)));
    out.other = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(ordinary))) & 0xFF;
    out.negative = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(bits)));

    // The scaling: g by gathers, k and h from the exponent q.
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i by_lane = _mm256_permutevar8x32_epi32(biased, pick);
    const auto *g_table = reinterpret_cast<const long long *>(kShortestFactors.g);
    EightFactors g;
    g.even = _mm256_i32gather_epi64(g_table, _mm256_castsi256_si128(by_lane), 8);
    g.odd = _mm256_i32gather_epi64(g_table, _mm256_extracti128_si256(by_lane, 1), 8);
    g.even_high = _mm256_srli_epi64(g.even, 32);
    g.odd_high = _mm256_srli_epi64(g.odd, 32);
    const __m256i q = _mm256_sub_epi32(biased, _mm256_set1_epi32(150));
    const __m256i k = _mm256_srai_epi32(_mm256_mullo_epi32(q, _mm256_set1_epi32(78913)), 18);
    const __m256i h = _mm256_add_epi32(
        _mm256_add_epi32(q, _mm256_set1_epi32(1)),
        _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), k),
                                             _mm256_set1_epi32(1741647)),
                          19)); // h - 32

    // shortest_decimal with lower_gap 2.
    const __m256i c = _mm256_or_si256(fraction, _mm256_set1_epi32(1 << 23));
    const __m256i cb = _mm256_slli_epi32(c, 2);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i vb = round_to_odd8(g, _mm256_sllv_epi32(cb, h));
    const __m256i vbl = round_to_odd8(g, _mm256_sllv_epi32(_mm256_sub_epi32(cb, two), h));
    const __m256i vbr = round_to_odd8(g, _mm256_sllv_epi32(_mm256_add_epi32(cb, two), h));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i odd = _mm256_and_si256(c, one);
    const __m256i s = _mm256_srli_epi32(vb, 2);
    const __m256i t = _mm256_add_epi32(s, one);
    const __m256i low_bound = _mm256_add_epi32(vbl, odd);
    const __m256i s_in = le_epu32(low_bound, _mm256_slli_epi32(s, 2));
    const __m256i t_in = le_epu32(_mm256_add_epi32(_mm256_slli_epi32(t, 2), odd), vbr);
    const __m256i above_middle = _mm256_sub_epi32(vb, _mm256_slli_epi32(_mm256_add_epi32(s, t), 1));
    const __m256i prefer_t =
        _mm256_or_si256(_mm256_cmpgt_epi32(above_middle, _mm256_setzero_si256()),
                        _mm256_and_si256(_mm256_cmpeq_epi32(above_middle, _mm256_setzero_si256()),
                                         _mm256_cmpeq_epi32(_mm256_and_si256(s, one), one)));
    const __m256i take_t = _mm256_and_si256(
        t_in, _mm256_or_si256(prefer_t, _mm256_xor_si256(s_in, _mm256_set1_epi32(-1))));
    __m256i digits = _mm256_sub_epi32(s, take_t);
    const __m256i ten = _mm256_set1_epi32(10);
    const __m256i sp10 = _mm256_mullo_epi32(divide_epu32<0xCCCCCCCD, 35>(s), ten);
    const __m256i tp10 = _mm256_add_epi32(sp10, ten);
    const __m256i sp10_in = le_epu32(low_bound, _mm256_slli_epi32(sp10, 2));
    const __m256i tp10_in = le_epu32(_mm256_add_epi32(_mm256_slli_epi32(tp10, 2), odd), vbr);
    const __m256i shorter = _mm256_and_si256(_mm256_cmpgt_epi32(s, _mm256_set1_epi32(9)),
                                             _mm256_xor_si256(sp10_in, tp10_in));
    digits =
        _mm256_blendv_epi8(digits, _mm256_sub_epi32(tp10, _mm256_and_si256(sp10_in, ten)), shorter);

    // shortest_text<true>: seven to nine digits, scaled to nine.
    const __m256i ge7 = _mm256_cmpgt_epi32(digits, _mm256_set1_epi32(9999999));
    const __m256i ge8 = _mm256_cmpgt_epi32(digits, _mm256_set1_epi32(99999999));
    const __m256i scale =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi32(100), ten, ge7), one, ge8);
    const __m256i nine = _mm256_mullo_epi32(digits, scale);
    const __m256i e =
        _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(6)), ge7), ge8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.form_base),
                        _mm256_mullo_epi32(_mm256_sub_epi32(e, _mm256_set1_epi32(kShortestMinE)),
                                           _mm256_set1_epi32(9)));
    // The first digit and the two groups of four after it.
    const __m256i upper = divide_epu32<3518437209u, 45>(nine); // nine / 10^4
    const __m256i head = divide_epu32<1441151881u, 57>(nine);  // nine / 10^8
    const __m256i ten_thousand = _mm256_set1_epi32(10000);
    const __m256i middle = _mm256_sub_epi32(upper, _mm256_mullo_epi32(head, ten_thousand));
    const __m256i last = _mm256_sub_epi32(nine, _mm256_mullo_epi32(upper, ten_thousand));
    __m256i middle_digits, last_digits; // value i's four digits in 32-bit lane i
    four_digits(_mm256_packus_epi32(middle, last), &middle_digits, &last_digits);
    // Value by value: the eight digits in a 64-bit lane, values 0 1 | 4 5 and 2 3 | 6 7.
    const __m256i rest_a = _mm256_unpacklo_epi32(middle_digits, last_digits);
    const __m256i rest_b = _mm256_unpackhi_epi32(middle_digits, last_digits);
    const __m256i zero = _mm256_setzero_si256();
    const auto zeros_a =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(rest_a, zero)));
    const auto zeros_b =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(rest_b, zero)));
    out.zero_digits = (zeros_a & 0xFFFF) | uint64_t{zeros_b & 0xFFFF} << 16 |
                      uint64_t{zeros_a >> 16} << 32 | uint64_t{zeros_b >> 16} << 48;
    const __m256i ascii = _mm256_set1_epi8('0');
    const __m256i text_a = _mm256_add_epi8(rest_a, ascii);
    const __m256i text_b = _mm256_add_epi8(rest_b, ascii);
    const __m256i head_text = _mm256_add_epi32(head, _mm256_set1_epi32('0'));
    const __m256i head_a = _mm256_unpacklo_epi32(head_text, zero); // values 0 1 | 4 5
    const __m256i head_b = _mm256_unpackhi_epi32(head_text, zero); // values 2 3 | 6 7
    store_halves(out.source, 0, _mm256_unpacklo_epi64(text_a, head_a));
    store_halves(out.source, 1, _mm256_unpackhi_epi64(text_a, head_a));
    store_halves(out.source, 2, _mm256_unpacklo_epi64(text_b, head_b));
    store_halves(out.source, 3, _mm256_unpackhi_epi64(text_b, head_b));
}

// Value k of the eight: its sign and its text; returns the end.
__attribute__((target("avx2"))) inline char *put_shortest(char *p, const ShortestEight &t, int k) {
    *p = '-';
    p += (t.negative >> k) & 1;
    const uint32_t nonzero = ~static_cast<uint32_t>(t.zero_digits >> (8 * k)) & 0xFF;
    const uint32_t form = t.form_base[k] + kBitWidths.of[nonzero];
    const ShortestShuffle &shuffle = kShortestShuffles.forms[form];
    const __m128i text = _mm_or_si128(
        _mm_shuffle_epi8(t.source[k],
                         _mm_load_si128(reinterpret_cast<const __m128i *>(shuffle.control))),
        _mm_load_si128(reinterpret_cast<const __m128i *>(shuffle.fixed)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), text);
    return p + kShortestShuffles.len[form];
}

__attribute__((target("avx2"))) char *shortest_records_avx2(char *p, const uint32_t *bits, size_t n,
                                                            const ShortestRecords &r) {
    const size_t total = n * r.fields;
    __m256i pieces[kMaxShortestFields];
    for (size_t f = 0; f < r.fields; ++f)
        pieces[f] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.pieces[f]));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.tail));
    size_t field = 0; // of the next value
    size_t i = 0;
    for (; i + 8 <= total; i += 8) {
        ShortestEight t;
        shortest_eight(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bits + i)), t);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), pieces[field]);
            p += r.piece_lens[field];
            if ((t.other >> k) & 1) [[unlikely]]
                p = r.other(p, bits[i + k]);
            else
                p = put_shortest(p, t, k);
            if (++field == r.fields) {
                field = 0;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), tail);
                p += r.tail_len;
            }
        }
    }
    for (; i < total; ++i) {
        std::memcpy(p, r.pieces[field], 32);
        p += r.piece_lens[field];
        p = float_shortest_ordinary(bits[i]) ? float_shortest(p, std::bit_cast<float>(bits[i]))
                                             : r.other(p, bits[i]);
        if (++field == r.fields) {
            field = 0;
            std::memcpy(p, r.tail, 32);
            p += r.tail_len;
        }
    }
    return p;
}

} // namespace

bool float_fixed6_lines_vectorized() {
    return __builtin_cpu_supports("avx2");
}

char *float_fixed6_lines_vector(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len) {
    return lines_avx2(p, bits, n, label, label_len);
}

char *float_fixed6_records_vector(char *p, const uint32_t *bits, size_t n, const RecordText &r) {
    return records_avx2(p, bits, n, r);
}

char *float_shortest_records_vector(char *p, const uint32_t *bits, size_t n,
                                    const ShortestRecords &r) {
    return shortest_records_avx2(p, bits, n, r);
}

#else

bool float_fixed6_lines_vectorized() {
    return false;
}

char *float_fixed6_lines_vector(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len) {
    return float_fixed6_lines_scalar(p, bits, n, label, label_len);
}

char *float_fixed6_records_vector(char *p, const uint32_t *bits, size_t n, const RecordText &r) {
    return float_fixed6_records_scalar(p, bits, n, r);
}

char *float_shortest_records_vector(char *p, const uint32_t *bits, size_t n,
                                    const ShortestRecords &r) {
    return float_shortest_records_scalar(p, bits, n, r);
}

#endif

} // namespace detail

namespace {

// Whether the vector code runs here, asked of the processor once.
bool vectorized() {
    static const bool yes = detail::float_fixed6_lines_vectorized();
    return yes;
}

} // namespace

char *float_fixed6_lines(char *p, const uint32_t *bits, size_t n, const char *label,
                         size_t label_len) {
    return vectorized() ? detail::float_fixed6_lines_vector(p, bits, n, label, label_len)
                        : detail::float_fixed6_lines_scalar(p, bits, n, label, label_len);
}

char *float_fixed6_records(char *p, const uint32_t *bits, size_t n, const RecordText &r) {
    return vectorized() ? detail::float_fixed6_records_vector(p, bits, n, r)
                        : detail::float_fixed6_records_scalar(p, bits, n, r);
}

char *float_shortest_records(char *p, const uint32_t *bits, size_t n, const ShortestRecords &r) {
    return vectorized() ? detail::float_shortest_records_vector(p, bits, n, r)
                        : detail::float_shortest_records_scalar(p, bits, n, r);
}

} // namespace textfmt

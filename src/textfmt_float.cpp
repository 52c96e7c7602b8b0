// Dump lines of float values in runs: the "%f" text of several floats per step.
#include "textfmt_fixed.h"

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

__attribute__((target("avx2"))) char *records_avx2(char *p, const uint32_t *bits, size_t n,
                                                   const RecordText &r) {
    const size_t total = n * r.fields;
    __m256i labels[kMaxRecordFields];
    for (size_t c = 0; c < r.fields; ++c)
        labels[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.labels[c]));
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.head));
    const __m256i head2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.head + 32));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.tail));
    size_t field = 0; // of the next value
    size_t i = 0;
    for (; i + 8 <= total; i += 8) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bits + i));
        const bool small = all_small(group);
        EightTexts t;
        if (small) eight_values(group, t);
        for (int k = 0; k < 8; ++k) {
            // Before a record's first value its head, after its last one its tail.
            if (field == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), head);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32), head2);
                p += r.head_len;
            }
            if (small)
                p = line(p, labels[field], r.label_lens[field], t.text[k], t.zeros[k],
                         t.negative >> k);
            else
                p = fixed6_line(p, bits[i + k], r.labels[field], r.label_lens[field]);
            if (++field == r.fields) {
                field = 0;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), tail);
                p += r.tail_len;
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

} // namespace textfmt

// The shortest text that reads back to the same float, as JSON dumps write floats.
#pragma once
#include "base/textfmt_int.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textfmt {

namespace detail {

// 10^-k for k = -45 .. 31 (index k + 45), scaled by a power of two into [2^62, 2^63) and rounded
// up: floor(10^-k * 2^(62 - floor(log2 10^-k))) + 1, always strictly above the scaled power.
inline constexpr int kPow10ScaledMinK = -45;
inline constexpr uint64_t kPow10Scaled[] = {
    0x59AEDFC10D7279C6, 0x47BF19673DF52E38, 0x72CB5BD86321E38D, 0x5BD5E313828182D7,
    0x4977E8DC68679BE0, 0x758CA7C70D7292FF, 0x5E0A1FD271287599, 0x4B3B4CA85A86C47B,
    0x785EE10D5DA46D91, 0x604BE73DE4838ADA, 0x4D0985CB1D3608AF, 0x7B426FAB61F00DE4,
    0x629B8C891B267183, 0x4EE2D6D415B85ACF, 0x7E37BE2022C0914C, 0x64F964E68233A770,
    0x50C783EB9B5C85F3, 0x409F9CBC7C4A04C3, 0x6765C793FA10079E, 0x52B7D2DCC80CD2E5,
    0x422CA8B0A00A4251, 0x69E10DE76676D081, 0x54B40B1F852BDA01, 0x43C33C1937564801,
    0x6C6B935B8BBD4001, 0x56BC75E2D6310001, 0x4563918244F40001, 0x6F05B59D3B200001,
    0x58D15E1762800001, 0x470DE4DF82000001, 0x71AFD498D0000001, 0x5AF3107A40000001,
    0x48C2739500000001, 0x746A528800000001, 0x5D21DBA000000001, 0x4A817C8000000001,
    0x7735940000000001, 0x5F5E100000000001, 0x4C4B400000000001, 0x7A12000000000001,
    0x61A8000000000001, 0x4E20000000000001, 0x7D00000000000001, 0x6400000000000001,
    0x5000000000000001, 0x4000000000000001, 0x6666666666666667, 0x51EB851EB851EB86,
    0x4189374BC6A7EF9E, 0x68DB8BAC710CB296, 0x53E2D6238DA3C212, 0x431BDE82D7B634DB,
    0x6B5FCA6AF2BD215F, 0x55E63B88C230E77F, 0x44B82FA09B5A52CC, 0x6DF37F675EF6EAE0,
    0x57F5FF85E5925580, 0x465E6604B7A84466, 0x709709A125DA070A, 0x5A126E1A84AE6C08,
    0x480EBE7B9D58566D, 0x734ACA5F6226F0AE, 0x5C3BD5191B525A25, 0x49C97747490EAE84,
    0x760F253EDB4AB0D3, 0x5E72843249088D76, 0x4B8ED0283A6D3DF8, 0x78E480405D7B9659,
    0x60B6CD004AC94514, 0x4D5F0A66A23A9DAA, 0x7BCB43D769F762A9, 0x63090312BB2C4EEE,
    0x4F3A68DBC8F03F25, 0x7EC3DAF941806507, 0x65697BFA9ACD1DA0, 0x51212FFBAF0A7E19,
    0x40E7599625A1FE7B,
};

// floor(log10 2^q), floor(log10 (3/4 * 2^q)) and floor(log2 10^e), exact for the exponents here.
constexpr int floor_log10_pow2(int q) {
    return static_cast<int>((int64_t{q} * 661971961083) >> 41);
}
constexpr int floor_log10_three_quarters_pow2(int q) {
    return static_cast<int>((int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floor_log2_pow10(int e) {
    return static_cast<int>((int64_t{e} * 913124641741) >> 38);
}

// g * cp / 2^95, truncated, with its lowest bit set when the truncation dropped anything (round
// to odd): comparisons of such quotients against multiples of 4 are then as exact as comparisons
// of the real quotients.
inline uint32_t scaled_round_to_odd(uint64_t g, uint64_t cp) {
    const auto x = static_cast<uint64_t>((static_cast<unsigned __int128>(g) * cp) >> 64);
    return static_cast<uint32_t>((x >> 31) | (((x & 0xFFFFFFFF) + 0xFFFFFFFF) >> 32));
}

struct Decimal {
    uint32_t digits; // below 10^9, may end in zeros
    int exponent;    // the value is digits * 10^exponent
};

// The scaling of a float c * 2^q: 10^-k approximated by g, and the shift h that brings c * 2^q *
// 10^-k to 31 bits past the binary point of a 64-bit by 64-bit product's upper half. k is chosen
// so that 4 * c * 2^q * 10^-k has 8 or 9 digits before the binary point for the c of a normal
// float.
struct Scale {
    uint64_t g;
    int32_t k;
    int32_t h;
};

constexpr Scale scale_for(int q, int k) {
    return {kPow10Scaled[k - kPow10ScaledMinK], k, q + floor_log2_pow10(-k) + 33};
}

// The scale of every biased exponent but 255 (0 is that of the subnormals, q = -149), for floats
// other than powers of two.
struct Scales {
    Scale by_biased_exponent[255];
};
constexpr Scales make_scales() {
    Scales t{};
    for (int biased = 0; biased < 255; ++biased) {
        const int q = biased == 0 ? -149 : biased - 150;
        t.by_biased_exponent[biased] = scale_for(q, floor_log10_pow2(q));
    }
    return t;
}
inline constexpr Scales kScales = make_scales();

// The decimal with the fewest digits inside the rounding interval of the positive finite float
// c * 2^q (bounds included when c is even, as round-to-nearest-even reads them back), and of those
// the nearest to the float, the even one on a tie. The float and the interval bounds, c and
// c -+ 1/2 (c - 1/4 for the lower bound of a power of two, `lower_gap` 1 instead of 2 in
// quarters), are scaled by 4 * 2^q * 10^-k with a 64-bit approximation of 10^-k; rounding to odd
// keeps the comparisons against multiples of 4 exact.
[[gnu::always_inline]] inline Decimal shortest_decimal(uint32_t c, const Scale &scale,
                                                       uint32_t lower_gap) {
    const uint64_t cb = uint64_t{c} << 2;
    const uint32_t vb = scaled_round_to_odd(scale.g, cb << scale.h);
    const uint32_t vbl = scaled_round_to_odd(scale.g, (cb - lower_gap) << scale.h);
    const uint32_t vbr = scaled_round_to_odd(scale.g, (cb + 2) << scale.h);
    const uint32_t odd = c & 1; // an odd c excludes the bounds
    const uint32_t s = vb >> 2;
    const uint32_t t = s + 1;
    // The choices are computed as 0/1 integers and masks, not branches: with random mantissas
    // each way is taken often and unpredictably.
    // s or t, whichever is inside; the nearer one when both are, the even one on a tie.
    const uint32_t s_in = vbl + odd <= s << 2;
    const uint32_t t_in = (t << 2) + odd <= vbr;
    const auto above_middle = static_cast<int32_t>(vb - ((s + t) << 1));
    const uint32_t prefer_t = (above_middle > 0) | ((above_middle == 0) & s);
    uint32_t digits = s + (t_in & ((s_in ^ 1) | prefer_t));
    // One digit fewer when exactly one of the multiples of ten around s is inside (the interval
    // is narrower than ten units of s, so never both).
    const uint32_t sp10 = 10 * static_cast<uint32_t>((uint64_t{s} * 1717986919) >> 34);
    const uint32_t tp10 = sp10 + 10;
    const uint32_t sp10_in = vbl + odd <= sp10 << 2;
    const uint32_t tp10_in = (tp10 << 2) + odd <= vbr;
    const uint32_t shorter = (s >= 10) & (sp10_in ^ tp10_in);
    digits ^= (digits ^ (tp10 - 10 * sp10_in)) & (0 - shorter);
    return {digits, scale.k};
}

inline constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};

// How a decimal of n significant digits whose first digit stands for 10^e is written: in fixed
// notation ("0.00123", "123.45", "12300"), scientific notation when that is shorter ("1.2345e+06",
// "1e-05"), fixed on a tie. float_shortest writes every form with the same stores: "0.000000",
// the first digit at head_at, the following eight digits after it, the point at `point`, and
// the following digits shifted right by tail_shift bytes at tail_at (the digits that belong
// after the point); then the exponent text, counted only when exponent_len is 4.
struct ShortestForm {
    uint32_t exponent_text; // "e+XX" or "e-XX" in memory order
    uint8_t head_at;
    uint8_t point;
    uint8_t tail_shift; // in bits
    uint8_t tail_at;
    uint8_t len; // without the exponent
    uint8_t exponent_len;
    uint8_t exact_integer; // fixed notation of an integer: of 2^24 and up, written exactly
};

inline constexpr int kShortestMinE = -45, kShortestMaxE = 38;

constexpr ShortestForm shortest_form(int e, int n) {
    ShortestForm form{};
    const unsigned magnitude = static_cast<unsigned>(e < 0 ? -e : e);
    form.exponent_text = static_cast<uint32_t>('e') |
                         static_cast<uint32_t>(e < 0 ? '-' : '+') << 8 |
                         static_cast<uint32_t>('0' + magnitude / 10) << 16 |
                         static_cast<uint32_t>('0' + magnitude % 10) << 24;
    const int scientific_len = n + (n > 1) + 4;
    const int fixed_len = e < 0 ? 2 + (-e - 1) + n : n > e + 1 ? n + 1 : e + 1;
    if (scientific_len < fixed_len) {
        form = {form.exponent_text, 0, 1, 0, 2, static_cast<uint8_t>(n + (n > 1)), 4, 0};
    } else if (e < 0) { // "0.00123": the digits after the zeros
        const auto head_at = static_cast<uint8_t>(1 - e);
        form = {form.exponent_text,
                head_at,
                1,
                0,
                static_cast<uint8_t>(head_at + 1),
                static_cast<uint8_t>(fixed_len),
                0,
                0};
    } else { // "123.45", or an integer with the point beyond its end
        form = {form.exponent_text,
                0,
                static_cast<uint8_t>(e + 1),
                static_cast<uint8_t>(8 * (e < 8 ? e : 7)),
                static_cast<uint8_t>(e + 2),
                static_cast<uint8_t>(fixed_len),
                0,
                static_cast<uint8_t>(n <= e + 1)};
    }
    return form;
}

struct ShortestForms {
    ShortestForm forms[kShortestMaxE - kShortestMinE + 1][9]; // [e - kShortestMinE][n - 1]
};

constexpr ShortestForms make_shortest_forms() {
    ShortestForms t{};
    for (int e = kShortestMinE; e <= kShortestMaxE; ++e)
        for (int n = 1; n <= 9; ++n)
            t.forms[e - kShortestMinE][n - 1] = shortest_form(e, n);
    return t;
}

inline constexpr ShortestForms kShortestForms = make_shortest_forms();

} // namespace detail

namespace detail {

// The text of the decimal d of a float c * 2^q at p. Nine digits at most; the digit count is found
// with two comparisons for normal floats (7 to 9 digits) and in general otherwise.
template <bool kNormal>
[[gnu::always_inline]] inline char *shortest_text(char *p, Decimal d, uint32_t c, int q) {
    // The digits scaled to exactly nine: the first one in `head`, the next eight in the bytes of
    // `rest`, leading digit in the lowest byte, trailing zeros as zero bytes.
    int digits_len;
    if constexpr (kNormal) {
        digits_len = 7 + (d.digits >= 10000000) + (d.digits >= 100000000);
    } else {
        const int guess = ((32 - std::countl_zero(d.digits)) * 1233) >> 12; // digits or one less
        digits_len = guess + (d.digits >= kPow10[guess]);
    }
    const uint32_t nine = d.digits * kPow10[9 - digits_len];
    // The first digit and the two groups of four after it, computed side by side.
    const uint32_t head_digit = nine / 100000000;
    const uint32_t upper = nine / 10000;
    const uint64_t groups = (upper - head_digit * 10000) | uint64_t{nine - upper * 10000} << 32;
    const uint64_t rest = four_digit_groups(groups);
    const auto head = static_cast<char>('0' + head_digit);
    const int n = 9 - (std::countl_zero(rest) >> 3); // significant digits
    const int e = d.exponent + digits_len - 1;       // the first digit's power of ten
    const uint64_t rest_text = rest + kAsciiZeros;

    const ShortestForm &form = kShortestForms.forms[e - kShortestMinE][n - 1];
    if (form.exact_integer & (q > 0)) [[unlikely]]
        return u64_dec(p, uint64_t{c} << q);
    std::memcpy(p, "0.000000", 8);
    p[form.head_at] = head;
    std::memcpy(p + form.head_at + 1, &rest_text, 8);
    p[form.point] = '.';
    const uint64_t after_point = rest_text >> form.tail_shift;
    std::memcpy(p + form.tail_at, &after_point, 8);
    p += form.len;
    std::memcpy(p, &form.exponent_text, 4);
    return p + form.exponent_len;
}

// Zeros, subnormals and powers of two, whose interval is narrower below than above.
[[gnu::noinline]] inline char *shortest_rare(char *p, uint32_t magnitude_bits) {
    const uint32_t fraction = magnitude_bits & 0x7FFFFF;
    const uint32_t biased = magnitude_bits >> 23;
    if (biased == 0) {
        if (fraction == 0) {
            *p = '0';
            return p + 1;
        }
        const Decimal d = shortest_decimal(fraction, kScales.by_biased_exponent[0], 2);
        return shortest_text<false>(p, d, fraction, -149);
    }
    const uint32_t c = 1u << 23;
    const int q = static_cast<int>(biased) - 150;
    if (biased == 1) // the subnormals below are as close as the float above
        return shortest_text<true>(p, shortest_decimal(c, kScales.by_biased_exponent[1], 2), c, q);
    const Scale scale = scale_for(q, floor_log10_three_quarters_pow2(q));
    return shortest_text<true>(p, shortest_decimal(c, scale, 1), c, q);
}

} // namespace detail

// What std::to_chars(first, last, f) writes for a finite float: the fewest significant digits
// that read back as f (the nearest such decimal to f, the even one on a tie), in fixed notation
// unless scientific notation is shorter, fixed on a tie ("0.001", "1e-04", "0.0001234",
// "123456.79", "1e+05", "3.4028235e+38"). The fixed notation of a float of 2^24 or more is its
// exact integer value ("123456792" for 123456789.0f). "0" and "-0" for the zeros.
//
// Infinities and NaNs are the caller's business: what this writes for them is unspecified.
//
// Writes at most 15 characters and may store up to 9 bytes beyond the end it returns, 19 bytes
// from p at most: the caller needs 24 bytes of room.
inline char *float_shortest(char *p, float f) {
    const auto bits = std::bit_cast<uint32_t>(f);
    *p = '-';
    p += bits >> 31;
    const uint32_t fraction = bits & 0x7FFFFF;
    const uint32_t biased = (bits >> 23) & 0xFF;
    if (fraction == 0 || biased == 0) [[unlikely]]
        return detail::shortest_rare(p, bits & 0x7FFFFFFF);
    const uint32_t c = fraction | 1u << 23; // f = c * 2^q
    const int q = static_cast<int>(biased) - 150;
    const detail::Decimal d =
        detail::shortest_decimal(c, detail::kScales.by_biased_exponent[biased], 2);
    return detail::shortest_text<true>(p, d, c, q);
}

// Whether float_shortest_records writes the float itself (an ordinary float: normal, below 2^24 in
// magnitude and not a power of two) rather than handing it to the caller's `other`.
inline bool float_shortest_ordinary(uint32_t bits) {
    const uint32_t biased = (bits >> 23) & 0xFF;
    return biased - 1 < 150 && (bits & 0x7FFFFF) != 0;
}

// Runs of floats with text around each one, as JSON dumps write lists and structures of floats:
// for each of n records, for each of its `fields` values, pieces[f] and then the value, and after
// the record's last value `tail`. Ordinary floats (see float_shortest_ordinary) are written as
// float_shortest writes them; every other value by `other`, which writes at most 15 characters
// and stores at most 24 bytes from where it starts, and returns the end.
inline constexpr size_t kMaxShortestFields = 64;
struct ShortestRecords {
    size_t fields;             // 1 .. kMaxShortestFields
    const char *const *pieces; // each piece_lens[f] <= 32, 32 bytes readable
    const size_t *piece_lens;
    const char *tail; // tail_len <= 32, 32 bytes readable
    size_t tail_len;
    char *(*other)(char *p, uint32_t bits);
};
// Room for n records: n * (the pieces' and the tail's lengths + 15 * fields) + 64 bytes; the values
// lie record after record in `bits`. Returns the end of the text.
//
// On processors with AVX2, eight values at a time are converted together; the last few values,
// and other processors, go one at a time.
char *float_shortest_records(char *p, const uint32_t *bits, size_t n, const ShortestRecords &r);

namespace detail {
// The two ways of float_shortest_records, each callable on its own for the checks.
char *float_shortest_records_vector(char *p, const uint32_t *bits, size_t n,
                                    const ShortestRecords &r);
char *float_shortest_records_scalar(char *p, const uint32_t *bits, size_t n,
                                    const ShortestRecords &r);
} // namespace detail

} // namespace textfmt

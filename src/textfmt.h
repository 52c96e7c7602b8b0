// Number text for the dump writer: decimal and hexadecimal integers, the six-decimal fixed
// notation of floats (one value, or whole dump lines for a run of them) and the shortest
// round-trip text of floats, written straight into a caller's buffer without the C library.
#pragma once
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textfmt {

// Digit groups are assembled in registers and stored with byte order in mind.
static_assert(std::endian::native == std::endian::little);

inline constexpr char kDigitPairs[] = "00010203040506070809"
                                      "10111213141516171819"
                                      "20212223242526272829"
                                      "30313233343536373839"
                                      "40414243444546474849"
                                      "50515253545556575859"
                                      "60616263646566676869"
                                      "70717273747576777879"
                                      "80818283848586878889"
                                      "90919293949596979899";

// Unsigned decimal without leading zeros; returns the end of the text. At most 20 characters.
inline char *u64_dec(char *p, uint64_t v) {
    char tmp[20];
    char *t = tmp + sizeof tmp;
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--t = kDigitPairs[pair + 1];
        *--t = kDigitPairs[pair];
    }
    if (v >= 10) {
        const unsigned pair = static_cast<unsigned>(v) * 2;
        *--t = kDigitPairs[pair + 1];
        *--t = kDigitPairs[pair];
    } else {
        *--t = static_cast<char>('0' + v);
    }
    const size_t n = static_cast<size_t>(tmp + sizeof tmp - t);
    std::memcpy(p, t, n);
    return p + n;
}

inline char *u32_dec(char *p, uint32_t v) {
    return u64_dec(p, v);
}

// The digits of two numbers below 10^4, one in each 32-bit half of x, as byte values 0 to 9: the
// four of the lower half in the lower four bytes, most significant digit first in memory. Each
// group is split into two pairs and each pair into two digits, all lanes at once.
inline uint64_t four_digit_groups(uint64_t x) {
    const uint64_t hundreds = (x * 10486) >> 20 & 0x0000007F0000007Full; // lanes / 100
    x = hundreds | (x - hundreds * 100) << 16;
    const uint64_t tens = (x * 103) >> 10 & 0x000F000F000F000Full; // lanes / 10
    return tens | (x - tens * 10) << 8;
}

// The eight decimal digits of v < 10^8 as byte values 0 to 9, the most significant digit in the
// lowest byte, computed in one register.
inline uint64_t eight_digits(uint32_t v) {
    return four_digit_groups((v / 10000) | uint64_t{v % 10000} << 32);
}

inline constexpr uint64_t kAsciiZeros = 0x3030303030303030ull;

inline char *i32_dec(char *p, int32_t v) {
    if (v < 0) {
        *p++ = '-';
        return u64_dec(p, 0 - static_cast<uint64_t>(static_cast<int64_t>(v)));
    }
    return u64_dec(p, static_cast<uint64_t>(v));
}

// Eight upper-case hexadecimal digits, as "%08X" writes them: each nibble spread into a byte of
// its own, most significant first in memory, then all eight turned into digits at once.
inline char *hex8(char *p, uint32_t v) {
    uint64_t x = v;
    x = ((x & 0xFFFF0000ull) << 16) | (x & 0xFFFFull);
    x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
    x = ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);
    x = __builtin_bswap64(x);
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * 7;
    std::memcpy(p, &x, 8);
    return p + 8;
}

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

// ---------------------------------------------------------------------------------------------
// Shortest round-trip text of a float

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

} // namespace textfmt

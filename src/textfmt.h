// Number text for the dump writer: decimal and hexadecimal integers and the six-decimal fixed
// notation of floats (one value, or whole dump lines for a run of them), written straight into a
// caller's buffer without the C library.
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

// The eight decimal digits of v < 10^8 as byte values 0 to 9, the most significant digit in the
// lowest byte, computed in one register: the value is split into two groups of four digits, each
// group into two pairs and each pair into two digits, all lanes at once.
inline uint64_t eight_digits(uint32_t v) {
    uint64_t x = (v / 10000) | uint64_t{v % 10000} << 32;
    const uint64_t hundreds = (x * 10486) >> 20 & 0x0000007F0000007Full; // lanes / 100
    x = hundreds | (x - hundreds * 100) << 16;
    const uint64_t tens = (x * 103) >> 10 & 0x000F000F000F000Full; // lanes / 10
    return tens | (x - tens * 10) << 8;
}

inline constexpr uint64_t kAsciiZeros = 0x3030303030303030ull;

inline char *i32_dec(char *p, int32_t v) {
    if (v < 0) {
        *p++ = '-';
        return u64_dec(p, 0 - static_cast<uint64_t>(static_cast<int64_t>(v)));
    }
    return u64_dec(p, static_cast<uint64_t>(v));
}

// Eight upper-case hexadecimal digits, as "%08X" writes them.
inline char *hex8(char *p, uint32_t v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        p[i] = kHex[v & 0xF];
        v >>= 4;
    }
    return p + 8;
}

// Exactly what "%f" writes for the float widened to double: six decimals, correctly rounded with
// ties to even, "nan" for every NaN, "inf"/"-inf", and the sign of negative zero kept. Writes at
// most 48 characters but may store up to 8 bytes beyond the end it returns, so the caller needs
// 56 bytes of room.
//
// A finite float is m * 2^e with m below 2^24. For e < 0 its millionths, m * 10^6 / 2^-e, are
// rounded from an exact integer quotient and remainder; for small e >= 0 the value is an integer.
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
        const unsigned shift = static_cast<unsigned>(-exponent);
        const uint64_t scaled = mantissa * 1000000u; // below 2^44
        uint64_t q = 0;
        if (shift < 64) {
            q = scaled >> shift;
            const uint64_t rem = scaled & ((uint64_t{1} << shift) - 1);
            const uint64_t half = uint64_t{1} << (shift - 1);
            if (rem > half || (rem == half && (q & 1) != 0)) ++q;
        } // with shift >= 64 the value is below half a millionth and rounds to zero
        whole = q / 1000000;
        millionths = static_cast<uint32_t>(q % 1000000);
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

namespace detail {
// The two ways of float_fixed6_lines, each callable on its own for the tests: eight values at a
// time where float_fixed6_lines_vectorized() says the processor can (else it is the other one),
// and one line after the other.
bool float_fixed6_lines_vectorized();
char *float_fixed6_lines_vector(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len);
char *float_fixed6_lines_scalar(char *p, const uint32_t *bits, size_t n, const char *label,
                                size_t label_len);
} // namespace detail

} // namespace textfmt

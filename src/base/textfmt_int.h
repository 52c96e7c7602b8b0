// Integer text for dumps, traces and messages: decimal and upper-case hexadecimal, written straight
// into a caller's buffer without the C library; and the digit groups that the float writers share.
#pragma once
#include <bit>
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

// Signed decimal, with a minus sign when negative; at most 20 characters.
inline char *i64_dec(char *p, int64_t v) {
    if (v < 0) {
        *p++ = '-';
        return u64_dec(p, 0 - static_cast<uint64_t>(v));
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

} // namespace textfmt

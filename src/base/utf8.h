// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogate code points, nothing above
// U+10FFFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Checks a byte sequence fed in pieces of any size; a sequence may straddle two pieces.
struct Utf8Check {
    uint8_t need = 0;                // continuation bytes still expected
    uint8_t low = 0x80, high = 0xBF; // range of the next continuation byte
    bool bad = false;

    void feed(const unsigned char *d, size_t n) {
        size_t i = 0;
        while (i < n && !bad) {
            if (need == 0) {
                // Runs of ASCII, eight bytes at a time.
                while (i + 8 <= n) {
                    uint64_t word;
                    std::memcpy(&word, d + i, 8);
                    if (word & 0x8080808080808080ull) break;
                    i += 8;
                }
                if (i == n) break;
                const unsigned char c = d[i++];
                if (c < 0x80) continue;
                low = 0x80;
                high = 0xBF;
                if (c >= 0xC2 && c <= 0xDF) {
                    need = 1;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    need = 2;
                    if (c == 0xE0) low = 0xA0;  // overlong below U+0800
                    if (c == 0xED) high = 0x9F; // surrogates U+D800 to U+DFFF
                } else if (c >= 0xF0 && c <= 0xF4) {
                    need = 3;
                    if (c == 0xF0) low = 0x90;  // overlong below U+10000
                    if (c == 0xF4) high = 0x8F; // above U+10FFFF
                } else {
                    bad = true; // a continuation byte, C0/C1 (overlong) or F5 to FF
                }
                continue;
            }
            const unsigned char c = d[i++];
            if (c < low || c > high) {
                bad = true;
                break;
            }
            low = 0x80;
            high = 0xBF;
            --need;
        }
    }
    bool valid() const { return !bad && need == 0; }
};

inline bool utf8_valid(const void *data, size_t n) {
    Utf8Check check;
    check.feed(static_cast<const unsigned char *>(data), n);
    return check.valid();
}

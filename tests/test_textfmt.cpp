// The number writers of the dump text against what the C library's "%f", "%d", "%u" and "%08X"
// write for the same values.
#include "textfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char kCanary = '\x7F';

// Runs a writer on a buffer full of a marker byte; fails when it writes more than `slack` bytes
// past the end it reports.
template <typename Writer> std::string written(Writer &&write, size_t slack = 0) {
    char buf[80];
    std::memset(buf, kCanary, sizeof buf);
    const char *end = write(buf);
    const size_t n = static_cast<size_t>(end - buf);
    EXPECT_LE(n, 48u);
    for (size_t i = n + slack; i < sizeof buf; ++i)
        if (buf[i] != kCanary) {
            ADD_FAILURE() << "byte " << i << " written past the reported end " << n;
            break;
        }
    return std::string(buf, n);
}

// What "%f" writes for the float widened to double, except that a NaN is always "nan": the C
// library may put a minus sign before a NaN whose sign bit is set, and the dump never does.
std::string c_fixed(float f) {
    if (std::isnan(f)) return "nan";
    char buf[80];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
    return buf;
}

// Compares one bit pattern; returns false (after one report) on a difference.
bool same_as_c(uint32_t bits) {
    const float f = std::bit_cast<float>(bits);
    const std::string got = written([f](char *p) { return textfmt::float_fixed6(p, f); }, 8);
    const std::string want = c_fixed(f);
    if (got == want) return true;
    ADD_FAILURE() << "bits 0x" << std::hex << bits << ": got \"" << got << "\", C writes \"" << want
                  << "\"";
    return false;
}

// Checks every pattern of a sample and stops reporting after a few differences.
void check_all(const std::vector<uint32_t> &patterns) {
    int failures = 0;
    for (uint32_t bits : patterns)
        if (!same_as_c(bits) && ++failures == 10) return;
}

TEST(TextFmtFloat, SpecialClassesAndFixedForms) {
    struct Case {
        uint32_t bits;
        const char *text;
    };
    const Case cases[] = {
        {0x00000000, "0.000000"},
        {0x80000000, "-0.000000"},
        {0x7F800000, "inf"},
        {0xFF800000, "-inf"},
        {0x7FC00000, "nan"}, // quiet NaN
        {0xFFC00000, "nan"}, // with the sign bit: still no sign
        {0x7F800001, "nan"}, // signalling NaN, smallest payload
        {0xFFFFFFFF, "nan"},
        {0x3FC00000, "1.500000"},
        {0xC0000000, "-2.000000"},
        {0x3C000000, "0.007812"}, // 2^-7 = 0.0078125: a tie, rounded to the even digit
        {0x3CC00000, "0.023438"}, // 3 * 2^-7 = 0.0234375: a tie, rounded to the even digit
        {0x00000001, "0.000000"}, // smallest subnormal
        {0x80000001, "-0.000000"},
        {0x7F7FFFFF, "340282346638528859811704183484516925440.000000"},
        {0xFF7FFFFF, "-340282346638528859811704183484516925440.000000"},
    };
    for (const Case &c : cases) {
        const float f = std::bit_cast<float>(c.bits);
        EXPECT_EQ(written([f](char *p) { return textfmt::float_fixed6(p, f); }, 8), c.text)
            << "bits 0x" << std::hex << c.bits;
        EXPECT_EQ(c_fixed(f), c.text)
            << "the reference disagrees for bits 0x" << std::hex << c.bits;
    }
}

// Every power of two and its two neighbours, both signs, over the whole exponent range; every
// subnormal boundary included.
TEST(TextFmtFloat, PowersOfTwoAndNeighbours) {
    std::vector<uint32_t> patterns;
    for (uint32_t biased = 0; biased <= 0xFE; ++biased)
        for (uint32_t sign : {0u, 0x80000000u}) {
            const uint32_t base = sign | biased << 23;
            patterns.push_back(base);
            patterns.push_back(base + 1);
            patterns.push_back(base | 0x7FFFFF);
            if (biased > 0) patterns.push_back(base - 1);
        }
    for (uint32_t k = 0; k < 23; ++k) { // subnormals 2^-149 .. 2^-127 and their neighbours
        patterns.push_back(1u << k);
        patterns.push_back((1u << k) + 1);
        patterns.push_back((1u << k) - 1);
    }
    check_all(patterns);
}

// A value lies exactly halfway between two millionths when it is an odd multiple of 2^-7; all
// of them that a float holds exactly below 2^13, and a strided run above.
TEST(TextFmtFloat, ExactTies) {
    std::vector<uint32_t> patterns;
    for (uint32_t odd = 1; odd < (1u << 20); odd += 2) {
        const float f = static_cast<float>(odd) / 128.0f;
        patterns.push_back(std::bit_cast<uint32_t>(f));
        patterns.push_back(std::bit_cast<uint32_t>(-f));
    }
    for (uint32_t odd = (1u << 20) + 1; odd < (1u << 24); odd += 2 * 997)
        patterns.push_back(std::bit_cast<uint32_t>(static_cast<float>(odd) / 128.0f));
    check_all(patterns);
}

// Values next to the rounding boundaries of the sixth decimal: k / 10^6 and (k + 0.5) / 10^6
// rounded to float, and their neighbours.
TEST(TextFmtFloat, NearDecimalBoundaries) {
    std::vector<uint32_t> patterns;
    for (uint32_t k = 0; k < 200000; ++k)
        for (double half : {0.0, 0.5}) {
            const float f = static_cast<float>((k + half) / 1e6);
            const uint32_t bits = std::bit_cast<uint32_t>(f);
            patterns.push_back(bits);
            patterns.push_back(bits + 1);
            if (bits > 0) patterns.push_back(bits - 1);
        }
    check_all(patterns);
}

// A stride through all 2^32 patterns and random patterns.
TEST(TextFmtFloat, SweepAndRandomPatterns) {
    std::vector<uint32_t> patterns;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099)
        patterns.push_back(static_cast<uint32_t>(bits));
    std::mt19937 rng(20240611);
    for (int i = 0; i < 500000; ++i)
        patterns.push_back(static_cast<uint32_t>(rng()));
    check_all(patterns);
}

TEST(TextFmtIntegers, EdgeValues) {
    std::vector<uint64_t> values{0, 1, 9, 10, 11, 99, 100, 101};
    for (uint64_t p = 10; p < 10000000000000000000ull; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + 1);
    }
    for (uint64_t v : std::initializer_list<uint64_t>{
             0x7FFFull, 0x8000ull, 0xFFFFull, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull,
             0x100000000ull, 10000000000000000000ull, std::numeric_limits<uint64_t>::max() - 1,
             std::numeric_limits<uint64_t>::max()})
        values.push_back(v);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i)
        values.push_back(rng() >> (rng() % 64));

    char c[64];
    for (uint64_t v : values) {
        std::snprintf(c, sizeof c, "%" PRIu64, v);
        ASSERT_EQ(written([v](char *p) { return textfmt::u64_dec(p, v); }), c) << v;

        const auto u = static_cast<uint32_t>(v);
        std::snprintf(c, sizeof c, "%u", u);
        ASSERT_EQ(written([u](char *p) { return textfmt::u32_dec(p, u); }), c) << u;
        std::snprintf(c, sizeof c, "%08X", u);
        ASSERT_EQ(written([u](char *p) { return textfmt::hex8(p, u); }), c) << u;

        for (int32_t s : {static_cast<int32_t>(u), static_cast<int32_t>(0 - u)}) {
            std::snprintf(c, sizeof c, "%d", s);
            ASSERT_EQ(written([s](char *p) { return textfmt::i32_dec(p, s); }), c) << s;
        }
    }
    EXPECT_EQ(written([](char *p) { return textfmt::i32_dec(p, INT32_MIN); }), "-2147483648");
    EXPECT_EQ(written([](char *p) { return textfmt::hex8(p, 0xDEADBEEF); }), "DEADBEEF");
    EXPECT_EQ(written([](char *p) { return textfmt::hex8(p, 0x2A); }), "0000002A");
}

} // namespace

// The number writers of the dump text against what the C library's "%f", "%d", "%u" and "%08X"
// write for the same values, the batched float lines against the same text line by line, and the
// shortest float text against std::to_chars.
#include "base/textfmt_fixed.h"
#include "base/textfmt_shortest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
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

// Patterns of every class that the float writers treat apart: zeros, subnormals, powers of two
// and their neighbours over the whole exponent range, NaNs and infinities, and values that round
// exactly halfway (odd multiples of 2^-7), both signs.
std::vector<uint32_t> float_edge_patterns() {
    std::vector<uint32_t> patterns{0x00000001, 0x00000007, 0x00000008, 0x00000015, 0x000FFFFF,
                                   0x007FFFFF, 0x7F800000, 0x7FC00000, 0x7F800001, 0x7FFFFFFF};
    for (uint32_t biased = 0; biased <= 0xFE; ++biased) {
        const uint32_t base = biased << 23;
        for (uint32_t bits : {base, base + 1, base | 0x7FFFFF, base - 1, base + 0x400000})
            patterns.push_back(bits);
    }
    for (uint32_t odd = 1; odd < (1u << 24); odd += 2 * 1009)
        patterns.push_back(std::bit_cast<uint32_t>(static_cast<float>(odd) / 128.0f));
    const size_t positive = patterns.size();
    for (size_t i = 0; i < positive; ++i)
        patterns.push_back(patterns[i] | 0x80000000u);
    return patterns;
}

// ---------------------------------------------------------------------------------------------
// float_fixed6_lines

constexpr char kLabel[33] = "    vertices (vector) data float";

// The lines as the dumper writes them one value at a time, with the C library's "%f".
std::string c_lines(const uint32_t *bits, size_t n, size_t label_len) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text.append(kLabel, label_len)
            .append(": ")
            .append(c_fixed(std::bit_cast<float>(bits[i])))
            .append(";\n");
    return text;
}

using LinesWriter = char *(*)(char *, const uint32_t *, size_t, const char *, size_t);

// Runs a lines writer in a buffer of exactly n * kFixed6LineRoom bytes between marker bytes;
// fails when it stores outside that room or more than 32 bytes past the end it reports.
std::string written_lines(LinesWriter write, const uint32_t *bits, size_t n, size_t label_len) {
    const size_t room = n * textfmt::kFixed6LineRoom;
    std::vector<char> buf(room + 128, kCanary);
    char *const start = buf.data() + 64;
    const char *end = write(start, bits, n, kLabel, label_len);
    const auto len = static_cast<size_t>(end - start);
    EXPECT_LE(len, room);
    for (size_t i = 0; i < 64; ++i)
        if (buf[i] != kCanary) {
            ADD_FAILURE() << "stored before the start";
            break;
        }
    for (size_t i = 64 + std::min(len + 32, room); i < buf.size(); ++i)
        if (buf[i] != kCanary) {
            ADD_FAILURE() << "stored " << i - 64 - len << " bytes past the end, room " << room;
            break;
        }
    return std::string(start, len);
}

struct LinesWay {
    const char *name;
    LinesWriter write;
};
const LinesWay kLinesWays[] = {
    {"float_fixed6_lines", textfmt::float_fixed6_lines},
    {"vectorised", textfmt::detail::float_fixed6_lines_vector},
    {"one by one", textfmt::detail::float_fixed6_lines_scalar},
};

// Every way against the C text, for runs of every length up to 41 at every offset of a pattern
// list, with labels of the lengths that matter; each run checks all lines at once.
void check_lines(const std::vector<uint32_t> &patterns, std::initializer_list<size_t> label_lens) {
    int failures = 0;
    size_t n = 0;
    for (size_t label_len : label_lens)
        for (size_t at = 0; at < patterns.size(); at += n) {
            n = std::min(at % 41 + 1, patterns.size() - at);
            const std::string want = c_lines(patterns.data() + at, n, label_len);
            for (const LinesWay &way : kLinesWays) {
                if (written_lines(way.write, patterns.data() + at, n, label_len) == want) continue;
                std::string run;
                for (size_t i = at; i < at + n; ++i)
                    run += " " + std::to_string(patterns[i]);
                ADD_FAILURE() << way.name << ", label length " << label_len << ", patterns" << run;
                if (++failures == 10) return;
            }
        }
}

TEST(TextFmtFloatLines, MatchesTheCLineByLine) {
    if (!textfmt::detail::float_fixed6_lines_vectorized())
        std::printf("note: no AVX2 here; the vectorised way is the one-by-one way\n");
    // Whole parts of every length, the largest values formatted eight at a time (below 2^23)
    // and the smallest beyond, and values that round up into the next whole number.
    std::vector<uint32_t> patterns;
    for (float f :
         {0.0f,       0.5f,          0.9999995f,    0.9999994f,      9.9999995f, 99.99999f,
          999.99994f, 9999.999f,     99999.99f,     999999.94f,      1234567.5f, 8388607.5f,
          8388608.0f, 8388609.0f,    16777216.0f,   123456.789f,     0.1f,       1e-7f,
          5e-7f,      4.9999997e-7f, 3.4028235e38f, 1.17549435e-38f, 0.0078125f, 0.0234375f})
        for (float sign : {1.0f, -1.0f})
            patterns.push_back(std::bit_cast<uint32_t>(f * sign));
    check_lines(patterns, {0, 1, 18, 31, 32});

    // The edge classes mixed in with ordinary values, so that they land at every position of an
    // eight-value step, and runs of random patterns and random small values.
    std::vector<uint32_t> mixed;
    std::mt19937 rng(5);
    for (uint32_t bits : float_edge_patterns()) {
        mixed.push_back(bits);
        for (int i = static_cast<int>(rng() % 9); i > 0; --i)
            mixed.push_back(std::bit_cast<uint32_t>(static_cast<float>(rng() % 2000001) / 997.0f));
    }
    for (int i = 0; i < 100000; ++i)
        mixed.push_back(
            i % 2 == 0 ? static_cast<uint32_t>(rng())
                       : std::bit_cast<uint32_t>(std::ldexp(static_cast<float>(rng() & 0xFFFFFF),
                                                            static_cast<int>(rng() % 48) - 48)));
    check_lines(mixed, {18});
}

TEST(TextFmtFloatLines, NoLinesWriteNothing) {
    const uint32_t bits = 0x3F800000;
    for (const LinesWay &way : kLinesWays)
        EXPECT_EQ(written_lines(way.write, &bits, 0, 18), "") << way.name;
}

// Records: both ways against the C text, for records of one to five fields with labels of
// different lengths, heads and tails as the dumper makes them, counts around the eight-value
// step, and values of every class (large and non-finite ones take the one-by-one way inside a
// vectorised run).
TEST(TextFmtFloatLines, RecordsMatchTheCLineByLine) {
    std::mt19937 rng(11);
    std::vector<uint32_t> values;
    for (uint32_t bits : float_edge_patterns())
        values.push_back(bits);
    for (int i = 0; i < 4000; ++i)
        values.push_back(i % 3 == 0 ? static_cast<uint32_t>(rng())
                                    : std::bit_cast<uint32_t>(
                                          static_cast<float>(rng() % 2000001) / 997.0f - 1000.0f));
    using RecordsWriter = char *(*)(char *, const uint32_t *, size_t, const textfmt::RecordText &);
    const RecordsWriter ways[] = {textfmt::float_fixed6_records,
                                  textfmt::detail::float_fixed6_records_vector,
                                  textfmt::detail::float_fixed6_records_scalar};
    size_t at = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const size_t fields = 1 + rng() % 5;
        const size_t n = rng() % 20;
        if (at + n * fields > values.size()) at = 0;
        char head[64], tail[32];
        std::memset(head, ' ', sizeof head);
        std::memset(tail, ' ', sizeof tail);
        const size_t indent = 2 * (rng() % 10);
        const size_t head_len = indent + 10;
        std::memcpy(head + indent, "v (V):{\n", 8);
        head[head_len - 2] = '{';
        head[head_len - 1] = '\n';
        tail[indent] = '}';
        tail[indent + 1] = '\n';
        const char *labels[5];
        size_t label_lens[5];
        for (size_t c = 0; c < fields; ++c) {
            labels[c] = kLabel;
            label_lens[c] = rng() % 33;
        }
        const textfmt::RecordText r{head, head_len, tail, indent + 2, fields, labels, label_lens};
        std::string want;
        for (size_t e = 0; e < n; ++e) {
            want.append(head, head_len);
            for (size_t c = 0; c < fields; ++c)
                want += c_lines(values.data() + at + e * fields + c, 1, label_lens[c]);
            want.append(tail, indent + 2);
        }
        const size_t room = n * (64 + 32 + 64 + fields * textfmt::kFixed6LineRoom);
        for (RecordsWriter write : ways) {
            std::vector<char> buf(room + 64, kCanary);
            const char *end = write(buf.data(), values.data() + at, n, r);
            ASSERT_EQ(std::string(static_cast<const char *>(buf.data()), end), want)
                << "trial " << trial << ", way " << (&write - ways);
            EXPECT_LE(static_cast<size_t>(end - buf.data()), room);
            for (size_t i = room; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], kCanary) << "stored past the room";
        }
        at += n * fields;
    }
}

// ---------------------------------------------------------------------------------------------
// float_shortest

std::string to_chars_shortest(float f) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
}

// Compares one finite pattern with std::to_chars; returns false (after one report) on a
// difference. The writer may store 9 bytes past its end and 24 in all.
bool shortest_same_as_to_chars(uint32_t bits) {
    const float f = std::bit_cast<float>(bits);
    if (!std::isfinite(f)) return true;
    const std::string got = written([f](char *p) { return textfmt::float_shortest(p, f); }, 9);
    EXPECT_LE(got.size(), 15u);
    const std::string want = to_chars_shortest(f);
    if (got == want) return true;
    ADD_FAILURE() << "bits 0x" << std::hex << bits << ": got \"" << got << "\", to_chars writes \""
                  << want << "\"";
    return false;
}

void check_shortest(const std::vector<uint32_t> &patterns) {
    int failures = 0;
    for (uint32_t bits : patterns)
        if (!shortest_same_as_to_chars(bits) && ++failures == 10) return;
}

TEST(TextFmtShortest, Forms) {
    struct Case {
        float value;
        const char *text;
    };
    const Case cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {0.1f, "0.1"},
        {-1.5f, "-1.5"},
        {1e-7f, "1e-07"},
        {0.001f, "0.001"},         // fixed on a tie with "1e-03"
        {1e-4f, "1e-04"},          // scientific is shorter than "0.0001"
        {0.0001234f, "0.0001234"}, // fixed on a tie with "1.234e-04"
        {1.234e-5f, "1.234e-05"},
        {10000.0f, "10000"}, // fixed on a tie with "1e+04"
        {100000.0f, "1e+05"},
        {123456.789f, "123456.79"},
        {16777216.0f, "16777216"},
        {123456789.0f, "123456792"}, // fixed notation of a large integer is exact
        {1e10f, "1e+10"},
        {8589973504.0f, "8589973504"},
        {3.4028235e38f, "3.4028235e+38"},
        {-3.4028235e38f, "-3.4028235e+38"},
        {1.17549435e-38f, "1.1754944e-38"}, // smallest normal
        {std::bit_cast<float>(0x00000001u), "1e-45"},
        {std::bit_cast<float>(0x00000015u), "3e-44"},
        {std::bit_cast<float>(0x007FFFFFu), "1.1754942e-38"}, // largest subnormal
        {-1.1e-38f, "-1.1e-38"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(written([&c](char *p) { return textfmt::float_shortest(p, c.value); }, 9),
                  c.text);
        EXPECT_EQ(to_chars_shortest(c.value), c.text) << "the reference disagrees";
    }
}

// The edge classes; integers of 2^24 and beyond around powers of ten, where the choice between
// fixed and scientific notation turns; decimal powers and their neighbours; random patterns.
TEST(TextFmtShortest, SampledPatterns) {
    std::vector<uint32_t> patterns = float_edge_patterns();
    for (int e = -45; e <= 38; ++e) {
        const float f = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        for (uint32_t bits : {std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(f * 1.5f),
                              std::bit_cast<uint32_t>(f * 9.999999f)})
            for (uint32_t near = bits - 2; near != bits + 3; ++near)
                patterns.push_back(near);
    }
    for (uint64_t v = 1u << 24; v < (uint64_t{1} << 40); v = v * 3 / 2 + 7)
        patterns.push_back(std::bit_cast<uint32_t>(static_cast<float>(v)));
    std::mt19937 rng(20240611);
    for (int i = 0; i < 500000; ++i)
        patterns.push_back(static_cast<uint32_t>(rng()));
    check_shortest(patterns);
}

// float_shortest_records, both ways, against pieces + std::to_chars text + tail value by value:
// records of one to five fields, pieces and tails of every length up to 32, counts around the
// eight-value step, values of every class (the ones that are not ordinary go to `other` inside a
// vectorised step, which marks them so that a value sent the wrong way shows). The writer must
// keep to its room.
// The to_chars text with '#' before it, or '~' in place of its minus sign: 15 characters at most.
char *marked_other(char *p, uint32_t bits) {
    const float f = std::bit_cast<float>(bits);
    if (!std::isfinite(f)) {
        std::memcpy(p, "#nonfinite", 10);
        return p + 10;
    }
    *p = '#';
    char *end = std::to_chars(p + 1 - std::signbit(f), p + 16, f).ptr;
    *p = std::signbit(f) ? '~' : '#';
    return end;
}

TEST(TextFmtShortest, RecordsMatchToCharsValueByValue) {
    std::mt19937 rng(17);
    std::vector<uint32_t> values = float_edge_patterns();
    for (int i = 0; i < 20000; ++i)
        values.push_back(
            i % 3 == 0 ? static_cast<uint32_t>(rng())
                       : std::bit_cast<uint32_t>(std::ldexp(static_cast<float>(rng() & 0xFFFFFF),
                                                            static_cast<int>(rng() % 60) - 50)));
    std::shuffle(values.begin() + 100, values.end(), rng);
    using RecordsWriter =
        char *(*)(char *, const uint32_t *, size_t, const textfmt::ShortestRecords &);
    const RecordsWriter ways[] = {textfmt::float_shortest_records,
                                  textfmt::detail::float_shortest_records_vector,
                                  textfmt::detail::float_shortest_records_scalar};
    // 32 bytes readable after each piece: a line of letters, each piece a different slice.
    const std::string letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789{}:,";
    size_t at = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const size_t fields = 1 + rng() % 5;
        const size_t n = rng() % 20;
        if (at + n * fields > values.size()) at = 0;
        const char *pieces[5];
        size_t piece_lens[5];
        size_t text = 0;
        for (size_t f = 0; f < fields; ++f) {
            pieces[f] = letters.data() + rng() % 32;
            piece_lens[f] = trial < 33 ? trial : rng() % 33;
            text += piece_lens[f];
        }
        const char *tail = letters.data() + rng() % 32;
        const size_t tail_len = trial < 33 ? 32 - trial : rng() % 33;
        const textfmt::ShortestRecords r{fields, pieces, piece_lens, tail, tail_len, marked_other};
        std::string want;
        for (size_t e = 0; e < n; ++e) {
            for (size_t f = 0; f < fields; ++f) {
                const uint32_t bits = values[at + e * fields + f];
                want.append(pieces[f], piece_lens[f]);
                char buf[32];
                if (textfmt::float_shortest_ordinary(bits))
                    want.append(
                        buf, std::to_chars(buf, buf + sizeof buf, std::bit_cast<float>(bits)).ptr);
                else
                    want.append(buf, marked_other(buf, bits));
            }
            want.append(tail, tail_len);
        }
        const size_t room = n * (text + tail_len + 15 * fields) + 64;
        for (size_t way = 0; way < std::size(ways); ++way) {
            std::vector<char> buf(room + 64, kCanary);
            const char *end = ways[way](buf.data(), values.data() + at, n, r);
            ASSERT_EQ(std::string(static_cast<const char *>(buf.data()), end), want)
                << "trial " << trial << ", way " << way;
            for (size_t i = room; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], kCanary) << "stored past the room";
        }
        at += n * fields;
    }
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
        std::snprintf(c, sizeof c, "%08X", u);
        ASSERT_EQ(written([u](char *p) { return textfmt::hex8(p, u); }), c) << u;

        for (int64_t s : {static_cast<int64_t>(v), static_cast<int64_t>(0 - v),
                          int64_t{static_cast<int32_t>(u)}}) {
            std::snprintf(c, sizeof c, "%" PRId64, s);
            ASSERT_EQ(written([s](char *p) { return textfmt::i64_dec(p, s); }), c) << s;
        }
    }
    EXPECT_EQ(written([](char *p) { return textfmt::i64_dec(p, INT64_MIN); }),
              "-9223372036854775808");
    EXPECT_EQ(written([](char *p) { return textfmt::hex8(p, 0xDEADBEEF); }), "DEADBEEF");
    EXPECT_EQ(written([](char *p) { return textfmt::hex8(p, 0x2A); }), "0000002A");
}

} // namespace

// Exhaustive check of the dump's float text writers on every one of the 2^32 float bit patterns:
//
//   fixed6    textfmt::float_fixed6 against std::to_chars (fixed, six decimals, of the float
//             widened to double); every NaN must print "nan", whatever its sign and payload
//   lines     textfmt::float_fixed6_lines, both its vectorised and its one-line-at-a-time way,
//             against label + ": " + the fixed6 reference + ";\n", fed in runs of varying length
//             (1 to 67 values, so that runs end at every position of an eight-value step) and with
//             labels of every length from 0 to 32; and textfmt::float_fixed6_records, both ways,
//             against the same lines with a head before and a tail after each record of one to
//             four values
//   shortest  textfmt::float_shortest against std::to_chars(float) for every finite pattern
//   records   textfmt::float_shortest_records, both its vectorised and its one-value-at-a-time
//             way, against pieces + std::to_chars(float) + tails for every ordinary pattern (the
//             others must go to the caller's writer), in records of one to four values with
//             pieces and tails of every length from 0 to 32
//
//   float_check [--only fixed6,lines,shortest,records] [threads]   (default: all, 2 threads)
//
// Prints the mismatches (the first 20 of each check in full) and a count per check; exits 1 when
// there is any.
#include "base/textfmt_fixed.h"
#include "base/textfmt_shortest.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum Check { kFixed6, kLines, kShortest, kRecords, kChecks };
constexpr const char *kCheckNames[kChecks] = {"fixed6", "lines", "shortest", "records"};

bool g_enabled[kChecks] = {true, true, true, true};
std::atomic<uint64_t> g_checked[kChecks];
std::atomic<uint64_t> g_mismatches[kChecks];
std::atomic<uint64_t> g_done{0};
std::mutex g_print;

// Counts a mismatch and prints the first 20 of each check.
template <typename... Args> void mismatch(Check check, const char *format, Args... args) {
    if (g_mismatches[check].fetch_add(1) >= 20) return;
    std::lock_guard<std::mutex> lock(g_print);
    std::printf("%s mismatch ", kCheckNames[check]);
    std::printf(format, args...);
    std::printf("\n");
}

std::string_view fixed6_reference(char *buf, size_t cap, float f) {
    if (std::isnan(f)) return "nan";
    const auto r =
        std::to_chars(buf, buf + cap, static_cast<double>(f), std::chars_format::fixed, 6);
    if (r.ec != std::errc{}) std::abort();
    return {buf, static_cast<size_t>(r.ptr - buf)};
}

// The patterns are checked in blocks; the lines of a block are written in runs whose lengths
// step through 1..67 and whose label length is the block number modulo 33.
constexpr size_t kBlock = 4096;
constexpr char kLabel[33] = "         vertices (vector float)";

using LinesWriter = char *(*)(char *, const uint32_t *, size_t, const char *, size_t);

void check_lines(const char *way, LinesWriter write, const uint32_t *bits, size_t count,
                 size_t label_len, const std::string &want, const std::vector<size_t> &line_start,
                 std::vector<char> &got) {
    char *p = got.data();
    size_t run = 1 + (bits[0] >> 12) % 67;
    for (size_t i = 0; i < count; i += run, run = run % 67 + 1) {
        const size_t n = std::min(run, count - i);
        p = write(p, bits + i, n, kLabel, label_len);
    }
    const auto got_len = static_cast<size_t>(p - got.data());
    if (got_len == want.size() && std::memcmp(got.data(), want.data(), got_len) == 0) return;
    size_t at = 0;
    while (at < got_len && at < want.size() && got[at] == want[at])
        ++at;
    size_t line = 0;
    while (line + 1 < count && line_start[line + 1] <= at)
        ++line;
    const size_t from = line_start[line];
    const size_t to = line + 1 < count ? line_start[line + 1] : want.size();
    mismatch(
        kLines, "(%s) in the block from 0x%08X at the line of 0x%08X: got \"%.*s\", want \"%.*s\"",
        way, static_cast<unsigned>(bits[0]), static_cast<unsigned>(bits[line]),
        static_cast<int>(std::min(got_len, to) - std::min(got_len, from)),
        got.data() + std::min(got_len, from), static_cast<int>(to - from - 1), want.data() + from);
}

using Fixed6RecordsWriter = char *(*)(char *, const uint32_t *, size_t,
                                      const textfmt::RecordText &);

// The block's values as records of r.fields values (the rest as records of one), against `want`.
void check_fixed6_records(const char *way, Fixed6RecordsWriter write, const uint32_t *bits,
                          size_t count, const textfmt::RecordText &r,
                          const textfmt::RecordText &one, const std::string &want,
                          std::vector<char> &got) {
    const size_t whole = count / r.fields;
    char *p = write(got.data(), bits, whole, r);
    p = write(p, bits + whole * r.fields, count - whole * r.fields, one);
    const auto got_len = static_cast<size_t>(p - got.data());
    if (got_len == want.size() && std::memcmp(got.data(), want.data(), got_len) == 0) return;
    size_t at = 0;
    while (at < got_len && at < want.size() && got[at] == want[at])
        ++at;
    const size_t from = at > 40 ? at - 40 : 0;
    mismatch(kLines,
             "(records, %s) in the block from 0x%08X at byte %zu: got \"%.*s\", want \"%.*s\"", way,
             static_cast<unsigned>(bits[0]), at,
             static_cast<int>(std::min<size_t>(80, got_len - std::min(got_len, from))),
             got.data() + std::min(got_len, from),
             static_cast<int>(std::min<size_t>(80, want.size() - from)), want.data() + from);
}

// What float_shortest_records hands to the caller: a mark, so that a value written the wrong way
// shows.
char *other_mark(char *p, uint32_t) {
    std::memcpy(p, "<other>", 7);
    return p + 7;
}

using RecordsWriter = char *(*)(char *, const uint32_t *, size_t, const textfmt::ShortestRecords &);

// The block's values as records of `fields` values (the last few, which make no whole record, as
// records of one), against `want`; value_start[i] is where value i's piece starts in it.
void check_records(const char *way, RecordsWriter write, const uint32_t *bits, size_t count,
                   const textfmt::ShortestRecords &r, const textfmt::ShortestRecords &one,
                   const std::string &want, const std::vector<size_t> &value_start,
                   std::vector<char> &got) {
    const size_t whole = count / r.fields;
    char *p = write(got.data(), bits, whole, r);
    p = write(p, bits + whole * r.fields, count - whole * r.fields, one);
    const auto got_len = static_cast<size_t>(p - got.data());
    if (got_len == want.size() && std::memcmp(got.data(), want.data(), got_len) == 0) return;
    size_t at = 0;
    while (at < got_len && at < want.size() && got[at] == want[at])
        ++at;
    size_t value = 0;
    while (value + 1 < count && value_start[value + 1] <= at)
        ++value;
    const size_t from = value_start[value];
    mismatch(kRecords,
             "(%s) in the block from 0x%08X near the value 0x%08X: got \"%.*s\", want \"%.*s\"",
             way, static_cast<unsigned>(bits[0]), static_cast<unsigned>(bits[value]),
             static_cast<int>(std::min<size_t>(48, got_len - std::min(got_len, from))),
             got.data() + std::min(got_len, from),
             static_cast<int>(std::min<size_t>(48, want.size() - from)), want.data() + from);
}

// Checks the bit patterns of chunks first, first + stride, ... up to 2^32.
void check(uint64_t first, uint64_t stride, uint64_t chunk) {
    char want_buf[128];
    char got_buf[128];
    uint32_t bits[kBlock];
    std::string want_lines;
    std::vector<size_t> line_start(kBlock);
    std::vector<char> got_lines(kBlock * textfmt::kFixed6LineRoom);
    const bool both_ways = textfmt::detail::float_fixed6_lines_vectorized();
    std::string want_records, want_fixed6_records;
    std::vector<size_t> value_start(kBlock);
    std::vector<char> got_fixed6_records(kBlock * (textfmt::kFixed6LineRoom + 96) + 64);
    // A record's head and tail as the dumper makes them, padded for wide copies.
    static const std::string kHead =
        std::string(40, ' ') + "m_Vertex (Vector3f):{\n" + std::string(64, ' ');
    static const std::string kTail = std::string(30, ' ') + "}\n" + std::string(32, ' ');
    std::vector<char> got_records(kBlock * 64 + 64);
    for (uint64_t start = first * chunk; start < (uint64_t{1} << 32); start += stride * chunk) {
        for (uint64_t block = start; block < start + chunk; block += kBlock) {
            const size_t label_len = (block / kBlock) % 33;
            want_lines.clear();
            // Records of one to four values; piece f is label_len + f bytes long (modulo 33),
            // the tail 32 - label_len.
            const size_t fields = 1 + (block / kBlock / 33) % 4;
            const char *pieces[4];
            size_t piece_lens[4];
            for (size_t f = 0; f < 4; ++f) {
                pieces[f] = kLabel;
                piece_lens[f] = (label_len + f) % 33;
            }
            const textfmt::ShortestRecords records{fields, pieces,         piece_lens,
                                                   kLabel, 32 - label_len, other_mark};
            const textfmt::ShortestRecords one{1,      pieces,         piece_lens,
                                               kLabel, 32 - label_len, other_mark};
            const size_t whole = kBlock / fields * fields; // values in whole records
            want_records.clear();
            // The fixed6 records: heads of 22 to 62 bytes, tails of 2 to 32.
            const char *head = kHead.data() + 40 - label_len % 41;
            const size_t head_len = 22 + label_len % 41;
            const char *tail = kTail.data() + 30 - label_len % 31;
            const size_t tail_len = 2 + label_len % 31;
            const char *labels[4] = {kLabel, kLabel, kLabel, kLabel};
            const textfmt::RecordText fixed6_records{head,   head_len, tail,      tail_len,
                                                     fields, labels,   piece_lens};
            const textfmt::RecordText fixed6_one{head, head_len, tail,      tail_len,
                                                 1,    labels,   piece_lens};
            want_fixed6_records.clear();
            for (size_t i = 0; i < kBlock; ++i) {
                bits[i] = static_cast<uint32_t>(block + i);
                const float f = std::bit_cast<float>(bits[i]);
                if (g_enabled[kFixed6] || g_enabled[kLines]) {
                    const std::string_view want = fixed6_reference(want_buf, sizeof want_buf, f);
                    if (g_enabled[kFixed6]) {
                        const char *end = textfmt::float_fixed6(got_buf, f);
                        const std::string_view got(got_buf, static_cast<size_t>(end - got_buf));
                        if (got != want)
                            mismatch(kFixed6, "0x%08X: got \"%.*s\", want \"%.*s\"", bits[i],
                                     static_cast<int>(got.size()), got.data(),
                                     static_cast<int>(want.size()), want.data());
                    }
                    line_start[i] = want_lines.size();
                    want_lines.append(kLabel, label_len).append(": ").append(want).append(";\n");
                    const size_t field = i < whole ? i % fields : 0;
                    if (field == 0) want_fixed6_records.append(head, head_len);
                    want_fixed6_records.append(kLabel, piece_lens[field])
                        .append(": ")
                        .append(want)
                        .append(";\n");
                    if (i >= whole || field == fields - 1)
                        want_fixed6_records.append(tail, tail_len);
                }
                if (g_enabled[kRecords]) {
                    const size_t field = i < whole ? i % fields : 0;
                    value_start[i] = want_records.size();
                    want_records.append(kLabel, piece_lens[field]);
                    if (textfmt::float_shortest_ordinary(bits[i])) {
                        const auto r = std::to_chars(want_buf, want_buf + sizeof want_buf, f);
                        want_records.append(want_buf, r.ptr);
                    } else {
                        want_records += "<other>";
                    }
                    if (i >= whole || field == fields - 1)
                        want_records.append(kLabel, 32 - label_len);
                }
                if (g_enabled[kShortest] && std::isfinite(f)) {
                    const auto r = std::to_chars(want_buf, want_buf + sizeof want_buf, f);
                    const std::string_view want(want_buf, static_cast<size_t>(r.ptr - want_buf));
                    const char *end = textfmt::float_shortest(got_buf, f);
                    const std::string_view got(got_buf, static_cast<size_t>(end - got_buf));
                    if (got != want)
                        mismatch(kShortest, "0x%08X: got \"%.*s\", want \"%.*s\"", bits[i],
                                 static_cast<int>(got.size()), got.data(),
                                 static_cast<int>(want.size()), want.data());
                    g_checked[kShortest].fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (g_enabled[kFixed6]) g_checked[kFixed6].fetch_add(kBlock, std::memory_order_relaxed);
            if (g_enabled[kLines]) {
                check_lines("vectorised", textfmt::detail::float_fixed6_lines_vector, bits, kBlock,
                            label_len, want_lines, line_start, got_lines);
                if (both_ways)
                    check_lines("one by one", textfmt::detail::float_fixed6_lines_scalar, bits,
                                kBlock, label_len, want_lines, line_start, got_lines);
                check_fixed6_records("vectorised", textfmt::detail::float_fixed6_records_vector,
                                     bits, kBlock, fixed6_records, fixed6_one, want_fixed6_records,
                                     got_fixed6_records);
                if (both_ways)
                    check_fixed6_records("one by one", textfmt::detail::float_fixed6_records_scalar,
                                         bits, kBlock, fixed6_records, fixed6_one,
                                         want_fixed6_records, got_fixed6_records);
                g_checked[kLines].fetch_add(kBlock, std::memory_order_relaxed);
            }
            if (g_enabled[kRecords]) {
                check_records("vectorised", textfmt::detail::float_shortest_records_vector, bits,
                              kBlock, records, one, want_records, value_start, got_records);
                if (both_ways)
                    check_records("one by one", textfmt::detail::float_shortest_records_scalar,
                                  bits, kBlock, records, one, want_records, value_start,
                                  got_records);
                g_checked[kRecords].fetch_add(kBlock, std::memory_order_relaxed);
            }
        }
        g_done.fetch_add(chunk, std::memory_order_relaxed);
    }
}

bool parse_only(const char *list) {
    for (bool &e : g_enabled)
        e = false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        bool known = false;
        for (int c = 0; c < kChecks; ++c)
            if (name == kCheckNames[c]) g_enabled[c] = known = true;
        if (!known) return false;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    unsigned threads = 2;
    bool usage_error = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            usage_error |= !parse_only(argv[++i]);
        else
            threads = static_cast<unsigned>(std::atoi(argv[i]));
    }
    if (usage_error || threads == 0 || threads > 64) {
        std::fprintf(stderr, "usage: %s [--only fixed6,lines,shortest,records] [threads 1..64]\n",
                     argv[0]);
        return 2;
    }
    // Chunks of 2^20 patterns dealt round-robin: with 2 threads, thread 0 takes every even
    // chunk, so both see the same mix of exponents and signs.
    const uint64_t chunk = uint64_t{1} << 20;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(check, t, threads, chunk);
    const uint64_t total = uint64_t{1} << 32;
    for (unsigned tick = 1; g_done.load() < total; ++tick) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (tick % 30 != 0) continue;
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "float_check: %5.1f%% after %.0f s\n",
                     100.0 * static_cast<double>(g_done.load()) / static_cast<double>(total), s);
    }
    for (std::thread &t : pool)
        t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t bad = 0;
    for (int c = 0; c < kChecks; ++c) {
        if (!g_enabled[c]) continue;
        bad += g_mismatches[c].load();
        std::printf("float_check %-8s: %llu bit patterns checked, %llu mismatches%s\n",
                    kCheckNames[c], static_cast<unsigned long long>(g_checked[c].load()),
                    static_cast<unsigned long long>(g_mismatches[c].load()),
                    c == kLines      ? (textfmt::detail::float_fixed6_lines_vectorized()
                                            ? " (each written both ways; a mismatch is a block)"
                                            : " (one line at a time only: no AVX2 here)")
                    : c == kShortest ? " (all finite patterns)"
                    : c == kRecords  ? (textfmt::detail::float_fixed6_lines_vectorized()
                                            ? " (each written both ways; a mismatch is a block)"
                                            : " (one value at a time only: no AVX2 here)")
                                     : "");
    }
    std::printf("float_check: %.0f s with %u threads\n", s, threads);
    return bad == 0 ? 0 : 1;
}

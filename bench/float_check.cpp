// Exhaustive check of the dump's float text: textfmt::float_fixed6 against std::to_chars (fixed,
// six decimals, of the float widened to double) for every one of the 2^32 float bit patterns.
// Every NaN must print "nan", whatever its sign and payload.
//
//   float_check [threads]     (default 2; the sign bit splits the work evenly between 2)
//
// Prints the mismatches (the first 20 in full) and a count; exits 1 when there is any.
#include "textfmt.h"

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
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::atomic<uint64_t> g_mismatches{0};
std::atomic<uint64_t> g_done{0};
std::mutex g_print;

std::string_view expected(char *buf, size_t cap, float f) {
    if (std::isnan(f)) return "nan";
    const auto r =
        std::to_chars(buf, buf + cap, static_cast<double>(f), std::chars_format::fixed, 6);
    if (r.ec != std::errc{}) std::abort();
    return {buf, static_cast<size_t>(r.ptr - buf)};
}

// Checks the bit patterns first, first + stride, ... up to 2^32.
void check(uint64_t first, uint64_t stride, uint64_t chunk) {
    char want_buf[128];
    char got_buf[128];
    for (uint64_t start = first * chunk; start < (uint64_t{1} << 32); start += stride * chunk) {
        for (uint64_t b = start; b < start + chunk; ++b) {
            const float f = std::bit_cast<float>(static_cast<uint32_t>(b));
            const std::string_view want = expected(want_buf, sizeof want_buf, f);
            const char *end = textfmt::float_fixed6(got_buf, f);
            const std::string_view got(got_buf, static_cast<size_t>(end - got_buf));
            if (got != want) {
                const uint64_t n = g_mismatches.fetch_add(1) + 1;
                if (n <= 20) {
                    std::lock_guard<std::mutex> lock(g_print);
                    std::printf("mismatch 0x%08X: got \"%.*s\", want \"%.*s\"\n",
                                static_cast<unsigned>(b), static_cast<int>(got.size()), got.data(),
                                static_cast<int>(want.size()), want.data());
                }
            }
        }
        g_done.fetch_add(chunk, std::memory_order_relaxed);
    }
}

} // namespace

int main(int argc, char **argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2;
    if (threads == 0 || threads > 64) {
        std::fprintf(stderr, "usage: %s [threads 1..64]\n", argv[0]);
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
    const uint64_t bad = g_mismatches.load();
    std::printf(
        "float_check: %llu bit patterns checked in %.0f s with %u threads, %llu mismatches\n",
        static_cast<unsigned long long>(total), s, threads, static_cast<unsigned long long>(bad));
    return bad == 0 ? 0 : 1;
}

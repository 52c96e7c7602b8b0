// Time per value of the float text writers on mesh-like coordinates, the distribution of the
// floats workload (tools/mkworkload.cpp, coordinate()): 64Ki values per iteration.
//
//   fixed6_value        textfmt::float_fixed6 alone
//   fixed6_line         a dump line per value as the dumper writes it: label, ": ", float_fixed6,
//                       ";\n" (float_fixed6_lines one line at a time)
//   fixed6_lines        the same lines from float_fixed6_lines (eight values per step with AVX2)
//   to_chars_shortest   std::to_chars(float), shortest round trip
//   float_shortest      textfmt::float_shortest
//   shortest_list       textfmt::float_shortest_records as a JSON list writes it ("," before each
//                       value; eight values per step with AVX2)
//   shortest_one_by_one the same, one value at a time
//
// Build: configured when Google Benchmark is installed (target textfmt_bench). Run with
//   textfmt_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// and read per_value (seconds per value); the machine is shared, so compare medians and mind the
// spread.
#include "asset_values.h"
#include "base/textfmt_fixed.h"
#include "base/textfmt_shortest.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The workload generator's random numbers (bb::Rng) and coordinates.
using bb::Rng;

float coordinate(Rng &rng) {
    static constexpr double kScales[] = {0.01, 1.0, 1.0, 10.0, 100.0, 100.0, 1000.0, 100000.0};
    const double scale = kScales[rng.below(8)];
    return static_cast<float>((rng.unit() * 2.0 - 1.0) * scale);
}

constexpr size_t kValues = size_t{1} << 16;
constexpr char kLabel[33] = "      data (float)"; // 18 bytes used; ": " follows
constexpr size_t kLabelLen = 18;

const std::vector<uint32_t> &coordinates() {
    static const std::vector<uint32_t> values = [] {
        Rng rng(43);
        std::vector<uint32_t> v(kValues);
        for (uint32_t &bits : v) {
            const float f = coordinate(rng);
            std::memcpy(&bits, &f, sizeof bits);
        }
        return v;
    }();
    return values;
}

// Seconds per value, shown with an SI prefix ("4.5n" is 4.5 ns).
void report(benchmark::State &state) {
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(kValues),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void fixed6_value(benchmark::State &state) {
    const std::vector<uint32_t> &values = coordinates();
    std::vector<char> out(kValues * 56);
    for (auto _ : state) {
        char *p = out.data();
        for (uint32_t bits : values)
            p = textfmt::float_fixed6(p, std::bit_cast<float>(bits));
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    report(state);
}

void fixed6_line(benchmark::State &state) {
    const std::vector<uint32_t> &values = coordinates();
    std::vector<char> out(kValues * textfmt::kFixed6LineRoom);
    for (auto _ : state) {
        char *p = textfmt::detail::float_fixed6_lines_scalar(out.data(), values.data(), kValues,
                                                             kLabel, kLabelLen);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    report(state);
}

void fixed6_lines(benchmark::State &state) {
    const std::vector<uint32_t> &values = coordinates();
    std::vector<char> out(kValues * textfmt::kFixed6LineRoom);
    for (auto _ : state) {
        char *p =
            textfmt::float_fixed6_lines(out.data(), values.data(), kValues, kLabel, kLabelLen);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetLabel(textfmt::detail::float_fixed6_lines_vectorized() ? "AVX2" : "one by one");
    report(state);
}

void to_chars_shortest(benchmark::State &state) {
    const std::vector<uint32_t> &values = coordinates();
    std::vector<char> out(kValues * 24);
    for (auto _ : state) {
        char *p = out.data();
        for (uint32_t bits : values)
            p = std::to_chars(p, p + 24, std::bit_cast<float>(bits)).ptr;
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    report(state);
}

void float_shortest(benchmark::State &state) {
    const std::vector<uint32_t> &values = coordinates();
    std::vector<char> out(kValues * 24);
    for (auto _ : state) {
        char *p = out.data();
        for (uint32_t bits : values)
            p = textfmt::float_shortest(p, std::bit_cast<float>(bits));
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    report(state);
}

// The values of a JSON list: "," before each.
void shortest_list_with(benchmark::State &state, char *(*write)(char *, const uint32_t *, size_t,
                                                                const textfmt::ShortestRecords &)) {
    const std::vector<uint32_t> &values = coordinates();
    std::vector<char> out(kValues * 16 + 64);
    static const char kComma[33] = ",                               ";
    static const char *const kPieces[1] = {kComma};
    static const size_t kPieceLens[1] = {1};
    const textfmt::ShortestRecords list{
        1, kPieces, kPieceLens, kComma + 1, 0, [](char *p, uint32_t bits) {
            return textfmt::float_shortest(p, std::bit_cast<float>(bits));
        }};
    for (auto _ : state) {
        char *p = write(out.data(), values.data(), kValues, list);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    report(state);
}

void shortest_list(benchmark::State &state) {
    shortest_list_with(state, textfmt::float_shortest_records);
    state.SetLabel(textfmt::detail::float_fixed6_lines_vectorized() ? "AVX2" : "one by one");
}

void shortest_one_by_one(benchmark::State &state) {
    shortest_list_with(state, textfmt::detail::float_shortest_records_scalar);
}

BENCHMARK(fixed6_value);
BENCHMARK(fixed6_line);
BENCHMARK(fixed6_lines);
BENCHMARK(to_chars_shortest);
BENCHMARK(float_shortest);
BENCHMARK(shortest_list);
BENCHMARK(shortest_one_by_one);

} // namespace

BENCHMARK_MAIN();

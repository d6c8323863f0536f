// Splitting and number reading against the floor for two splitters: scanning the same chunks
// twice with memchr. Each pair is registered side by side; run with random interleaving.
#include "packet_splitter.h"
#include "payload_number.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>

namespace {

// Device traffic: reports laid out like the write frame, with a little noise between them.
std::string traffic(std::size_t total)
{
    // The fixed seed makes the bytes the same for a given total, so both benchmarks work on
    // identical input.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> noise(0, 3);
    std::string bytes;
    while (bytes.size() < total) {
        bytes += '@';
        for (int i = 0; i < 3; ++i)
            bytes += static_cast<char>('0' + digit(random));
        bytes += "}00";
        // Keeps the last digit between 1 and 6: a drawn 7 gives 7 % 6 = 1 and so '2'.
        bytes += static_cast<char>('1' + digit(random) % 6);
        bytes.append(static_cast<std::size_t>(noise(random)), 'x');
    }
    // The loop can overshoot by part of a report or its noise, so the tail is cut and the last
    // report may be incomplete.
    bytes.resize(total);
    return bytes;
}

void split(benchmark::State& state)
{
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const std::string bytes = traffic(static_cast<std::size_t>(state.range(1)));
    std::int64_t sum = 0;
    // Both splitters are built outside the timed loop and fed every chunk, each looking for its
    // own lead byte. A payload that yields no number adds 0 to the sum.
    brenhollow::PacketSplitter address(
        '@', [&](std::string_view p) { sum += brenhollow::payloadToNumber(p).value_or(0); });
    brenhollow::PacketSplitter rate(
        '}', [&](std::string_view p) { sum += brenhollow::payloadToNumber(p).value_or(0); });
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::string_view piece = std::string_view(bytes).substr(at, chunk);
            address.feed(piece);
            rate.feed(piece);
        }
        // Makes the sum count as used, so the compiler cannot drop the parsing that produces it.
        benchmark::DoNotOptimize(sum);
    }
    // Counts each byte once although two passes read it; memchrTwice does the same, so the two
    // rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void memchrTwice(benchmark::State& state)
{
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const std::string bytes = traffic(static_cast<std::size_t>(state.range(1)));
    std::size_t found = 0;
    // Counts the hits for one byte value within a single chunk, restarting one past each hit;
    // without that step the same byte would be found for ever.
    const auto scan = [&found](const char* p, std::size_t n, char c) {
        const char* end = p + n;
        while (p < end) {
            const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
            if (!hit)
                break;
            ++found;
            p = static_cast<const char*>(hit) + 1;
        }
    };
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            scan(bytes.data() + at, n, '@');
            scan(bytes.data() + at, n, '}');
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Registers 16 pairs, four chunk sizes by four totals. The order matters: the benchmarks read the
// chunk from range(0) and the total from range(1).
void sizes(benchmark::internal::Benchmark* b)
{
    for (const long chunk : {1L, 8L, 64L, 1024L})
        for (const long total : {1L << 10, 1L << 14, 1L << 17, 1L << 20})
            b->Args({chunk, total});
}

BENCHMARK(split)->Apply(sizes)->ArgNames({"chunk", "total"});
BENCHMARK(memchrTwice)->Apply(sizes)->ArgNames({"chunk", "total"});

} // namespace

BENCHMARK_MAIN();

// How fast this machine streams memory into the cores, the limit of the layers whose packed
// weights are read once per run from memory (the late 3x3 layers' Winograd weights): a buffer
// far larger than the last-level cache read once per iteration, split evenly over the engine's
// thread pool. The argument is the thread count; the counter is gigabytes read per second.
//
//   engine_bench --benchmark_filter=MemoryRead
#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "alex_fixture.hpp"
#include "thread_counts.hpp"
#include "thread_pool.hpp"

namespace {

using mnn_engine::kernels::ThreadPool;

constexpr std::size_t kBytes = std::size_t(512) << 20;

void BM_MemoryRead(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::size_t vectors = kBytes / 16;
    std::vector<std::int32_t> buffer(kBytes / sizeof(std::int32_t), 1);
    std::vector<std::int32_t> sums(static_cast<std::size_t>(threads) * 16);
    const auto at = [&](std::size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer.data() + 4 * i));
    };
    ThreadPool pool(threads);
    const auto readShare = [&](int task, int) {
        const std::size_t begin = vectors * task / threads, end = vectors * (task + 1) / threads;
        __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
        for (std::size_t i = begin; i + 4 <= end; i += 4) {
            a = _mm_add_epi32(a, at(i));
            b = _mm_add_epi32(b, at(i + 1));
            c = _mm_add_epi32(c, at(i + 2));
            d = _mm_add_epi32(d, at(i + 3));
        }
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data() + 16 * task), sum);
    };
    ThreadPool::Batch batch(pool);
    for (auto _ : state) {
        pool.parallelFor(threads, readShare);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(kBytes) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    state.SetLabel(bench::instructionSets());
}

const bool registered = [] {
    bench::overThreadCounts(benchmark::RegisterBenchmark("MemoryRead", BM_MemoryRead));
    return true;
}();

}  // namespace

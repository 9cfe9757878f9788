// How fast each core of a run computes while all of them compute at once: the same chains of
// multiplies and adds on every thread of the engine's pool, each thread's share timed on its
// own. On a machine shared with other virtual machines the cores of one run differ (one whose
// other hardware thread is busy elsewhere runs far slower), and a job ends with its slowest
// thread: `slowest_vs_fastest` below 1 bounds how far the engine's runs can scale there. The
// argument is the thread count; `Gop/s` counts four-lane vector operations of all threads.
//
//   engine_bench --benchmark_filter=CoreRate
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "alex_fixture.hpp"
#include "thread_counts.hpp"
#include "thread_pool.hpp"

namespace {

using mnn_engine::kernels::ThreadPool;

constexpr int kChains = 8;          // independent chains, enough to keep the units busy
constexpr long kRounds = 1L << 21;  // rounds of every chain per thread and iteration

void BM_CoreRate(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<float> sums(static_cast<std::size_t>(threads) * 16);
    std::vector<double> seconds(static_cast<std::size_t>(threads));
    std::vector<double> slowest, fastest;
    ThreadPool pool(threads);
    const auto share = [&](int task, int) {
        const auto t0 = std::chrono::steady_clock::now();
        __m128 acc[kChains];
        for (int c = 0; c < kChains; ++c) acc[c] = _mm_set1_ps(1.0f + 1e-3f * c);
        const __m128 scale = _mm_set1_ps(0.999999f), step = _mm_set1_ps(1e-6f);
        for (long r = 0; r < kRounds; ++r)
            for (int c = 0; c < kChains; ++c) acc[c] = _mm_add_ps(_mm_mul_ps(acc[c], scale), step);
        __m128 sum = acc[0];
        for (int c = 1; c < kChains; ++c) sum = _mm_add_ps(sum, acc[c]);
        _mm_storeu_ps(sums.data() + 16 * task, sum);
        seconds[static_cast<std::size_t>(task)] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    ThreadPool::Batch batch(pool);
    for (auto _ : state) {
        pool.parallelFor(threads, share);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
        slowest.push_back(*std::max_element(seconds.begin(), seconds.end()));
        fastest.push_back(*std::min_element(seconds.begin(), seconds.end()));
    }
    const double ops = 2.0 * kChains * kRounds;  // per thread and iteration
    state.counters["Gop/s"] = benchmark::Counter(ops * threads * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["slowest_Gop/s"] = ops * 1e-9 / bench::median(slowest);
    state.counters["fastest_Gop/s"] = ops * 1e-9 / bench::median(fastest);
    state.counters["slowest_vs_fastest"] = bench::median(fastest) / bench::median(slowest);
    state.counters["threads"] = threads;
    state.SetLabel(bench::instructionSets());
}

const bool registered = [] {
    bench::overThreadCounts(benchmark::RegisterBenchmark("CoreRate", BM_CoreRate));
    return true;
}();

}  // namespace

// What the thread pool costs a run apart from the work itself: opening and closing a batch
// (waking the parked workers and waiting until they have left again), and handing out one job
// of tiny tasks inside an open batch and waiting for its end (what every operator of a run
// pays). The argument is the thread count.
//
//   engine_bench --benchmark_filter=ThreadPool
#include <benchmark/benchmark.h>

#include "alex_fixture.hpp"
#include "thread_pool.hpp"

namespace {

using mnn_engine::kernels::ThreadPool;

// A batch with one job of one task per thread in it, as a run of a one-operator network.
void BM_ThreadPoolBatch(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    ThreadPool pool(threads);
    for (auto _ : state) {
        ThreadPool::Batch batch(pool);
        pool.parallelFor(threads, [](int task, int) { benchmark::DoNotOptimize(task); });
    }
    state.counters["threads"] = threads;
    state.SetLabel(bench::instructionSets());
}

// One job of four tiny tasks per thread inside an open batch, the workers awake.
void BM_ThreadPoolJob(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    ThreadPool pool(threads);
    ThreadPool::Batch batch(pool);
    for (auto _ : state)
        pool.parallelFor(4 * threads, [](int task, int) { benchmark::DoNotOptimize(task); });
    state.counters["threads"] = threads;
    state.SetLabel(bench::instructionSets());
}

const bool registered = [] {
    for (auto* b : {benchmark::RegisterBenchmark("ThreadPool/Batch", BM_ThreadPoolBatch),
                    benchmark::RegisterBenchmark("ThreadPool/Job", BM_ThreadPoolJob)})
        b->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
    return true;
}();

}  // namespace

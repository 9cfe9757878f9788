// A network's run with nothing of it in the caches, as the template network runs in a
// tracker: once per initialisation, after many runs of the search network, whose weights and
// tensors have replaced its own. Every round first reads a buffer larger than the last-level
// cache (untimed), then times one run; the workers have been parked as long.
//
//   engine_bench --benchmark_filter=ColdRun            median ms per network and thread count
//   engine_bench --benchmark_filter=ColdOperatorTimes  the same, per operator (a table)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alex_fixture.hpp"


namespace {

// Larger than the last-level cache of the machines the engine runs on (32 MB on a Zen 5 EPYC).
constexpr std::size_t kEvictBytes = std::size_t(96) << 20;

// Reads a float of every cache line of `buffer`, so that it replaces whatever the caches held.
float readLines(const std::vector<float>& buffer) {
    float sum = 0.f;
    for (std::size_t k = 0; k < buffer.size(); k += 16) sum += buffer[k];
    return sum;
}

// perOperator: times every operator (through the run's callbacks) and prints their medians.
void BM_ColdRun(benchmark::State& state, bool search, bool perOperator) {
    if (!bench::alexInputs().ok) {
        state.SkipWithError(("alex fixture not found under " + bench::kAlex).c_str());
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    bench::EngineNet net(search, threads);
    net.run();
    std::vector<float> evict(kEvictBytes / sizeof(float), 1.f);
    bench::OperatorClock ops;
    std::vector<double> ms;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readLines(evict));
        const bench::Clock::time_point t0 = bench::Clock::now();
        if (perOperator)
            net.run(&ops.before, &ops.after);
        else
            net.run();
        ms.push_back(bench::millisSince(t0));
        state.SetIterationTime(ms.back() / 1000.0);
    }
    if (perOperator) {
        std::printf("\n%s network, %d thread(s), cold, %s: median per operator\n",
                    search ? "search" : "template", threads, bench::instructionSets().c_str());
        for (const std::string& op : ops.order)
            std::printf("  %8.3f ms  %s\n", bench::median(ops.ms[op]), op.c_str());
    }
    state.counters["threads"] = threads;
    state.counters["median_ms"] = bench::median(ms);
    state.SetLabel(bench::instructionSets());
}

const bool registered = [] {
    for (bool perOperator : {false, true})
        for (bool search : {false, true})
            benchmark::RegisterBenchmark((std::string(perOperator ? "ColdOperatorTimes/"
                                                                  : "ColdRun/") +
                                          (search ? "Search" : "Template"))
                                             .c_str(),
                                         BM_ColdRun, search, perOperator)
                ->ArgName("threads")
                ->Arg(1)
                ->Arg(4)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(search ? 30 : 100);
    return true;
}();

}  // namespace


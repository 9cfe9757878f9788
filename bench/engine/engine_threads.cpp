// How the engine's runs scale with threads and where a run's time goes, on the full-size alex
// fixture through the engine's MNN API.
//
//   engine_bench --benchmark_filter=ThreadScaling    1, 2, 4 and 8 threads in turn in every
//                                                    round: medians and speed-ups over 1 thread
//   engine_bench --benchmark_filter=OperatorTimes    median time of every operator (a table on
//                                                    standard output) at 1, 2 and 4 threads
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alex_fixture.hpp"
#include "kernel_set.hpp"
#include "vector_loops.hpp"

#if defined(SIAMTRACK_BENCH_ENGINE)

namespace {

const int kThreadCounts[] = {1, 2, 4, 8};

using bench::instructionSets;

bool haveFixture(benchmark::State& state) {
    if (bench::alexInputs().ok) return true;
    state.SkipWithError(("alex fixture not found under " + bench::kAlex).c_str());
    return false;
}

void BM_ThreadScaling(benchmark::State& state, bool search) {
    if (!haveFixture(state)) return;
    std::vector<std::unique_ptr<bench::EngineNet>> nets;
    for (int t : kThreadCounts) {
        nets.emplace_back(new bench::EngineNet(search, t));
        nets.back()->run();
    }
    std::vector<std::vector<double>> ms(nets.size());
    for (auto _ : state) {
        double round = 0.0;
        for (std::size_t k = 0; k < nets.size(); ++k) {
            const bench::Clock::time_point t0 = bench::Clock::now();
            nets[k]->run();
            ms[k].push_back(bench::millisSince(t0));
            round += ms[k].back();
        }
        state.SetIterationTime(round / 1000.0);
    }
    const double one = bench::median(ms[0]);
    for (std::size_t k = 0; k < nets.size(); ++k) {
        const std::string t = std::to_string(kThreadCounts[k]);
        const double m = bench::median(ms[k]);
        state.counters["ms_" + t + "t"] = m;
        if (k > 0) state.counters["speedup_" + t + "t"] = one / m;
    }
    state.SetLabel(instructionSets());
}

// Median time of each operator of a network over the rounds, and what the run spends outside
// the operators (input and output copies, the run's set-up).
void BM_OperatorTimes(benchmark::State& state, bool search, int threads) {
    if (!haveFixture(state)) return;
    bench::EngineNet net(search, threads);
    net.run();
    bench::OperatorClock ops;
    std::vector<double> totals, outside;
    for (auto _ : state) {
        ops.roundMs = 0.0;
        const bench::Clock::time_point t0 = bench::Clock::now();
        net.run(&ops.before, &ops.after);
        totals.push_back(bench::millisSince(t0));
        outside.push_back(totals.back() - ops.roundMs);
        state.SetIterationTime(totals.back() / 1000.0);
    }
    const double total = bench::median(totals);
    const double rest = bench::median(outside);
    std::printf("\n%s network, %d thread(s), %s: median per operator\n",
                search ? "search" : "template", threads, instructionSets().c_str());
    for (const std::string& op : ops.order) {
        const double m = bench::median(ops.ms[op]);
        std::printf("  %8.3f ms %5.1f %%  %s\n", m, 100.0 * m / total, op.c_str());
    }
    std::printf("  %8.3f ms %5.1f %%  (outside the operators)\n", rest, 100.0 * rest / total);
    state.counters["threads"] = threads;
    state.counters["total_ms"] = total;
    state.counters["outside_ops_ms"] = rest;
    state.SetLabel(instructionSets());
}

const bool registered = [] {
    for (bool search : {true, false})
        benchmark::RegisterBenchmark(search ? "ThreadScaling/Search" : "ThreadScaling/Template",
                                     BM_ThreadScaling, search)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(30);
    for (bool search : {true, false})
        for (int threads : {1, 2, 4})
            benchmark::RegisterBenchmark((std::string("OperatorTimes/") +
                                          (search ? "Search" : "Template") +
                                          "/threads:" + std::to_string(threads))
                                             .c_str(),
                                         BM_OperatorTimes, search, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(30);
    return true;
}();

}  // namespace

#endif

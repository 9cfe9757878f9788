// How the engine's runs scale with threads and where a run's time goes, on the full-size alex
// fixture through the engine's MNN API.
//
//   engine_bench --benchmark_filter=ThreadScaling    1, 2, 4 and 8 threads in turn in every
//                                                    round: medians and speed-ups over 1 thread
//   engine_bench --benchmark_filter=OperatorTimes    median time of every operator (a table on
//                                                    standard output) at 1, 2 and 4 threads
//   engine_bench --benchmark_filter=OperatorScaling  the same at 1 and 4 threads in turn in every
//                                                    round, with each operator's speed-up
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

// Each operator's median time at 1 and at 4 threads from sessions that take turns in every
// round (in alternating order, so that neither always runs after the other), and its speed-up:
// on a shared machine whose speed changes from minute to minute, the figures of separate
// benchmarks are minutes apart, these a few milliseconds.
void BM_OperatorScaling(benchmark::State& state, bool search) {
    if (!haveFixture(state)) return;
    constexpr int kCounts[2] = {1, 4};
    std::unique_ptr<bench::EngineNet> nets[2];
    for (int k = 0; k < 2; ++k) {
        nets[k].reset(new bench::EngineNet(search, kCounts[k]));
        nets[k]->run();
    }
    bench::OperatorClock clocks[2];
    std::vector<double> totals[2];
    int round = 0;
    for (auto _ : state) {
        double spent = 0.0;
        for (int i = 0; i < 2; ++i) {
            const int k = (round + i) % 2;
            const bench::Clock::time_point t0 = bench::Clock::now();
            nets[k]->run(&clocks[k].before, &clocks[k].after);
            totals[k].push_back(bench::millisSince(t0));
            spent += totals[k].back();
        }
        ++round;
        state.SetIterationTime(spent / 1000.0);
    }
    std::printf("\n%s network, %s: median per operator at 1 and 4 threads, runs in turn\n",
                search ? "search" : "template", instructionSets().c_str());
    const double one = bench::median(totals[0]), four = bench::median(totals[1]);
    for (const std::string& op : clocks[0].order) {
        const double a = bench::median(clocks[0].ms[op]), b = bench::median(clocks[1].ms[op]);
        if (a < 0.01 && b < 0.01) continue;  // reshapes and layout changes
        std::printf("  %8.3f ms %8.3f ms %5.2fx  %s\n", a, b, b > 0 ? a / b : 0.0, op.c_str());
    }
    std::printf("  %8.3f ms %8.3f ms %5.2fx  (the whole run)\n", one, four, one / four);
    state.counters["ms_1t"] = one;
    state.counters["ms_4t"] = four;
    state.counters["speedup_4t"] = one / four;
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
        benchmark::RegisterBenchmark(search ? "OperatorScaling/Search" : "OperatorScaling/Template",
                                     BM_OperatorScaling, search)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(40);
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

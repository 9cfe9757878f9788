// How the engine's runs scale with threads and where a run's time goes, on the full-size alex
// fixture through the engine's MNN API.
//
//   engine_bench --benchmark_filter=ThreadScaling    1, 2, 4 and 8 threads in turn in every
//                                                    round: medians and speed-ups over 1 thread
//   engine_bench --benchmark_filter=OperatorTimes    median time of every operator (a table on
//                                                    standard output) at 1, 2 and 4 threads
//   engine_bench --benchmark_filter=OperatorScaling  the same at 1 and 4 threads in turn in every
//                                                    round, with each operator's speed-up
//   engine_bench --benchmark_filter=SessionCopies    1-thread sessions run alone and 2 or 4 of
//                                                    them at once: how much a core slows down
//                                                    when the others compute too
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alex_fixture.hpp"
#include "kernel_set.hpp"
#include "thread_pool.hpp"
#include "vector_loops.hpp"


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

// One 1-thread session alone, then `copies` 1-thread sessions at once, one on each thread of a
// pool, in every round. Each copy does what one thread of a multi-thread run does, without
// sharing a tensor, scratch line or task with the others: `slowdown` (the copies' median over
// the lone one's) is what running on several cores at once costs on this machine in that
// minute (shared cache and memory, other machines on the host), and `scaling_bound`
// (copies / slowdown) bounds the speed-up of a session of that many threads.
void BM_SessionCopies(benchmark::State& state, bool search) {
    if (!haveFixture(state)) return;
    const int copies = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<bench::EngineNet>> nets;
    for (int k = 0; k < copies; ++k) {
        nets.emplace_back(new bench::EngineNet(search, 1));
        nets.back()->run();
    }
    mnn_engine::kernels::ThreadPool pool(copies);
    std::vector<double> alone, together;
    std::vector<double> ms(static_cast<std::size_t>(copies));
    for (auto _ : state) {
        const bench::Clock::time_point t0 = bench::Clock::now();
        nets[0]->run();
        alone.push_back(bench::millisSince(t0));
        const bench::Clock::time_point t1 = bench::Clock::now();
        pool.parallelFor(copies, [&](int k, int) {
            const bench::Clock::time_point start = bench::Clock::now();
            nets[static_cast<std::size_t>(k)]->run();
            ms[static_cast<std::size_t>(k)] = bench::millisSince(start);
        });
        state.SetIterationTime((alone.back() + bench::millisSince(t1)) / 1000.0);
        together.insert(together.end(), ms.begin(), ms.end());
    }
    const double one = bench::median(alone), many = bench::median(together);
    state.counters["copies"] = copies;
    state.counters["ms_alone"] = one;
    state.counters["ms_copies"] = many;
    state.counters["slowdown"] = many / one;
    state.counters["scaling_bound"] = copies * one / many;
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
        benchmark::RegisterBenchmark(search ? "SessionCopies/Search" : "SessionCopies/Template",
                                     BM_SessionCopies, search)
            ->ArgName("copies")
            ->Arg(2)
            ->Arg(4)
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


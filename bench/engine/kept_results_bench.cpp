// What the results a session keeps between runs save on the search network: in every round,
// one run as a tracker makes it (a new patch, the template feature unchanged, so the
// template-branch operators are skipped) and one after Interpreter::resizeSession, which makes
// the session forget what it kept and compute every operator.
//
//   engine_bench --benchmark_filter=KeptResults      medians of both at 1 and 4 threads
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alex_fixture.hpp"


namespace {

void BM_KeptResults(benchmark::State& state) {
    if (!bench::alexInputs().ok) {
        state.SkipWithError(("alex fixture not found under " + bench::kAlex).c_str());
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    bench::EngineNet net(true, threads);
    net.run();
    net.run();
    std::vector<double> kept, full;
    for (auto _ : state) {
        bench::Clock::time_point t0 = bench::Clock::now();
        net.run();
        kept.push_back(bench::millisSince(t0));
        net.net->resizeSession(net.session);
        t0 = bench::Clock::now();
        net.run();
        full.push_back(bench::millisSince(t0));
        state.SetIterationTime((kept.back() + full.back()) / 1000.0);
    }
    const double k = bench::median(kept), f = bench::median(full);
    state.counters["threads"] = threads;
    state.counters["kept_ms"] = k;
    state.counters["everything_ms"] = f;
    state.counters["saved_ms"] = f - k;
    state.counters["saved_pct"] = 100.0 * (f - k) / f;
    state.SetLabel(bench::instructionSets());
}

const bool registered = [] {
    for (int threads : {1, 4})
        benchmark::RegisterBenchmark("KeptResults", BM_KeptResults)
            ->Arg(threads)
            ->ArgName("threads")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(60);
    return true;
}();

}  // namespace


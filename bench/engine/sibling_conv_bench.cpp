// The two sibling convolutions of the alex search network's heads (the cls and loc branches'
// 3x3 convolutions of the backbone's output, and of the template feature), as a session runs
// them: one convolution with the output channels of both ("joined") against the two one after
// the other ("apart"), in turn in every round, the caches filled with other data before each
// run (inside a network the weights come from memory). Reports both medians and their ratio.
// The argument is the thread count; pin to idle cores.
//
//   engine_bench --benchmark_filter=SiblingConvs
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alex_fixture.hpp"
#include "alex_layers.hpp"
#include "thread_pool.hpp"

namespace {

using mnn_engine::kernels::Conv2D;
using mnn_engine::kernels::Conv2DShape;
using mnn_engine::kernels::ThreadPool;

void BM_SiblingConvs(benchmark::State& state, const char* layer) {
    const int threads = static_cast<int>(state.range(0));
    Conv2DShape s;
    for (const bench::AlexLayer& l : bench::alexSearchLayers())
        if (std::strcmp(l.name, layer) == 0) s = l.shape;
    Conv2DShape joinedShape = s;
    joinedShape.outC = 2 * s.outC;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> w(std::size_t(joinedShape.outC) * s.inC * s.kH * s.kW);
    std::vector<float> in(std::size_t(s.inC) * s.inH * s.inW);
    for (float& v : w) v = 0.05f * u(rng);
    for (float& v : in) v = u(rng);
    const std::vector<float> bias(joinedShape.outC, 0.01f);
    const std::size_t half = w.size() / 2;
    Conv2D first(s, w.data(), bias.data(), bench::convOptions(threads));
    Conv2D second(s, w.data() + half, bias.data() + s.outC, bench::convOptions(threads));
    Conv2D joined(joinedShape, w.data(), bias.data(), bench::convOptions(threads));
    ThreadPool pool(threads);
    ThreadPool::Batch batch(pool);
    std::vector<float> scratch(std::max({first.scratchFloats(threads),
                                         second.scratchFloats(threads),
                                         joined.scratchFloats(threads)}));
    const std::size_t plane = std::size_t(s.outH) * s.outW;
    std::vector<float> out(std::size_t(joinedShape.outC) * plane);
    std::vector<float> other(std::size_t(16) << 20);  // 64 MB
    auto evict = [&] {
        for (std::size_t i = 0; i < other.size(); i += 16) other[i] += 1.f;
        benchmark::DoNotOptimize(other.data());
    };
    std::vector<double> apart, together;
    for (auto _ : state) {
        evict();
        bench::Clock::time_point t0 = bench::Clock::now();
        first.run(in.data(), out.data(), scratch.data(), pool);
        second.run(in.data(), out.data() + std::size_t(s.outC) * plane, scratch.data(), pool);
        apart.push_back(bench::millisSince(t0));
        evict();
        t0 = bench::Clock::now();
        joined.run(in.data(), out.data(), scratch.data(), pool);
        together.push_back(bench::millisSince(t0));
        state.SetIterationTime((apart.back() + together.back()) / 1000.0);
    }
    state.counters["threads"] = threads;
    state.counters["apart_ms"] = bench::median(apart);
    state.counters["joined_ms"] = bench::median(together);
    state.counters["joined_over_apart"] = bench::median(together) / bench::median(apart);
    state.SetLabel(std::string(joined.path()) + ", " + bench::instructionSets());
}

const bool registered = [] {
    for (const char* layer : {"cls.search", "cls.kernel"}) {
        auto* b = benchmark::RegisterBenchmark((std::string("SiblingConvs/") + layer).c_str(),
                                               BM_SiblingConvs, layer);
        b->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
        for (int t : {1, 2, 4}) b->Arg(t);
    }
    return true;
}();

}  // namespace

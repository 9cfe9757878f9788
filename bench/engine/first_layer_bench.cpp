// The networks' first layer with its max pooling (3x3, stride 2) and the ReLU after it, on the
// alex fixture shapes: the convolution pooling its own output as a session runs it ("Pooled":
// band by band, or the whole output afterwards where bands would cost more; the counter
// `bands` says which) against the convolution's whole output pooled afterwards ("Apart", the
// two operators one after the other). Before each run the caches are filled with other data.
// The pooling's share of a whole network's run (OperatorTimes) is larger than here, where its
// reads find the output in the shared cache more often. The argument is the thread count; pin
// to idle cores and alternate the two when comparing.
//
//   engine_bench --benchmark_filter=FirstLayer
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "alex_fixture.hpp"
#include "alex_layers.hpp"
#include "kernel_set.hpp"
#include "thread_pool.hpp"
#include "vector_loops.hpp"

namespace {

using mnn_engine::kernels::Conv2D;
using mnn_engine::kernels::ThreadPool;
using mnn_engine::kernels::PoolGeometry;

void BM_FirstLayer(benchmark::State& state, bool search, bool pooled) {
    const int threads = static_cast<int>(state.range(0));
    const mnn_engine::kernels::Conv2DShape s =
        (search ? bench::alexSearchLayers() : bench::alexTemplateLayers()).front().shape;
    PoolGeometry g;
    g.inH = s.outH;
    g.inW = s.outW;
    g.kH = g.kW = 3;
    g.sH = g.sW = 2;
    g.outH = (s.outH - 3) / 2 + 1;
    g.outW = (s.outW - 3) / 2 + 1;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> w(std::size_t(s.outC) * s.inC * s.kH * s.kW), in(std::size_t(s.inC) * s.inH * s.inW);
    for (float& v : w) v = 0.1f * u(rng);
    for (float& v : in) v = u(rng);
    const std::vector<float> bias(s.outC, 0.01f);
    Conv2D conv(s, w.data(), bias.data(), bench::convOptions(threads));
    const float slope = 0.f;
    if (pooled && !conv.poolOutput(g, &slope)) {
        state.SkipWithError("the first layer does not pool its output");
        return;
    }
    ThreadPool pool(threads);
    ThreadPool::Batch batch(pool);
    std::vector<float> scratch(conv.scratchFloats(threads));
    std::vector<float> whole(pooled ? 0 : std::size_t(s.outC) * s.outH * s.outW);
    std::vector<float> out(std::size_t(s.outC) * g.outH * g.outW);
    const auto& loops = *bench::benchKernels().vectors;
    std::vector<float> other(std::size_t(16) << 20);  // 64 MB
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < other.size(); i += 16) other[i] += 1.f;
        benchmark::DoNotOptimize(other.data());
        state.ResumeTiming();
        if (pooled) {
            conv.run(in.data(), out.data(), scratch.data(), pool);
            continue;
        }
        conv.run(in.data(), whole.data(), scratch.data(), pool);
        const int chunks = std::min(s.outC, 4 * threads);
        pool.parallelFor(chunks, [&](int task, int) {
            for (int ch = s.outC * task / chunks; ch < s.outC * (task + 1) / chunks; ++ch) {
                float* dst = out.data() + std::size_t(ch) * g.outH * g.outW;
                loops.poolRows(g, whole.data() + std::size_t(ch) * s.outH * s.outW, dst, 0,
                               g.outH);
                loops.relu(dst, dst, std::int64_t(g.outH) * g.outW, slope);
            }
        });
    }
    state.counters["threads"] = threads;
    state.counters["bands"] = pooled && conv.poolsBands(threads) ? 1 : 0;
    state.SetLabel(bench::instructionSets());
}

const bool registered = [] {
    for (bool search : {true, false})
        for (bool pooled : {true, false}) {
            const std::string name = std::string("FirstLayer/") +
                                     (search ? "Search/" : "Template/") +
                                     (pooled ? "Pooled" : "Apart");
            auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_FirstLayer, search, pooled);
            b->ArgName("threads")->Unit(benchmark::kMicrosecond)->UseRealTime();
            for (int t : {1, 2, 4, 8}) b->Arg(t);
        }
    return true;
}();

}  // namespace

// The fully int8-quantized alex pair (alex-full-int8, MNN's offline quantization) next to the
// float alex pair on the built-in engine, in one run, each network fed the fixture's inputs (a
// patch alternating with a copy whose first value moved, as a tracker feeds new patches):
//
//   engine_bench --benchmark_filter=Int8SideBySide     medians of both, their ratio
//
// MNN's own engine on the int8 file is measured apart (its build is not a dependency): about
// 23-28 ms at 1 thread and 11 ms at 4 threads with its AVX-512 VNNI build on this machine class.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <MNN/Interpreter.hpp>
#include <MNN/Tensor.hpp>

#include "alex_fixture.hpp"

namespace {

using bench::Clock;
using bench::millisSince;

// The search network of the pair in `folder` in a session of `threads` threads.
struct SearchNet {
    std::unique_ptr<MNN::Interpreter> net;
    MNN::Session* session = nullptr;
    std::unique_ptr<MNN::Tensor> feature, patch, nudged, cls, loc;
    unsigned runs = 0;

    SearchNet(const std::string& folder, int threads) {
        net.reset(MNN::Interpreter::createFromFile((folder + "search.mnn").c_str()));
        MNN::ScheduleConfig config;
        config.numThread = threads;
        MNN::BackendConfig backend;
        backend.precision = MNN::BackendConfig::Precision_High;
        config.backendConfig = &backend;
        session = bench::createSession(*net, config);
        const bench::AlexInputs& in = bench::alexInputs();
        feature.reset(new MNN::Tensor(net->getSessionInput(session, "input1"), MNN::Tensor::CAFFE));
        std::memcpy(feature->host<float>(), in.feature.data(), in.feature.size() * 4);
        patch.reset(
            new MNN::Tensor(net->getSessionInput(session, "input2"), MNN::Tensor::TENSORFLOW));
        std::memcpy(patch->host<float>(), in.searchNhwc.data(), in.searchNhwc.size() * 4);
        nudged.reset(new MNN::Tensor(patch.get(), MNN::Tensor::TENSORFLOW));
        std::memcpy(nudged->host<float>(), patch->host<float>(),
                    static_cast<std::size_t>(patch->size()));
        nudged->host<float>()[0] = std::nextafter(nudged->host<float>()[0], 1e30f);
        cls.reset(new MNN::Tensor(net->getSessionOutput(session, "cls"), MNN::Tensor::CAFFE));
        loc.reset(new MNN::Tensor(net->getSessionOutput(session, "loc"), MNN::Tensor::CAFFE));
    }
    ~SearchNet() {
        if (session) net->releaseSession(session);
    }

    void run() {
        net->getSessionInput(session, "input1")->copyFromHostTensor(feature.get());
        net->getSessionInput(session, "input2")
            ->copyFromHostTensor(runs++ % 2 ? nudged.get() : patch.get());
        net->runSession(session);
        net->getSessionOutput(session, "cls")->copyToHostTensor(cls.get());
        net->getSessionOutput(session, "loc")->copyToHostTensor(loc.get());
    }
};

void BM_Int8SideBySide(benchmark::State& state) {
    const std::string base = std::string(SIAMTRACK_FIXTURES) + "/models/";
    std::unique_ptr<MNN::Interpreter> probe(
        MNN::Interpreter::createFromFile((base + "alex-full-int8/search.mnn").c_str()));
    if (!probe || !bench::alexInputs().ok) {
        state.SkipWithError("fixture models absent; set SIAMTRACK_FIXTURES");
        return;
    }
    probe.reset();
    const int threads = static_cast<int>(state.range(0));
    SearchNet f32(base + "alex/", threads), i8(base + "alex-full-int8/", threads);
    f32.run();
    i8.run();
    std::vector<double> tf, ti;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        f32.run();
        tf.push_back(millisSince(t0));
        t0 = Clock::now();
        i8.run();
        ti.push_back(millisSince(t0));
        state.SetIterationTime((tf.back() + ti.back()) / 1000.0);
    }
    const double mf = bench::median(tf), mi = bench::median(ti);
    state.counters["float_ms"] = mf;
    state.counters["int8_ms"] = mi;
    state.counters["int8_over_float"] = mi / mf;
    state.SetLabel("search network, " + bench::instructionSets());
}

BENCHMARK(BM_Int8SideBySide)->Name("Int8SideBySide")->Arg(1)->Arg(4)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

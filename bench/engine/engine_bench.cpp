// Speed of the alex fixture networks: the built-in engine through MNN's API next to OpenCV's
// dnn module on the same networks (ONNX), and the engine's convolution kernels on the
// networks' layer shapes. The benchmarks take their thread count as their argument (1, 2, 4
// and 8) and report it with the instruction sets they ran; SIAMTRACK_KERNELS (avx512, avx2,
// portable) forces a set. Also the time to open both networks of a pair and make their
// sessions (4 threads), for the alexsmall pair as converted with each of the converter's weight
// options.
//
//   engine_bench --benchmark_filter=SideBySide     medians of both, their ratio, GFLOP/s
//   engine_bench --benchmark_filter=Load           load time per converter variant
//   engine_bench --benchmark_filter=AlexTemplateLayer   each template layer's kernels alone
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "alex_fixture.hpp"
#include "alex_layers.hpp"
#include "conv2d.hpp"
#include "kernel_set.hpp"
#include "thread_pool.hpp"

namespace {

const int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kLoadThreads = 4;
using bench::alexInputs;
using bench::Clock;
using bench::kAlex;
using bench::median;
using bench::millisSince;
using bench::readFloats;

cv::Mat nchwBlob(const std::vector<float>& nhwc, int size) {
    cv::Mat blob({1, 3, size, size}, CV_32F);
    float* dst = blob.ptr<float>();
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < size * size; ++p) dst[c * size * size + p] = nhwc[p * 3 + c];
    return blob;
}

// ---------------------------------------------------------------------------------------------
// OpenCV dnn

struct OpenCVNet {
    cv::dnn::Net net;
    bool search = false;
    std::vector<cv::Mat> outs;

    explicit OpenCVNet(bool searchNet) : search(searchNet) {
        net = cv::dnn::readNetFromONNX(kAlex + (search ? "search.onnx" : "template.onnx"));
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    }
    void run() {
        const bench::AlexInputs& in = alexInputs();
        if (search) {
            cv::Mat feature({1, 256, 6, 6}, CV_32F, const_cast<float*>(in.feature.data()));
            net.setInput(feature, "input1");
            net.setInput(nchwBlob(in.searchNhwc, 287), "input2");
            net.forward(outs, std::vector<cv::String>{"cls", "loc"});
        } else {
            net.setInput(nchwBlob(in.templateNhwc, 127));
            outs.assign(1, net.forward());
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Built-in engine through MNN's API

using bench::EngineNet;

// ---------------------------------------------------------------------------------------------
// The kernels alone on the layer shapes (random weights and data)

struct KernelLayers {
    std::vector<bench::AlexLayer> layers;
    std::vector<std::unique_ptr<mnn_engine::kernels::Conv2D>> convs;
    std::vector<std::vector<float>> in, out, weights, bias;
    std::vector<float> scratch;
    int threads;
    mnn_engine::kernels::ThreadPool pool;  // parked between runs, as a session's

    KernelLayers(std::vector<bench::AlexLayer> l, int threadCount)
        : layers(std::move(l)), threads(threadCount), pool(threadCount) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.f, 1.f);
        std::size_t scratchFloats = 0;
        for (const bench::AlexLayer& layer : layers) {
            const mnn_engine::kernels::Conv2DShape& s = layer.shape;
            std::vector<float> w(std::size_t(s.outC) * (s.inC / s.group) * s.kH * s.kW);
            for (float& v : w) v = u(rng) * 0.05f;
            std::vector<float> b(std::size_t(s.outC));
            for (float& v : b) v = u(rng);
            std::vector<float> x(std::size_t(s.inC) * s.inH * s.inW);
            for (float& v : x) v = u(rng);
            in.push_back(std::move(x));
            out.emplace_back(std::size_t(s.outC) * s.outH * s.outW);
            if (layer.runTimeWeights) {
                convs.emplace_back();
            } else {
                convs.emplace_back(
                    new mnn_engine::kernels::Conv2D(s, w.data(), b.data(), bench::convOptions(threads)));
                scratchFloats = std::max(scratchFloats, convs.back()->scratchFloats(threads));
            }
            weights.push_back(std::move(w));
            bias.push_back(std::move(b));
        }
        scratch.resize(scratchFloats);
    }

    void runLayer(std::size_t i, mnn_engine::kernels::ThreadPool& workers) {
        if (convs[i])
            convs[i]->run(in[i].data(), out[i].data(), scratch.data(), workers);
        else
            mnn_engine::kernels::depthwiseConv2D(bench::benchKernels(), layers[i].shape, in[i].data(),
                                        weights[i].data(), nullptr, out[i].data(), workers);
    }
    void run() {
        mnn_engine::kernels::ThreadPool::Batch batch(pool);  // as a session run does
        for (std::size_t i = 0; i < layers.size(); ++i) runLayer(i, pool);
    }
};

int threadsOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void setCounters(benchmark::State& state, std::int64_t macs) {
    state.counters["threads"] = threadsOf(state);
    state.SetLabel(bench::instructionSets());
    state.counters["FLOP/s"] = benchmark::Counter(2.0 * double(macs) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

bool haveFixtures(benchmark::State& state) {
    if (alexInputs().ok) return true;
    state.SkipWithError(
        ("alex fixture not found under " + kAlex + " (scripts/bench_fixtures.sh puts it there)")
            .c_str());
    return false;
}

void BM_KernelsNetwork(benchmark::State& state, bool search) {
    KernelLayers k(search ? bench::alexSearchLayers() : bench::alexTemplateLayers(),
                   threadsOf(state));
    for (auto _ : state) k.run();
    setCounters(state, bench::multiplyAdds(k.layers));
}

void BM_KernelsLayer(benchmark::State& state, bool search, std::size_t index) {
    std::vector<bench::AlexLayer> all =
        search ? bench::alexSearchLayers() : bench::alexTemplateLayers();
    KernelLayers k({all[index]}, threadsOf(state));
    mnn_engine::kernels::ThreadPool::Batch batch(k.pool);
    for (auto _ : state) k.runLayer(0, k.pool);
    setCounters(state, bench::multiplyAdds(k.layers));
    // Weight bytes read per second. Repeated runs of one layer may find part of its weights
    // still in the shared cache, which a network's other layers would have replaced: an upper
    // bound of what the layer reaches inside the network (OperatorTimes times it there).
    if (k.convs[0])
        state.counters["weights/s"] =
            benchmark::Counter(
                double(k.convs[0]->weightBytes(k.threads)) * double(state.iterations()),
                benchmark::Counter::kIsRate);
    state.SetLabel(bench::instructionSets() + ", " +
                   (k.convs[0] ? std::string(k.convs[0]->path()) +
                                     (k.convs[0]->weightsInRun(k.threads) ? " (weights in run)"
                                                                          : "")
                               : std::string("depthwise")));
}

void BM_OpenCV(benchmark::State& state, bool search) {
    if (!haveFixtures(state)) return;
    cv::setNumThreads(threadsOf(state));
    OpenCVNet net(search);
    net.run();
    for (auto _ : state) net.run();
    setCounters(state, bench::multiplyAdds(search ? bench::alexSearchLayers()
                                                  : bench::alexTemplateLayers()));
}

void BM_Engine(benchmark::State& state, bool search) {
    if (!haveFixtures(state)) return;
    EngineNet net(search, threadsOf(state));
    net.run();
    for (auto _ : state) net.run();
    setCounters(state, bench::multiplyAdds(search ? bench::alexSearchLayers()
                                                  : bench::alexTemplateLayers()));
}

// Opening the template and search networks of a fixture pair from their files (weights
// decoded, external weights read) and making one session of each.
void BM_Load(benchmark::State& state, const std::string& pair) {
    const std::string dir = std::string(SIAMTRACK_FIXTURES) + "/models/" + pair + "/";
    if (!std::ifstream(dir + "search.mnn")) {
        state.SkipWithError(("fixture pair not found under " + dir).c_str());
        return;
    }
    MNN::ScheduleConfig config;
    config.numThread = kLoadThreads;
    for (auto _ : state) {
        for (const char* file : {"template.mnn", "search.mnn"}) {
            std::unique_ptr<MNN::Interpreter> net(
                MNN::Interpreter::createFromFile((dir + file).c_str()));
            benchmark::DoNotOptimize(bench::createSession(*net, config));
        }
    }
    state.counters["threads"] = kLoadThreads;
    state.SetLabel(bench::instructionSets());
}

// Both engines in turn in every round, so that both see the same machine state; reports the
// medians, their ratio and the engine's GFLOP/s (conv multiply-adds x 2 / median time) for
// both networks. Without the engine, its kernels on the layer shapes stand in for it.
void BM_SideBySide(benchmark::State& state) {
    if (!haveFixtures(state)) return;
    const int threads = threadsOf(state);
    cv::setNumThreads(threads);
    OpenCVNet cvSearch(true), cvTemplate(false);
    EngineNet search(true, threads), templ(false, threads);
    auto runSearch = [&] { search.run(); };
    auto runTemplate = [&] { templ.run(); };
    runSearch();
    runTemplate();
    cvSearch.run();
    cvTemplate.run();
    std::vector<double> es, cs, et, ct;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        runSearch();
        es.push_back(millisSince(t0));
        t0 = Clock::now();
        cvSearch.run();
        cs.push_back(millisSince(t0));
        t0 = Clock::now();
        runTemplate();
        et.push_back(millisSince(t0));
        t0 = Clock::now();
        cvTemplate.run();
        ct.push_back(millisSince(t0));
        state.SetIterationTime((es.back() + cs.back() + et.back() + ct.back()) / 1000.0);
    }
    const double searchGflop = 2.0 * double(bench::multiplyAdds(bench::alexSearchLayers())) / 1e9;
    const double templGflop = 2.0 * double(bench::multiplyAdds(bench::alexTemplateLayers())) / 1e9;
    state.counters["threads"] = threads;
    state.counters["search_engine_ms"] = median(es);
    state.counters["search_opencv_ms"] = median(cs);
    state.counters["search_ratio"] = median(es) / median(cs);
    state.counters["search_engine_GFLOPs"] = searchGflop / (median(es) / 1000.0);
    state.counters["search_opencv_GFLOPs"] = searchGflop / (median(cs) / 1000.0);
    state.counters["template_engine_ms"] = median(et);
    state.counters["template_opencv_ms"] = median(ct);
    state.counters["template_ratio"] = median(et) / median(ct);
    state.counters["template_engine_GFLOPs"] = templGflop / (median(et) / 1000.0);
    // How far the timed outputs are from the recorded ones, relative to the largest recorded
    // magnitude (the fixture tolerance is 5e-4).
    auto relativeError = [](const std::string& file, const MNN::Tensor& got) {
        std::vector<float> want;
        const std::size_t n = static_cast<std::size_t>(got.elementSize());
        if (!readFloats(kAlex + file, want, n)) return -1.0;
        double maxRef = 0.0, maxDiff = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            maxRef = std::max(maxRef, double(std::fabs(want[i])));
            maxDiff = std::max(maxDiff, double(std::fabs(got.host<float>()[i] - want[i])));
        }
        return maxDiff / maxRef;
    };
    state.counters["cls_rel_err"] = relativeError("cls.f32", *search.hostCls);
    state.counters["loc_rel_err"] = relativeError("loc.f32", *search.hostLoc);
    state.counters["feature_rel_err"] = relativeError("feature.f32", *templ.hostOut);
    state.SetLabel("engine through MNN API vs OpenCV dnn, " + bench::instructionSets());
}

}  // namespace

int main(int argc, char** argv) {
    using benchmark::RegisterBenchmark;
    // SIAMTRACK_KERNELS names the kernel set the benchmarks' sessions and convolutions use
    // (avx512, avx2, portable); by default the best one the processor runs.
    if (const char* kernels = std::getenv("SIAMTRACK_KERNELS")) {
        try {
            if (*kernels) bench::useKernels(kernels);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine_bench: SIAMTRACK_KERNELS: %s\n", e.what());
            return 2;
        }
    }
    auto withThreads = [](benchmark::internal::Benchmark* b) {
        b->ArgName("threads");
        for (int t : kThreadCounts) b->Arg(t);
        return b;
    };
    for (bool search : {true, false}) {
        const std::string net = search ? "Search" : "Template";
        withThreads(RegisterBenchmark(("Alex" + net + "/Engine").c_str(), BM_Engine, search))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        withThreads(RegisterBenchmark(("Alex" + net + "/OpenCV").c_str(), BM_OpenCV, search))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        withThreads(
            RegisterBenchmark(("Alex" + net + "/Kernels").c_str(), BM_KernelsNetwork, search))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (bool search : {true, false}) {
        const std::vector<bench::AlexLayer> layers =
            search ? bench::alexSearchLayers() : bench::alexTemplateLayers();
        const std::string prefix = search ? "AlexSearchLayer/" : "AlexTemplateLayer/";
        for (std::size_t i = 0; i < layers.size(); ++i)
            withThreads(RegisterBenchmark((prefix + layers[i].name).c_str(), BM_KernelsLayer,
                                          search, i))
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    }
    for (const char* pair : {"alexsmall", "alexsmall-int8", "alexsmall-int8-asym",
                             "alexsmall-int4-block", "alexsmall-fp16", "alexsmall-external"})
        RegisterBenchmark((std::string("Load/") + pair).c_str(), BM_Load, std::string(pair))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    withThreads(RegisterBenchmark("AlexSideBySide", BM_SideBySide))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// track_run on the full-size `alex` fixture pair at the library's 4 threads.
//
// BM_TrackRun times the whole call. BM_TrackRunSplit makes the same steps one by one and
// reports the median per frame of each (milliseconds): the frame copy, getSearchPatch,
// runSearchNetwork and track, and outside_pct, the share of everything but runSearchNetwork in
// the whole (budget: at most 3 % at 4 threads). Its arguments are the thread count of the
// network runs and that of OpenCV's threads, which share out the frame copy and the patch
// (0: OpenCV's default, one per core it may use); 4/1 against 4/0 shows what those threads
// bring, the network's time included. copy_faults and patch_faults are the page faults a frame
// of those two steps takes on average (0 once the allocator reuses its memory for the fresh
// frame matrix and patch). The label names the instruction set of the patch's loops.
//
//     taskset -c 0-3 build/bench/api/siamtrack_api_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "api/caller_formats.hpp"
#include "api/engine_state.hpp"
#include "api/track_calls.hpp"
#include "inference/model_pair.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Frames of a textured square drifting over a smooth background.
std::vector<std::vector<unsigned char>> makeFrames(int count) {
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> bytes(siamtrack::api::frameBytes);
        cv::Mat frame(720, 1280, CV_8UC3, bytes.data());
        for (int row = 0; row < 720; ++row) {
            auto* pixel = frame.ptr<cv::Vec3b>(row);
            for (int col = 0; col < 1280; ++col) {
                pixel[col] = cv::Vec3b(static_cast<unsigned char>(col / 6),
                                       static_cast<unsigned char>(row / 4), 90);
            }
        }
        const cv::Rect square(560 + 3 * i, 260 + 2 * i, 80, 160);
        for (int row = square.y; row < square.y + square.height; ++row) {
            auto* pixel = frame.ptr<cv::Vec3b>(row);
            for (int col = square.x; col < square.x + square.width; ++col) {
                const bool dark = ((row - square.y) / 10 + (col - square.x) / 10) % 2 == 0;
                pixel[col] = dark ? cv::Vec3b(20, 30, 200) : cv::Vec3b(240, 230, 40);
            }
        }
        frames.push_back(std::move(bytes));
    }
    return frames;
}

struct Setup {
    bool ok = false;
    std::vector<std::vector<unsigned char>> frames;
};

// Initialises the library on the alex pair (network runs on `threads` threads); false (with the
// reason in state) when absent.
bool initialise(benchmark::State& state, Setup& setup, int threads = 4) {
    const std::string dir = std::string(SIAMTRACK_BENCH_FIXTURES) + "/models/alex/";
    const std::string templatePath = dir + "template.mnn";
    const std::string searchPath = dir + "search.mnn";
    if (!std::ifstream(templatePath).good() || !std::ifstream(searchPath).good()) {
        state.SkipWithError(("fixture pair alex not found under " + dir +
                            " (scripts/bench_fixtures.sh puts it there)").c_str());
        return false;
    }
    setup.frames = makeFrames(30);
    const float box[4] = {560.0f, 260.0f, 80.0f, 160.0f};
    siamtrack::api::trackInit(templatePath.c_str(), searchPath.c_str(), setup.frames[0].data(), box);
    if (threads != siamtrack::api::engineState.session.scheduleConfig().numThread) {
        siamtrack::inference::TrackingSession& engine = siamtrack::api::engineState.session;
        engine.open(siamtrack::inference::loadModelPair(templatePath, searchPath, threads));
        engine.init(siamtrack::api::copyFrame(setup.frames[0].data()),
                    siamtrack::api::toInternalBox(box, "track_init"));
    }
    return true;
}

// Minor page faults of the process so far (0 where the system does not count them).
double pageFaults() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
#else
    return 0.0;
#endif
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void BM_TrackRun(benchmark::State& state) {
    Setup setup;
    if (!initialise(state, setup)) {
        return;
    }
    float box[4];
    std::size_t frame = 1;
    for (auto _ : state) {
        siamtrack::api::trackRun(setup.frames[frame].data(), box);
        benchmark::DoNotOptimize(box);
        frame = frame + 1 < setup.frames.size() ? frame + 1 : 1;
    }
    state.counters["threads"] = siamtrack::api::engineState.session.scheduleConfig().numThread;
}

// Sets OpenCV's thread count for a scope.
struct OpenCvThreads {
    int saved = cv::getNumThreads();
    explicit OpenCvThreads(int threads) { cv::setNumThreads(threads); }
    ~OpenCvThreads() { cv::setNumThreads(saved); }
};

// The steps of track_run, timed one by one.
void BM_TrackRunSplit(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Setup setup;
    if (!initialise(state, setup, threads)) {
        return;
    }
    const int openCvCount = static_cast<int>(state.range(1));
    const OpenCvThreads openCvThreads(openCvCount > 0 ? openCvCount : cv::getNumThreads());
    siamtrack::inference::TrackingSession& engine = siamtrack::api::engineState.session;
    std::vector<double> copyMs, patchMs, searchMs, trackMs, totalMs, copyFaults, patchFaults;
    float box[4];
    std::size_t frame = 1;
    for (auto _ : state) {
        const double f0 = pageFaults();
        const Clock::time_point t0 = Clock::now();
        const cv::Mat frameMat = siamtrack::api::copyFrame(setup.frames[frame].data());
        const Clock::time_point t1 = Clock::now();
        const double f1 = pageFaults();
        engine.cutSearchPatch(frameMat);
        const Clock::time_point t2 = Clock::now();
        const double f2 = pageFaults();
        engine.runSearchNetwork();
        const Clock::time_point t3 = Clock::now();
        siamtrack::api::writeCallerBox(engine.locate(frameMat), box);
        benchmark::DoNotOptimize(box);
        const Clock::time_point t4 = Clock::now();
        using Ms = std::chrono::duration<double, std::milli>;
        copyMs.push_back(Ms(t1 - t0).count());
        patchMs.push_back(Ms(t2 - t1).count());
        searchMs.push_back(Ms(t3 - t2).count());
        trackMs.push_back(Ms(t4 - t3).count());
        totalMs.push_back(Ms(t4 - t0).count());
        copyFaults.push_back(f1 - f0);
        patchFaults.push_back(f2 - f1);
        frame = frame + 1 < setup.frames.size() ? frame + 1 : 1;
    }
    const double copy = median(copyMs), patch = median(patchMs), search = median(searchMs),
                 trackStep = median(trackMs);
    state.counters["threads"] = engine.scheduleConfig().numThread;
    state.counters["opencv_threads"] = cv::getNumThreads();
    state.SetLabel(std::string("patch loops ") + engine.tracker().patchLoops().name() +
                   ", OpenCV " +
                   cv::getCPUFeaturesLine());
    state.counters["copy_ms"] = copy;
    state.counters["patch_ms"] = patch;
    state.counters["search_ms"] = search;
    state.counters["track_ms"] = trackStep;
    state.counters["total_ms"] = median(totalMs);
    state.counters["copy_faults"] = mean(copyFaults);
    state.counters["patch_faults"] = mean(patchFaults);
    state.counters["outside_pct"] = 100.0 * (copy + patch + trackStep) / (copy + patch + search + trackStep);
}

BENCHMARK(BM_TrackRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TrackRunSplit)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// The handle interface on the full-size `alex` fixture pair, through the C++ bodies of its calls
// (siamtrack_model_load and the rest forward to them).
//
// BM_HandleMemory/N: resident memory of one loaded model and N trackers (each initialised and
//   updated once): model_mb is what loading added (the weights, once), trackers_mb what the N
//   trackers added on top, per_tracker_mb that divided by N, weights_file_mb the two model files.
// BM_HandleUpdateSplit: one update on a 1920 x 1080 frame (BGR8, and RGB8, which converts only
//   the cropped region), step by step as siamtrack_tracker_update makes them; compare with
//   BM_TrackRunSplit of siamtrack_api_bench (track_run on 1280 x 720): search_ms is the same
//   network, outside_ms everything else.
// BM_HandleThroughput: four trackers on one model; /0 updates them from four threads with one
//   network thread each, /1 one after another on one thread with four network threads each;
//   updates_per_s is the throughput.
//
//     build/bench/api/siamtrack_handle_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/caller_images.hpp"
#include "api/handle_calls.hpp"
#include "api/handle_objects.hpp"
#include "resident_memory.hpp"
#include "opencv2/imgproc.hpp"
#include "siamtrack.h"

#if defined(SIAMTRACK_ENGINE_BUILT_IN)
#include <mnn_engine/session_options.hpp>
#endif

namespace {

using siamtrack_bench::residentMb;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::string kDir = std::string(SIAMTRACK_BENCH_FIXTURES) + "/models/alex/";
const std::string kTemplate = kDir + "template.mnn";
const std::string kSearch = kDir + "search.mnn";

bool havePair(benchmark::State& state) {
    if (!std::ifstream(kTemplate).good() || !std::ifstream(kSearch).good()) {
        state.SkipWithError(("fixture pair alex not found under " + kDir +
                            " (scripts/bench_fixtures.sh puts it there)").c_str());
        return false;
    }
    return true;
}

void reportPath(benchmark::State& state, int networkThreads) {
    state.counters["network_threads"] = networkThreads;
#if defined(SIAMTRACK_ENGINE_BUILT_IN)
    state.SetLabel("kernels " + mnn_engine::kernelSetNames().front());
#else
    state.SetLabel("installed MNN");
#endif
}

double fileMb(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<double>(f.tellg()) / (1024.0 * 1024.0) : 0.0;
}

// A frame of the given size: a smooth background and a textured square of side 120 whose
// top-left corner lies at (x, y).
cv::Mat sceneFrame(cv::Size size, int x, int y) {
    cv::Mat frame(size, CV_8UC3);
    for (int row = 0; row < frame.rows; ++row) {
        auto* pixel = frame.ptr<cv::Vec3b>(row);
        for (int col = 0; col < frame.cols; ++col) {
            pixel[col] = cv::Vec3b(static_cast<unsigned char>(col / 8),
                                   static_cast<unsigned char>(row / 5), 90);
        }
    }
    const cv::Rect square = cv::Rect(x, y, 120, 120) & cv::Rect(cv::Point(), size);
    for (int row = square.y; row < square.y + square.height; ++row) {
        auto* pixel = frame.ptr<cv::Vec3b>(row);
        for (int col = square.x; col < square.x + square.width; ++col) {
            const bool dark = ((row - y) / 15 + (col - x) / 15) % 2 == 0;
            pixel[col] = dark ? cv::Vec3b(20, 30, 200) : cv::Vec3b(240, 230, 40);
        }
    }
    return frame;
}

siamtrack_image bgr(const cv::Mat& m) {
    return siamtrack_image{m.data, m.cols, m.rows, static_cast<int>(m.step[0]), SIAMTRACK_BGR8};
}

void BM_HandleMemory(benchmark::State& state) {
    if (!havePair(state)) return;
    const int trackers = static_cast<int>(state.range(0));
    const cv::Mat frame = sceneFrame({1280, 720}, 560, 260);
    const siamtrack_image image = bgr(frame);
    const float box[4] = {560, 260, 120, 120};
    double modelMb = 0, trackersMb = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const double before = residentMb();
        std::unique_ptr<siamtrack_model> model(siamtrack::api::modelLoad(kTemplate.c_str(), kSearch.c_str(), 4));
        const double loaded = residentMb();
        std::vector<std::unique_ptr<siamtrack_tracker>> made;
        for (int k = 0; k < trackers; ++k) {
            made.emplace_back(siamtrack::api::trackerCreate(model.get()));
            siamtrack::api::trackerInit(made.back().get(), &image, box);
            benchmark::DoNotOptimize(siamtrack::api::trackerUpdate(made.back().get(), &image));
        }
        const double withTrackers = residentMb();
        made.clear();
        model.reset();
        modelMb = loaded - before;
        trackersMb = withTrackers - loaded;
    }
    state.counters["trackers"] = trackers;
    state.counters["model_mb"] = modelMb;
    state.counters["trackers_mb"] = trackersMb;
    state.counters["per_tracker_mb"] = trackersMb / trackers;
    state.counters["weights_file_mb"] = fileMb(kTemplate) + fileMb(kSearch);
    reportPath(state, 4);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The steps of siamtrack_tracker_update, timed one by one, on 1920 x 1080 frames.
void BM_HandleUpdateSplit(benchmark::State& state, int format) {
    if (!havePair(state)) return;
    const cv::Size size(1920, 1080);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 30; ++i) {
        cv::Mat f = sceneFrame(size, 900 + 4 * i, 480 + 2 * i);
        if (format == SIAMTRACK_RGB8) cv::cvtColor(f, f, cv::COLOR_BGR2RGB);
        frames.push_back(f);
    }
    std::unique_ptr<siamtrack_model> model(siamtrack::api::modelLoad(kTemplate.c_str(), kSearch.c_str(), 4));
    std::unique_ptr<siamtrack_tracker> owner(siamtrack::api::trackerCreate(model.get()));
    siamtrack_tracker* tracker = owner.get();
    const float box[4] = {900, 480, 120, 120};
    siamtrack_image first = bgr(frames[0]);
    first.format = format;
    siamtrack::api::trackerInit(tracker, &first, box);
    siamtrack::inference::TrackingSession& session = tracker->session;

    std::vector<double> frameMs, patchMs, searchMs, trackMs, totalMs;
    std::size_t i = 1;
    for (auto _ : state) {
        siamtrack_image image = bgr(frames[i]);
        image.format = format;
        const Clock::time_point t0 = Clock::now();
        siamtrack::api::checkImage(&image, "bench");
        const cv::Mat view = siamtrack::api::bgrFrame(
            image, session.searchRegion({image.width, image.height}), tracker->scratch);
        const Clock::time_point t1 = Clock::now();
        session.cutSearchPatch(view);
        const Clock::time_point t2 = Clock::now();
        session.runSearchNetwork();
        const Clock::time_point t3 = Clock::now();
        benchmark::DoNotOptimize(session.locate(view));
        const Clock::time_point t4 = Clock::now();
        frameMs.push_back(Ms(t1 - t0).count());
        patchMs.push_back(Ms(t2 - t1).count());
        searchMs.push_back(Ms(t3 - t2).count());
        trackMs.push_back(Ms(t4 - t3).count());
        totalMs.push_back(Ms(t4 - t0).count());
        i = i + 1 < frames.size() ? i + 1 : 1;
    }
    const double frame = median(frameMs), patch = median(patchMs), track = median(trackMs);
    state.counters["frame_ms"] = frame;  // checks and the region's format conversion
    state.counters["patch_ms"] = patch;
    state.counters["search_ms"] = median(searchMs);
    state.counters["track_ms"] = track;
    state.counters["outside_ms"] = frame + patch + track;
    state.counters["total_ms"] = median(totalMs);
    reportPath(state, 4);
}

// Four trackers on one model: from four threads at once, or one after another.
void BM_HandleThroughput(benchmark::State& state) {
    if (!havePair(state)) return;
    const bool concurrent = state.range(0) == 0;
    const int networkThreads = concurrent ? 1 : 4;
    constexpr int kTrackers = 4;
    constexpr int kFrames = 8;
    std::vector<cv::Mat> frames;
    for (int i = 0; i <= kFrames; ++i) frames.push_back(sceneFrame({1280, 720}, 560 + 4 * i, 260));
    std::unique_ptr<siamtrack_model> model(
        siamtrack::api::modelLoad(kTemplate.c_str(), kSearch.c_str(), networkThreads));
    std::vector<std::unique_ptr<siamtrack_tracker>> owners;
    std::vector<siamtrack_tracker*> trackers;
    const siamtrack_image first = bgr(frames[0]);
    const float box[4] = {560, 260, 120, 120};
    for (int k = 0; k < kTrackers; ++k) {
        owners.emplace_back(siamtrack::api::trackerCreate(model.get()));
        trackers.push_back(owners.back().get());
    }
    auto follow = [&](siamtrack_tracker* t) {
        for (int i = 1; i <= kFrames; ++i) {
            const siamtrack_image image = bgr(frames[static_cast<std::size_t>(i)]);
            benchmark::DoNotOptimize(siamtrack::api::trackerUpdate(t, &image));
        }
    };
    double seconds = 0;
    for (auto _ : state) {
        for (siamtrack_tracker* t : trackers) siamtrack::api::trackerInit(t, &first, box);
        const Clock::time_point t0 = Clock::now();
        if (concurrent) {
            std::vector<std::thread> threads;
            for (siamtrack_tracker* t : trackers) threads.emplace_back(follow, t);
            for (std::thread& th : threads) th.join();
        } else {
            for (siamtrack_tracker* t : trackers) follow(t);
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        seconds += s;
        state.SetIterationTime(s);
    }
    const double updates = static_cast<double>(state.iterations()) * kTrackers * kFrames;
    state.counters["updates_per_s"] = updates / seconds;
    state.counters["caller_threads"] = concurrent ? kTrackers : 1;
    reportPath(state, networkThreads);
}

BENCHMARK(BM_HandleMemory)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandleUpdateSplit, bgr1080p, SIAMTRACK_BGR8)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_HandleUpdateSplit, rgb1080p, SIAMTRACK_RGB8)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HandleThroughput)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();

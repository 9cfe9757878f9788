// Per-frame cost of the tracker core: the search patch (direct and padded crop) and the
// localisation step on random network maps. Single-threaded apart from OpenCV's own pool.
// The patches resampled straight from the frame run once per instruction set of the
// resampling's loops (argument: its place in floatPatchLoopSets, best first; named in the
// label).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tracker/float_patch.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace {

cv::Mat randomFrame() {
    cv::Mat m(720, 1280, CV_8UC3);
    cv::RNG rng(1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Threads, and the instruction sets OpenCV's image code may use here (its baseline and, marked
// with "*", the ones it dispatches to at run time on this CPU).
void reportThreads(benchmark::State& state) {
    state.counters["threads"] = static_cast<double>(state.threads());
    state.counters["cv_threads"] = static_cast<double>(cv::getNumThreads());
    state.SetLabel("OpenCV " + cv::getCPUFeaturesLine());
}

// Search patch around a start box. Direct: a box in the middle of the frame, the crop lies
// inside it. Padded: a box at the bottom-right corner, the crop leaves the frame.
// The loop set a benchmark's first argument names into loops; false (with the reason in
// state) where the processor lacks it.
bool chosenLoopSet(benchmark::State& state, siamtrack::tracker::FloatPatchLoops& loops) {
    const std::vector<std::string> sets = siamtrack::tracker::floatPatchLoopSets();
    const auto at = static_cast<std::size_t>(state.range(0));
    if (at >= sets.size()) {
        state.SkipWithError("this processor has no such loop set");
        return false;
    }
    loops = siamtrack::tracker::FloatPatchLoops(sets[at]);
    return true;
}

void searchPatchAround(benchmark::State& state, cv::Rect box, bool loopSets = true) {
    siamtrack::tracker::FloatPatchLoops loops;
    if (loopSets && !chosenLoopSet(state, loops)) return;
    const cv::Mat frame = randomFrame();
    siamtrack::tracker::TrackerSiamRPNPP t(loops);
    t.init(frame, box);
    for (auto _ : state) {
        cv::Mat patch = t.getSearchPatch(frame);
        benchmark::DoNotOptimize(patch.data);
    }
    reportThreads(state);
    if (loopSets) {
        state.SetLabel(std::string("loops ") + loops.name() + ", OpenCV " +
                       cv::getCPUFeaturesLine());
    }
}

void BM_SearchPatchDirect(benchmark::State& state) {
    searchPatchAround(state, cv::Rect(600, 300, 80, 120));
}
BENCHMARK(BM_SearchPatchDirect)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_SearchPatchPadded(benchmark::State& state) {
    searchPatchAround(state, cv::Rect(1200, 640, 80, 120));
}
BENCHMARK(BM_SearchPatchPadded)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The largest region a tracked box can need on a 1280 x 720 frame: a box as large as the frame
// (search side 4474, of which only the rows and columns the resampling reads are read).
void BM_SearchPatchWholeFrameBox(benchmark::State& state) {
    searchPatchAround(state, cv::Rect(0, 0, 1280, 720));
}
BENCHMARK(BM_SearchPatchWholeFrameBox)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A search side of exactly twice the patch side (a 127 x 127 box: 574 to 287), which OpenCV
// resizes as an area average: the crop cuts the square and calls cv::resize.
void BM_SearchPatchExactHalving(benchmark::State& state) {
    searchPatchAround(state, cv::Rect(500, 300, 127, 127), false);
}
BENCHMARK(BM_SearchPatchExactHalving)->Unit(benchmark::kMicrosecond);

// Localisation step on random maps; the state is reset each iteration so every step starts
// from the same box.
void BM_Track(benchmark::State& state) {
    const cv::Mat frame = randomFrame();
    siamtrack::tracker::TrackerSiamRPNPP t;
    t.init(frame, cv::Rect(600, 300, 80, 120));
    std::vector<float> cls(2 * siamtrack::tracker::Tracker::anchorCount);
    std::vector<float> loc(4 * siamtrack::tracker::Tracker::anchorCount);
    cv::RNG rng(2);
    for (float& v : cls) v = rng.uniform(-6.0f, 6.0f);
    for (float& v : loc) v = rng.uniform(-0.5f, 0.5f);
    const cv::Rect2d bbox = t.bbox;
    const cv::Size2f size = t.targetSize;
    const cv::Point2f centre = t.centerPos;
    for (auto _ : state) {
        t.bbox = bbox;
        t.targetSize = size;
        t.centerPos = centre;
        cv::Rect2d box = t.track(frame, cls.data(), loc.data());
        benchmark::DoNotOptimize(box);
    }
    reportThreads(state);
}
BENCHMARK(BM_Track)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Several objects per frame on the full-size `alex` fixture pair: siamtrack_tracker_update_many
// against the ways of doing without it, through the C++ bodies of the calls.
//
// On 1280 x 720 frames of the demonstration video (vtest.avi, resized), each round times, one
// after another so that the machine's load falls on all of them alike:
//   many/N/T     update_many of N objects (1, 2, 4, 8, 16) on a model of T network threads (1, 4)
//   single/8/T   the same 8 objects, siamtrack_tracker_update one after another, T threads
//   threads/8/4x1  8 objects from 4 caller threads (2 each), a model of 1 network thread
// and prints, per configuration, the median over the rounds of the milliseconds per object
// and frame (and per frame), then the ratios the batched call is judged by and the resident
// memory of one model with 16 trackers updated together.
//
//     taskset -c 0-3 build/bench/api/siamtrack_update_many_bench [rounds] [frames] [only]
// (only: run just the configurations whose name holds that text, e.g. "/4").
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "api/handle_calls.hpp"
#include "api/handle_objects.hpp"
#include "resident_memory.hpp"
#include "siamtrack.h"

namespace {

using siamtrack_bench::residentMb;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using siamtrack::api::modelLoad;
using siamtrack::api::trackerCreate;
using siamtrack::api::trackerInit;
using siamtrack::api::trackerUpdate;
using siamtrack::api::trackerUpdateMany;

const std::string kDir = std::string(SIAMTRACK_FIXTURES_DIR) + "/models/alex/";
const std::string kTemplate = kDir + "template.mnn";
const std::string kSearch = kDir + "search.mnn";
constexpr int kMaxObjects = 16;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

siamtrack_image bgr(const cv::Mat& m) {
    return siamtrack_image{m.data, m.cols, m.rows, static_cast<int>(m.step[0]), SIAMTRACK_BGR8};
}

// Start box of object k in the first frame: a grid of 4 x 4 boxes of 70 x 140 pixels.
void startBox(int k, float box[4]) {
    box[0] = 80.0f + 290.0f * static_cast<float>(k % 4);
    box[1] = 60.0f + 150.0f * static_cast<float>(k / 4);
    box[2] = 70.0f;
    box[3] = 140.0f;
}

struct Tracker {
    void operator()(siamtrack_tracker* t) const { siamtrack::api::trackerRelease(t); }
};
using TrackerPtr = std::unique_ptr<siamtrack_tracker, Tracker>;
struct Model {
    void operator()(siamtrack_model* m) const { siamtrack::api::modelRelease(m); }
};
using ModelPtr = std::unique_ptr<siamtrack_model, Model>;

std::vector<TrackerPtr> startTrackers(siamtrack_model* model, int n, const cv::Mat& first) {
    std::vector<TrackerPtr> trackers;
    const siamtrack_image image = bgr(first);
    for (int k = 0; k < n; ++k) {
        float box[4];
        startBox(k, box);
        trackers.emplace_back(trackerCreate(model));
        trackerInit(trackers.back().get(), &image, box);
    }
    return trackers;
}

std::vector<siamtrack_tracker*> pointers(const std::vector<TrackerPtr>& trackers) {
    std::vector<siamtrack_tracker*> p;
    for (const TrackerPtr& t : trackers) p.push_back(t.get());
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int frameCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const std::string only = argc > 3 ? argv[3] : "";
    if (!std::ifstream(kTemplate).good() || !std::ifstream(kSearch).good()) {
        std::fprintf(stderr, "fixture pair alex not found under %s\n", kDir.c_str());
        return 1;
    }
    std::vector<cv::Mat> frames;
    {
        cv::VideoCapture video(SIAMTRACK_TEST_VIDEO);
        cv::Mat raw, frame;
        for (int i = 0; i <= frameCount && video.read(raw); ++i) {
            cv::resize(raw, frame, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
            frames.push_back(frame.clone());
        }
    }
    if (frames.size() != static_cast<std::size_t>(frameCount) + 1) {
        std::fprintf(stderr, "cannot read %d frames of %s\n", frameCount + 1, SIAMTRACK_TEST_VIDEO);
        return 1;
    }

    // Memory first, before the timing runs have touched anything else.
    malloc_trim(0);
    const double before = residentMb();
    double modelMb = 0, trackersMb = 0;
    {
        ModelPtr model(modelLoad(kTemplate.c_str(), kSearch.c_str(), 4));
        const double loaded = residentMb();
        std::vector<TrackerPtr> trackers = startTrackers(model.get(), kMaxObjects, frames[0]);
        std::vector<siamtrack_tracker*> group = pointers(trackers);
        std::vector<siamtrack_result> results(group.size());
        const siamtrack_image image = bgr(frames[1]);
        trackerUpdateMany(group.data(), kMaxObjects, &image, results.data());
        modelMb = loaded - before;
        trackersMb = residentMb() - loaded;
    }

    ModelPtr models[2] = {ModelPtr(modelLoad(kTemplate.c_str(), kSearch.c_str(), 1)),
                          ModelPtr(modelLoad(kTemplate.c_str(), kSearch.c_str(), 4))};
    auto modelOf = [&](int threads) { return models[threads == 1 ? 0 : 1].get(); };

    // Each configuration: name, objects, and a run that times frames 1 .. frameCount and
    // returns the milliseconds per frame.
    struct Config {
        std::string name;
        int objects;
        std::function<double()> run;
    };
    std::vector<Config> configs;
    for (int threads : {1, 4}) {
        for (int n : {1, 2, 4, 8, 16}) {
            const std::string name = "many/" + std::to_string(n) + "/" + std::to_string(threads);
            configs.push_back({name, n, [&, n, threads] {
                std::vector<TrackerPtr> trackers = startTrackers(modelOf(threads), n, frames[0]);
                std::vector<siamtrack_tracker*> group = pointers(trackers);
                std::vector<siamtrack_result> results(group.size());
                const Clock::time_point t0 = Clock::now();
                for (int i = 1; i <= frameCount; ++i) {
                    const siamtrack_image image = bgr(frames[static_cast<std::size_t>(i)]);
                    trackerUpdateMany(group.data(), n, &image, results.data());
                }
                return Ms(Clock::now() - t0).count() / frameCount;
            }});
        }
        configs.push_back({"single/8/" + std::to_string(threads), 8, [&, threads] {
            std::vector<TrackerPtr> trackers = startTrackers(modelOf(threads), 8, frames[0]);
            const Clock::time_point t0 = Clock::now();
            for (int i = 1; i <= frameCount; ++i) {
                const siamtrack_image image = bgr(frames[static_cast<std::size_t>(i)]);
                for (const TrackerPtr& t : trackers) trackerUpdate(t.get(), &image);
            }
            return Ms(Clock::now() - t0).count() / frameCount;
        }});
    }
    configs.push_back({"threads/8/4x1", 8, [&] {
        std::vector<TrackerPtr> trackers = startTrackers(modelOf(1), 8, frames[0]);
        const Clock::time_point t0 = Clock::now();
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; ++c) {
            callers.emplace_back([&, c] {
                for (int i = 1; i <= frameCount; ++i) {
                    const siamtrack_image image = bgr(frames[static_cast<std::size_t>(i)]);
                    trackerUpdate(trackers[static_cast<std::size_t>(2 * c)].get(), &image);
                    trackerUpdate(trackers[static_cast<std::size_t>(2 * c + 1)].get(), &image);
                }
            });
        }
        for (std::thread& t : callers) t.join();
        return Ms(Clock::now() - t0).count() / frameCount;
    }});

    configs.erase(std::remove_if(configs.begin(), configs.end(),
                                 [&](const Config& c) {
                                     return c.name.find(only) == std::string::npos;
                                 }),
                  configs.end());
    std::map<std::string, std::vector<double>> times;
    for (int r = 0; r < rounds; ++r) {
        for (const Config& c : configs) times[c.name].push_back(c.run());
    }
    std::printf("%-16s %8s %14s %14s\n", "configuration", "objects", "ms per frame",
                "ms per object");
    std::map<std::string, double> perFrame;
    for (const Config& c : configs) {
        const double ms = median(times[c.name]);
        perFrame[c.name] = ms;
        std::printf("%-16s %8d %14.2f %14.2f\n", c.name.c_str(), c.objects, ms, ms / c.objects);
    }
    std::printf("\nupdate_many of 8 / 8 single updates, 4 threads: %.3f (goal <= 0.55)\n",
                perFrame["many/8/4"] / perFrame["single/8/4"]);
    std::printf("update_many of 8 / 8 single updates, 1 thread:  %.3f\n",
                perFrame["many/8/1"] / perFrame["single/8/1"]);
    std::printf("update_many of 8 at 4 threads / 8 trackers from 4 threads at 1 thread: %.3f "
                "(goal < 1)\n",
                perFrame["many/8/4"] / perFrame["threads/8/4x1"]);
    std::printf("\nmemory: one model %.1f MB, 16 trackers updated together %.1f MB "
                "(%.2f MB each)\n",
                modelMb, trackersMb, trackersMb / kMaxObjects);
    std::printf("rounds %d, frames %d per configuration and round (median over rounds)\n", rounds,
                frameCount);
    return 0;
}

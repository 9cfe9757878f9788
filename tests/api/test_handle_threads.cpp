// Eight trackers on one shared model, updated from eight threads at once, give exactly the
// results of the same trackers updated one after another; so do disjoint groups of them updated
// together (siamtrack_tracker_update_many) from four threads at once, with long-term trackers
// among them whose lost search borrows the model's spare search sessions. CI runs this under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "handle_support.hpp"

namespace {

#if defined(__SANITIZE_THREAD__)
// OpenCV's parallel loops run on TBB, which is not instrumented: its hand-overs are invisible to
// ThreadSanitizer and every loop would look like a race. Under the sanitizer they run on the
// calling thread, so what is checked is the library's own threading between the trackers.
const bool openCVLoopsSerial = [] {
    cv::setNumThreads(0);
    return true;
}();
#endif

using siamtrack_test::Scene;
using siamtrack_test::TrackerHandle;

constexpr int kTrackers = 8;
constexpr int kFrames = 4;

struct TrackRun {
    std::vector<siamtrack_result> results;
    int failures = 0;
};

// Object k's tracker in the long-term runs: odd objects are long-term trackers that lose their
// target on the first update and never find it (every later frame is a lost frame of three
// search windows).
bool makeLostAtOnce(siamtrack_tracker* tracker, std::size_t k, bool longTerm) {
    if (!longTerm || k % 2 == 0) return true;
    return siamtrack_tracker_set_option(tracker, "long_term", 1) == SIAMTRACK_OK &&
           siamtrack_tracker_set_option(tracker, "found_score", 1) == SIAMTRACK_OK &&
           siamtrack_tracker_set_option(tracker, "lost_score", 1) == SIAMTRACK_OK;
}

// Follows object k through the frames with a fresh tracker on model.
void follow(siamtrack_model* model, const Scene& scene, const std::vector<cv::Mat>& frames,
            std::size_t k, bool longTerm, TrackRun& run) {
    siamtrack_tracker* tracker = nullptr;
    if (siamtrack_tracker_create(model, &tracker) != SIAMTRACK_OK) {
        ++run.failures;
        return;
    }
    TrackerHandle hold(tracker);
    if (!makeLostAtOnce(tracker, k, longTerm)) {
        ++run.failures;
        return;
    }
    const siamtrack_image first = siamtrack_test::imageOf(frames[0], SIAMTRACK_BGR8);
    if (siamtrack_tracker_init(tracker, &first, scene.box(k).data()) != SIAMTRACK_OK) {
        ++run.failures;
        return;
    }
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Odd trackers read RGB frames: the per-tracker conversion buffers run concurrently too.
        cv::Mat rgb;
        siamtrack_image image = siamtrack_test::imageOf(frames[i], SIAMTRACK_BGR8);
        if (k % 2 == 1) {
            cv::Mat channels[3];
            cv::split(frames[i], channels);
            std::swap(channels[0], channels[2]);
            cv::merge(channels, 3, rgb);
            image = siamtrack_test::imageOf(rgb, SIAMTRACK_RGB8);
        }
        siamtrack_result r{};
        if (siamtrack_tracker_update(tracker, &image, &r) != SIAMTRACK_OK) {
            ++run.failures;
        }
        run.results.push_back(r);
    }
}

// Follows objects first .. first + count - 1 through the frames with fresh trackers on model,
// updated together; run[k] receives object first + k's results.
void followGroup(siamtrack_model* model, const Scene& scene, const std::vector<cv::Mat>& frames,
                 std::size_t first, std::size_t count, bool longTerm, TrackRun* run) {
    std::vector<TrackerHandle> hold;
    std::vector<siamtrack_tracker*> trackers;
    const siamtrack_image start = siamtrack_test::imageOf(frames[0], SIAMTRACK_BGR8);
    for (std::size_t k = 0; k < count; ++k) {
        siamtrack_tracker* tracker = nullptr;
        if (siamtrack_tracker_create(model, &tracker) != SIAMTRACK_OK ||
            !makeLostAtOnce(tracker, first + k, longTerm) ||
            siamtrack_tracker_init(tracker, &start, scene.box(first + k).data()) != SIAMTRACK_OK) {
            ++run[k].failures;
        }
        hold.emplace_back(tracker);
        trackers.push_back(tracker);
    }
    std::vector<siamtrack_result> results(count);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const siamtrack_image image = siamtrack_test::imageOf(frames[i], SIAMTRACK_BGR8);
        if (siamtrack_tracker_update_many(trackers.data(), static_cast<int>(count), &image,
                                          results.data()) != SIAMTRACK_OK) {
            ++run[0].failures;
        }
        for (std::size_t k = 0; k < count; ++k) run[k].results.push_back(results[k]);
    }
}

TEST(HandleThreads, ConcurrentUpdatesEqualSequentialOnes) {
    siamtrack_test::ModelPair pair;
    if (!siamtrack_test::findFixture("alexsmall", pair)) {
        GTEST_SKIP() << "fixture pair alexsmall not found under " << SIAMTRACK_FIXTURES_DIR;
    }
    // Two threads per network run: every session's own worker runs beside the other sessions'.
    siamtrack_test::ModelHandle model = siamtrack_test::loadModel(pair, 2);
    ASSERT_TRUE(model);

    Scene scene;
    scene.size = cv::Size(960, 540);
    scene.side = 56;
    for (int k = 0; k < kTrackers; ++k) {
        scene.starts.push_back({60 + (k % 4) * 230, 90 + (k / 4) * 250});
        scene.steps.push_back({(k % 3) - 1, (k % 2) ? 2 : -1});
    }
    std::vector<cv::Mat> frames;
    for (int i = 0; i <= kFrames; ++i) {
        frames.push_back(scene.frame(i));
    }

    // Short-term trackers, then with long-term trackers among them that search for a lost
    // target on every frame after the first.
    for (const bool longTerm : {false, true}) {
        SCOPED_TRACE(longTerm ? "with lost long-term trackers" : "short-term trackers");
        std::vector<TrackRun> sequential(kTrackers);
        for (std::size_t k = 0; k < kTrackers; ++k) {
            follow(model.get(), scene, frames, k, longTerm, sequential[k]);
        }
        std::vector<TrackRun> concurrent(kTrackers);
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < kTrackers; ++k) {
            threads.emplace_back(follow, model.get(), std::cref(scene), std::cref(frames), k,
                                 longTerm, std::ref(concurrent[k]));
        }
        for (std::thread& t : threads) {
            t.join();
        }

        for (std::size_t k = 0; k < kTrackers; ++k) {
            SCOPED_TRACE("tracker " + std::to_string(k));
            EXPECT_EQ(sequential[k].failures, 0);
            EXPECT_EQ(concurrent[k].failures, 0);
            ASSERT_EQ(sequential[k].results.size(), static_cast<std::size_t>(kFrames));
            ASSERT_EQ(concurrent[k].results.size(), sequential[k].results.size());
            EXPECT_EQ(std::memcmp(concurrent[k].results.data(), sequential[k].results.data(),
                                  kFrames * sizeof(siamtrack_result)),
                      0);
        }

        // Four groups of two trackers, each group updated together on its own thread.
        constexpr std::size_t kGroup = 2;
        std::vector<TrackRun> grouped(kTrackers);
        threads.clear();
        for (std::size_t first = 0; first < kTrackers; first += kGroup) {
            threads.emplace_back(followGroup, model.get(), std::cref(scene), std::cref(frames),
                                 first, kGroup, longTerm, grouped.data() + first);
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (std::size_t k = 0; k < kTrackers; ++k) {
            SCOPED_TRACE("grouped tracker " + std::to_string(k));
            EXPECT_EQ(grouped[k].failures, 0);
            ASSERT_EQ(grouped[k].results.size(), sequential[k].results.size());
            EXPECT_EQ(std::memcmp(grouped[k].results.data(), sequential[k].results.data(),
                                  kFrames * sizeof(siamtrack_result)),
                      0);
        }
    }
}

}  // namespace

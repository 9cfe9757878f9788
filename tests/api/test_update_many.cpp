// siamtrack_tracker_update_many through the shared library: a group moves as its trackers would
// one by one, and every refused call (null or repeated trackers, trackers of two models, no
// target, a count below one, a bad frame, null pointers) changes no tracker and no result.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "handle_support.hpp"

namespace {

using siamtrack_test::ModelHandle;
using siamtrack_test::Scene;
using siamtrack_test::TrackerHandle;
using siamtrack_test::imageOf;

// Compares the raw bytes, so the match is stricter than float equality: 0.0 and -0.0 count as
// different, while two NaNs with the same bits count as equal.
bool sameBits(const siamtrack_result& a, const siamtrack_result& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each field gets its own negative value, so a refused call that writes even a single field, or
// just zeros, fails the bit comparison.
constexpr siamtrack_result kUntouched{-1.0f, -2.0f, -3.0f, -4.0f, -5.0f};

// Entry k of starts belongs with entry k of steps, and the tests loop over exactly three objects.
// The 400 x 300 size also feeds the expected messages below, such as "15 x 300" and "stride 1199",
// so changing it means changing those texts.
Scene threeObjects() {
    Scene scene;
    scene.size = cv::Size(400, 300);
    scene.side = 48;
    scene.starts = {{40, 50}, {220, 60}, {120, 190}};
    scene.steps = {{3, 1}, {-2, 2}, {1, -2}};
    return scene;
}

TEST(HandleUpdateMany, RefusedCallsChangeNoTrackerAndNoResult) {
    siamtrack_test::ModelPair pair;
    if (!siamtrack_test::findFixture("alexsmall", pair)) {
        GTEST_SKIP() << "fixture pair alexsmall not found under " << SIAMTRACK_FIXTURES_DIR;
    }
    ModelHandle model = siamtrack_test::loadModel(pair, 1);
    // Loaded from the same pair as the first model, so only the identity of the model, not its
    // content, can set the stranger tracker apart.
    ModelHandle other = siamtrack_test::loadModel(pair, 1);
    ASSERT_TRUE(model && other);
    const Scene scene = threeObjects();
    std::vector<cv::Mat> frames;
    // Frame 0 is for the inits; frames 1 to 3 are for the updates that compare the group with its
    // twins.
    for (int i = 0; i <= 3; ++i) frames.push_back(scene.frame(i));
    const siamtrack_image f0 = imageOf(frames[0], SIAMTRACK_BGR8);

    // The group under test and twins that only ever see single updates.
    std::vector<TrackerHandle> group, twins;
    // Tracker k of the group and its twin start from the same model, frame and box, so a later
    // difference can come only from the calls made on them.
    for (std::size_t k = 0; k < 3; ++k) {
        group.push_back(siamtrack_test::createTracker(model.get()));
        twins.push_back(siamtrack_test::createTracker(model.get()));
        ASSERT_TRUE(group.back() && twins.back());
        const std::vector<float> box = scene.box(k);
        ASSERT_EQ(siamtrack_tracker_init(group.back().get(), &f0, box.data()), SIAMTRACK_OK);
        ASSERT_EQ(siamtrack_tracker_init(twins.back().get(), &f0, box.data()), SIAMTRACK_OK);
    }
    TrackerHandle fresh = siamtrack_test::createTracker(model.get());   // no target
    TrackerHandle failed = siamtrack_test::createTracker(model.get());  // a refused init only
    TrackerHandle stranger = siamtrack_test::createTracker(other.get());
    ASSERT_TRUE(fresh && failed && stranger);
    const float badBox[4] = {10, 10, 0, 0};
    ASSERT_EQ(siamtrack_tracker_init(failed.get(), &f0, badBox), SIAMTRACK_ERROR_INVALID_ARGUMENT);
    // The stranger gets a valid target, which leaves its model as the one reason to refuse it.
    ASSERT_EQ(siamtrack_tracker_init(stranger.get(), &f0, scene.box(0).data()), SIAMTRACK_OK);

    siamtrack_tracker* const a = group[0].get();
    siamtrack_tracker* const b = group[1].get();
    siamtrack_tracker* const c = group[2].get();
    cv::Mat f1 = frames[1];
    const siamtrack_image good = imageOf(f1, SIAMTRACK_BGR8);
    // Each bad image is a copy of the good one with one field changed, so a refusal points at that
    // field.
    siamtrack_image nullData = good;
    nullData.data = nullptr;
    siamtrack_image narrow = good;
    narrow.width = 15;
    siamtrack_image shortStride = good;
    // 400 * 3 - 1 = 1199 bytes, one less than a packed BGR row needs.
    shortStride.stride = good.width * 3 - 1;

    // One refused call: its arguments, the code it must return and a piece of the error text it
    // must leave.
    struct Case {
        const char* name;
        std::vector<siamtrack_tracker*> trackers;
        int count;  // -100: the size of trackers
        const siamtrack_image* frame;
        // A separate flag is needed because data() of an empty vector is not guaranteed to be
        // null.
        bool nullTrackers;
        bool nullResults;
        int code;
        const char* message;  // a part of the expected message
    };
    // A marker that must differ from every count tested as such, here 0, -3 and 3.
    const int all = -100;
    constexpr int kInvalid = SIAMTRACK_ERROR_INVALID_ARGUMENT;
    constexpr int kNotReady = SIAMTRACK_ERROR_NOT_READY;
    // Tracker numbers in the messages count from 0. The last row has two faults at once and fixes
    // which is reported: the bad frame comes before the missing target.
    const Case cases[] = {
        {"count 0", {a, b, c}, 0, &good, false, false, kInvalid, "count 0"},
        {"count -3", {a, b, c}, -3, &good, false, false, kInvalid, "count -3"},
        {"null tracker array", {}, 3, &good, true, false, kInvalid, "trackers pointer is null"},
        {"null results", {a, b, c}, all, &good, false, true, kInvalid, "results pointer is null"},
        {"null tracker", {a, nullptr, c}, all, &good, false, false, kInvalid, "tracker 1 is null"},
        {"repeated tracker", {a, b, c, b}, all, &good, false, false,
         kInvalid, "trackers 1 and 3 are the same"},
        {"tracker of another model", {a, b, stranger.get()}, all, &good, false, false,
         kInvalid, "tracker 2 was made from another model"},
        {"null frame", {a, b, c}, all, nullptr, false, false,
         kInvalid, "siamtrack_tracker_update_many"},
        {"null frame data", {a, b, c}, all, &nullData, false, false,
         kInvalid, "data pointer is null"},
        {"frame 15 pixels wide", {a, b, c}, all, &narrow, false, false, kInvalid, "15 x 300"},
        {"stride below a row", {a, b, c}, all, &shortStride, false, false, kInvalid, "stride 1199"},
        {"tracker without a target", {a, b, fresh.get()}, all, &good, false, false,
         kNotReady, "tracker 2 has no target"},
        {"tracker after a refused init", {failed.get(), a}, all, &good, false, false,
         kNotReady, "tracker 0 has no target"},
        {"no target and a bad frame", {fresh.get(), a}, all, &narrow, false, false,
         kInvalid, "15 x 300"},
    };
    // The rows share a, b and c without a new init, so a change made by any refused call stays in
    // them and shows in the comparison with the twins.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Four entries suit the longest row, the repeated tracker with {a, b, c, b}; shorter rows
        // also check the entries past their count.
        std::vector<siamtrack_result> results(4, kUntouched);
        const int count = k.count == all ? static_cast<int>(k.trackers.size()) : k.count;
        EXPECT_EQ(siamtrack_tracker_update_many(k.nullTrackers ? nullptr : k.trackers.data(), count,
                                                k.frame, k.nullResults ? nullptr : results.data()),
                  k.code);
        EXPECT_NE(std::string(siamtrack_last_error()).find(k.message), std::string::npos)
            << siamtrack_last_error();
        // Also catches a call that handles the first trackers and writes their results before it
        // refuses a later one.
        for (const siamtrack_result& r : results) EXPECT_TRUE(sameBits(r, kUntouched));
    }

    // After all of that the group moves exactly as its twins, frame after frame, and the
    // trackers without a target still have none.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const siamtrack_image image = imageOf(frames[static_cast<std::size_t>(i)], SIAMTRACK_BGR8);
        siamtrack_tracker* trackers[3] = {a, b, c};
        siamtrack_result results[3];
        // This has to be an ASSERT: results is uninitialised, so after a failed call the
        // comparison below would read garbage.
        ASSERT_EQ(siamtrack_tracker_update_many(trackers, 3, &image, results), SIAMTRACK_OK)
            << siamtrack_last_error();
        for (std::size_t k = 0; k < 3; ++k) {
            siamtrack_result single{};
            // The twins took no part in the refused calls, so equal bits mean those calls left no
            // trace in the group.
            ASSERT_EQ(siamtrack_tracker_update(twins[k].get(), &image, &single), SIAMTRACK_OK);
            EXPECT_TRUE(sameBits(results[k], single)) << "tracker " << k;
        }
    }
    siamtrack_result r = kUntouched;
    // Both trackers were passed to refused group calls, and neither may have gained a target from
    // them.
    EXPECT_EQ(siamtrack_tracker_update(fresh.get(), &good, &r), SIAMTRACK_ERROR_NOT_READY);
    EXPECT_EQ(siamtrack_tracker_update(failed.get(), &good, &r), SIAMTRACK_ERROR_NOT_READY);
}

TEST(HandleUpdateMany, EveryFormatGivesTheResultsOfPackedBgr) {
    siamtrack_test::ModelPair pair;
    if (!siamtrack_test::findFixture("alexsmall", pair)) {
        GTEST_SKIP() << "fixture pair alexsmall not found under " << SIAMTRACK_FIXTURES_DIR;
    }
    ModelHandle model = siamtrack_test::loadModel(pair, 2);
    ASSERT_TRUE(model);
    const Scene scene = threeObjects();
    const cv::Mat f0 = scene.frame(0), f1 = scene.frame(1);
    // All groups start from this BGR frame, so the update frame's format is the one thing that
    // differs between them.
    const siamtrack_image bgr0 = imageOf(f0, SIAMTRACK_BGR8);

    // The conversion of a format other than BGR covers each tracker's own search region.
    auto groupResults = [&](const siamtrack_image& image) {
        // Owns the trackers until the update is done, while the other vector only borrows
        // pointers. New trackers in each call keep one format's update from affecting the next.
        std::vector<TrackerHandle> hold;
        std::vector<siamtrack_tracker*> trackers;
        for (std::size_t k = 0; k < 3; ++k) {
            hold.push_back(siamtrack_test::createTracker(model.get()));
            trackers.push_back(hold.back().get());
            const std::vector<float> box = scene.box(k);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a lambda that returns results.
            EXPECT_EQ(siamtrack_tracker_init(trackers.back(), &bgr0, box.data()), SIAMTRACK_OK);
        }
        std::vector<siamtrack_result> results(3, kUntouched);
        EXPECT_EQ(siamtrack_tracker_update_many(trackers.data(), 3, &image, results.data()),
                  SIAMTRACK_OK)
            << siamtrack_last_error();
        return results;
    };
    const std::vector<siamtrack_result> expected = groupResults(imageOf(f1, SIAMTRACK_BGR8));
    cv::Mat rgb, bgra;
    // Reordering channels or adding an alpha channel keeps every colour value, so the results can
    // be required to match bit for bit, without a tolerance.
    cv::cvtColor(f1, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(f1, bgra, cv::COLOR_BGR2BGRA);
    const std::vector<siamtrack_result> fromRgb = groupResults(imageOf(rgb, SIAMTRACK_RGB8));
    const std::vector<siamtrack_result> fromBgra = groupResults(imageOf(bgra, SIAMTRACK_BGRA8));
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameBits(fromRgb[k], expected[k])) << "RGB, tracker " << k;
        EXPECT_TRUE(sameBits(fromBgra[k], expected[k])) << "BGRA, tracker " << k;
    }
}

}  // namespace

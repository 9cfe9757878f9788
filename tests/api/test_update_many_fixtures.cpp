// Results of trackers updated together are bit-identical to their single updates: the fixture
// pairs, on every kernel set this processor runs, follow objects of the demonstration video in
// groups of 1, 3 and 8 trackers in several orders (the order changing from frame to frame too).
// Several search patches of one tracker run together give each patch's own outputs. Long-term
// trackers, lost and found within the group's calls, move exactly as they do alone, and a lost
// frame's search windows run together give each window's own outputs.
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mnn_engine/session_options.hpp>

#include "api/handle_calls.hpp"
#include "api/handle_objects.hpp"
#include "inference/search_batch.hpp"
#include "test_support.hpp"

namespace siamtrack::api {
namespace {

constexpr int kFirstFrame = 540;  // the demonstration's start frame
constexpr int kUpdates = 3;

// Start boxes in frame 540 of the video (768 x 576): the demonstration's two pedestrians first,
// then people, lawn, road and the frame's edges.
const float kBoxes[8][4] = {
    {282, 378, 52, 132}, {638, 286, 44, 102}, {100, 150, 40, 90}, {400, 200, 36, 80},
    {520, 420, 60, 120}, {4, 430, 50, 110},   {700, 60, 60, 40},  {350, 40, 30, 70}};

struct ModelDeleter {
    void operator()(siamtrack_model* m) const { modelRelease(m); }
};
struct TrackerDeleter {
    void operator()(siamtrack_tracker* t) const { trackerRelease(t); }
};
using Model = std::unique_ptr<siamtrack_model, ModelDeleter>;
using Tracker = std::unique_ptr<siamtrack_tracker, TrackerDeleter>;

// Frames 540 .. 540 + count of the video; empty when they cannot be read.
std::vector<cv::Mat> readFrames(int count) {
    std::vector<cv::Mat> read;
    cv::VideoCapture video(SIAMTRACK_TEST_VIDEO);
    cv::Mat frame;
    for (int i = 0; video.isOpened() && i <= kFirstFrame + count; ++i) {
        if (!video.read(frame) || frame.type() != CV_8UC3) return std::vector<cv::Mat>();
        if (i >= kFirstFrame) read.push_back(frame.clone());
    }
    return read;
}

// Frames 540 .. 540 + kUpdates of the video, read once; empty when it cannot be read.
const std::vector<cv::Mat>& videoFrames() {
    static const std::vector<cv::Mat> frames = readFrames(kUpdates);
    return frames;
}

siamtrack_image imageOf(const cv::Mat& m) {
    return siamtrack_image{m.data, m.cols, m.rows, static_cast<int>(m.step[0]), SIAMTRACK_BGR8};
}

bool sameBits(const siamtrack_result& a, const siamtrack_result& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<Tracker> startTrackers(siamtrack_model* model, const std::vector<int>& objects) {
    const siamtrack_image first = imageOf(videoFrames()[0]);
    std::vector<Tracker> trackers;
    for (int k : objects) {
        trackers.emplace_back(trackerCreate(model));
        trackerInit(trackers.back().get(), &first, kBoxes[k]);
    }
    return trackers;
}

struct Case {
    std::string pair;
    std::string kernels;
};

// Each case's fixture pair, found before the test runs; a pair not made here skips the test.
class UpdateManyFixtures : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!siamtrack_test::findFixture(GetParam().pair, pair)) {
            GTEST_SKIP() << "fixture pair " << GetParam().pair << " not found under "
                         << SIAMTRACK_FIXTURES_DIR;
        }
    }

    siamtrack_test::ModelPair pair;
};

// The pair as siamtrack_model_load loads it, on the case's kernel set.
Model loadOnKernels(const siamtrack_test::ModelPair& pair, const std::string& kernels) {
    auto model = std::make_unique<siamtrack_model>();
    model->models = inference::loadModelPair(pair.templatePath, pair.searchPath, 2, kernels);
    return Model(model.release());
}

TEST_P(UpdateManyFixtures, GroupsInAnyOrderGiveTheSingleUpdatesBitForBit) {
    ASSERT_EQ(videoFrames().size(), static_cast<std::size_t>(kUpdates + 1))
        << "cannot read frames " << kFirstFrame << " to " << kFirstFrame + kUpdates << " of "
        << SIAMTRACK_TEST_VIDEO;
    const Model model = loadOnKernels(pair, GetParam().kernels);

    // expected[k][i]: object k's result in update i, from single updates.
    std::vector<std::vector<siamtrack_result>> expected(8);
    {
        std::vector<Tracker> alone = startTrackers(model.get(), {0, 1, 2, 3, 4, 5, 6, 7});
        for (int i = 1; i <= kUpdates; ++i) {
            const siamtrack_image image = imageOf(videoFrames()[static_cast<std::size_t>(i)]);
            for (std::size_t k = 0; k < 8; ++k) {
                expected[k].push_back(trackerUpdate(alone[k].get(), &image));
            }
        }
    }

    // Each group: the objects, and whether the order turns by one from frame to frame.
    struct Group {
        std::vector<int> objects;
        bool turning;
    };
    const Group groups[] = {
        {{5}, false},
        {{0, 1, 2}, false},
        {{2, 0, 1}, false},
        {{7, 3, 4}, true},
        {{0, 1, 2, 3, 4, 5, 6, 7}, false},
        {{7, 6, 5, 4, 3, 2, 1, 0}, false},
        {{3, 6, 0, 5, 2, 7, 1, 4}, true},
    };
    for (const Group& g : groups) {
        std::string name;
        for (int k : g.objects) name += std::to_string(k);
        SCOPED_TRACE("group " + name + (g.turning ? ", turning" : ""));
        std::vector<Tracker> trackers = startTrackers(model.get(), g.objects);
        std::vector<std::size_t> order(g.objects.size());
        for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
        for (int i = 1; i <= kUpdates; ++i) {
            const siamtrack_image image = imageOf(videoFrames()[static_cast<std::size_t>(i)]);
            std::vector<siamtrack_tracker*> call;
            for (std::size_t j : order) call.push_back(trackers[j].get());
            std::vector<siamtrack_result> results(call.size());
            trackerUpdateMany(call.data(), static_cast<int>(call.size()), &image, results.data());
            for (std::size_t c = 0; c < call.size(); ++c) {
                const int object = g.objects[order[c]];
                const siamtrack_result& want = expected[static_cast<std::size_t>(object)]
                                                       [static_cast<std::size_t>(i - 1)];
                EXPECT_TRUE(sameBits(results[c], want))
                    << "object " << object << ", update " << i << ": " << results[c].x << ", "
                    << results[c].y << ", " << results[c].width << ", " << results[c].height
                    << " (" << results[c].score << ") instead of " << want.x << ", " << want.y
                    << ", " << want.width << ", " << want.height << " (" << want.score << ")";
            }
            if (g.turning) std::rotate(order.begin(), order.begin() + 1, order.end());
        }
    }
}

TEST_P(UpdateManyFixtures, PatchesOfOneTrackerGiveTheirOwnOutputs) {
    ASSERT_EQ(videoFrames().size(), static_cast<std::size_t>(kUpdates + 1));
    const Model model = loadOnKernels(pair, GetParam().kernels);
    std::vector<Tracker> trackers = startTrackers(model.get(), {1});
    inference::TrackingSession& session = trackers[0]->session;
    const siamtrack_image next = imageOf(videoFrames()[1]);
    trackerUpdate(trackers[0].get(), &next);

    // Search patches of the next frame around the box, from crops of several sides.
    std::vector<cv::Mat> patches;
    for (int side : {160, 220, 300, 380, 450, 520, 600, 700}) {
        patches.push_back(session.tracker().getSubwindow(videoFrames()[2], 287, side));
    }
    // Each patch alone through the session's own search session.
    std::vector<std::vector<float>> cls(patches.size()), loc(patches.size());
    for (std::size_t i = 0; i < patches.size(); ++i) {
        cls[i].resize(inference::clsFloats);
        loc[i].resize(inference::locFloats);
        session.stageSearch(patches[i]);
        session.searchNet()->runSession(session.searchSession());
        session.readSearch(cls[i].data(), loc[i].data());
    }
    const float* own = session.clsBuffer();
    const std::vector<float> ownCls(own, own + inference::clsFloats);
    const cv::Rect2d ownBox = session.lastBox();

    std::size_t mostSpares = 0;
    for (std::size_t count : {std::size_t(3), std::size_t(8), std::size_t(1), std::size_t(5)}) {
        SCOPED_TRACE(std::to_string(count) + " patches");
        std::vector<float> manyCls(count * inference::clsFloats, -1.0f);
        std::vector<float> manyLoc(count * inference::locFloats, -1.0f);
        // Patches in another order than above.
        std::vector<cv::Mat> chosen;
        for (std::size_t i = 0; i < count; ++i) {
            chosen.push_back(patches[(i * 3 + 1) % patches.size()]);
        }
        inference::runSearchPatches(session, chosen.data(), count, manyCls.data(), manyLoc.data());
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = (i * 3 + 1) % patches.size();
            EXPECT_EQ(std::memcmp(manyCls.data() + i * inference::clsFloats, cls[p].data(),
                                  sizeof(float) * inference::clsFloats), 0) << "patch " << i;
            EXPECT_EQ(std::memcmp(manyLoc.data() + i * inference::locFloats, loc[p].data(),
                                  sizeof(float) * inference::locFloats), 0) << "patch " << i;
        }
        // The spare sessions are as many as the largest run needed beyond the tracker's own.
        mostSpares = std::max(mostSpares, count - 1);
        EXPECT_EQ(model->models->spareSearchSessions.size(), mostSpares);
    }
    // The tracker and its buffers are as they were.
    EXPECT_EQ(std::memcmp(session.clsBuffer(), ownCls.data(), sizeof(float) * ownCls.size()), 0);
    EXPECT_EQ(session.lastBox(), ownBox);
}

// Long-term options of one tracker: the option table's values by name.
struct LongTermSetting {
    double longTerm;
    double lostScore;
    double foundScore;
    double searchWindows;
};

void applySetting(siamtrack_tracker* tracker, const LongTermSetting& s) {
    trackerSetOption(tracker, "long_term", s.longTerm);
    trackerSetOption(tracker, "found_score", s.foundScore);
    trackerSetOption(tracker, "lost_score", s.lostScore);
    trackerSetOption(tracker, "search_windows", s.searchWindows);
}

TEST_P(UpdateManyFixtures, LongTermTrackersLostAndFoundInGroupsGiveTheSingleUpdates) {
    constexpr int kFrames = 6;
    const std::vector<cv::Mat> frames = readFrames(kFrames);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames + 1));
    const Model model = loadOnKernels(pair, GetParam().kernels);

    // Per object: short-term; long-term at the defaults; thresholds that lose the target at
    // once and never (or hardly ever) find it; thresholds amid the fixture pairs' scores (0.4
    // to 0.6), which lose and find targets within a few frames, with one window a frame up to
    // the most a frame may run.
    const LongTermSetting settings[8] = {
        {0, 0.3, 0.65, 3}, {1, 0.3, 0.65, 3}, {1, 1.0, 1.0, 3},  {1, 0.99, 0.995, 2},
        {1, 0.5, 0.5, 1},  {1, 0.55, 0.55, 64}, {1, 0.6, 0.6, 4}, {1, 1.0, 1.0, 5}};
    const siamtrack_image first = imageOf(frames[0]);
    auto start = [&](const std::vector<int>& objects) {
        std::vector<Tracker> trackers;
        for (int k : objects) {
            trackers.emplace_back(trackerCreate(model.get()));
            applySetting(trackers.back().get(), settings[k]);
            trackerInit(trackers.back().get(), &first, kBoxes[k]);
        }
        return trackers;
    };

    // expected[k][i], expectedState[k][i]: object k's result and state in update i, alone.
    std::vector<std::vector<siamtrack_result>> expected(8);
    std::vector<std::vector<int>> expectedState(8);
    int lostUpdates = 0, foundAgain = 0;
    {
        std::vector<Tracker> alone = start({0, 1, 2, 3, 4, 5, 6, 7});
        for (int i = 1; i <= kFrames; ++i) {
            const siamtrack_image image = imageOf(frames[static_cast<std::size_t>(i)]);
            for (std::size_t k = 0; k < 8; ++k) {
                const int before = trackerState(alone[k].get());
                expected[k].push_back(trackerUpdate(alone[k].get(), &image));
                expectedState[k].push_back(trackerState(alone[k].get()));
                if (before == SIAMTRACK_STATE_LOST) {
                    ++lostUpdates;
                    if (expectedState[k].back() == SIAMTRACK_STATE_TRACKING) ++foundAgain;
                }
            }
        }
    }
    // The case runs lost searches (the never-found trackers at least).
    EXPECT_GT(lostUpdates, 0);
    RecordProperty("lost_updates", lostUpdates);
    RecordProperty("found_again", foundAgain);

    const std::vector<std::vector<int>> groups = {
        {3}, {2, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {5, 3, 7, 1}};
    for (const std::vector<int>& objects : groups) {
        std::string name;
        for (int k : objects) name += std::to_string(k);
        SCOPED_TRACE("group " + name);
        std::vector<Tracker> trackers = start(objects);
        std::vector<std::size_t> order(objects.size());
        for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
        for (int i = 1; i <= kFrames; ++i) {
            const siamtrack_image image = imageOf(frames[static_cast<std::size_t>(i)]);
            std::vector<siamtrack_tracker*> call;
            for (std::size_t j : order) call.push_back(trackers[j].get());
            std::vector<siamtrack_result> results(call.size());
            trackerUpdateMany(call.data(), static_cast<int>(call.size()), &image, results.data());
            for (std::size_t c = 0; c < call.size(); ++c) {
                const auto object = static_cast<std::size_t>(objects[order[c]]);
                const auto u = static_cast<std::size_t>(i - 1);
                const siamtrack_result& want = expected[object][u];
                EXPECT_TRUE(sameBits(results[c], want))
                    << "object " << object << ", update " << i << ": " << results[c].x << ", "
                    << results[c].y << ", " << results[c].width << ", " << results[c].height
                    << " (" << results[c].score << ") instead of " << want.x << ", " << want.y
                    << ", " << want.width << ", " << want.height << " (" << want.score << ")";
                EXPECT_EQ(trackerState(call[c]), expectedState[object][u])
                    << "object " << object << ", update " << i;
            }
            std::rotate(order.begin(), order.begin() + 1, order.end());
        }
    }
}

TEST_P(UpdateManyFixtures, LostWindowsRunTogetherGiveEachWindowsOwnOutputs) {
    ASSERT_EQ(videoFrames().size(), static_cast<std::size_t>(kUpdates + 1));
    const Model model = loadOnKernels(pair, GetParam().kernels);
    for (int windows : {1, 3, 7}) {
        SCOPED_TRACE(std::to_string(windows) + " windows a frame");
        std::vector<Tracker> trackers = startTrackers(model.get(), {0});
        siamtrack_tracker* tracker = trackers[0].get();
        // A target lost on the first update: every later frame is a lost frame.
        applySetting(tracker, {1, 1.0, 1.0, static_cast<double>(windows)});
        const siamtrack_image next = imageOf(videoFrames()[1]);
        trackerUpdate(tracker, &next);
        ASSERT_EQ(trackerState(tracker), SIAMTRACK_STATE_LOST);
        inference::TrackingSession& session = tracker->session;
        ASSERT_TRUE(session.searchingLost());

        for (std::size_t f = 2; f < videoFrames().size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            session.cutLostWindows(videoFrames()[f]);
            const std::vector<cv::Mat>& patches = session.lostPatches();
            ASSERT_FALSE(patches.empty());
            // Each window alone through the session's own search session, one after another.
            std::vector<float> cls(patches.size() * inference::clsFloats);
            std::vector<float> loc(patches.size() * inference::locFloats);
            for (std::size_t w = 0; w < patches.size(); ++w) {
                session.stageSearch(patches[w]);
                session.searchNet()->runSession(session.searchSession());
                session.readSearch(cls.data() + w * inference::clsFloats,
                                   loc.data() + w * inference::locFloats);
            }
            std::vector<float> manyCls(cls.size(), -1.0f), manyLoc(loc.size(), -1.0f);
            session.runSearchWindows(patches, manyCls.data(), manyLoc.data());
            EXPECT_EQ(std::memcmp(manyCls.data(), cls.data(), sizeof(float) * cls.size()), 0);
            EXPECT_EQ(std::memcmp(manyLoc.data(), loc.data(), sizeof(float) * loc.size()), 0);
            // The frame's search goes on as an update would take it.
            session.runLostWindows();
            session.takeLost(session.nextLostStep(), videoFrames()[f].size());
        }
    }
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* pair : {"alexsmall", "mobile", "alex"}) {
        siamtrack_test::ModelPair found;
        if (!siamtrack_test::findFixture(pair, found)) continue;  // alex: only where it was made
        for (const std::string& set : mnn_engine::kernelSetNames()) {
            all.push_back({pair, set});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(PairsAndKernelSets, UpdateManyFixtures, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return p.param.pair + "_" + p.param.kernels;
                         });

}  // namespace
}  // namespace siamtrack::api

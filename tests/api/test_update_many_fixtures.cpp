// Results of trackers updated together are bit-identical to their single updates: the fixture
// pairs, on every kernel set this processor runs, follow objects of the demonstration video in
// groups of 1, 3 and 8 trackers in several orders (the order changing from frame to frame too).
// Several search patches of one tracker run together give each patch's own outputs.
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

// Frames 540 .. 540 + kUpdates of the video, read once; empty when it cannot be read.
const std::vector<cv::Mat>& videoFrames() {
    static const std::vector<cv::Mat> frames = [] {
        std::vector<cv::Mat> read;
        cv::VideoCapture video(SIAMTRACK_TEST_VIDEO);
        cv::Mat frame;
        for (int i = 0; video.isOpened() && i <= kFirstFrame + kUpdates; ++i) {
            if (!video.read(frame) || frame.type() != CV_8UC3) return std::vector<cv::Mat>();
            if (i >= kFirstFrame) read.push_back(frame.clone());
        }
        return read;
    }();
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

class UpdateManyFixtures : public ::testing::TestWithParam<Case> {};

// The pair as siamtrack_model_load loads it, on the case's kernel set.
Model loadOnKernels(const siamtrack_test::ModelPair& pair, const std::string& kernels) {
    auto model = std::make_unique<siamtrack_model>();
    model->models = inference::loadModelPair(pair.templatePath, pair.searchPath, 2, kernels);
    return Model(model.release());
}

TEST_P(UpdateManyFixtures, GroupsInAnyOrderGiveTheSingleUpdatesBitForBit) {
    siamtrack_test::ModelPair pair;
    if (!siamtrack_test::findFixture(GetParam().pair, pair)) {
        GTEST_SKIP() << "fixture pair " << GetParam().pair << " not found under "
                     << SIAMTRACK_FIXTURES_DIR;
    }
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
    siamtrack_test::ModelPair pair;
    if (!siamtrack_test::findFixture(GetParam().pair, pair)) {
        GTEST_SKIP() << "fixture pair " << GetParam().pair << " not found under "
                     << SIAMTRACK_FIXTURES_DIR;
    }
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

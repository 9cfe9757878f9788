// Long-term mode in the tracker core: the state's hysteresis, the scoring of a search window,
// the lost search's windows and turns, and what losing and finding do to the box.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracker/context_side.hpp"
#include "tracker/long_term_mode.hpp"
#include "tracker/search_windows.hpp"
#include "tracker/softmax.hpp"
#include "tracker/window_search.hpp"

namespace siamtrack::tracker {
namespace {

constexpr int kN = Tracker::anchorCount;
constexpr int kPositions = Tracker::scoreSize * Tracker::scoreSize;

bool sameMat(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

bool sameGeometry(const TargetGeometry& a, const TargetGeometry& b) {
    return a.bbox == b.bbox && a.centerPos == b.centerPos && a.targetSize == b.targetSize;
}

TEST(TargetState, HysteresisBetweenTheThresholds) {
    const double lost = 0.4, found = 0.6;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        TargetState from;
        float score;
        TargetState to;
    };
    const auto T = TargetState::tracking;
    const auto L = TargetState::lost;
    const Case cases[] = {
        {T, 0.9f, T}, {T, 0.6f, T}, {T, 0.5f, T},  {T, 0.4f, T}, {T, 0.39f, L}, {T, 0.0f, L},
        {L, 0.0f, L}, {L, 0.4f, L}, {L, 0.59f, L}, {L, 0.6f, T}, {L, 1.0f, T},  {T, nan, L},
        {L, nan, L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stateName(c.from)) + " at " + std::to_string(c.score));
        EXPECT_EQ(nextState(c.from, c.score, lost, found), c.to);
    }
    // The score is compared with the threshold in double: 0.45f lies just below 0.45.
    EXPECT_EQ(nextState(T, 0.45f, 0.45, 0.5), TargetState::lost);
    EXPECT_EQ(nextState(T, 0.4f, 0.4, 0.5), TargetState::tracking);  // 0.4f lies above 0.4
    EXPECT_STREQ(stateName(TargetState::tracking), "tracking");
    EXPECT_STREQ(stateName(TargetState::lost), "lost");
}

// A tracker initialised on an 80 x 120 box at (600, 300) of a textured 1280 x 720 frame.
struct LostFixture : ::testing::Test {
    TrackerSiamRPNPP t;
    cv::Mat frame = cv::Mat(720, 1280, CV_8UC3);
    std::vector<float> cls = std::vector<float>(2 * kN, 0.0f);
    std::vector<float> loc = std::vector<float>(4 * kN, 0.0f);
    float scaleZ = 0.0f;
    void SetUp() override {
        cv::randu(frame, 0, 255);
        t.init(frame, cv::Rect(600, 300, 80, 120));
        scaleZ = 127.0f / static_cast<float>(contextSideOf(t.bbox.width, t.bbox.height));
    }
    PenaltyTarget target() const {
        return penaltyTarget(t.targetSize.width, t.targetSize.height, scaleZ);
    }
    static int anchorAt(int shape, int row, int col) {
        return shape * kPositions + row * Tracker::scoreSize + col;
    }
};

TEST_F(LostFixture, WindowPrefersTheBestAnchorAnywhereWithoutTheCosineWindow) {
    // A slightly better anchor in the map's corner beats one at the centre: the localisation
    // step's window would choose the centre.
    const int corner = anchorAt(3, 0, 0);   // shape 3 suits the upright 80 x 120 target
    const int centre = anchorAt(3, 10, 10);
    cls[corner + kN] = 2.0f;
    cls[centre + kN] = 1.9f;
    const WindowPick p = bestInWindow(cls.data(), loc.data(), t.anchors, target(), scaleZ);
    EXPECT_EQ(p.score, targetProbability(0.0f, 2.0f));
    const Anchor& a = t.anchors[corner];
    EXPECT_EQ(p.offset.x, a.cx / scaleZ);
    EXPECT_EQ(p.offset.y, a.cy / scaleZ);
    EXPECT_EQ(a.cx, -80.0f);
    EXPECT_EQ(p.rank, p.score * changePenalty(target(), a));

    TrackerSiamRPNPP local = t;
    local.track(frame, cls.data(), loc.data());
    EXPECT_NEAR(local.bestScore, targetProbability(0.0f, 1.9f), 1e-6f);
}

TEST_F(LostFixture, WindowWeighsTheChangeOfShape) {
    // A wide proposal (shape 0, 104 x 32) scoring a little more than an upright one (shape 3,
    // 40 x 80, like the 80 x 120 target) loses to it.
    const int wide = anchorAt(0, 5, 5);
    const int upright = anchorAt(3, 15, 15);
    cls[wide + kN] = 2.2f;
    cls[upright + kN] = 2.0f;
    const WindowPick p = bestInWindow(cls.data(), loc.data(), t.anchors, target(), scaleZ);
    EXPECT_EQ(p.score, targetProbability(0.0f, 2.0f));
    EXPECT_EQ(p.offset.x, t.anchors[upright].cx / scaleZ);
    // The regression moves the proposal: dx of a quarter of the anchor's width.
    loc[upright] = 0.25f;
    const WindowPick moved = bestInWindow(cls.data(), loc.data(), t.anchors, target(), scaleZ);
    EXPECT_EQ(moved.offset.x,
              (0.25f * t.anchors[upright].w + t.anchors[upright].cx) / scaleZ);
}

TEST_F(LostFixture, WindowRefusesBrokenOutputs) {
    std::vector<float> badCls = cls;
    badCls[17] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> badLoc = loc;
    badLoc[4 * kN - 1] = std::numeric_limits<float>::infinity();
    std::vector<Anchor> shortTable(t.anchors.begin(), t.anchors.end() - 1);
    EXPECT_THROW(bestInWindow(badCls.data(), loc.data(), t.anchors, target(), scaleZ),
                 std::runtime_error);
    EXPECT_THROW(bestInWindow(cls.data(), badLoc.data(), t.anchors, target(), scaleZ),
                 std::runtime_error);
    EXPECT_THROW(bestInWindow(cls.data(), loc.data(), shortTable, target(), scaleZ),
                 std::out_of_range);
    EXPECT_THROW(bestInWindow(nullptr, loc.data(), t.anchors, target(), scaleZ),
                 std::invalid_argument);
}

TEST_F(LostFixture, PatchesAreTheKeptBoxMovedToEachWindow) {
    const TargetGeometry before = geometryOf(t);
    LostSearch search;
    const std::vector<cv::Mat> patches = search.patches(t, frame, 3);
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_TRUE(sameGeometry(geometryOf(t), before));  // the tracker does not move
    ASSERT_EQ(search.plan().size(), 16u);
    EXPECT_EQ(search.reach(), 263);
    // The first window is the tracker's own search patch.
    EXPECT_TRUE(sameMat(patches[0], t.getSearchPatch(frame)));
    // The others are the search patches of the same box centred elsewhere, at the same scale.
    for (int k = 1; k < 3; ++k) {
        TrackerSiamRPNPP moved = t;
        moveTarget(moved, search.plan()[static_cast<std::size_t>(k)], frame.size());
        EXPECT_EQ(moved.bbox.width, t.bbox.width);
        EXPECT_TRUE(sameMat(patches[static_cast<std::size_t>(k)], moved.getSearchPatch(frame)))
            << k;
        EXPECT_EQ(patches[static_cast<std::size_t>(k)].size(), cv::Size(287, 287));
    }
    // Without a pick the turn stays: the same windows again.
    const std::vector<cv::Mat> again = search.patches(t, frame, 3);
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(sameMat(again[k], patches[k])) << k;
}

TEST_F(LostFixture, PickChoosesAmongWindowsAndMovesTheTurnOn) {
    LostSearch search;
    EXPECT_THROW(search.pick(t, cls.data(), loc.data()), std::logic_error);
    ASSERT_EQ(search.patches(t, frame, 3).size(), 3u);
    // Three windows' outputs: the third holds the strongest proposal.
    std::vector<float> cls3(3 * 2 * kN, 0.0f), loc3(3 * 4 * kN, 0.0f);
    const int a = anchorAt(3, 4, 17);
    cls3[0 * 2 * kN + a + kN] = 1.0f;
    cls3[2 * 2 * kN + a + kN] = 3.0f;
    // A broken output leaves the turn where it was.
    std::vector<float> broken = cls3;
    broken[2 * 2 * kN + 5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(search.pick(t, broken.data(), loc3.data()), std::runtime_error);
    EXPECT_EQ(search.framesSearched(), 0);

    const SearchPick p = search.pick(t, cls3.data(), loc3.data());
    EXPECT_EQ(p.window, 2);
    EXPECT_EQ(p.pick.score, targetProbability(0.0f, 3.0f));
    const cv::Point2f c = search.plan()[2];
    EXPECT_EQ(p.centre.x, c.x + t.anchors[a].cx / scaleZ);
    EXPECT_EQ(p.centre.y, c.y + t.anchors[a].cy / scaleZ);
    EXPECT_EQ(search.framesSearched(), 1);
    EXPECT_THROW(search.pick(t, cls3.data(), loc3.data()), std::logic_error);

    // The next frame runs the next two of the others, without the local window; the one after
    // it the local window again.
    const std::vector<cv::Mat> next = search.patches(t, frame, 3);
    EXPECT_EQ(search.windows(), (std::vector<int>{3, 4}));
    TrackerSiamRPNPP moved = t;
    moveTarget(moved, search.plan()[3], frame.size());
    EXPECT_TRUE(sameMat(next[0], moved.getSearchPatch(frame)));
    std::vector<float> cls2(2 * 2 * kN, 0.0f), loc2(2 * 4 * kN, 0.0f);
    search.pick(t, cls2.data(), loc2.data());
    search.patches(t, frame, 3);
    EXPECT_EQ(search.windows(), (std::vector<int>{0, 5, 6}));
}

// A stand-in for the search network over a scene with the target's centre at a known point:
// a window whose map reaches the target sees it at the nearest anchor of the upright shape,
// with the regression giving the rest of the offset; other windows see nothing.
void fakeOutputs(const cv::Point2f& windowCentre, const cv::Point2f& target, float scaleZ,
                 const std::vector<Anchor>& anchors, float* cls, float* loc) {
    std::fill(cls, cls + kN, 0.0f);
    std::fill(cls + kN, cls + 2 * kN, -2.0f);  // nothing like the target: scores of 0.12
    std::fill(loc, loc + 4 * kN, 0.0f);
    const float dx = (target.x - windowCentre.x) * scaleZ;  // patch pixels
    const float dy = (target.y - windowCentre.y) * scaleZ;
    const float half = Tracker::scoreSize * Tracker::anchorStride * 0.5f;
    if (std::fabs(dx) > half || std::fabs(dy) > half) return;
    const auto index = [](float d) {
        const int k = static_cast<int>(std::lround(d / Tracker::anchorStride)) + 10;
        return std::min(std::max(k, 0), Tracker::scoreSize - 1);
    };
    const int i = 3 * kPositions + index(dy) * Tracker::scoreSize + index(dx);
    cls[i + kN] = 4.0f;
    loc[i] = (dx - anchors[static_cast<std::size_t>(i)].cx) / anchors[static_cast<std::size_t>(i)].w;
    loc[i + kN] =
        (dy - anchors[static_cast<std::size_t>(i)].cy) / anchors[static_cast<std::size_t>(i)].h;
}

TEST_F(LostFixture, LosingKeepsTheBoxAndTheSearchFindsTheTargetAnywhere) {
    LongTermMode mode;
    setOption(mode.options, "long_term", 1);
    mode.started();
    // A frame whose best score is below lost_score: the step's move is undone.
    const TargetGeometry confident = geometryOf(t);
    TrackerSiamRPNPP stepped = t;
    // Background logits 0.5, target logits -1: every score 0.18, below lost_score.
    cls.assign(cls.size(), -1.0f);
    for (int i = 0; i < kN; ++i) cls[static_cast<std::size_t>(i)] = 0.5f;
    stepped.track(frame, cls.data(), loc.data());
    ASSERT_LT(stepped.bestScore, mode.options.lostScore);
    const float lowScore = stepped.bestScore;
    mode.afterTracked(stepped, confident);
    EXPECT_EQ(mode.state(), TargetState::lost);
    EXPECT_TRUE(mode.searching());
    EXPECT_TRUE(sameGeometry(geometryOf(stepped), confident));
    EXPECT_EQ(stepped.bestScore, lowScore);

    // The target reappears at the far corner; with three windows a frame the search reaches it
    // within the frames the plan needs to cover the frame, and the box keeps its size.
    const cv::Point2f where(1200.0f, 650.0f);
    int frames = 0;
    std::vector<float> outCls, outLoc;
    while (mode.searching()) {
        const std::vector<cv::Mat> patches = mode.search().patches(stepped, frame, 3);
        ASSERT_LE(patches.size(), 3u);
        outCls.assign(patches.size() * 2 * kN, 0.0f);
        outLoc.assign(patches.size() * 4 * kN, 0.0f);
        const std::vector<int> windows = mode.search().windows();
        ASSERT_EQ(windows.size(), patches.size());
        for (std::size_t k = 0; k < patches.size(); ++k) {
            fakeOutputs(mode.search().plan()[static_cast<std::size_t>(windows[k])], where,
                        scaleZ, stepped.anchors, outCls.data() + k * 2 * kN,
                        outLoc.data() + k * 4 * kN);
        }
        const SearchPick p = mode.search().pick(stepped, outCls.data(), outLoc.data());
        const TargetGeometry kept = geometryOf(stepped);
        mode.afterSearch(stepped, p, frame.size());
        ++frames;
        if (mode.searching()) {
            EXPECT_TRUE(sameGeometry(geometryOf(stepped), kept)) << frames;
            // The best the search saw.
            EXPECT_EQ(stepped.bestScore, targetProbability(0.0f, -2.0f)) << frames;
        }
        ASSERT_LE(frames, framesToCover(16, 3));
    }
    EXPECT_EQ(mode.state(), TargetState::tracking);
    EXPECT_EQ(stepped.bestScore, targetProbability(0.0f, 4.0f));
    EXPECT_NEAR(stepped.centerPos.x, where.x, 0.01f);
    EXPECT_NEAR(stepped.centerPos.y, where.y, 0.01f);
    EXPECT_EQ(stepped.targetSize, confident.targetSize);
    EXPECT_EQ(stepped.bbox.width, confident.bbox.width);
    EXPECT_EQ(stepped.bbox.x, static_cast<double>(stepped.centerPos.x - 40.0f));
    EXPECT_TRUE(mode.search().plan().empty());  // found: the next loss plans afresh
}

TEST_F(LostFixture, ShortTermModeReportsTheStateButNeverMovesTheBox) {
    LongTermMode mode;
    mode.started();
    for (int i = 0; i < kN; ++i) cls[static_cast<std::size_t>(i)] = 1.0f;  // scores of 0.27
    const TargetGeometry before = geometryOf(t);
    t.track(frame, cls.data(), loc.data());
    const TargetGeometry after = geometryOf(t);
    mode.afterTracked(t, before);
    EXPECT_EQ(mode.state(), TargetState::lost);
    EXPECT_FALSE(mode.searching());
    EXPECT_TRUE(sameGeometry(geometryOf(t), after));
    // A score between the thresholds keeps it lost; one above found_score makes it tracking.
    t.bestScore = 0.6f;
    mode.afterTracked(t, after);
    EXPECT_EQ(mode.state(), TargetState::lost);
    t.bestScore = 0.7f;
    mode.afterTracked(t, after);
    EXPECT_EQ(mode.state(), TargetState::tracking);
}

TEST_F(LostFixture, FoundCentreIsClampedIntoTheFrame) {
    moveTarget(t, cv::Point2f(-30.0f, 900.0f), frame.size());
    EXPECT_EQ(t.centerPos, cv::Point2f(0.0f, 719.0f));
    EXPECT_EQ(t.bbox, cv::Rect2d(-40.0, 659.0, 80.0, 120.0));
}

}  // namespace
}  // namespace siamtrack::tracker

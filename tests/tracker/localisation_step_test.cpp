// Localisation step: softmax, penalty, window blend, selection, centre and size updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracker/penalty.hpp"
#include "tracker/softmax.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack::tracker {
namespace {

constexpr int kN = Tracker::anchorCount;

// Values the documentation gives to seven significant digits: the actual value must round to
// the given one (within half a unit of the seventh digit, plus a little for the decimal).
void expectClose(double actual, double expected, const char* what) {
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(expected))) - 6.0);
    EXPECT_NEAR(actual, expected, 0.5 * unit + 1e-12) << what;
}

std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Tracker initialised on the box (600, 300, 80, 120) of a 720 x 1280 frame.
struct StepFixture : ::testing::Test {
    TrackerSiamRPNPP t;
    cv::Mat frame{720, 1280, CV_8UC3, cv::Scalar(90, 100, 110)};
    std::vector<float> cls = std::vector<float>(2 * kN, 0.0f);
    std::vector<float> loc = std::vector<float>(4 * kN, 0.0f);
    void SetUp() override { t.init(frame, cv::Rect(600, 300, 80, 120)); }
    cv::Rect2d step() { return t.track(frame, cls.data(), loc.data()); }
};

TEST_F(StepFixture, WorkedExampleAnchorByAnchor) {
    const int i = 1083;  // shape 2, row 9, column 12
    const Anchor& a = t.anchors[i];
    EXPECT_EQ(a.cx, 16.0f);
    EXPECT_EQ(a.cy, -8.0f);
    EXPECT_EQ(a.w, 64.0f);
    EXPECT_EQ(a.h, 64.0f);

    const cv::Mat logits = (cv::Mat_<float>(1, 2) << 0.5f, 2.0f);
    const cv::Mat prob = Tracker::softmax(logits, cv::Mat());
    ASSERT_EQ(prob.size(), cv::Size(2, 1));
    ASSERT_EQ(prob.type(), CV_32FC1);
    expectClose(prob.at<float>(0, 1), 0.8175744, "score");
    EXPECT_EQ(bitsOf(targetProbability(0.5f, 2.0f)), bitsOf(prob.at<float>(0, 1)));

    const float scaleZ = 127.0f / 199.0f;
    expectClose(scaleZ, 0.6381909, "scaleZ");
    const std::vector<Anchor> proposal{{32.0f, -16.0f, 70.73094f, 52.39877f}};
    const std::vector<float> penalty = Tracker::computePenalty(80.0f, 120.0f, proposal, scaleZ);
    ASSERT_EQ(penalty.size(), 1u);
    expectClose(penalty[0], 0.8393943, "penalty");
    EXPECT_EQ(t.window.at<float>(9, 12), 0.8823736f);
    const float pscore = prob.at<float>(0, 1) * penalty[0];
    expectClose(pscore, 0.6862674, "pscore");
    const float ws = 0.6f * pscore + 0.4f * t.window.at<float>(9, 12);
    expectClose(ws, 0.7647099, "windowed score");

    cls[i] = 0.5f;
    cls[i + kN] = 2.0f;
    loc[i] = 0.25f;
    loc[i + kN] = -0.125f;
    loc[i + 2 * kN] = 0.1f;
    loc[i + 3 * kN] = -0.2f;
    const cv::Rect2d box = step();
    expectClose(t.centerPos.x, 690.1417, "centre x");
    expectClose(t.centerPos.y, 334.9291, "centre y");
    expectClose(t.targetSize.width, 87.07289, "width");
    expectClose(t.targetSize.height, 111.3064, "height");
    expectClose(box.x, 646.6053, "x");
    expectClose(box.y, 279.2759, "y");
    expectClose(box.width, 87.07289, "result width");
    expectClose(box.height, 111.3064, "result height");
    // The score is the chosen anchor's softmax probability, before penalty and window.
    EXPECT_EQ(bitsOf(t.bestScore), bitsOf(prob.at<float>(0, 1)));
    // The size rate follows the windowed score, not the penalised score.
    const float rate = 0.3f * ws;
    expectClose(rate, 0.2294130, "rate");
    const float bw = t.anchors[i].w * std::exp(0.1f) / scaleZ;
    const float bh = t.anchors[i].h * std::exp(-0.2f) / scaleZ;
    expectClose(bw, 110.8304, "bw");
    expectClose(bh, 82.10516, "bh");
    EXPECT_EQ(t.targetSize.width, (1.0f - rate) * 80.0f + rate * bw);
    EXPECT_EQ(t.targetSize.height, (1.0f - rate) * 120.0f + rate * bh);
}

// Windowed score of a centre-position anchor whose proposal is the anchor itself.
float centreWindowedScore(float score, float penalty) {
    return 0.6f * (score * penalty) + 0.4f * 1.0f;
}

// Size after a step that chose a centre anchor of w x h patch pixels with windowed score ws.
cv::Size2f sizeAfter(cv::Size2f size, float ws, float scaleZ, float w, float h) {
    const float rate = 0.3f * ws;
    return {(1.0f - rate) * size.width + rate * (w / scaleZ),
            (1.0f - rate) * size.height + rate * (h / scaleZ)};
}

TEST_F(StepFixture, AllZeroMapsOverTwoSteps) {
    // All scores are 0.5 and the proposals are the anchors themselves.
    const cv::Mat half = Tracker::softmax((cv::Mat_<float>(1, 2) << 0.0f, 0.0f), cv::Mat());
    EXPECT_EQ(half.at<float>(0, 1), 0.5f);
    const float scaleZ = 127.0f / 199.0f;
    const std::vector<float> penalty = Tracker::computePenalty(80.0f, 120.0f, t.anchors, scaleZ);
    const double expected[5] = {0.5244051, 0.6884400, 0.9213707, 0.9333476, 0.8454313};
    for (int a = 0; a < 5; ++a) expectClose(penalty[a * 441 + 220], expected[a], "penalty");
    const float ws = centreWindowedScore(0.5f, penalty[1543]);
    expectClose(ws, 0.6800043, "windowed score");
    expectClose(0.3f * ws, 0.2040013, "rate");

    // Anchor 1543, the 40 x 80 one at the centre, is chosen: the centre stays.
    const cv::Rect2d box = step();
    EXPECT_EQ(t.centerPos, cv::Point2f(640.0f, 360.0f));
    EXPECT_EQ(t.targetSize, sizeAfter({80, 120}, ws, scaleZ, 40, 80));
    expectClose(t.targetSize.width, 76.46612, "width");
    expectClose(t.targetSize.height, 121.0923, "height");
    expectClose(box.x, 601.7670, "x");
    expectClose(box.y, 299.4539, "y");

    // The second step uses a context side of 196 and chooses anchor 1543 again.
    const cv::Size2f size1 = t.targetSize;
    const float scale2 = 127.0f / 196.0f;
    const std::vector<float> penalty2 =
        Tracker::computePenalty(size1.width, size1.height, t.anchors, scale2);
    step();
    EXPECT_EQ(t.centerPos, cv::Point2f(640.0f, 360.0f));
    EXPECT_EQ(t.targetSize,
              sizeAfter(size1, centreWindowedScore(0.5f, penalty2[1543]), scale2, 40, 80));
}

TEST_F(StepFixture, EqualMaximaKeepTheLowerIndex) {
    // Two positions whose windowed scores tie exactly: same window value (symmetric window)
    // and the same logits and offsets. The lower index is chosen.
    for (int idx : {2 * 441 + 9 * 21 + 12, 2 * 441 + 12 * 21 + 9}) {
        cls[idx + kN] = 8.0f;
    }
    step();
    // Anchor (row 9, column 12) moves the centre by (+8, -8) patch pixels; (12, 9) by (-8, +8).
    EXPECT_GT(t.centerPos.x, 640.0f);
    EXPECT_LT(t.centerPos.y, 360.0f);
}

TEST_F(StepFixture, NaNWindowedScoresAreNeverChosenExceptAtIndexZero) {
    // Finite maps can still give NaN scores: an anchor whose width and height both grow to
    // infinity has an aspect ratio inf / inf. Elsewhere, even at the window's centre, such an
    // anchor is never chosen: the all-zero choice (index 1543) stands.
    const cv::Rect2d allZero = step();
    SetUp();
    for (int i : {100, 1102}) loc[i + 2 * kN] = loc[i + 3 * kN] = 100.0f;
    EXPECT_EQ(step(), allZero);

    // At index 0 it cannot be replaced: anchor 0 is taken, its infinite size and NaN rate make
    // a box that is not finite, and the step refuses it without changing the tracker.
    loc.assign(loc.size(), 0.0f);
    SetUp();
    loc[2 * kN] = loc[3 * kN] = 100.0f;
    const cv::Rect2d before = t.bbox;
    try {
        step();
        ADD_FAILURE() << "a box that is not finite was returned";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not finite"), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.bbox, before);
    EXPECT_EQ(t.centerPos, cv::Point2f(640, 360));
    EXPECT_EQ(t.targetSize, cv::Size2f(80, 120));
}

TEST_F(StepFixture, NonFiniteNetworkOutputIsAnErrorNamingItAndChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        bool inCls;
        int index;
        float value;
        const char* output;
    };
    const Case cases[] = {
        {true, 0, nan, "\"cls\""},          {true, 1102 + kN, nan, "\"cls\""},
        {true, 2 * kN - 1, -inf, "\"cls\""}, {false, 5, nan, "\"loc\""},
        {false, 3 * kN + 7, inf, "\"loc\""}, {false, 4 * kN - 1, -inf, "\"loc\""},
    };
    // The step that follows a refused one gives what it gives on a fresh tracker.
    const cv::Rect2d allZero = step();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " index " << c.index);
        SetUp();
        std::vector<float>& map = c.inCls ? cls : loc;
        map[static_cast<std::size_t>(c.index)] = c.value;
        try {
            step();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.output), std::string::npos) << e.what();
        }
        EXPECT_EQ(t.bbox, cv::Rect2d(600, 300, 80, 120));
        EXPECT_EQ(t.centerPos, cv::Point2f(640, 360));
        EXPECT_EQ(t.targetSize, cv::Size2f(80, 120));
        map[static_cast<std::size_t>(c.index)] = 0.0f;
        EXPECT_EQ(step(), allZero);
    }
}

struct ClampCase {
    const char* name;
    cv::Point2f centre;  // centre before the step
    cv::Size2f size;     // target size before the step
    cv::Point2f wantCentre;
    cv::Size2f wantSize;  // exact expected size, or 0 for "not checked"
};

TEST_F(StepFixture, CentreAndSizeAreClampedToTheFrame) {
    // With all-zero maps and a target of 40 x 80 the best proposal is the 40 x 80 anchor at
    // the centre, so the centre does not move; large offsets move it past the frame edges.
    const ClampCase cases[] = {
        {"right edge", {1290.0f, 360.0f}, {40, 80}, {1279.0f, 360.0f}, {0, 0}},
        {"left edge", {-3.0f, 360.0f}, {40, 80}, {0.0f, 360.0f}, {0, 0}},
        {"bottom edge", {640.0f, 725.0f}, {40, 80}, {640.0f, 719.0f}, {0, 0}},
        {"minimum side", {640.0f, 360.0f}, {7.5f, 7.5f}, {640.0f, 360.0f}, {10.0f, 10.0f}},
        {"maximum side", {640.0f, 360.0f}, {1300.0f, 800.0f}, {640.0f, 360.0f}, {1279.0f, 719.0f}},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.centerPos = c.centre;
        t.targetSize = c.size;
        t.bbox = cv::Rect2d(0, 0, c.size.width, c.size.height);
        // Offsets of zero everywhere, rate pulling towards a proposal that cannot undo the
        // clamp: for the size cases the proposal is scaled far beyond or below the bound.
        std::fill(loc.begin(), loc.end(), 0.0f);
        const float grow = c.size.width > 1000 ? 5.0f : (c.size.width < 10 ? -5.0f : 0.0f);
        std::fill(loc.begin() + 2 * kN, loc.end(), grow);
        const cv::Rect2d box = step();
        EXPECT_EQ(t.centerPos, c.wantCentre);
        if (c.wantSize.width > 0) {
            EXPECT_EQ(t.targetSize, c.wantSize);
        }
        EXPECT_EQ(static_cast<float>(box.x), t.centerPos.x - t.targetSize.width * 0.5f);
        EXPECT_EQ(static_cast<float>(box.y), t.centerPos.y - t.targetSize.height * 0.5f);
    }
}

// The step written out operation by operation: a 1 x 2 matrix through softmax for every
// anchor, separate arrays, every product rounded before the following addition.
struct RefState {
    cv::Rect2d bbox;
    cv::Size2f size;
    cv::Point2f centre;
};

float refMeasure(float x, float y) {
    const float sum = x + y;
    const float q = sum / 2.0f;
    const float a = x + q;
    const float b = y + q;
    const float prod = a * b;
    return std::sqrt(prod);
}

float refChange(float v) {
    const float inv = 1.0f / v;
    return inv > v ? inv : v;
}

void referenceStep(const Tracker& t, RefState& st, int cols, int rows, const float* cls,
                   const float* loc) {
    const float s = static_cast<float>(st.bbox.width + st.bbox.height);
    const float p = s * 0.5f;
    const float wz = static_cast<float>(st.bbox.width + static_cast<double>(p));
    const float hz = static_cast<float>(st.bbox.height + static_cast<double>(p));
    const float prod = wz * hz;
    const int contextSide = static_cast<int>(std::round(std::sqrt(prod)));
    const float scaleZ = 127.0f / static_cast<float>(contextSide);

    std::vector<float> score(kN), penalty(kN), pscore(kN), windowed;
    std::vector<Anchor> pred(t.anchors.size(), Anchor{0, 0, 0, 0});
    for (int i = 0; i < kN; ++i) {
        const cv::Mat pair = (cv::Mat_<float>(1, 2) << cls[i], cls[i + kN]);
        score[i] = Tracker::softmax(pair, cv::Mat()).at<float>(0, 1);
    }
    for (int i = 0; i < kN; ++i) {
        const Anchor& a = t.anchors.at(static_cast<std::size_t>(i));
        const float px = loc[i] * a.w, py = loc[i + kN] * a.h;
        pred[i] = Anchor{px + a.cx, py + a.cy, std::exp(loc[i + 2 * kN]) * a.w,
                         std::exp(loc[i + 3 * kN]) * a.h};
    }
    const float tw = st.size.width * scaleZ, th = st.size.height * scaleZ;
    for (int i = 0; i < kN; ++i) {
        const float sc = refMeasure(pred[i].w, pred[i].h) / refMeasure(tw, th);
        const float r = (pred[i].w / pred[i].h) / (st.size.width / st.size.height);
        const float cc = refChange(sc) * refChange(r);
        const float k = cc - 1.0f;
        penalty[i] = static_cast<float>(std::exp(-static_cast<double>(k) * 0.16));
        pscore[i] = score[i] * penalty[i];
    }
    for (int a = 0; a < 5; ++a) {
        for (int r = 0; r < t.window.rows; ++r) {
            for (int k = 0; k < t.window.cols; ++k) {
                const int idx = (a * t.window.rows + r) * t.window.cols + k;
                const float left = (1.0f - 0.4f) * pscore[idx];
                const float right = 0.4f * t.window.at<float>(r, k);
                windowed.push_back(left + right);
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < windowed.size(); ++i) {
        if (windowed[i] > windowed[best]) best = i;
    }
    const Anchor& b = pred.at(best);
    const float bx = b.cx / scaleZ, by = b.cy / scaleZ, bw = b.w / scaleZ, bh = b.h / scaleZ;
    const float maxX = static_cast<float>(cols) - 1.0f, maxY = static_cast<float>(rows) - 1.0f;
    st.centre.x = std::min(std::max(st.centre.x + bx, 0.0f), maxX);
    st.centre.y = std::min(std::max(st.centre.y + by, 0.0f), maxY);
    const float rate = 0.3f * windowed.at(best);
    const float stay = 1.0f - rate;
    const float w0 = stay * st.size.width, w1 = rate * bw;
    const float h0 = stay * st.size.height, h1 = rate * bh;
    st.size.width = std::min(std::max(w0 + w1, 10.0f), maxX);
    st.size.height = std::min(std::max(h0 + h1, 10.0f), maxY);
    const float hw = st.size.width * 0.5f, hh = st.size.height * 0.5f;
    st.bbox = cv::Rect2d(st.centre.x - hw, st.centre.y - hh, st.size.width, st.size.height);
}

// One step of the tracker and of the step written out, from the same state: the same box and
// the same state after it.
void expectSameStep(TrackerSiamRPNPP& t, RefState& ref, const cv::Mat& frame,
                    const std::vector<float>& cls, const std::vector<float>& loc,
                    const std::string& where) {
    const cv::Rect2d box = t.track(frame, cls.data(), loc.data());
    referenceStep(t, ref, frame.cols, frame.rows, cls.data(), loc.data());
    ASSERT_EQ(box, ref.bbox) << where;
    ASSERT_EQ(t.targetSize, ref.size) << where;
    ASSERT_EQ(t.centerPos, ref.centre) << where;
}

TEST(LocalisationStep, MatchesTheStepWrittenOutOnRandomMaps) {
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(2024);
    std::vector<float> cls(2 * kN), loc(4 * kN);
    const cv::Rect starts[] = {{600, 300, 80, 120}, {20, 30, 41, 17}, {1100, 600, 150, 90}};
    for (const cv::Rect& start : starts) {
        TrackerSiamRPNPP t;
        t.init(frame, start);
        RefState ref{t.bbox, t.targetSize, t.centerPos};
        for (int step = 0; step < 12; ++step) {
            const float spread = step % 2 ? 8.0f : 2.0f;
            for (float& v : cls) v = rng.uniform(-spread, spread);
            for (float& v : loc) v = rng.uniform(-0.6f, 0.6f);
            if (step % 4 == 3) {
                // Confident anchors near the window's centre whose proposals grow to
                // infinity: NaN penalties among the highest scores, where the step looks
                // first for the best.
                for (int n = 0; n < 40; ++n) {
                    const int i = rng.uniform(0, 5) * 441 + rng.uniform(8, 13) * 21 +
                                  rng.uniform(8, 13);
                    cls[static_cast<std::size_t>(i)] = -8.0f;
                    cls[static_cast<std::size_t>(i + kN)] = 8.0f;
                    loc[static_cast<std::size_t>(i + 2 * kN)] = 100.0f;
                    loc[static_cast<std::size_t>(i + 3 * kN)] = 100.0f;
                }
            }
            std::ostringstream where;
            where << "start " << start << ", step " << step;
            ASSERT_NO_FATAL_FAILURE(expectSameStep(t, ref, frame, cls, loc, where.str()));
        }
    }
}

TEST(LocalisationStep, MatchesTheStepWrittenOutWhenScoresCrowdTheBest) {
    // Anchors are only scored in full where a bound of their windowed score reaches the best
    // found so far: logits of large magnitude (whose single-precision difference is rounded)
    // and scores a few units in the last place apart put that bound to the test.
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(77);
    std::vector<float> cls(2 * kN), loc(4 * kN, 0.0f);
    TrackerSiamRPNPP t;
    t.init(frame, cv::Rect(600, 300, 80, 120));
    RefState ref{t.bbox, t.targetSize, t.centerPos};
    const float offsets[] = {0.0f, 1.0e6f, -3.0e7f, 4.0e2f};
    for (int step = 0; step < 8; ++step) {
        const float offset = offsets[step % 4];
        for (int i = 0; i < kN; ++i) {
            // Differences between -90 and 90, or within a few units in the last place of 3.
            const float d = step < 4 ? rng.uniform(-90.0f, 90.0f)
                                     : 3.0f + static_cast<float>(rng.uniform(-4, 5)) * 2.4e-7f;
            cls[static_cast<std::size_t>(i)] = offset;
            cls[static_cast<std::size_t>(i + kN)] = offset + d;
        }
        ASSERT_NO_FATAL_FAILURE(
            expectSameStep(t, ref, frame, cls, loc, "step " + std::to_string(step)));
    }
}

TEST(LocalisationStep, MatchesTheStepWrittenOutOnPeakedMaps) {
    // As a network's maps look: confident anchors over a patch of the map around the target
    // and proposals of varied sizes, so that many anchors pass the bound of their score and
    // their penalties decide.
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(31);
    std::vector<float> cls(2 * kN), loc(4 * kN);
    TrackerSiamRPNPP t;
    t.init(frame, cv::Rect(600, 300, 80, 120));
    RefState ref{t.bbox, t.targetSize, t.centerPos};
    for (int step = 0; step < 10; ++step) {
        const int peakRow = rng.uniform(5, 16), peakCol = rng.uniform(5, 16);
        for (int i = 0; i < kN; ++i) {
            const int r = (i % 441) / 21, c = i % 21;
            const bool near = std::abs(r - peakRow) <= 3 && std::abs(c - peakCol) <= 3;
            cls[static_cast<std::size_t>(i)] = rng.uniform(-2.0f, 2.0f);
            cls[static_cast<std::size_t>(i + kN)] =
                near ? rng.uniform(6.0f, 12.0f) : rng.uniform(-6.0f, 0.0f);
        }
        for (float& v : loc) v = rng.uniform(-0.8f, 0.8f);
        ASSERT_NO_FATAL_FAILURE(
            expectSameStep(t, ref, frame, cls, loc, "step " + std::to_string(step)));
    }
}

TEST(LocalisationStep, PenaltyBoundLiesJustAboveThePenalty) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float change;
        float within;  // largest relative excess over the penalty; 0: any excess
    };
    const Case cases[] = {{0.0f, 1e-6f},  {1e-7f, 1e-6f}, {0.01f, 1e-6f},  {0.5f, 1e-4f},
                          {1.0f, 5e-4f},  {2.5f, 1e-3f},  {5.0f, 1e-2f},   {40.0f, 0.0f},
                          {1e30f, 0.0f}, {inf, 0.0f}};
    for (const Case& c : cases) {
        const float exact = penaltyOfChange(c.change);
        const float bound = penaltyBoundOfChange(c.change);
        EXPECT_GE(bound, exact) << "change " << c.change;
        if (c.within > 0.0f) {
            EXPECT_LE(bound, exact * (1.0f + c.within)) << "change " << c.change;
        }
    }
    for (int n = 0; n <= 100000; ++n) {
        const float k = static_cast<float>(n) * 1e-4f;
        ASSERT_GE(penaltyBoundOfChange(k), penaltyOfChange(k)) << "change " << k;
    }
    // No bound where the change is not a number or below 0.
    EXPECT_EQ(penaltyBoundOfChange(nan), inf);
    EXPECT_EQ(penaltyBoundOfChange(-0.5f), inf);
}

TEST(LocalisationStep, BeforeInitThrowsAndChangesNothing) {
    TrackerSiamRPNPP t;
    t.bbox = cv::Rect2d(1, 2, 30, 40);
    t.targetSize = cv::Size2f(30, 40);
    t.centerPos = cv::Point2f(16, 22);
    std::vector<float> cls(2 * kN, 0.0f), loc(4 * kN, 0.0f);
    cv::Mat frame(720, 1280, CV_8UC3);
    try {
        t.track(frame, cls.data(), loc.data());
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    EXPECT_EQ(t.bbox, cv::Rect2d(1, 2, 30, 40));
    EXPECT_EQ(t.targetSize, cv::Size2f(30, 40));
    EXPECT_EQ(t.centerPos, cv::Point2f(16, 22));

    // A table one entry short fails the same way.
    t.init(frame, cv::Rect(600, 300, 80, 120));
    t.anchors.pop_back();
    const cv::Rect2d before = t.bbox;
    EXPECT_THROW(t.track(frame, cls.data(), loc.data()), std::out_of_range);
    EXPECT_EQ(t.bbox, before);
}

TEST(LocalisationStep, ProbabilityBoundLiesJustAboveTheProbability) {
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float extremes[] = {0.0f,   -0.0f,  1.0f,    -1.0f,  3.0f,    87.0f, -87.0f,
                              88.7f,  -103.9f, 1e-30f, -1e-30f, tiny,   -tiny, 1e30f,
                              -1e30f, big,    -big,    1.0e6f, -3.0e7f, 4.0e2f};
    std::vector<std::pair<float, float>> pairs;
    for (float b : extremes)
        for (float tv : extremes) pairs.emplace_back(b, tv);
    cv::RNG rng(99);
    for (int n = 0; n < 100000; ++n) {
        // Large offsets with small differences: the rounded difference of the logits.
        const float offset = n % 3 == 0 ? 0.0f : (n % 3 == 1 ? 1.0e6f : -4.0e4f);
        const float range = n % 2 ? 100.0f : 10.0f;
        pairs.emplace_back(offset + rng.uniform(-range, range), offset + rng.uniform(-range, range));
    }
    for (int n = 0; n < 20000; ++n) {
        const std::uint32_t ub = rng.next(), ut = rng.next();
        float b, tv;
        std::memcpy(&b, &ub, sizeof b);
        std::memcpy(&tv, &ut, sizeof tv);
        if (std::isfinite(b) && std::isfinite(tv)) pairs.emplace_back(b, tv);
    }
    for (const auto& p : pairs) {
        const float exact = targetProbability(p.first, p.second);
        const float bound = targetProbabilityBound(p.first, p.second);
        ASSERT_GE(bound, exact) << "logits " << p.first << ", " << p.second;
        ASSERT_LE(bound, exact * 1.0002f + 2e-20f) << "logits " << p.first << ", " << p.second;
    }
}

TEST(LocalisationStep, BoundsOfAnArrayAreThoseOfEachPairBitForBit) {
    // Differences of the logits on both sides of where the exponential from below is cut off
    // (below -87 and above 88), and ordinary ones; an odd count leaves pairs after the last
    // group of four.
    std::vector<float> b, t;
    const float cuts[] = {-87.0f, 88.0f};
    for (float cut : cuts) {
        for (float d = -0.002f; d <= 0.002f; d += 0.0005f) {
            b.push_back(cut + d);
            t.push_back(0.0f);
        }
        b.push_back(std::nextafter(cut, -1000.0f));
        t.push_back(0.0f);
        b.push_back(std::nextafter(cut, 1000.0f));
        t.push_back(0.0f);
    }
    cv::RNG rng(5);
    for (int n = 0; n < 2001; ++n) {
        b.push_back(rng.uniform(-120.0f, 120.0f));
        t.push_back(rng.uniform(-20.0f, 20.0f));
    }
    std::vector<float> bounds(b.size());
    targetProbabilityBounds(b.data(), t.data(), b.size(), bounds.data());
    for (std::size_t i = 0; i < b.size(); ++i) {
        const float one = targetProbabilityBound(b[i], t[i]);
        ASSERT_EQ(bitsOf(bounds[i]), bitsOf(one)) << "logits " << b[i] << ", " << t[i];
        const float exact = targetProbability(b[i], t[i]);
        ASSERT_GE(one, exact) << "logits " << b[i] << ", " << t[i];
        ASSERT_LE(one, exact * 1.0002f + 2e-20f) << "logits " << b[i] << ", " << t[i];
    }
}

TEST(LocalisationStep, DirectSoftmaxMatchesTheMatrixRouteBitForBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float extremes[] = {0.0f,    -0.0f,  1.0f,    -1.0f, 87.0f, -87.0f, 88.7f,
                              -103.9f, 1e-30f, -1e-30f, tiny,  -tiny, 1e30f,  -1e30f,
                              big,     -big,   inf,     -inf,  nan};
    std::vector<std::pair<float, float>> pairs;
    for (float b : extremes)
        for (float tv : extremes) pairs.emplace_back(b, tv);
    cv::RNG rng(12345);
    for (int n = 0; n < 200000; ++n) {
        const float range = n % 4 == 0 ? 200.0f : (n % 4 == 1 ? 30.0f : 8.0f);
        pairs.emplace_back(rng.uniform(-range, range), rng.uniform(-range, range));
    }
    for (int n = 0; n < 20000; ++n) {
        // Arbitrary bit patterns: every exponent, denormals, infinities and NaNs.
        const std::uint32_t ub = rng.next(), ut = rng.next();
        float b, tv;
        std::memcpy(&b, &ub, sizeof b);
        std::memcpy(&tv, &ut, sizeof tv);
        pairs.emplace_back(b, tv);
    }
    int mismatches = 0;
    for (const auto& p : pairs) {
        const cv::Mat src = (cv::Mat_<float>(1, 2) << p.first, p.second);
        const float viaMatrix = Tracker::softmax(src, cv::Mat()).at<float>(0, 1);
        const float direct = targetProbability(p.first, p.second);
        const bool same =
            bitsOf(viaMatrix) == bitsOf(direct) || (std::isnan(viaMatrix) && std::isnan(direct));
        if (!same && ++mismatches <= 5) {
            ADD_FAILURE() << "logits " << p.first << ", " << p.second << ": matrix " << viaMatrix
                          << ", direct " << direct;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace siamtrack::tracker

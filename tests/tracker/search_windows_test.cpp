// Search-window planner: the windows cover the frame, grow outward from the point of loss, and
// each lost frame runs a bounded number of them in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracker/context_side.hpp"
#include "tracker/search_windows.hpp"

namespace siamtrack::tracker {
namespace {

// Reach of the windows of a target of w x h frame pixels (127-pixel template, 21 x 21 map at
// stride 8), as the lost search computes it.
int reachOf(double w, double h) {
    const float scaleZ = 127.0f / static_cast<float>(contextSideOf(w, h));
    return windowReach(scaleZ, 21, 8);
}

TEST(SearchWindows, ReachIsTheScoreMapSpanInFramePixels) {
    struct Case {
        float scaleZ;
        int expected;
    };
    const Case cases[] = {
        {1.0f, 168},        // patch pixels are frame pixels
        {0.5f, 336},        // a target twice the template's context
        {127.0f / 199.0f, 263},  // the 80 x 120 box: floor(168 * 199 / 127) = 263.24...
        {1000.0f, 1},       // tiny reach is at least one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaleZ);
        EXPECT_EQ(windowReach(c.scaleZ, 21, 8), c.expected);
    }
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        EXPECT_THROW(windowReach(bad, 21, 8), std::invalid_argument) << bad;
    }
    EXPECT_THROW(windowReach(1.0f, 0, 8), std::invalid_argument);
    EXPECT_THROW(windowReach(1.0f, 21, 0), std::invalid_argument);
}

// Every pixel centre of the frame lies within reach / 2 of some window centre in both axes.
void expectCovers(const std::vector<cv::Point2f>& centres, cv::Size frame, int reach) {
    const float half = static_cast<float>(reach) * 0.5f;
    const int step = std::max(1, reach / 7);
    for (int y = 0; y < frame.height; y += (y + step < frame.height ? step : 1)) {
        for (int x = 0; x < frame.width; x += (x + step < frame.width ? step : 1)) {
            const bool covered = std::any_of(centres.begin(), centres.end(), [&](cv::Point2f c) {
                return std::fabs(c.x - static_cast<float>(x)) <= half &&
                       std::fabs(c.y - static_cast<float>(y)) <= half;
            });
            ASSERT_TRUE(covered) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(SearchWindows, PlansCoverTheFrameNearestFirst) {
    struct Case {
        cv::Size frame;
        cv::Point2f centre;
        int reach;
        std::size_t count;  // windows in the plan
    };
    const Case cases[] = {
        // The 80 x 120 target lost mid-frame: the local window and a grid of 5 x 3.
        {{1280, 720}, {640, 360}, 263, 16},
        {{1280, 720}, {0, 0}, 263, 16},       // lost in a corner: the same grid
        {{1280, 720}, {1279, 719}, 263, 16},  // and in the opposite one
        {{1280, 720}, {100.5f, 700.25f}, 107, 85},  // a small target: 12 x 7
        {{1280, 720}, {640, 360}, 5000, 2},   // one window reaches the whole frame
        {{1280, 720}, {640, 360}, 1280, 2},   // just
        {{1280, 720}, {640, 360}, 1279, 3},   // not quite: two columns
        {{1, 1}, {0, 0}, 1, 2},               // the smallest frame
        {{300, 40}, {-50, 500}, 64, 6},       // a centre outside the frame is clamped first
        {{1280, 720}, {std::numeric_limits<float>::quiet_NaN(), 10}, 263, 16},
        {{1280, 720}, {640, 360}, 2147483647, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame.width) + " x " + std::to_string(c.frame.height) +
                     " around (" + std::to_string(c.centre.x) + ", " +
                     std::to_string(c.centre.y) + ") reach " + std::to_string(c.reach));
        const std::vector<cv::Point2f> plan = planSearchWindows(c.frame, c.centre, c.reach);
        EXPECT_EQ(plan.size(), c.count);
        ASSERT_FALSE(plan.empty());
        // The first window is around the point of loss, clamped into the frame.
        const float cx = std::isnan(c.centre.x) ? 0.0f : c.centre.x;
        EXPECT_EQ(plan[0].x, std::min(std::max(cx, 0.0f), c.frame.width - 1.0f));
        EXPECT_EQ(plan[0].y, std::min(std::max(c.centre.y, 0.0f), c.frame.height - 1.0f));
        // The grid: within the frame's pixel areas, distinct, ever farther from the first, and
        // covering the frame by itself.
        std::set<std::pair<float, float>> seen;
        for (std::size_t k = 1; k < plan.size(); ++k) {
            const cv::Point2f& p = plan[k];
            EXPECT_GE(p.x, -0.5f);
            EXPECT_GE(p.y, -0.5f);
            EXPECT_LE(p.x, c.frame.width - 0.5f);
            EXPECT_LE(p.y, c.frame.height - 0.5f);
            EXPECT_TRUE(seen.insert({p.x, p.y}).second) << p;
            if (k + 1 < plan.size()) {
                EXPECT_LE(cv::norm(p - plan[0]), cv::norm(plan[k + 1] - plan[0]) + 1e-3) << k;
            }
        }
        expectCovers(std::vector<cv::Point2f>(plan.begin() + 1, plan.end()), c.frame, c.reach);
    }
}

TEST(SearchWindows, GridGrowsOutwardFromThePointOfLoss) {
    // A 1000 x 1000 frame at a reach of 100: a 10 x 10 grid with centres at 49.5, 149.5, ...
    // Lost at the frame's middle, 499.5 (pixel centres run from 0 to 999).
    const std::vector<cv::Point2f> plan = planSearchWindows({1000, 1000}, {499.5f, 499.5f}, 100);
    ASSERT_EQ(plan.size(), 101u);
    EXPECT_EQ(plan[0], cv::Point2f(499.5f, 499.5f));
    // The four nearest, equally far: upper row first, then left first.
    EXPECT_EQ(plan[1], cv::Point2f(449.5f, 449.5f));
    EXPECT_EQ(plan[2], cv::Point2f(549.5f, 449.5f));
    EXPECT_EQ(plan[3], cv::Point2f(449.5f, 549.5f));
    EXPECT_EQ(plan[4], cv::Point2f(549.5f, 549.5f));
    // The corners come last.
    const cv::Point2f last = plan.back();
    EXPECT_EQ(last, cv::Point2f(949.5f, 949.5f));
    // Lost near the left edge: the left column comes before the right one.
    const std::vector<cv::Point2f> left = planSearchWindows({1000, 100}, {10, 50}, 100);
    ASSERT_EQ(left.size(), 11u);
    for (std::size_t k = 1; k < left.size(); ++k) {
        EXPECT_EQ(left[k].x, 49.5f + 100.0f * static_cast<float>(k - 1)) << k;
    }
}

TEST(SearchWindows, PlanRefusesNoFrameOrNoReach) {
    EXPECT_THROW(planSearchWindows({0, 720}, {0, 0}, 10), std::invalid_argument);
    EXPECT_THROW(planSearchWindows({1280, -1}, {0, 0}, 10), std::invalid_argument);
    EXPECT_THROW(planSearchWindows({1280, 720}, {0, 0}, 0), std::invalid_argument);
}

TEST(SearchWindows, FramesTakeTurns) {
    struct Case {
        int count, perFrame;
        bool withLocal;
        int cursor;
        std::vector<int> windows;
        int next;
    };
    const Case cases[] = {
        {15, 3, true, 0, {0, 1, 2}, 2},     // the local window, then two of the other fourteen
        {15, 3, false, 2, {3, 4}, 4},       // a frame without the local window: one run less
        {15, 3, true, 12, {0, 13, 14}, 0},  // the last two of the others, then around again
        {15, 3, true, 13, {0, 14, 1}, 1},   // wrapping within a frame
        {15, 3, false, 13, {14, 1}, 1},
        {15, 1, true, 0, {0}, 1},           // one a frame: the local window takes its turn
        {15, 1, false, 14, {14}, 0},
        {15, 15, false, 7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0},
        {3, 64, false, 0, {0, 1, 2}, 0},    // more allowed than planned: all of them
        {1, 3, false, 0, {0}, 0},
        {15, 3, true, 40, {0, 13, 14}, 0},  // an out-of-range cursor counts from its remainder
        {15, 3, true, -5, {0, 1, 2}, 2},    // and a negative one from the start
        {4, 2, true, 0, {0, 1}, 1},
        {4, 2, false, 2, {3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " windows, " + std::to_string(c.perFrame) +
                     " a frame, cursor " + std::to_string(c.cursor) +
                     (c.withLocal ? " with" : " without") + " the local window");
        int next = -99;
        EXPECT_EQ(windowsOfFrame(c.count, c.perFrame, c.withLocal, c.cursor, next), c.windows);
        EXPECT_EQ(next, c.next);
    }
    int next = 0;
    EXPECT_THROW(windowsOfFrame(0, 3, true, 0, next), std::invalid_argument);
    EXPECT_THROW(windowsOfFrame(5, 0, true, 0, next), std::invalid_argument);
}

TEST(SearchWindows, FramesToCoverMatchTheTurns) {
    for (int count : {1, 2, 5, 15, 16, 84}) {
        for (int perFrame : {1, 2, 3, 4, 8, 64}) {
            SCOPED_TRACE(std::to_string(count) + " windows, " + std::to_string(perFrame));
            std::set<int> run;
            int cursor = 0;
            int frames = 0;
            while (static_cast<int>(run.size()) < count) {
                int next = 0;
                // The local window on every other frame, as the lost search runs them.
                for (int w : windowsOfFrame(count, perFrame, frames % 2 == 0, cursor, next)) {
                    ASSERT_GE(w, 0);
                    ASSERT_LT(w, count);
                    run.insert(w);
                }
                cursor = next;
                ++frames;
                ASSERT_LE(frames, count);
            }
            EXPECT_EQ(framesToCover(count, perFrame), frames);
            // No frame runs more than it is allowed.
            int next = 0;
            EXPECT_LE(static_cast<int>(windowsOfFrame(count, perFrame, true, 0, next).size()),
                      perFrame);
        }
    }
}

TEST(SearchWindows, FramesToCoverAFrameByTargetSize) {
    // How many lost frames the search takes to have looked everywhere in a 1280 x 720 frame:
    // within ten at the default three windows a frame for targets whose context side is about
    // 190 pixels or more (such as 80 x 120); smaller targets need more windows a frame for that.
    struct Case {
        double w, h;
        int perFrame;
        int frames;
    };
    const Case cases[] = {
        {80, 120, 3, 8},  {200, 300, 3, 2}, {400, 400, 3, 1},
        {100, 50, 3, 14}, {64, 64, 3, 20},  {64, 64, 6, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " +
                     std::to_string(c.perFrame) + " windows a frame");
        const auto plan = planSearchWindows({1280, 720}, {300, 200}, reachOf(c.w, c.h));
        EXPECT_EQ(framesToCover(static_cast<int>(plan.size()), c.perFrame), c.frames)
            << plan.size() << " windows";
    }
}

}  // namespace
}  // namespace siamtrack::tracker

// Target initialisation and search patch.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tracker/context_side.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack::tracker {
namespace {

// Same seed, same pixels, so a test can rebuild a frame. The upper bound of a uniform fill is
// exclusive, which gives bytes from 0 to 255.
cv::Mat randomFrame(int seed) {
    cv::Mat m(720, 1280, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// One box with the state expected after init. The centre is the corner plus half the size: (10 +
// 50, 20 + 25) gives (60, 45), and an odd width of 101 keeps its half pixel, 50.5.
struct InitCase {
    cv::Rect box;
    cv::Size2f targetSize;
    cv::Point2f centerPos;
    int contextSide, searchSide;
};

TEST(TargetInit, WorkedExamplesFieldByField) {
    const InitCase cases[] = {
        {{10, 20, 100, 50}, {100, 50}, {60, 45}, 148, 334},
        {{0, 0, 101, 50}, {101, 50}, {50.5f, 25}, 149, 337},
        {{600, 300, 80, 120}, {80, 120}, {640, 360}, 199, 450},
    };
    const cv::Mat frame = randomFrame(1);
    for (const InitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.box);
        TrackerSiamRPNPP t;
        const cv::Mat patch = t.init(frame, c.box);
        EXPECT_EQ(t.bbox, cv::Rect2d(c.box));
        EXPECT_EQ(t.targetSize, c.targetSize);
        EXPECT_EQ(t.centerPos, c.centerPos);
        EXPECT_EQ(t.avgChans, cv::mean(frame));
        EXPECT_EQ(contextSideOf(t.bbox.width, t.bbox.height), c.contextSide);
        EXPECT_EQ(searchSideOf(c.contextSide, 127, 287), c.searchSide);
        // The template patch is cut with the context side, the search patch with the search side.
        EXPECT_EQ(cv::norm(patch, t.getSubwindow(frame, 127, c.contextSide), cv::NORM_INF), 0.0);
        // An infinity norm of 0 means that no channel of any pixel differs, so this also pins the
        // side passed to the crop.
        EXPECT_EQ(cv::norm(t.getSearchPatch(frame), t.getSubwindow(frame, 287, c.searchSide),
                           cv::NORM_INF),
                  0.0);
        ASSERT_EQ(patch.size(), cv::Size(127, 127));
        ASSERT_EQ(patch.type(), CV_32FC3);
        // Callers can read the patch as one block of 127 * 127 * 3 floats only if there are no
        // gaps between rows.
        EXPECT_TRUE(patch.isContinuous());
        EXPECT_EQ(patch.total() * patch.elemSize(), 127u * 127u * 3u * sizeof(float));
        // 5 anchor shapes at each of the 21 x 21 map positions.
        EXPECT_EQ(t.anchors.size(), 2205u);
        EXPECT_EQ(t.window.size(), cv::Size(21, 21));
    }
}

// The second row depends on single precision: 1848 * 2340 is 4324320, whose true root lies just
// below 2079.5. Computed in double it would round down to 2079.
TEST(TargetInit, ContextSideRule) {
    struct Side {
        double w, h;
        int contextSide, searchSide;
    };
    const Side sides[] = {
        {63, 64, 127, 287},    // both crops already have their output side
        {801, 1293, 2080, 0},  // sqrtf gives exactly 2079.5, rounded up
        {0, 50, 43, 0},        // one side zero is cut normally
        {0, 0, 0, 0},
    };
    for (const Side& s : sides) {
        EXPECT_EQ(contextSideOf(s.w, s.h), s.contextSide) << s.w << " x " << s.h;
        // A searchSide of 0 in the table means not checked, not an expected side of 0.
        if (s.searchSide) {
            EXPECT_EQ(searchSideOf(s.contextSide, 127, 287), s.searchSide);
        }
    }
}

// A 63 x 64 box gives sqrt(126.5 * 127.5), just under 127, so both crops are plain copies of frame
// pixels converted to float, without interpolation.
TEST(TargetInit, SidesEqualToThePatchSkipTheResize) {
    const cv::Mat frame = randomFrame(2);
    TrackerSiamRPNPP t;
    const cv::Rect box(500, 300, 63, 64);
    const cv::Mat templ = t.init(frame, box);
    // Crop centre (531, 331.5): the 127-pixel square starts at (467, 268), the 287-pixel one at
    // (387, 188).
    cv::Mat want;
    // Each start is the crop centre minus half of side + 1: 531 - 64 = 467, and 331.5 - 64 =
    // 267.5, which rounds to 268.
    frame(cv::Rect(467, 268, 127, 127)).convertTo(want, CV_32FC3);
    EXPECT_EQ(cv::norm(templ, want, cv::NORM_INF), 0.0);
    cv::Mat wantSearch;
    frame(cv::Rect(387, 188, 287, 287)).convertTo(wantSearch, CV_32FC3);
    EXPECT_EQ(cv::norm(t.getSearchPatch(frame), wantSearch, cv::NORM_INF), 0.0);
}

TEST(TargetInit, OneSideZeroIsCut) {
    TrackerSiamRPNPP t;
    const cv::Mat patch = t.init(randomFrame(3), cv::Rect(300, 300, 0, 50));
    EXPECT_EQ(patch.size(), cv::Size(127, 127));
    // The zero width is stored as given; init does not raise it to the minimum side of 10 that a
    // tracking step applies.
    EXPECT_EQ(t.targetSize, cv::Size2f(0, 50));
}

// Both sides zero, or either one negative, is refused; a single zero side is not.
TEST(TargetInit, RejectsUnusableBoxesBeforeWritingAnything) {
    const cv::Mat frame = randomFrame(4);
    const cv::Rect bad[] = {{100, 100, 0, 0}, {100, 100, -5, 40}, {100, 100, 40, -1}};
    for (const cv::Rect& box : bad) {
        TrackerSiamRPNPP t;
        // A valid target goes in first, so that a partial write by the refused call would show up
        // below.
        t.init(frame, cv::Rect(10, 20, 100, 50));
        const cv::Rect2d bbox = t.bbox;
        const cv::Scalar avg = t.avgChans;
        try {
            // The black frame has a mean of 0, unlike the random one, so an average stored before
            // the box check would be noticed.
            t.init(cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(0)), box);
            ADD_FAILURE() << "accepted " << box;
        } catch (const std::invalid_argument& e) {
            // The message gives the width even when the height is the bad side, as in the third
            // box.
            EXPECT_NE(std::string(e.what()).find("width " + std::to_string(box.width)),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(t.bbox, bbox);
        EXPECT_EQ(t.avgChans, avg);
        EXPECT_EQ(t.targetSize, cv::Size2f(100, 50));
        EXPECT_EQ(t.centerPos, cv::Point2f(60, 45));
    }
}

// For a 1280 x 720 frame the limit is 5 * 1280 = 6400, so 4474 passes and 10063 does not. For 16 x
// 16, five times the side is only 80 and the 2048 floor applies. A box must also overlap the
// frame, its right and bottom ends being exclusive: x -39 with width 40 still covers column 0, x
// -40 covers nothing.
TEST(TargetInit, StartBoxesOutsideTheFrameOrWithHugeRegionsAreRefused) {
    // The crop holds the whole context region; its side may reach five times the frame's
    // longer side, and at least 2048 pixels (a 16 x 16 frame: a square box of 453 needs a
    // search side of 2047, one of 454 needs 2052).
    struct Case {
        cv::Size frame;
        cv::Rect box;
        const char* refusal;  // a word of the message, or null when the box is accepted
    };
    const Case cases[] = {
        {{1280, 720}, {0, 0, 1280, 720}, nullptr},  // the whole frame: search side 4474
        {{1280, 720}, {-100, -100, 1480, 920}, nullptr},
        {{1280, 720}, {0, 0, 2900, 1600}, "10063 pixels"},
        {{1280, 720}, {-39, 0, 40, 40}, nullptr},      // one column inside
        {{1280, 720}, {1279, 719, 10, 0}, nullptr},    // the last pixel, a side of 0
        {{1280, 720}, {-40, 0, 40, 40}, "outside"},    // ends where the frame starts
        {{1280, 720}, {1280, 100, 40, 40}, "outside"}, // starts where the frame ends
        {{1280, 720}, {100, 720, 40, 0}, "outside"},
        {{1280, 720}, {100, -41, 0, 40}, "outside"},
        {{1280, 720}, {2147483600, 0, 40, 40}, "outside"},
        {{16, 16}, {0, 0, 16, 16}, nullptr},
        {{16, 16}, {0, 0, 453, 453}, nullptr},
        {{16, 16}, {0, 0, 454, 454}, "2052 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", box " << c.box);
        cv::Mat frame(c.frame, CV_8UC3, cv::Scalar(10, 20, 30));
        TrackerSiamRPNPP t;
        // This frame's mean differs from that of the frame under test, so the checks after a
        // refusal can tell which init wrote the average.
        t.init(cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(1)), cv::Rect(10, 20, 100, 50));
        if (!c.refusal) {
            // An accepted box must yield both crops, since the search region is the larger of the
            // two.
            EXPECT_EQ(t.init(frame, c.box).size(), cv::Size(127, 127));
            EXPECT_EQ(t.getSearchPatch(frame).size(), cv::Size(287, 287));
            continue;
        }
        try {
            t.init(frame, c.box);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.refusal), std::string::npos) << what;
            EXPECT_NE(what.find("x " + std::to_string(c.box.x) + ", y " + std::to_string(c.box.y)),
                      std::string::npos)
                << what;
        }
        EXPECT_EQ(t.bbox, cv::Rect2d(10, 20, 100, 50));
        EXPECT_EQ(t.avgChans, cv::Scalar(1, 1, 1, 0));
        EXPECT_EQ(t.centerPos, cv::Point2f(60, 45));
    }
}

// A tracking step runs between the two inits, so the second has to overwrite values moved by
// tracking as well as those set by the first init.
TEST(TargetInit, SecondInitReplacesTheTarget) {
    TrackerSiamRPNPP t;
    t.init(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Rect(10, 20, 100, 50));
    // Two class values and four offsets for each of the 2205 anchors.
    std::vector<float> cls(4410, 0.0f), loc(8820, 0.1f);
    t.track(cv::Mat(720, 1280, CV_8UC3), cls.data(), loc.data());
    t.init(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(7, 8, 9)), cv::Rect(600, 300, 80, 120));
    // The fourth channel is 0 because cv::mean fills only the channels the image has.
    EXPECT_EQ(t.avgChans, cv::Scalar(7, 8, 9, 0));
    EXPECT_EQ(t.bbox, cv::Rect2d(600, 300, 80, 120));
    EXPECT_EQ(t.targetSize, cv::Size2f(80, 120));
    EXPECT_EQ(t.centerPos, cv::Point2f(640, 360));
    EXPECT_EQ(t.anchors.size(), 2205u);
    EXPECT_EQ(t.window.size(), cv::Size(21, 21));
    EXPECT_EQ(t.exemplarSize, 127);
    EXPECT_EQ(t.instanceSize, 287);
}

TEST(SearchPatch, RepeatedCallsAreEqualAndChangeNothing) {
    const cv::Mat frame = randomFrame(5);
    TrackerSiamRPNPP t;
    // The centre is near (1235, 680) and the search side is 294, so the region runs past the right
    // and bottom edges.
    t.init(frame, cv::Rect(1200, 650, 70, 60));  // near a corner: the padded path
    const cv::Rect2d bbox = t.bbox;
    const cv::Mat a = t.getSearchPatch(frame);
    const cv::Mat b = t.getSearchPatch(frame);
    ASSERT_EQ(a.size(), cv::Size(287, 287));
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    // Each call returns its own buffer, so a patch kept by the caller is not overwritten by the
    // next one.
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(t.bbox, bbox);
}

TEST(SearchPatch, ABoxGrownBeyondTheRegionLimitIsRefusedNamingIt) {
    const cv::Mat frame = randomFrame(7);
    TrackerSiamRPNPP t;
    t.init(frame, cv::Rect(600, 300, 80, 120));
    // Only bbox is changed, which shows that the region is sized from it. The fractional y checks
    // that the message prints the box without rounding it to integers.
    t.bbox = cv::Rect2d(-1000, -500.5, 2900, 1600);  // search side 10063
    try {
        t.getSearchPatch(frame);
        ADD_FAILURE() << "a search region of 10063 pixels a side was cut";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("(x -1000, y -500.5, width 2900, height 1600)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(t.bbox, cv::Rect2d(-1000, -500.5, 2900, 1600));
    // The centre still belongs to the box given to init: the refused call does not recompute it
    // from the new bbox.
    EXPECT_EQ(t.centerPos, cv::Point2f(640, 360));
}

// A new tracker has an empty box, hence a context side of 0. The error is OpenCV's own, not the
// std::invalid_argument used for refused boxes.
TEST(SearchPatch, NeverInitialisedFailsInTheCrop) {
    TrackerSiamRPNPP t;
    EXPECT_THROW(t.getSearchPatch(randomFrame(6)), cv::Exception);
    EXPECT_EQ(t.bbox, cv::Rect2d(0, 0, 0, 0));
}

}  // namespace
}  // namespace siamtrack::tracker

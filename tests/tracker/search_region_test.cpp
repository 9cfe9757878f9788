// The region the tracker reports for the next search crop holds every pixel the crop reads:
// the search patch of a frame whose pixels outside the region are scrambled is the patch of the
// frame itself.
#include <gtest/gtest.h>

#include <cstring>

#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack::tracker {
namespace {

TEST(SearchRegion, HoldsEveryPixelTheSearchCropReads) {
    struct Case {
        cv::Size frame;
        cv::Rect2d box;
    };
    const Case cases[] = {
        {{1280, 720}, {600, 300, 80, 120}},      // well inside
        {{1280, 720}, {600.4, 300.6, 81, 119}},  // fractional corner
        {{1280, 720}, {0, 0, 40, 40}},           // top-left corner
        {{1280, 720}, {1250, 700, 30, 20}},      // bottom-right corner
        {{1280, 720}, {-20, 650, 60, 90}},       // partly outside
        {{640, 360}, {100, 50, 400, 300}},       // crop larger than the frame
        {{16, 16}, {2, 2, 10, 10}},              // smallest frame
        {{37, 23}, {5.5, 4.25, 12, 12}},
    };
    cv::RNG rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame << " " << c.box);
        TrackerSiamRPNPP tracker;
        tracker.bbox = c.box;
        tracker.avgChans = cv::Scalar(10, 20, 30);
        cv::Mat frame(c.frame, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        const cv::Rect region = tracker.searchRegion(c.frame);
        ASSERT_EQ(region, region & cv::Rect(cv::Point(), c.frame));

        cv::Mat scrambled(c.frame, CV_8UC3);
        rng.fill(scrambled, cv::RNG::UNIFORM, 0, 256);
        frame(region).copyTo(scrambled(region));

        const cv::Mat expected = tracker.getSearchPatch(frame);
        const cv::Mat got = tracker.getSearchPatch(scrambled);
        ASSERT_EQ(expected.size(), got.size());
        EXPECT_EQ(std::memcmp(expected.data, got.data, expected.total() * expected.elemSize()), 0);
    }
}

}  // namespace
}  // namespace siamtrack::tracker

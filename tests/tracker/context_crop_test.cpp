// Context crop: path, pads, region, border colour, resampling and conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <opencv2/imgproc.hpp>

#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack::tracker {
namespace {

// What a straightforward crop does: build the whole padded frame, fill its bands, cut.
struct ReferenceCut {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool padded = false;
    cv::Size paddedSize;  // columns x rows
    cv::Rect region;      // in padded coordinates (frame coordinates on the direct path)
    cv::Mat patch;
};

int pad(float v) { return v > 0.0f ? static_cast<int>(v) : 0; }

ReferenceCut referenceCut(const cv::Mat& frame, const cv::Rect2d& box, const cv::Scalar& avg,
                          int patchSide, int cropSide) {
    ReferenceCut c;
    const double half = (static_cast<float>(cropSide) + 1.0f) * 0.5f;
    float xmin = static_cast<float>(std::floor((((box.width - 1) * 0.5) + box.x) - half + 0.5));
    float ymin = static_cast<float>(std::floor((((box.height - 1) * 0.5) + box.y) - half + 0.5));
    float xmax = (xmin + static_cast<float>(cropSide)) - 1.0f;
    float ymax = (ymin + static_cast<float>(cropSide)) - 1.0f;
    c.left = pad(-xmin);
    c.top = pad(-ymin);
    c.right = pad((xmax - static_cast<float>(frame.cols)) + 1.0f);
    c.bottom = pad((ymax - static_cast<float>(frame.rows)) + 1.0f);
    xmin += static_cast<float>(c.left);
    xmax += static_cast<float>(c.left);
    ymin += static_cast<float>(c.top);
    ymax += static_cast<float>(c.top);
    const int rows = static_cast<int>((ymax - ymin) + 1.0f);
    const int cols = static_cast<int>((xmax - xmin) + 1.0f);
    c.region = cv::Rect(static_cast<int>(xmin), static_cast<int>(ymin), cols, rows);
    cv::Mat out(rows, cols, frame.type());
    c.padded = c.left || c.top || c.right || c.bottom;
    if (!c.padded) {
        frame(c.region).copyTo(out);
    } else {
        const int pr = frame.rows + c.top + c.bottom, pc = frame.cols + c.left + c.right;
        c.paddedSize = cv::Size(pc, pr);
        cv::Mat big(pr, pc, frame.type());
        frame.copyTo(big(cv::Rect(c.left, c.top, frame.cols, frame.rows)));
        if (c.top) big(cv::Rect(c.left, 0, frame.cols, c.top)).setTo(avg);
        if (c.bottom) big(cv::Rect(c.left, frame.rows + c.top, frame.cols, c.bottom)).setTo(avg);
        if (c.left) big(cv::Rect(0, 0, c.left, pr)).setTo(avg);
        if (c.right) big(cv::Rect(frame.cols + c.left, 0, c.right, pr)).setTo(avg);
        big(c.region).copyTo(out);
    }
    if (patchSide != cropSide)
        cv::resize(out, out, cv::Size(patchSide, patchSide), 0, 0, cv::INTER_LINEAR);
    out.convertTo(c.patch, CV_32FC3, 1.0, 0.0);
    return c;
}

struct CropCase {
    cv::Rect2d box;
    int cropSide, patchSide;
    int left, top, right, bottom;
    bool padded;
    cv::Size paddedSize;  // columns x rows
    cv::Rect region;
};

std::ostream& operator<<(std::ostream& os, const CropCase& c) {
    return os << "box " << c.box << " crop " << c.cropSide << " patch " << c.patchSide;
}

const CropCase kCases[] = {
    // The template crop of (10, 20, 60, 40): pads on the left and top.
    {{10, 20, 60, 40}, 99, 127, 10, 10, 0, 0, true, {1290, 730}, {0, 0, 99, 99}},
    {{10, 20, 60, 40}, 224, 287, 73, 73, 0, 0, true, {1353, 793}, {0, 0, 224, 224}},
    {{600, 300, 81, 61}, 142, 127, 0, 0, 0, 0, false, {}, {569, 259, 142, 142}},
    {{600, 300, 81, 61}, 321, 287, 0, 0, 0, 0, false, {}, {479, 169, 321, 321}},
    {{1230, 690, 40, 25}, 147, 287, 0, 0, 43, 55, true, {1323, 775}, {1176, 628, 147, 147}},
    {{2000, 900, 40, 40}, 80, 127, 0, 0, 779, 239, true, {2059, 959}, {1979, 879, 80, 80}},
    {{-200, -150, 40, 40}, 80, 127, 221, 171, 0, 0, true, {1501, 891}, {0, 0, 80, 80}},
    // A fractional centre: 40 - 112.5 = -72.5 rounds up to -72.
    {{10, 20, 61, 40}, 224, 287, 72, 73, 0, 0, true, {1352, 793}, {0, 0, 224, 224}},
    // Last column exactly the frame's last one, then one column further.
    {{1210, 300, 41, 41}, 100, 127, 0, 0, 0, 0, false, {}, {1180, 270, 100, 100}},
    {{1211, 300, 41, 41}, 100, 127, 0, 0, 1, 0, true, {1281, 720}, {1181, 270, 100, 100}},
};

class ContextCrop : public ::testing::TestWithParam<CropCase> {
protected:
    static cv::Mat frame() {
        static const cv::Mat f = [] {
            cv::Mat m(720, 1280, CV_8UC3);
            cv::RNG rng(99);
            rng.fill(m, cv::RNG::UNIFORM, 0, 256);
            return m;
        }();
        return f;
    }
    TrackerSiamRPNPP t;
    const cv::Vec3f fill{103.0f, 118.0f, 98.0f};  // (103.4, 118.5, 97.6) rounded, ties to even
    void SetUp() override {
        t.avgChans = cv::Scalar(103.4, 118.5, 97.6);
        t.bbox = GetParam().box;
    }
};

TEST_P(ContextCrop, PathPadsAndRegion) {
    const CropCase& c = GetParam();
    const ReferenceCut ref = referenceCut(frame(), c.box, t.avgChans, c.patchSide, c.cropSide);
    EXPECT_EQ(ref.left, c.left);
    EXPECT_EQ(ref.top, c.top);
    EXPECT_EQ(ref.right, c.right);
    EXPECT_EQ(ref.bottom, c.bottom);
    EXPECT_EQ(ref.padded, c.padded);
    if (c.padded) {
        EXPECT_EQ(ref.paddedSize, c.paddedSize);
    }
    EXPECT_EQ(ref.region, c.region);

    // The crop equals the one through the full padded frame, sample for sample.
    const cv::Mat patch = t.getSubwindow(frame(), c.patchSide, c.cropSide);
    ASSERT_EQ(patch.size(), cv::Size(c.patchSide, c.patchSide));
    ASSERT_EQ(patch.type(), CV_32FC3);
    EXPECT_TRUE(patch.isContinuous());
    EXPECT_EQ(cv::norm(patch, ref.patch, cv::NORM_INF), 0.0);
}

TEST_P(ContextCrop, EqualSidesCopyFramePixelsAndBorderColour) {
    // Without resampling every sample is either the frame pixel in its own position or the
    // rounded mean colour.
    const CropCase& c = GetParam();
    const cv::Mat patch = t.getSubwindow(frame(), c.cropSide, c.cropSide);
    ASSERT_EQ(patch.size(), cv::Size(c.cropSide, c.cropSide));
    const int x0 = c.region.x - c.left, y0 = c.region.y - c.top;  // frame position of (0, 0)
    int framePixels = 0;
    for (int r = 0; r < c.cropSide; ++r) {
        for (int k = 0; k < c.cropSide; ++k) {
            const int fy = y0 + r, fx = x0 + k;
            const bool inFrame = fx >= 0 && fy >= 0 && fx < 1280 && fy < 720;
            const cv::Vec3f want = inFrame ? cv::Vec3f(frame().at<cv::Vec3b>(fy, fx)) : fill;
            ASSERT_EQ(patch.at<cv::Vec3f>(r, k), want) << "at row " << r << ", column " << k;
            framePixels += inFrame;
        }
    }
    const bool wholeOutside = c.box.x >= 1280 || c.box.x < -100;
    EXPECT_EQ(framePixels == 0, wholeOutside);
}

// "box10_20_60x40_crop99_patch127", minus signs as "m".
std::string cropCaseName(const ::testing::TestParamInfo<CropCase>& info) {
    const auto num = [](double v) {
        const long long i = static_cast<long long>(v);
        return (i < 0 ? "m" : "") + std::to_string(i < 0 ? -i : i);
    };
    const CropCase& c = info.param;
    return "box" + num(c.box.x) + "_" + num(c.box.y) + "_" + num(c.box.width) + "x" +
           num(c.box.height) + "_crop" + std::to_string(c.cropSide) + "_patch" +
           std::to_string(c.patchSide);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextCrop, ::testing::ValuesIn(kCases), cropCaseName);

TEST(ContextCropLargeRegion, MatchesTheFullPaddedFrameAtEveryScale) {
    // Regions many times the frame's size, mostly mean colour: the crop builds only the rows
    // the resize reads, and must still give the patch of the whole padded frame.
    cv::Mat frame(80, 100, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Rect2d boxes[] = {{0, 0, 100, 80}, {-300, 20, 40, 30}, {90.5, 75, 61, 9}};
    const int cropSides[] = {128, 288, 499, 1000, 1433, 2047, 2048};
    for (const cv::Rect2d& box : boxes) {
        for (int cropSide : cropSides) {
            for (int patchSide : {127, 287}) {
                SCOPED_TRACE(testing::Message() << "box " << box << ", crop " << cropSide
                                                << ", patch " << patchSide);
                TrackerSiamRPNPP t;
                t.avgChans = cv::Scalar(103.4, 118.5, 97.6);
                t.bbox = box;
                const ReferenceCut ref = referenceCut(frame, box, t.avgChans, patchSide, cropSide);
                ASSERT_TRUE(ref.padded);
                const cv::Mat patch = t.getSubwindow(frame, patchSide, cropSide);
                ASSERT_EQ(patch.size(), cv::Size(patchSide, patchSide));
                EXPECT_EQ(cv::norm(patch, ref.patch, cv::NORM_INF), 0.0);
            }
        }
    }
}

TEST(ContextCropFailure, CropSideZeroEndsInTheImageLibraryError) {
    TrackerSiamRPNPP t;
    t.bbox = cv::Rect2d(100, 100, 0, 0);
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(5));
    EXPECT_THROW(t.getSubwindow(frame, 127, 0), cv::Exception);
    t.bbox = cv::Rect2d(0, 0, 0, 0);  // a crop at the corner takes the padded path
    EXPECT_THROW(t.getSubwindow(frame, 127, 0), cv::Exception);
}

TEST(ContextCropOwnership, PatchNeverSharesTheFrame) {
    // Even a float frame cut at its own side (no resize, no conversion) gives a copy.
    TrackerSiamRPNPP t;
    t.bbox = cv::Rect2d(500, 300, 63, 64);
    cv::Mat frame(720, 1280, CV_32FC3, cv::Scalar(1, 2, 3));
    const cv::Mat patch = t.getSubwindow(frame, 127, 127);
    ASSERT_EQ(patch.size(), cv::Size(127, 127));
    EXPECT_TRUE(patch.isContinuous());
    frame.setTo(cv::Scalar::all(9));
    EXPECT_EQ(patch.at<cv::Vec3f>(60, 60), cv::Vec3f(1, 2, 3));
}

TEST(ContextCropFailure, BoxFarOutsideNeedsNoHugeImage) {
    // A full padded frame would need about 10^5 x 10^5 pixels; the crop needs 80 x 80.
    TrackerSiamRPNPP t;
    t.avgChans = cv::Scalar(1, 2, 3);
    t.bbox = cv::Rect2d(100000, 100000, 40, 40);
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(200));
    const cv::Mat patch = t.getSubwindow(frame, 127, 80);
    EXPECT_EQ(cv::norm(patch - cv::Scalar(1, 2, 3), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace siamtrack::tracker

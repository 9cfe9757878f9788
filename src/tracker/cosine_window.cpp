// Cosine (Hann) window over the score map.
#include <cmath>

#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

namespace {

// Hann values of length n: (1 - cos(i * 2pi / (n - 1))) * 0.5 in double, rounded to float.
cv::Mat hannRow(int n) {
    cv::Mat row(1, n, CV_32FC1);
    const double twoPi = 6.283185307179586;
    float* v = row.ptr<float>(0);
    for (int i = 0; i < n; ++i) {
        v[i] = static_cast<float>(
            (1.0 - std::cos((static_cast<double>(i) * twoPi) / static_cast<double>(n - 1))) * 0.5);
    }
    return row;
}

}  // namespace

void Tracker::createHanningWindow(cv::Size size, cv::Mat& out) {
    const cv::Mat a = hannRow(size.width);
    const cv::Mat b = hannRow(size.height);
    // Outer product b^T * a: element (r, k) is the single float product b[r] * a[k].
    cv::Mat result(size.height, size.width, CV_32FC1);
    for (int r = 0; r < size.height; ++r) {
        float* dst = result.ptr<float>(r);
        const float br = b.at<float>(0, r);
        for (int k = 0; k < size.width; ++k) dst[k] = br * a.at<float>(0, k);
    }
    out = result;
}

}  // namespace siamtrack::tracker

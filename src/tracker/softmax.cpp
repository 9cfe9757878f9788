// Softmax of a row of logits, as a matrix operation and as a direct two-way form.
#include "tracker/softmax.hpp"

#include <cmath>

#include <opencv2/core/hal/hal.hpp>

#include "tracker/tracker.hpp"

namespace siamtrack {

cv::Mat Tracker::softmax(cv::Mat src, cv::Mat dst) {
    CV_Assert(src.rows == 1 && src.cols >= 1 && src.type() == CV_32FC1);
    // The largest element; a later one replaces it only when it compares greater.
    const float* x = src.ptr<float>(0);
    float m = x[0];
    for (int j = 1; j < src.cols; ++j) {
        if (x[j] > m) m = x[j];
    }
    cv::Mat e;
    cv::exp(src - static_cast<double>(m), e);
    const float sum = static_cast<float>(cv::sum(e)[0]);
    e.convertTo(dst, e.type(), 1.0 / static_cast<double>(sum), 0.0);
    return dst;
}

float targetProbability(float b, float t) {
    const float m = t > b ? t : b;
    const float shifted[2] = {b - m, t - m};
    float e[2];
    // Same routine and length as the exponential of a 1 x 2 matrix, so the same results.
    cv::hal::exp32f(shifted, e, 2);
    const double sum = static_cast<double>(e[0]) + static_cast<double>(e[1]);
    const float scale = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(sum)));
    return e[1] * scale;
}

float targetProbabilityBound(float b, float t) {
    const double p = 1.0 / (1.0 + std::exp(static_cast<double>(b) - static_cast<double>(t)));
    return static_cast<float>(p * (1.0 + 1e-4) + 1e-20);
}

}  // namespace siamtrack

// Softmax of a row of logits, as a matrix operation and as a direct two-way form.
#include "tracker/softmax.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/core/hal/hal.hpp>

// The bound's four-lane form is SSE2 only, part of the portable set (SSE2 on x86, plain C++
// elsewhere): no wider set is built, so no set is chosen at run time here.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SIAMTRACK_BOUND_SSE2 1
#else
#define SIAMTRACK_BOUND_SSE2 0
#endif

#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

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

namespace {

// exp(x) from below, within 2e-5 of it relatively for x up to 88 (and exp(88) from below for
// larger x; 0 below -87), in a few multiplications, with a four-lane form below. 2^y with
// y = x log2(e) is split into 2^n, n = floor(y), made in the exponent bits, and 2^f, f = y - n in
// [0, 1), whose Taylor series cut after the term of degree 7 lies below it by at most 2.6e-6
// of it. The rounding of y moves the result by at most 4e-6 of it either way and the
// evaluation of the series by 6e-7; the factor 1 - 1e-5 puts the result below exp(x) on top
// of those.
constexpr float expHigh = 88.0f, expLow = -87.0f, log2e = 1.44269504f;
constexpr float expMargin = 1.0f - 1e-5f;
constexpr float c1 = 0.693147181f, c2 = 0.240226507f, c3 = 0.0555041087f, c4 = 0.00961812911f,
                c5 = 0.00133335581f, c6 = 0.000154035304f, c7 = 1.52527338e-05f;
constexpr float boundScale = 1.0f + 1e-4f, boundFloor = 1e-20f;

inline float expFromBelow(float x) {
    const float clamped = x > expHigh ? expHigh : (x < expLow ? expLow : x);
    const float y = clamped * log2e;
    int n = static_cast<int>(y);
    n -= static_cast<float>(n) > y ? 1 : 0;
    const float f = y - static_cast<float>(n);  // exact: n is within 1 of y
    const float p =
        1.0f + f * (c1 + f * (c2 + f * (c3 + f * (c4 + f * (c5 + f * (c6 + f * c7))))));
    const std::uint32_t bits = static_cast<std::uint32_t>(n + 127) << 23;  // n in [-126, 126]
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    const float below = p * scale * expMargin;
    return x < expLow ? 0.0f : below;
}

// The two-way softmax from above through expFromBelow, with a margin of a ten-thousandth
// over the few units in the last place by which the single-precision steps of
// targetProbability (the rounded difference of the logits, the library's exponential, the
// rounded sum) can exceed the exact value.
inline float probabilityBound(float b, float t) {
    return 1.0f / (1.0f + expFromBelow(b - t)) * boundScale + boundFloor;
}

#if SIAMTRACK_BOUND_SSE2
// probabilityBound of four pairs, operation for operation (the same results).
inline __m128 probabilityBound4(__m128 b, __m128 t) {
    const __m128 x = _mm_sub_ps(b, t);
    const __m128 low = _mm_set1_ps(expLow);
    const __m128 y =
        _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, low), _mm_set1_ps(expHigh)), _mm_set1_ps(log2e));
    __m128i n = _mm_cvttps_epi32(y);
    // Down by one (the mask is -1) where truncation went up.
    n = _mm_add_epi32(n, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(n), y)));
    const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(n));
    const auto step = [&](__m128 acc, float c) {
        return _mm_add_ps(_mm_set1_ps(c), _mm_mul_ps(f, acc));
    };
    __m128 p = _mm_set1_ps(c7);
    p = step(p, c6);
    p = step(p, c5);
    p = step(p, c4);
    p = step(p, c3);
    p = step(p, c2);
    p = step(p, c1);
    p = step(p, 1.0f);
    const __m128 scale =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    const __m128 below = _mm_andnot_ps(_mm_cmplt_ps(x, low),
                                       _mm_mul_ps(_mm_mul_ps(p, scale), _mm_set1_ps(expMargin)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 q = _mm_div_ps(one, _mm_add_ps(one, below));
    return _mm_add_ps(_mm_mul_ps(q, _mm_set1_ps(boundScale)), _mm_set1_ps(boundFloor));
}
#endif

}  // namespace

float targetProbabilityBound(float b, float t) { return probabilityBound(b, t); }

void targetProbabilityBounds(const float* b, const float* t, std::size_t count, float* out) {
    std::size_t i = 0;
#if SIAMTRACK_BOUND_SSE2
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(out + i, probabilityBound4(_mm_loadu_ps(b + i), _mm_loadu_ps(t + i)));
    }
#endif
    for (; i < count; ++i) out[i] = probabilityBound(b[i], t[i]);
}

}  // namespace siamtrack::tracker

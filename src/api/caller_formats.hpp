// The caller's frame and box formats and their conversions to the library's own.
#pragma once

#include <opencv2/core.hpp>

namespace siamtrack::api {

constexpr int frameRows = 720;
constexpr int frameCols = 1280;
constexpr std::size_t frameBytes = 720u * 1280u * 3u;  // 2,764,800

// A fresh 720 x 1280 CV_8UC3 matrix holding a copy of the caller's 2,764,800 frame bytes.
// Throws std::invalid_argument for a null pointer.
cv::Mat copyFrame(const unsigned char* frame);

// The caller's start box (x, y, width, height) as the internal box: each float truncated
// toward zero to a 32-bit integer, then widened to double. Throws std::invalid_argument naming
// the component and its value for a null pointer, a NaN, an infinity or a value whose
// truncation lies outside the 32-bit integer range.
// call names the refusing function in the message.
cv::Rect2d toInternalBox(const float* box, const char* call = "track_init");

// The internal box narrowed to the nearest float in each component, written as x, y, width,
// height.
void writeCallerBox(const cv::Rect2d& box, float* out);

}  // namespace siamtrack::api

// The caller's frame and box formats and their conversions to the library's own.
#pragma once

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>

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

// A float for messages in the fewest significant digits (6 to 9) that give it back exactly:
// "100", "100.5", "1e+30", "nan".
std::string floatText(float value);

// The caller's box (four floats, not null) for messages: "(100, 20.5, 48, 48)".
std::string callerBoxText(const float* box);

// Runs call; a std::invalid_argument it throws is thrown again with its message prefixed by
// "<name>: ", so that the tracker's own refusals (a box too large for the frame) name the
// exported function the caller used.
template <typename Call>
void withCallName(const char* name, Call&& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(name) + ": " + e.what());
    }
}

}  // namespace siamtrack::api

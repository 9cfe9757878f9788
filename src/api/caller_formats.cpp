#include "api/caller_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace siamtrack::api {

namespace {

// Most bands of rows the frame copy is split into.
constexpr int frameCopyBands = 16;

double truncateToInt32(float value, const char* component, const char* call) {
    // Every float strictly between -2^31 - 1 and 2^31 truncates to a 32-bit integer; NaN fails
    // both comparisons.
    const double wide = value;
    if (!(wide > -2147483649.0 && wide < 2147483648.0)) {
        std::ostringstream message;
        message << call << ": start box " << component << " is " << value
                << ", not a finite value in the 32-bit integer range";
        throw std::invalid_argument(message.str());
    }
    return static_cast<double>(static_cast<std::int32_t>(value));
}

}  // namespace

cv::Mat copyFrame(const unsigned char* frame) {
    if (!frame) {
        throw std::invalid_argument("frame pointer is null");
    }
    cv::Mat copy(frameRows, frameCols, CV_8UC3);
    // In bands of whole rows over OpenCV's threads (one core does not reach the memory's
    // bandwidth on 2.7 MB), up to four bands a thread so that threads that wake late find work
    // left.
    const int bands = std::max(1, std::min(4 * cv::getNumThreads(), frameCopyBands));
    unsigned char* out = copy.data;
    cv::parallel_for_(cv::Range(0, bands), [frame, out, bands](const cv::Range& r) {
        const std::size_t begin = frameRows * static_cast<std::size_t>(r.start) / bands;
        const std::size_t end = frameRows * static_cast<std::size_t>(r.end) / bands;
        const std::size_t rowBytes = frameBytes / frameRows;
        std::memcpy(out + begin * rowBytes, frame + begin * rowBytes, (end - begin) * rowBytes);
    }, bands);
    return copy;
}

cv::Rect2d toInternalBox(const float* box, const char* call) {
    if (!box) {
        throw std::invalid_argument(std::string(call) + ": box pointer is null");
    }
    const double x = truncateToInt32(box[0], "x", call);
    const double y = truncateToInt32(box[1], "y", call);
    const double width = truncateToInt32(box[2], "width", call);
    const double height = truncateToInt32(box[3], "height", call);
    return cv::Rect2d(x, y, width, height);
}

std::string floatText(float value) {
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (!std::isfinite(value) || std::strtof(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

std::string callerBoxText(const float* box) {
    return "(" + floatText(box[0]) + ", " + floatText(box[1]) + ", " + floatText(box[2]) + ", " +
           floatText(box[3]) + ")";
}

void writeCallerBox(const cv::Rect2d& box, float* out) {
    out[0] = static_cast<float>(box.x);
    out[1] = static_cast<float>(box.y);
    out[2] = static_cast<float>(box.width);
    out[3] = static_cast<float>(box.height);
}

}  // namespace siamtrack::api

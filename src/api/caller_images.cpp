#include "api/caller_images.hpp"

#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>

namespace siamtrack::api {

namespace {

// One row per pixel format of siamtrack_image: its bytes per pixel and the OpenCV conversion
// to the tracker's BGR (none for BGR8, which the tracker reads as it stands).
struct ImageFormat {
    int format;
    const char* name;
    int channels;
    int toBgr;
};

constexpr int noConversion = -1;

const ImageFormat imageFormats[] = {
    {SIAMTRACK_BGR8, "SIAMTRACK_BGR8", 3, noConversion},
    {SIAMTRACK_RGB8, "SIAMTRACK_RGB8", 3, cv::COLOR_RGB2BGR},
    {SIAMTRACK_BGRA8, "SIAMTRACK_BGRA8", 4, cv::COLOR_BGRA2BGR},
    {SIAMTRACK_GRAY8, "SIAMTRACK_GRAY8", 1, cv::COLOR_GRAY2BGR},
};

const ImageFormat* findFormat(int format) {
    for (const ImageFormat& f : imageFormats) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

// "SIAMTRACK_BGR8, _RGB8, _BGRA8 or _GRAY8": the names of the formats for messages.
std::string formatNames() {
    const std::string prefix = "SIAMTRACK";
    const std::size_t count = sizeof imageFormats / sizeof imageFormats[0];
    std::string names;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = imageFormats[i].name;
        if (i > 0) names += i + 1 == count ? " or " : ", ";
        names += i == 0 ? name : name.substr(prefix.size());
    }
    return names;
}

// The format of an image that checkImage accepted.
const ImageFormat& formatOf(const siamtrack_image& image) {
    const ImageFormat* format = findFormat(image.format);
    CV_Assert(format != nullptr);
    return *format;
}

[[noreturn]] void refuse(const char* call, const std::string& what) {
    throw std::invalid_argument(std::string(call) + ": " + what);
}

}  // namespace

void checkImage(const siamtrack_image* image, const char* call) {
    if (!image) {
        refuse(call, "frame pointer is null");
    }
    const ImageFormat* format = findFormat(image->format);
    if (!format) {
        refuse(call, "frame format " + std::to_string(image->format) + " is not " + formatNames());
    }
    if (!image->data) {
        refuse(call, "frame data pointer is null");
    }
    if (image->width < minImageSide || image->height < minImageSide) {
        refuse(call, "frame of " + std::to_string(image->width) + " x " +
                         std::to_string(image->height) + " pixels is smaller than 16 x 16");
    }
    const long long rowBytes = static_cast<long long>(image->width) * format->channels;
    if (image->stride < rowBytes) {
        refuse(call, "frame stride " + std::to_string(image->stride) + " is less than width x " +
                         std::to_string(format->channels) + " = " + std::to_string(rowBytes) +
                         " bytes");
    }
}

cv::Mat wrapImage(const siamtrack_image& image) {
    // The header only reads through the pointer; OpenCV's constructor takes it non-const.
    return cv::Mat(image.height, image.width, CV_8UC(formatOf(image).channels),
                   const_cast<unsigned char*>(image.data), static_cast<std::size_t>(image.stride));
}

cv::Mat bgrFrame(const siamtrack_image& image, const cv::Rect& region, cv::Mat& scratch) {
    const cv::Mat source = wrapImage(image);
    const int toBgr = formatOf(image).toBgr;
    if (toBgr == noConversion) {
        return source;
    }
    scratch.create(image.height, image.width, CV_8UC3);
    const cv::Rect inside = region & cv::Rect(0, 0, image.width, image.height);
    if (inside.empty()) {
        return scratch;
    }
    cv::Mat target = scratch(inside);
    cv::cvtColor(source(inside), target, toBgr);
    CV_Assert(target.data == scratch.ptr(inside.y, inside.x));  // converted in place
    return scratch;
}

}  // namespace siamtrack::api

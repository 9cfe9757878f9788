// The caller's images of the handle interface (siamtrack_image) as the BGR frames the tracker
// reads, without copying more of them than the tracker's crop needs.
#pragma once

#include <opencv2/core.hpp>

#include "siamtrack.h"

namespace siamtrack::api {

constexpr int minImageSide = 16;

// Throws std::invalid_argument naming the call and the field unless image points to a
// siamtrack_image with data, a known format, width and height of at least 16 and a stride of
// at least width x channels.
void checkImage(const siamtrack_image* image, const char* call);

// The image's pixels as a header on the caller's bytes, with its stride, of the OpenCV type of
// its format's channel count (CV_8UC3 for BGR8 and RGB8, CV_8UC4 for BGRA8, CV_8UC1 for
// GRAY8). Only after checkImage.
cv::Mat wrapImage(const siamtrack_image& image);

// A BGR CV_8UC3 frame of the image's size whose pixels inside `region` are the image's. For
// BGR8 it is the caller's bytes themselves; for the other formats `scratch` (reallocated only
// when the size changes) receives the converted region and is returned: outside the region it
// holds whatever earlier calls left there.
cv::Mat bgrFrame(const siamtrack_image& image, const cv::Rect& region, cv::Mat& scratch);

}  // namespace siamtrack::api

// Which boxes the tracker can work with on a frame, checked before anything changes.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace siamtrack::tracker {

// The largest side, in frame pixels, of a context region the crop builds for a frame of this
// size: five times the frame's longer side, and at least 2048. The crop allocates the region
// whole at the frame's sample type (and fills the rows its resize reads), so this bounds its
// memory: at most 6400 x 6400 pixels, 123 MB at three bytes a pixel, for a 1280 x 720 frame.
// Every box the localisation step can produce fits: its size is clamped to the frame, and the
// search region of a box as large as the frame is at most 4.52 times the frame's longer side.
int maxCropSide(cv::Size frameSize);

// "(x X, y Y, width W, height H)" for messages.
std::string boxText(const cv::Rect2d& box);

// Throws std::invalid_argument naming the box unless a start box can be tracked on a frame of
// this size: width and height not negative and not both zero, at least one pixel of the box
// inside the frame (a side of 0 counts as one pixel).
void checkStartBox(cv::Size frameSize, const cv::Rect& box);

// Throws std::invalid_argument naming the box when the context region of cropSide pixels
// around it is larger than maxCropSide for the frame.
void checkCropSide(cv::Size frameSize, const cv::Rect2d& box, int cropSide);

}  // namespace siamtrack::tracker

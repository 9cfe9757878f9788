// Where a tracker looks for a target it has lost: search windows at the target's scale that
// tile the frame, nearest to the point of loss first, and which of them each lost frame runs.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace siamtrack::tracker {

// Side, in frame pixels, of the square around a search window's centre in which its score map
// can place a target's centre: the map's scoreSize positions, stride search-patch pixels
// apart, each reaching stride pixels, converted to frame pixels with scaleZ (search-patch
// pixels per frame pixel), rounded down and at least 1. Throws std::invalid_argument for a
// scaleZ that is not finite and positive, or a scoreSize or stride below 1.
int windowReach(float scaleZ, int scoreSize, int stride);

// Centres, in frame pixels, of the search windows that look for a target lost at centre in a
// frame of frameSize. The first is centre itself, clamped into the frame's pixel centres
// [0, cols - 1] x [0, rows - 1] (a NaN coordinate counts as 0). Then an even grid of
// ceil(cols / reach) x ceil(rows / reach) windows over the frame, at a pitch of at most reach
// (cols / columns and rows / rows), so that every point of the frame lies within reach / 2 of a
// grid centre in both axes; ordered by the distance of their centres from the first (ties:
// upper row first, then left column first), so that the search grows outward from the point
// of loss. Throws std::invalid_argument for an empty frame size or a reach below 1.
std::vector<cv::Point2f> planSearchWindows(cv::Size frameSize, cv::Point2f centre, int reach);

// The windows, as indices into a plan of count windows, that one lost frame runs, perFrame at
// most: when withLocal, the first window (around the point of loss, where an occluded target
// reappears); then perFrame - 1 of the others in turn starting at the cursor-th of them,
// wrapping around; every window when perFrame >= count. With perFrame 1 the first window takes
// its turn with the others (withLocal is then ignored). nextCursor receives the cursor of the
// following frame; a cursor out of range starts the turn from its remainder (0 for a negative
// one). Throws std::invalid_argument for a count or perFrame below 1.
std::vector<int> windowsOfFrame(int count, int perFrame, bool withLocal, int cursor,
                                int& nextCursor);

// How many lost frames, starting from cursor 0 with the first window on the first frame, run
// every window of a plan of count windows at least once with perFrame windows a frame.
int framesToCover(int count, int perFrame);

}  // namespace siamtrack::tracker

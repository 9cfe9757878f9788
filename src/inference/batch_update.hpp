// Several tracking sessions of one model pair followed into the same frame in one call.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

#include "inference/tracking_session.hpp"

namespace siamtrack::inference {

// Follows the object of each of the `count` sessions into its frame (frames[i], CV_8UC3, for
// sessions[i]; it must hold the pixels of sessions[i]->searchRegion) and writes its new box to
// boxes[i]. The sessions are distinct, open on one model pair and have a target; the caller
// checks that. Each session's box is the one its own update would give, whatever the other
// sessions are. A long-term session whose target is lost does its lost frame (searchLost's
// steps) in the same call. Every session's step is worked out before any session takes it, so
// when one throws (as update would) no session has moved and no box is written.
void updateTogether(TrackingSession* const* sessions, const cv::Mat* frames, std::size_t count,
                    cv::Rect2d* boxes);

}  // namespace siamtrack::inference

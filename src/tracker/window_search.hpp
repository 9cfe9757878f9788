// The best proposal of one search window when the target may be anywhere in it: the scoring of
// a lost target's search, which has no motion prior.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "tracker/penalty.hpp"
#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

struct WindowPick {
    float score = 0.0f;  // target probability of the chosen anchor
    float rank = 0.0f;   // its score times its change penalty: what the choice maximises
    cv::Point2f offset;  // the proposal's centre relative to the window's, frame pixels
};

// The first anchor of the largest score x change penalty (against target, the kept target's
// size) in one window's outputs, laid out as the localisation step reads them (cls:
// 2 x anchorCount floats, loc: 4 x anchorCount). Unlike the localisation step there is no
// cosine window: a lost target is as likely anywhere in the window. The offset is the
// proposal's centre divided by scaleZ (search-patch pixels per frame pixel). Throws
// std::out_of_range "invalid vector subscript" for an anchor table of fewer than anchorCount
// entries, std::invalid_argument for null maps and std::runtime_error naming the output for a
// NaN or an infinity in either map.
WindowPick bestInWindow(const float* cls, const float* loc, const std::vector<Anchor>& anchors,
                        const PenaltyTarget& target, float scaleZ);

}  // namespace siamtrack::tracker

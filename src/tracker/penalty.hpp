// Change penalty of one proposal against the target, the step computePenalty applies to every
// proposal in turn.
#pragma once

#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

// The target's side of the comparison, computed once per step.
struct PenaltyTarget {
    float measure;  // size measure of the target's size in search-patch pixels
    float ratio;    // target width / height, frame pixels
};

// targetWidth and targetHeight in frame pixels, scale in search-patch pixels per frame pixel.
PenaltyTarget penaltyTarget(float targetWidth, float targetHeight, float scale);

// exp(-(change(s) * change(r) - 1) * 0.16) for the proposal's size change s and aspect-ratio
// change r, rounded to float. In [0, 1] for any proposal of non-negative size against a
// target of positive size; NaN where the ratios are undefined (both sides infinite).
float changePenalty(const PenaltyTarget& target, const Anchor& box);

// The two halves of changePenalty: the change k = change(s) * change(r) - 1 (at least 0, or
// NaN), and the penalty exp(-k * 0.16) rounded to float.
float changeOf(const PenaltyTarget& target, const Anchor& box);
float penaltyOfChange(float k);

// An upper bound of penaltyOfChange(k) without an exponential, within 1 % of it for k up to
// 5 (1 / (1 + x + x^2 / 2 + x^3 / 6) for x = 0.16 k); infinity for a k below 0 or NaN.
float penaltyBoundOfChange(float k);

}  // namespace siamtrack::tracker

// Change penalty: how far each proposal's size and aspect ratio depart from the target's.
#include "tracker/penalty.hpp"

#include <cmath>
#include <limits>

namespace siamtrack::tracker {

namespace {

// Size measure of a box: sqrtf((x + q) * (y + q)) with q = (x + y) / 2.
float sizeMeasure(float x, float y) {
    const float q = (x + y) * 0.5f;
    return std::sqrt((x + q) * (y + q));
}

// A ratio or its inverse, whichever is larger.
float change(float v) {
    const float inv = 1.0f / v;
    return inv > v ? inv : v;
}

}  // namespace

PenaltyTarget penaltyTarget(float targetWidth, float targetHeight, float scale) {
    const float scaledW = targetWidth * scale;
    const float scaledH = targetHeight * scale;
    return PenaltyTarget{sizeMeasure(scaledW, scaledH), targetWidth / targetHeight};
}

float changeOf(const PenaltyTarget& target, const Anchor& box) {
    const float s = sizeMeasure(box.w, box.h) / target.measure;
    const float r = (box.w / box.h) / target.ratio;
    return change(s) * change(r) - 1.0f;
}

float penaltyOfChange(float k) {
    return static_cast<float>(std::exp(-static_cast<double>(k) * Tracker::penaltyK));
}

float penaltyBoundOfChange(float k) {
    // exp(x) >= 1 + x + x^2 / 2 + x^3 / 6 for x >= 0. The factor 1 + 1e-12 covers the rounding
    // of the double steps here and in std::exp; rounding to float keeps the order.
    const double x = static_cast<double>(k) * Tracker::penaltyK;
    if (!(x >= 0.0)) return std::numeric_limits<float>::infinity();
    const double below = 1.0 + x * (1.0 + x * (0.5 + x * (1.0 / 6.0)));
    return static_cast<float>(1.0 / below * (1.0 + 1e-12));
}

float changePenalty(const PenaltyTarget& target, const Anchor& box) {
    return penaltyOfChange(changeOf(target, box));
}

std::vector<float> Tracker::computePenalty(const float& targetWidth, const float& targetHeight,
                                           const std::vector<Anchor>& boxes, const float& scale) {
    const PenaltyTarget target = penaltyTarget(targetWidth, targetHeight, scale);
    std::vector<float> penalty(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) penalty[i] = changePenalty(target, boxes[i]);
    return penalty;
}

}  // namespace siamtrack::tracker

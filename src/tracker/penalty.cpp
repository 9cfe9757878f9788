// Change penalty: how far each proposal's size and aspect ratio depart from the target's.
#include "tracker/penalty.hpp"

#include <cmath>

namespace siamtrack {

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

float changePenalty(const PenaltyTarget& target, const Anchor& box) {
    const float s = sizeMeasure(box.w, box.h) / target.measure;
    const float r = (box.w / box.h) / target.ratio;
    const float k = change(s) * change(r) - 1.0f;
    return static_cast<float>(std::exp(-static_cast<double>(k) * Tracker::penaltyK));
}

std::vector<float> Tracker::computePenalty(const float& targetWidth, const float& targetHeight,
                                           const std::vector<Anchor>& boxes, const float& scale) {
    const PenaltyTarget target = penaltyTarget(targetWidth, targetHeight, scale);
    std::vector<float> penalty(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) penalty[i] = changePenalty(target, boxes[i]);
    return penalty;
}

}  // namespace siamtrack

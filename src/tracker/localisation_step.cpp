// Localisation step: scores every anchor, decodes its proposal, penalises changes of size and
// aspect ratio, blends in the cosine window, picks the best anchor and moves the target.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "tracker/box_checks.hpp"
#include "tracker/context_side.hpp"
#include "tracker/penalty.hpp"
#include "tracker/softmax.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack::tracker {

namespace {

constexpr std::size_t kAnchors = static_cast<std::size_t>(Tracker::anchorCount);

// Bounds test of the step's array accesses.
void checkIndex(std::size_t index, std::size_t size) {
    if (index >= size) throw std::out_of_range("invalid vector subscript");
}

// A network whose output holds a NaN or an infinity is broken (a damaged weight, say); its
// box would be meaningless and would poison every later crop.
void requireFinite(const float* values, std::size_t count, const char* output) {
    // Adding the lowest exponent bit to the exponent field carries into the sign bit exactly
    // when all exponent bits are set (an infinity or a NaN); the loop has no branch, so that it
    // vectorises, and the value is looked for only when there is one.
    std::uint32_t carries = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        carries |= (bits & 0x7f800000u) + 0x00800000u;
    }
    if ((carries & 0x80000000u) == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            throw std::runtime_error("track: the search network's output \"" +
                                     std::string(output) + "\" holds " +
                                     std::to_string(values[i]) + " at index " +
                                     std::to_string(i));
        }
    }
}

}  // namespace

cv::Rect2d Tracker::apply(const TrackStep& step) noexcept {
    centerPos = step.centre;
    targetSize = step.size;
    bestScore = step.score;
    bbox = step.box;
    return bbox;
}

cv::Rect2d TrackerSiamRPNPP::track(cv::Mat frame, const float* cls, const float* loc) {
    return apply(nextStep(frame, cls, loc));
}

TrackStep TrackerSiamRPNPP::nextStep(cv::Mat frame, const float* cls, const float* loc) const {
    if (cls == nullptr || loc == nullptr) {
        throw std::invalid_argument("track: the cls and loc maps must not be null");
    }

    // Search-patch pixels per frame pixel for the current box.
    const int contextSide = contextSideOf(bbox.width, bbox.height);
    const float scaleZ = static_cast<float>(exemplarSize) / static_cast<float>(contextSide);

    // The anchor table must cover every index of the maps (it is empty before init); the
    // window must cover the score map.
    checkIndex(kAnchors - 1, anchors.size());
    if (window.type() != CV_32FC1 || window.rows != scoreSize || window.cols != scoreSize ||
        !window.isContinuous()) {
        throw std::out_of_range("invalid vector subscript");
    }

    requireFinite(cls, 2 * kAnchors, "cls");
    requireFinite(loc, 4 * kAnchors, "loc");

    // Bounds of the windowed scores, in the order of the blend: shape, then window row, then
    // window column (the five shapes at one position share one window value). The windowed
    // score of an anchor is keep * (score * penalty) + windowInfluence * window; as the penalty
    // lies in [0, 1] (or is NaN) and every rounding step is monotone, keep * s +
    // windowInfluence * window bounds it from above for any s at least the anchor's score.
    // bound holds that, with s from targetProbabilityBound.
    constexpr std::size_t positions = static_cast<std::size_t>(scoreSize * scoreSize);
    const float keep = 1.0f - windowInfluence;
    const float* windowValues = window.ptr<float>(0);  // continuous, checked above
    std::array<float, kAnchors> bound;  // on the stack: no allocation per frame
    targetProbabilityBounds(cls, cls + kAnchors, kAnchors, bound.data());
    for (std::size_t shape = 0; shape < static_cast<std::size_t>(anchorNum); ++shape) {
        float* row = bound.data() + shape * positions;
        for (std::size_t p = 0; p < positions; ++p) {
            row[p] = keep * row[p] + windowInfluence * windowValues[p];
        }
    }

    // Decoding (the box the anchor proposes), change penalty and windowed score of one anchor.
    const PenaltyTarget target = penaltyTarget(targetSize.width, targetSize.height, scaleZ);
    const auto proposal = [&](std::size_t i) {
        checkIndex(i, anchors.size());
        const Anchor& a = anchors[i];
        const float dx = loc[i];
        const float dy = loc[i + kAnchors];
        const float dw = loc[i + 2 * kAnchors];
        const float dh = loc[i + 3 * kAnchors];
        return Anchor{dx * a.w + a.cx, dy * a.h + a.cy, std::exp(dw) * a.w, std::exp(dh) * a.h};
    };
    const auto windowed = [&](float score, float penalty, std::size_t i) {
        return keep * (score * penalty) + windowInfluence * windowValues[i % positions];
    };
    const auto windowedScore = [&](std::size_t i) {
        const float score = targetProbability(cls[i], cls[i + kAnchors]);
        return windowed(score, changePenalty(target, proposal(i)), i);
    };

    // First maximum of the windowed scores: only a strictly greater value replaces the current
    // best, so an anchor whose bound lies below a windowed score already reached (by the
    // anchor with the largest bound, scored first, or by an earlier anchor) cannot be chosen
    // and is not scored. Anchor 0 is always scored: a NaN there is never replaced. (The bound
    // needs a weight keep that is not negative, as windowInfluence <= 1 gives.)
    const bool bounded = keep >= 0.0f;
    std::size_t seed = 0;
    for (std::size_t i = 1; i < kAnchors; ++i) {
        if (bound[i] > bound[seed]) seed = i;
    }
    float reached = -std::numeric_limits<float>::infinity();
    if (bounded) {
        const float seedScore = windowedScore(seed);
        if (!std::isnan(seedScore)) reached = seedScore;
    }
    std::size_t bestIndex = 0;
    float best = windowedScore(0);
    if (!std::isnan(best)) {
        if (best > reached) reached = best;
        for (std::size_t i = 1; i < kAnchors; ++i) {
            if (bounded && bound[i] < reached) continue;
            // With the proposal decoded, a bound of its penalty bounds the windowed score more
            // closely, and so does the exact penalty; the exact score is needed only when that
            // still reaches.
            const float change = changeOf(target, proposal(i));
            const float scoreBound = targetProbabilityBound(cls[i], cls[i + kAnchors]);
            if (bounded && windowed(scoreBound, penaltyBoundOfChange(change), i) < reached) {
                continue;
            }
            const float penalty = penaltyOfChange(change);
            if (bounded && windowed(scoreBound, penalty, i) < reached) continue;
            const float score = windowed(targetProbability(cls[i], cls[i + kAnchors]), penalty, i);
            if (score > best) {
                best = score;
                bestIndex = i;
                if (best > reached) reached = best;
            }
        }
    }
    const float chosenScore = targetProbability(cls[bestIndex], cls[bestIndex + kAnchors]);
    const Anchor chosen = proposal(bestIndex);
    const float bx = chosen.cx / scaleZ;
    const float by = chosen.cy / scaleZ;
    const float bw = chosen.w / scaleZ;
    const float bh = chosen.h / scaleZ;

    const float maxX = static_cast<float>(frame.cols) - 1.0f;
    const float maxY = static_cast<float>(frame.rows) - 1.0f;

    // The new state is returned only when it is finite; apply stores it.
    // Centre moves by the proposal's full offset, then stays inside the frame.
    cv::Point2f centre(centerPos.x + bx, centerPos.y + by);
    if (centre.x < 0.0f) centre.x = 0.0f;
    if (centre.y < 0.0f) centre.y = 0.0f;
    if (centre.x > maxX) centre.x = maxX;
    if (centre.y > maxY) centre.y = maxY;

    // Size moves toward the proposal at a rate weighted by the windowed score.
    const float rate = lr * best;
    const float stay = 1.0f - rate;
    cv::Size2f size(stay * targetSize.width + rate * bw, stay * targetSize.height + rate * bh);
    if (size.width < minTargetSide) size.width = minTargetSide;
    if (size.height < minTargetSide) size.height = minTargetSide;
    if (size.width > maxX) size.width = maxX;
    if (size.height > maxY) size.height = maxY;

    const float x = centre.x - size.width * 0.5f;
    const float y = centre.y - size.height * 0.5f;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(size.width) ||
        !std::isfinite(size.height)) {
        throw std::runtime_error("track: the box decoded from the search network's outputs "
                                 "\"cls\" and \"loc\" is not finite " +
                                 boxText(cv::Rect2d(x, y, size.width, size.height)));
    }
    TrackStep step;
    step.centre = centre;
    step.size = size;
    step.score = chosenScore;
    step.box = cv::Rect2d(static_cast<double>(x), static_cast<double>(y),
                          static_cast<double>(size.width), static_cast<double>(size.height));
    return step;
}

}  // namespace siamtrack::tracker

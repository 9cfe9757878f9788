// Localisation step: scores every anchor, decodes its proposal, penalises changes of size and
// aspect ratio, blends in the cosine window, picks the best anchor and moves the target.
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "tracker/context_side.hpp"
#include "tracker/softmax.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack {

namespace {

constexpr std::size_t kAnchors = static_cast<std::size_t>(Tracker::anchorCount);

// Bounds test of the step's array accesses.
void checkIndex(std::size_t index, std::size_t size) {
    if (index >= size) throw std::out_of_range("invalid vector subscript");
}

}  // namespace

cv::Rect2d TrackerSiamRPNPP::track(cv::Mat frame, const float* cls, const float* loc) {
    if (cls == nullptr || loc == nullptr) {
        throw std::invalid_argument("track: the cls and loc maps must not be null");
    }

    // Search-patch pixels per frame pixel for the current box.
    const int contextSide = contextSideOf(bbox.width, bbox.height);
    const float scaleZ = static_cast<float>(exemplarSize) / static_cast<float>(contextSide);

    // The anchor table must cover every index of the maps (it is empty before init); the
    // window must cover the score map.
    checkIndex(kAnchors - 1, anchors.size());
    if (window.type() != CV_32FC1 || window.rows != scoreSize || window.cols != scoreSize) {
        throw std::out_of_range("invalid vector subscript");
    }

    // Decoding: the box each anchor proposes.
    std::vector<Anchor> predBoxes(anchors.size(), Anchor{0.0f, 0.0f, 0.0f, 0.0f});
    for (std::size_t i = 0; i < kAnchors; ++i) {
        const Anchor& a = anchors[i];
        const float dx = loc[i];
        const float dy = loc[i + kAnchors];
        const float dw = loc[i + 2 * kAnchors];
        const float dh = loc[i + 3 * kAnchors];
        predBoxes[i] =
            Anchor{dx * a.w + a.cx, dy * a.h + a.cy, std::exp(dw) * a.w, std::exp(dh) * a.h};
    }

    const std::vector<float> penalty =
        computePenalty(targetSize.width, targetSize.height, predBoxes, scaleZ);

    // Penalised scores blended with the window; the five shapes at one position share one
    // window value.
    std::vector<float> windowedScore(kAnchors);
    const float keep = 1.0f - windowInfluence;
    for (int a = 0; a < anchorNum; ++a) {
        for (int r = 0; r < window.rows; ++r) {
            const float* w = window.ptr<float>(r);
            for (int k = 0; k < window.cols; ++k) {
                const std::size_t idx =
                    static_cast<std::size_t>((a * window.rows + r) * window.cols + k);
                const float score = targetProbability(cls[idx], cls[idx + kAnchors]);
                const float pscore = score * penalty[idx];
                windowedScore[idx] = keep * pscore + windowInfluence * w[k];
            }
        }
    }

    // First maximum: only a strictly greater value replaces the current best.
    std::size_t bestIndex = 0;
    float best = windowedScore[0];
    for (std::size_t i = 1; i < kAnchors; ++i) {
        if (windowedScore[i] > best) {
            best = windowedScore[i];
            bestIndex = i;
        }
    }
    checkIndex(bestIndex, predBoxes.size());
    bestScore = targetProbability(cls[bestIndex], cls[bestIndex + kAnchors]);
    const Anchor& chosen = predBoxes[bestIndex];
    const float bx = chosen.cx / scaleZ;
    const float by = chosen.cy / scaleZ;
    const float bw = chosen.w / scaleZ;
    const float bh = chosen.h / scaleZ;

    const float maxX = static_cast<float>(frame.cols) - 1.0f;
    const float maxY = static_cast<float>(frame.rows) - 1.0f;

    // Centre moves by the proposal's full offset, then stays inside the frame.
    centerPos.x = centerPos.x + bx;
    centerPos.y = centerPos.y + by;
    if (centerPos.x < 0.0f) centerPos.x = 0.0f;
    if (centerPos.y < 0.0f) centerPos.y = 0.0f;
    if (centerPos.x > maxX) centerPos.x = maxX;
    if (centerPos.y > maxY) centerPos.y = maxY;

    // Size moves toward the proposal at a rate weighted by the windowed score.
    const float rate = lr * windowedScore[bestIndex];
    const float stay = 1.0f - rate;
    targetSize.width = stay * targetSize.width + rate * bw;
    targetSize.height = stay * targetSize.height + rate * bh;
    if (targetSize.width < minTargetSide) targetSize.width = minTargetSide;
    if (targetSize.height < minTargetSide) targetSize.height = minTargetSide;
    if (targetSize.width > maxX) targetSize.width = maxX;
    if (targetSize.height > maxY) targetSize.height = maxY;

    const float x = centerPos.x - targetSize.width * 0.5f;
    const float y = centerPos.y - targetSize.height * 0.5f;
    bbox =
        cv::Rect2d(static_cast<double>(x), static_cast<double>(y),
                   static_cast<double>(targetSize.width), static_cast<double>(targetSize.height));
    return bbox;
}

}  // namespace siamtrack

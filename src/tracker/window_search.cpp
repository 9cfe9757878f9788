// Scoring of one search window of a lost target's search.
#include "tracker/window_search.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "tracker/softmax.hpp"

namespace siamtrack::tracker {

namespace {

constexpr std::size_t kAnchors = static_cast<std::size_t>(Tracker::anchorCount);

// Run over both maps before any scoring, because a NaN score would fail the comparisons in
// bestInWindow and be skipped silently.
void requireFinite(const float* values, std::size_t count, const char* output) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            throw std::runtime_error("search window: the search network's output \"" +
                                     std::string(output) + "\" holds " +
                                     std::to_string(values[i]) + " at index " +
                                     std::to_string(i));
        }
    }
}

}  // namespace

WindowPick bestInWindow(const float* cls, const float* loc, const std::vector<Anchor>& anchors,
                        const PenaltyTarget& target, float scaleZ) {
    if (cls == nullptr || loc == nullptr) {
        throw std::invalid_argument("search window: the cls and loc maps must not be null");
    }
    if (anchors.size() < kAnchors) throw std::out_of_range("invalid vector subscript");
    requireFinite(cls, 2 * kAnchors, "cls");
    requireFinite(loc, 4 * kAnchors, "loc");

    // Below every possible score, so the first anchor is always evaluated.
    float bestRank = -1.0f;
    float bestScore = 0.0f;
    Anchor best{0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < kAnchors; ++i) {
        // The first kAnchors values of cls are background logits and the next kAnchors are target
        // logits, in the same anchor order.
        const float score = targetProbability(cls[i], cls[i + kAnchors]);
        // The penalty is at most 1, so an anchor scoring no more than the best rank cannot win.
        if (!(score > bestRank)) continue;
        const Anchor& a = anchors[i];
        // The centre offsets are in units of the anchor's size, and the sizes are logarithms of
        // the ratio to it, so a loc of all zeros gives back the anchor itself.
        const Anchor box{loc[i] * a.w + a.cx, loc[i + kAnchors] * a.h + a.cy,
                         std::exp(loc[i + 2 * kAnchors]) * a.w,
                         std::exp(loc[i + 3 * kAnchors]) * a.h};
        const float rank = score * changePenalty(target, box);
        // The strict comparison keeps the lower index on a tie and rejects a NaN rank from an
        // undefined penalty.
        if (rank > bestRank) {
            bestRank = rank;
            bestScore = score;
            best = box;
        }
    }
    WindowPick pick;
    pick.score = bestScore;
    // If every rank was NaN, bestRank is still -1 and the pick reports rank 0, score 0 and no
    // offset.
    pick.rank = bestRank < 0.0f ? 0.0f : bestRank;
    // Patch pixels divided by scaleZ give frame pixels from the window's centre: 40 at a scale of
    // 0.5 becomes 80.
    pick.offset = cv::Point2f(best.cx / scaleZ, best.cy / scaleZ);
    return pick;
}

}  // namespace siamtrack::tracker

// The search for a lost target: planning, cutting and choosing among the search windows.
#include "tracker/lost_search.hpp"

#include <cstddef>
#include <stdexcept>

#include "tracker/context_side.hpp"
#include "tracker/search_windows.hpp"

namespace siamtrack::tracker {

namespace {

constexpr std::size_t kAnchors = static_cast<std::size_t>(Tracker::anchorCount);

// Patch pixels per frame pixel, taken from bbox as the localisation step does, so that offsets
// decoded here are in the same scale.
float scaleOf(const Tracker& tracker) {
    const int contextSide = contextSideOf(tracker.bbox.width, tracker.bbox.height);
    return static_cast<float>(tracker.exemplarSize) / static_cast<float>(contextSide);
}

// The box of the given size centred on centre, as the localisation step derives bbox.
cv::Rect2d boxAround(cv::Point2f centre, cv::Size2f size) {
    // Computed in float and widened afterwards, so the corner rounds exactly as in the
    // localisation step.
    const float x = centre.x - size.width * 0.5f;
    const float y = centre.y - size.height * 0.5f;
    return cv::Rect2d(static_cast<double>(x), static_cast<double>(y),
                      static_cast<double>(size.width), static_cast<double>(size.height));
}

}  // namespace

TargetGeometry geometryOf(const Tracker& tracker) {
    return {tracker.bbox, tracker.centerPos, tracker.targetSize};
}

void restoreGeometry(Tracker& tracker, const TargetGeometry& geometry) {
    tracker.bbox = geometry.bbox;
    tracker.centerPos = geometry.centerPos;
    tracker.targetSize = geometry.targetSize;
}

void moveTarget(Tracker& tracker, cv::Point2f centre, cv::Size frameSize) {
    // The largest valid centre is the last pixel: 639 for a frame 640 wide. Only the centre is
    // clamped, so a box 40 wide centred on 0 starts at -20.
    const float maxX = static_cast<float>(frameSize.width) - 1.0f;
    const float maxY = static_cast<float>(frameSize.height) - 1.0f;
    if (centre.x < 0.0f) centre.x = 0.0f;
    if (centre.y < 0.0f) centre.y = 0.0f;
    if (centre.x > maxX) centre.x = maxX;
    if (centre.y > maxY) centre.y = maxY;
    tracker.centerPos = centre;
    tracker.bbox = boxAround(centre, tracker.targetSize);
}

void LostSearch::reset() {
    plan_.clear();
    planFrame_ = cv::Size();
    reach_ = 0;
    cursor_ = 0;
    nextCursor_ = 0;
    framesSearched_ = 0;
    running_.clear();
    cropper_.reset();
}

std::vector<cv::Mat> LostSearch::patches(const TrackerSiamRPNPP& tracker, cv::Mat frame,
                                         int perFrame) {
    if (plan_.empty() || planFrame_ != frame.size()) {
        const int reach =
            windowReach(scaleOf(tracker), Tracker::scoreSize, Tracker::anchorStride);
        std::vector<cv::Point2f> plan = planSearchWindows(frame.size(), tracker.centerPos, reach);
        // A copy of the tracker is moved from window to window, which lets the real one stay
        // const. It is taken once per plan and lives until reset or a new frame size.
        cropper_.emplace(tracker);
        // Stored after the calls that may throw, so a failed first plan leaves plan_ empty and the
        // next call plans again.
        plan_ = std::move(plan);
        planFrame_ = frame.size();
        reach_ = reach;
        cursor_ = 0;
        framesSearched_ = 0;
    }
    int next = 0;
    // The flag is true for framesSearched_ 0, 2, 4 and so on, the frames that include the window
    // at the point of loss. The new cursor stays in next, so cutting alone does not move the turn.
    std::vector<int> windows =
        windowsOfFrame(static_cast<int>(plan_.size()), perFrame, framesSearched_ % 2 == 0,
                       cursor_, next);

    // The cropper holds the kept box's size and the border colour of the latest init; only its
    // box moves, and the crop side follows from the box's size alone.
    TrackerSiamRPNPP& cropper = *cropper_;
    const cv::Size2f size(static_cast<float>(cropper.bbox.width),
                          static_cast<float>(cropper.bbox.height));
    std::vector<cv::Mat> cut;
    cut.reserve(windows.size());
    for (int w : windows) {
        cropper.bbox = boxAround(plan_[static_cast<std::size_t>(w)], size);
        // Puts back the double width and height, since the float ones from boxAround could round
        // differently and change the crop's context side.
        cropper.bbox.width = tracker.bbox.width;
        cropper.bbox.height = tracker.bbox.height;
        cut.push_back(cropper.getSearchPatch(frame));
    }
    // Recorded only once every crop has succeeded, in the same order as the returned patches;
    // choose relies on that order to match outputs to windows.
    running_ = std::move(windows);
    nextCursor_ = next;
    return cut;
}

SearchPick LostSearch::pick(const Tracker& tracker, const float* cls, const float* loc) {
    // choose may throw, so it runs before advance; on failure the same windows can be picked
    // again.
    const SearchPick best = choose(tracker, cls, loc);
    advance();
    return best;
}

SearchPick LostSearch::choose(const Tracker& tracker, const float* cls, const float* loc) const {
    if (running_.empty()) {
        throw std::logic_error("lost search: no search windows were cut for this frame");
    }
    if (cls == nullptr || loc == nullptr) {
        throw std::invalid_argument("lost search: the cls and loc maps must not be null");
    }
    const float scaleZ = scaleOf(tracker);
    const PenaltyTarget target =
        penaltyTarget(tracker.targetSize.width, tracker.targetSize.height, scaleZ);
    SearchPick best;
    for (std::size_t k = 0; k < running_.size(); ++k) {
        // The outputs lie window after window: for k = 2, cls starts at 4 * kAnchors and loc at 8
        // * kAnchors.
        const WindowPick p = bestInWindow(cls + k * 2 * kAnchors, loc + k * 4 * kAnchors,
                                          tracker.anchors, target, scaleZ);
        // The first window is taken whatever its rank; after that only a strictly greater rank
        // wins, so ties stay with the earlier window.
        if (best.window < 0 || p.rank > best.pick.rank) {
            // The plan index, not the position k in the batch, because the centre is looked up in
            // plan_ below.
            best.window = running_[k];
            best.pick = p;
        }
    }
    const cv::Point2f& c = plan_[static_cast<std::size_t>(best.window)];
    best.centre = cv::Point2f(c.x + best.pick.offset.x, c.y + best.pick.offset.y);
    return best;
}

void LostSearch::advance() noexcept {
    // Takes over the cursor that patches left pending. Clearing running_ then makes another choose
    // throw until new patches are cut, so one set of outputs cannot advance the turn twice through
    // pick.
    cursor_ = nextCursor_;
    ++framesSearched_;
    running_.clear();
}

}  // namespace siamtrack::tracker

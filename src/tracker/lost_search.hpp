// The search for a target a tracker has lost, from the frame after the loss until it is found:
// search windows at the kept target's scale around ever farther points of the frame.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "tracker/tracker_siamrpnpp.hpp"
#include "tracker/window_search.hpp"

namespace siamtrack::tracker {

// What the localisation step moves: kept while the target is lost, put back when a frame
// loses it.
struct TargetGeometry {
    cv::Rect2d bbox;
    cv::Point2f centerPos;
    cv::Size2f targetSize;
};

TargetGeometry geometryOf(const Tracker& tracker);
void restoreGeometry(Tracker& tracker, const TargetGeometry& geometry);

// Moves the target's centre to centre (clamped into a frame of frameSize, as the localisation
// step clamps it) and keeps its size; bbox follows as the localisation step derives it.
void moveTarget(Tracker& tracker, cv::Point2f centre, cv::Size frameSize);

// The best proposal over the windows of one lost frame.
struct SearchPick {
    int window = -1;     // index into the plan
    WindowPick pick;     // its best proposal
    cv::Point2f centre;  // the proposal's centre in the frame: window centre + offset
};

class LostSearch {
public:
    // Forgets the plan: the next lost frame plans afresh around the tracker's box.
    void reset();

    // The search patches (instanceSize squares, CV_32FC3) of the windows this lost frame runs,
    // perFrame at most: the kept box moved to each window's centre, cut at the kept box's
    // scale (the search side of its width and height). The window around the point of loss
    // runs on the first lost frame and every other one after it, beside perFrame - 1 of the
    // others in turn (windowsOfFrame), so that a lost frame costs perFrame - 0.5 network runs
    // on average and perFrame at most. Plans the windows around the tracker's
    // centre on the first call after reset or when the frame size changed. The tracker does not
    // change; the turn moves on only in pick. Throws what the crop throws.
    std::vector<cv::Mat> patches(const TrackerSiamRPNPP& tracker, cv::Mat frame, int perFrame);

    // Chooses among the windows of the latest patches, given their outputs in the same order
    // (cls: count x 2 x anchorCount floats, loc: count x 4 x anchorCount): the first window
    // whose best proposal ranks highest. Then moves the turn on. Throws as bestInWindow, with
    // the turn unchanged; std::logic_error without patches since the latest reset or pick.
    SearchPick pick(const Tracker& tracker, const float* cls, const float* loc);
    // pick in two halves, for callers that work out several trackers' steps before any takes
    // its own: the choice (throws as pick does, changing nothing), then moving the turn on.
    SearchPick choose(const Tracker& tracker, const float* cls, const float* loc) const;
    void advance() noexcept;

    // The plan's window centres, nearest to the point of loss first (empty before planning).
    const std::vector<cv::Point2f>& plan() const { return plan_; }
    // Side of the square around a window's centre that its score map reaches, frame pixels.
    int reach() const { return reach_; }
    // The windows of the latest patches, as indices into the plan (empty after a pick).
    const std::vector<int>& windows() const { return running_; }
    // Lost frames searched since the plan was made.
    int framesSearched() const { return framesSearched_; }

private:
    std::vector<cv::Point2f> plan_;
    cv::Size planFrame_;
    int reach_ = 0;
    int cursor_ = 0;
    int nextCursor_ = 0;
    int framesSearched_ = 0;
    std::vector<int> running_;                 // windows of the latest patches
    std::optional<TrackerSiamRPNPP> cropper_;  // the kept target, moved to each window to cut it
};

}  // namespace siamtrack::tracker

// State changes of the long-term mode.
#include "tracker/long_term_mode.hpp"

namespace siamtrack::tracker {

void LongTermMode::started() {
    state_ = TargetState::tracking;
    search_.reset();
}

void LongTermMode::afterTracked(Tracker& tracker, const TargetGeometry& before) {
    const TargetState next =
        nextState(state_, tracker.bestScore, options.lostScore, options.foundScore);
    // Only the change from tracking to lost restores the box; while the target stays lost, the
    // step is not run and the kept box needs no repair.
    if (options.longTerm && state_ == TargetState::tracking && next == TargetState::lost) {
        restoreGeometry(tracker, before);
    }
    // Compared before state_ is overwritten. Dropping the plan makes the next loss plan its
    // windows around the box kept then.
    if (next != state_ || !options.longTerm) search_.reset();
    state_ = next;
}

void LongTermMode::afterSearch(Tracker& tracker, const SearchPick& pick, cv::Size frameSize) {
    tracker.bestScore = pick.pick.score;
    if (nextState(TargetState::lost, pick.pick.score, options.lostScore, options.foundScore) ==
        TargetState::tracking) {
        moveTarget(tracker, pick.centre, frameSize);
        state_ = TargetState::tracking;
        search_.reset();
    }
}

}  // namespace siamtrack::tracker

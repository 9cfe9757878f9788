// The long-term mode of one tracker: its options, whether it has its target, and what a frame
// does to the target's box when it loses or finds it.
#pragma once

#include <opencv2/core.hpp>

#include "tracker/long_term_options.hpp"
#include "tracker/lost_search.hpp"
#include "tracker/target_state.hpp"

namespace siamtrack::tracker {

// Per frame the caller either runs the tracker's localisation step (when searching() is false)
// and then afterTracked, or cuts the lost search's patches, runs them, picks, and calls
// afterSearch. With longTerm off the state is reported but the box is always the
// localisation step's.
class LongTermMode {
public:
    LongTermOptions options;

    // The state after the latest started, afterTracked or afterSearch (tracking at first).
    TargetState state() const { return state_; }
    // True when this frame looks for a lost target instead of following it.
    bool searching() const { return options.longTerm && state_ == TargetState::lost; }
    LostSearch& search() { return search_; }
    const LostSearch& search() const { return search_; }

    // A new target: tracking, no search.
    void started();

    // After the localisation step moved the tracker from before: the state that its score
    // gives. In long-term mode a score below lostScore puts the geometry back to before (the
    // last confident box, kept while the target is lost; the score stays the step's).
    void afterTracked(Tracker& tracker, const TargetGeometry& before);

    // After a lost frame's search: the tracker's score becomes the search's best; at or above
    // foundScore the target moves to the found centre (clamped into a frame of frameSize) at
    // its kept size and the state returns to tracking.
    void afterSearch(Tracker& tracker, const SearchPick& pick, cv::Size frameSize);

private:
    TargetState state_ = TargetState::tracking;
    LostSearch search_;
};

}  // namespace siamtrack::tracker

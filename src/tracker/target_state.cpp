// The state of a tracker's target from one frame's score.
#include "tracker/target_state.hpp"

namespace siamtrack::tracker {

TargetState nextState(TargetState current, float score, double lostScore, double foundScore) {
    const double s = static_cast<double>(score);
    if (current == TargetState::tracking) {
        return s >= lostScore ? TargetState::tracking : TargetState::lost;
    }
    return s >= foundScore ? TargetState::tracking : TargetState::lost;
}

const char* stateName(TargetState state) {
    return state == TargetState::lost ? "lost" : "tracking";
}

}  // namespace siamtrack::tracker

// Whether a tracker still has its target: the two states and the thresholds between them.
#pragma once

namespace siamtrack::tracker {

// The values are those of the handle API's SIAMTRACK_STATE_* constants.
enum class TargetState { tracking = 0, lost = 1 };

// The state after a frame whose result scored score, from the state current, with hysteresis:
// tracking stays tracking while the score is at least lostScore (a NaN score loses the
// target), lost becomes tracking once the score reaches foundScore. Expects
// lostScore <= foundScore.
TargetState nextState(TargetState current, float score, double lostScore, double foundScore);

// "tracking" or "lost".
const char* stateName(TargetState state);

}  // namespace siamtrack::tracker

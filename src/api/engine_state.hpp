// The library-wide state: everything that outlives a call of the exported functions.
//
// There is one instance, `engineState`, with static storage duration: it is built when the
// library is loaded and released when it is unloaded. Both exported functions read and write it
// on the caller's thread without locks. Its members are those of the tracking session of the
// library's one tracker: the output buffers, the configuration, the interpreters, sessions and
// tensors, the host tensors, the latest search patch and box, and the tracker.
#pragma once

#include "inference/tracking_session.hpp"

namespace siamtrack {

struct EngineState : TrackingSession {
    // Load: configuration defaults, zero buffers and pointers, a freshly constructed tracker.
    EngineState() = default;
    // Unload: host tensors (with the sessions and interpreters), tracker, search patch, then
    // the configuration's string lists.
    ~EngineState() = default;
};

extern EngineState engineState;

// True when a track_init has completed: the sessions, session tensors, host tensors and the
// template feature all exist.
bool isReady(const EngineState& state);

}  // namespace siamtrack

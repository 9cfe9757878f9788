// The library-wide state of track_init and track_run: everything that outlives one of their
// calls.
//
// There is one instance, `engineState`, with static storage duration: it is built when the
// library is loaded and released when it is unloaded. track_init and track_run read and write
// it on the caller's thread without locks; the handle functions never touch it.
#pragma once

#include "inference/tracking_session.hpp"

namespace siamtrack::api {

struct EngineState {
    // The tracking session of the library's one tracker, the object that track_init starts
    // and track_run follows: the output buffers, the configuration, the interpreters, sessions
    // and tensors, the host tensors, the latest search patch and box, and the tracker. Built at
    // load with the configuration defaults, zero buffers and pointers and a freshly
    // constructed tracker; at unload it releases the host tensors (with the sessions), the
    // tracker, the search patch, then the configuration's string lists.
    inference::TrackingSession session;
};

extern EngineState engineState;

// True when a track_init has completed: the sessions, session tensors, host tensors and the
// template feature all exist.
bool isReady(const EngineState& state);

}  // namespace siamtrack::api

// Several sessions of one model run as one batch: the built-in engine's own entry point, not
// MNN's API (programs built on the built-in engine have SIAMTRACK_ENGINE_BUILT_IN).
//
//     MNN::Session* sessions[8] = {...};          // made by one Interpreter, inputs copied in
//     mnn_engine::runSessionsTogether(sessions, 8);
#pragma once

#include <MNN/Interpreter.hpp>

namespace mnn_engine {

// Runs `count` distinct sessions of one model (made on one kernel set) as one batch, on the
// threads of the first session: each session's outputs are exactly those runSession gives it,
// and each keeps its own results between runs as runSession does (the branch of an input that
// holds the same bytes as at its last run is not computed again). Whole rounds of as many
// sessions as there are threads run at once, each session on one thread from its first operator
// to its last, so that every thread has a whole network's work, small maps included, and none
// waits for another between operators; the sessions left over run one after another on all
// the threads. Throws std::invalid_argument, running nothing, for a count below 1, a null or
// repeated session, or sessions of different models or kernel sets. Sessions given to one call
// must not be run elsewhere meanwhile.
void runSessionsTogether(MNN::Session* const* sessions, int count);

}  // namespace mnn_engine

// mnn_engine::runSessionsTogether: the batch run of the built-in engine's sessions.
#include <mnn_engine/run_together.hpp>

#include "session/session.hpp"

namespace mnn_engine {

void runSessionsTogether(MNN::Session* const* sessions, int count) {
    MNN::Session::runTogether(sessions, count);
}

}  // namespace mnn_engine

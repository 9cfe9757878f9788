#include "api/engine_state.hpp"

namespace siamtrack {

EngineState engineState;

bool isReady(const EngineState& state) {
    return state.session.hasTarget();
}

}  // namespace siamtrack

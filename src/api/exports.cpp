// The symbols the shared library exports; each forwards to its C++ body.
#include "siamtrack.h"

#include <stdexcept>

#include "api/checked_call.hpp"
#include "api/handle_calls.hpp"
#include "api/track_calls.hpp"

extern "C" {

SIAMTRACK_API void SIAMTRACK_CALL track_init(const char* templateModelPath,
                                             const char* searchModelPath,
                                             const unsigned char* frame, const float* box) {
    siamtrack::trackInit(templateModelPath, searchModelPath, frame, box);
}

SIAMTRACK_API void SIAMTRACK_CALL track_run(const unsigned char* frame, float* box) {
    siamtrack::trackRun(frame, box);
}

SIAMTRACK_API int SIAMTRACK_CALL track_init_checked(const char* templateModelPath,
                                                    const char* searchModelPath,
                                                    const unsigned char* frame,
                                                    const float* box) {
    return siamtrack::trackInitChecked(templateModelPath, searchModelPath, frame, box);
}

SIAMTRACK_API int SIAMTRACK_CALL track_run_checked(const unsigned char* frame, float* box) {
    return siamtrack::trackRunChecked(frame, box);
}

SIAMTRACK_API const char* SIAMTRACK_CALL track_last_error(void) {
    return siamtrack::trackLastError();
}

}  // extern "C"

// The handle interface: every call runs checked, with the calling thread's error store.
namespace {

template <typename Call>
int handleCall(Call&& call) noexcept {
    return siamtrack::runChecked(call, siamtrack::recordThreadError);
}

}  // namespace

extern "C" {

SIAMTRACK_API int SIAMTRACK_CALL siamtrack_model_load(const char* templateModelPath,
                                                      const char* searchModelPath, int threads,
                                                      siamtrack_model** model) {
    return handleCall([&] {
        if (!model) {
            throw std::invalid_argument("siamtrack_model_load: model pointer is null");
        }
        *model = siamtrack::modelLoad(templateModelPath, searchModelPath, threads);
    });
}

SIAMTRACK_API void SIAMTRACK_CALL siamtrack_model_release(siamtrack_model* model) {
    delete model;
}

SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_create(siamtrack_model* model,
                                                          siamtrack_tracker** tracker) {
    return handleCall([&] {
        if (!tracker) {
            throw std::invalid_argument("siamtrack_tracker_create: tracker pointer is null");
        }
        *tracker = siamtrack::trackerCreate(model);
    });
}

SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_init(siamtrack_tracker* tracker,
                                                        const siamtrack_image* frame,
                                                        const float box[4]) {
    return handleCall([&] { siamtrack::trackerInit(tracker, frame, box); });
}

SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_update(siamtrack_tracker* tracker,
                                                          const siamtrack_image* frame,
                                                          siamtrack_result* result) {
    return handleCall([&] {
        if (!result) {
            throw std::invalid_argument("siamtrack_tracker_update: result pointer is null");
        }
        *result = siamtrack::trackerUpdate(tracker, frame);
    });
}

SIAMTRACK_API void SIAMTRACK_CALL siamtrack_tracker_release(siamtrack_tracker* tracker) {
    delete tracker;
}

SIAMTRACK_API const char* SIAMTRACK_CALL siamtrack_last_error(void) {
    return siamtrack::threadLastError();
}

}  // extern "C"

// The symbols the shared library exports; each forwards to its C++ body.
#include "siamtrack.h"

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

#define SIAMTRACK_STRINGIFY_(x) #x
#define SIAMTRACK_STRINGIFY(x) SIAMTRACK_STRINGIFY_(x)

SIAMTRACK_API const char* SIAMTRACK_CALL siamtrack_version(void) {
    return SIAMTRACK_STRINGIFY(SIAMTRACK_VERSION_MAJOR) "." SIAMTRACK_STRINGIFY(
        SIAMTRACK_VERSION_MINOR) "." SIAMTRACK_STRINGIFY(SIAMTRACK_VERSION_PATCH);
}

}  // extern "C"

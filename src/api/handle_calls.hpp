// The handle interface of siamtrack.h: models shared by any number of trackers, each tracker
// one tracking session. The C++ bodies throw; the exported symbols turn what they throw into
// result codes and the calling thread's last error.
#pragma once

// The handle objects are defined in api/handle_objects.hpp; this header keeps them (and the
// standard library types they hold) out of the translation unit of the exported symbols.
#include "siamtrack.h"

namespace siamtrack::api {

// Default threads per network run when the caller passes 0.
constexpr int defaultModelThreads = SIAMTRACK_DEFAULT_THREADS;

siamtrack_model* modelLoad(const char* templateModelPath, const char* searchModelPath,
                           int threads);
siamtrack_tracker* trackerCreate(siamtrack_model* model);
void trackerInit(siamtrack_tracker* tracker, const siamtrack_image* frame, const float* box);
siamtrack_result trackerUpdate(siamtrack_tracker* tracker, const siamtrack_image* frame);
// Writes results[i] only when every tracker has moved.
void trackerUpdateMany(siamtrack_tracker* const* trackers, int count,
                       const siamtrack_image* frame, siamtrack_result* results);
void modelRelease(siamtrack_model* model) noexcept;
void trackerRelease(siamtrack_tracker* tracker) noexcept;

// The checked forms the exported symbols forward to: never throw; return a SIAMTRACK_* code and
// record the message of a failure for the calling thread. Out-parameters are written only on
// success.
int modelLoadChecked(const char* templateModelPath, const char* searchModelPath, int threads,
                     siamtrack_model** model) noexcept;
int trackerCreateChecked(siamtrack_model* model, siamtrack_tracker** tracker) noexcept;
int trackerInitChecked(siamtrack_tracker* tracker, const siamtrack_image* frame,
                       const float* box) noexcept;
int trackerUpdateChecked(siamtrack_tracker* tracker, const siamtrack_image* frame,
                         siamtrack_result* result) noexcept;
int trackerUpdateManyChecked(siamtrack_tracker* const* trackers, int count,
                             const siamtrack_image* frame, siamtrack_result* results) noexcept;

// Tracker options and state (api/tracker_options.cpp); the checked forms never throw.
void trackerSetOption(siamtrack_tracker* tracker, const char* name, double value);
double trackerGetOption(const siamtrack_tracker* tracker, const char* name);
int trackerSetOptionChecked(siamtrack_tracker* tracker, const char* name, double value) noexcept;
int trackerGetOptionChecked(const siamtrack_tracker* tracker, const char* name,
                            double* value) noexcept;
// SIAMTRACK_STATE_*, or -1 for a null tracker (recorded as the thread's last error).
int trackerState(const siamtrack_tracker* tracker) noexcept;

// The calling thread's message store of the handle interface.
void recordThreadError(const char* message) noexcept;
const char* threadLastError() noexcept;

}  // namespace siamtrack::api

// The bodies of the exported functions, callable from C++ (the tests and benchmarks use them
// directly; the shared library's exported symbols forward to them).
#pragma once

namespace siamtrack::api {

// track_init: copies the frame, truncates the start box, then initEngine. Throws as documented
// in siamtrack.h.
void trackInit(const char* templateModelPath, const char* searchModelPath,
               const unsigned char* frame, const float* box);

// track_run: copies the frame, cuts the search patch, runs the search model, lets the tracker
// decode the outputs, keeps the result in lastBox and writes it to box as floats.
void trackRun(const unsigned char* frame, float* box);

// The checked forms: never throw; return a SIAMTRACK_* code and record the message of a
// failure for trackLastError.
int trackInitChecked(const char* templateModelPath, const char* searchModelPath,
                     const unsigned char* frame, const float* box) noexcept;
int trackRunChecked(const unsigned char* frame, float* box) noexcept;
const char* trackLastError() noexcept;

}  // namespace siamtrack::api

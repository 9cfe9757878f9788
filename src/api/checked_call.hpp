// Turning the exceptions of a call into the result codes of siamtrack.h.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <new>
#include <stdexcept>

#include "inference/not_ready_error.hpp"
#include "siamtrack.h"

namespace siamtrack::api {

// Copies message (null: empty) into buffer of `size` bytes, cut to fit and NUL-terminated; never
// fails.
void copyMessage(const char* message, char* buffer, std::size_t size) noexcept;

// Records the message of a failed checked call for the calling thread (cut to the buffer's
// size); never fails. Both families of checked calls record here.
void recordLastError(const char* message) noexcept;

// The message the calling thread recorded last, or an empty string.
const char* lastErrorMessage() noexcept;

// Runs call and returns SIAMTRACK_OK, or the code of what it threw, recording its message with
// record (the calling thread's store of track_last_error and siamtrack_last_error unless
// another is given):
// std::invalid_argument -> SIAMTRACK_ERROR_INVALID_ARGUMENT; the not-ready error ->
// SIAMTRACK_ERROR_NOT_READY; std::runtime_error (model files, tensors, the model contract) ->
// SIAMTRACK_ERROR_MODEL; anything else (cv::Exception, std::bad_alloc, other logic errors such
// as std::out_of_range) -> SIAMTRACK_ERROR_OTHER. Nothing escapes.
using ErrorRecorder = void (*)(const char*) noexcept;

template <typename Call>
int runChecked(Call&& call, ErrorRecorder record = recordLastError) noexcept {
    try {
        call();
        return SIAMTRACK_OK;
    } catch (const std::invalid_argument& e) {
        record(e.what());
        return SIAMTRACK_ERROR_INVALID_ARGUMENT;
    } catch (const inference::NotReadyError& e) {
        record(e.what());
        return SIAMTRACK_ERROR_NOT_READY;
    } catch (const std::runtime_error& e) {
        record(e.what());
        return SIAMTRACK_ERROR_MODEL;
    } catch (const std::bad_alloc&) {
        record("out of memory");
        return SIAMTRACK_ERROR_OTHER;
    } catch (const std::exception& e) {
        // cv::Exception, std::out_of_range and the rest.
        record(e.what());
        return SIAMTRACK_ERROR_OTHER;
    } catch (...) {
        record("unknown error");
        return SIAMTRACK_ERROR_OTHER;
    }
}

}  // namespace siamtrack::api

// The non-throwing entry points: every exception becomes a result code and a message.
#include <cstddef>
#include <cstring>

#include "api/checked_call.hpp"
#include "api/track_calls.hpp"

namespace siamtrack::api {

namespace {

// Message of the calling thread's latest failed call, of either family of checked calls
// (track_*_checked and siamtrack_*), so that track_last_error and siamtrack_last_error both
// report the latest failure. A fixed buffer, so that recording a failure can never fail itself.
thread_local char lastError[1024] = "";

}  // namespace

void copyMessage(const char* message, char* buffer, std::size_t size) noexcept {
    std::size_t length = message ? std::strlen(message) : 0;
    if (length >= size) {
        length = size - 1;
    }
    if (length > 0) {
        std::memmove(buffer, message, length);
    }
    buffer[length] = '\0';
}

void recordLastError(const char* message) noexcept {
    copyMessage(message, lastError, sizeof lastError);
}

const char* lastErrorMessage() noexcept {
    return lastError;
}

int trackInitChecked(const char* templateModelPath, const char* searchModelPath,
                     const unsigned char* frame, const float* box) noexcept {
    return runChecked([&] { trackInit(templateModelPath, searchModelPath, frame, box); });
}

int trackRunChecked(const unsigned char* frame, float* box) noexcept {
    // trackRun writes the box only after every step has succeeded.
    return runChecked([&] { trackRun(frame, box); });
}

const char* trackLastError() noexcept {
    return lastErrorMessage();
}

}  // namespace siamtrack::api

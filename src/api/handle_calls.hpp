// The handle interface of siamtrack.h: models shared by any number of trackers, each tracker
// one tracking session. The C++ bodies throw; the exported symbols turn what they throw into
// result codes and the calling thread's last error.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "inference/model_pair.hpp"
#include "inference/tracking_session.hpp"
#include "siamtrack.h"

struct siamtrack_model {
    std::shared_ptr<siamtrack::ModelPair> models;
};

struct siamtrack_tracker {
    siamtrack::TrackingSession session;  // holds the model pair alive
    cv::Mat scratch;  // BGR frame of the latest size, for formats other than BGR8
};

namespace siamtrack {

// Default threads per network run when the caller passes 0.
constexpr int defaultModelThreads = 4;

siamtrack_model* modelLoad(const char* templateModelPath, const char* searchModelPath,
                           int threads);
siamtrack_tracker* trackerCreate(siamtrack_model* model);
void trackerInit(siamtrack_tracker* tracker, const siamtrack_image* frame, const float* box);
siamtrack_result trackerUpdate(siamtrack_tracker* tracker, const siamtrack_image* frame);

// The calling thread's message store of the handle interface.
void recordThreadError(const char* message) noexcept;
const char* threadLastError() noexcept;

}  // namespace siamtrack

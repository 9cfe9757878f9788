// The objects behind the handles of siamtrack.h.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "inference/model_pair.hpp"
#include "inference/tracking_session.hpp"
#include "siamtrack.h"

struct siamtrack_model {
    std::shared_ptr<siamtrack::inference::ModelPair> models;
};

struct siamtrack_tracker {
    siamtrack::inference::TrackingSession session;  // holds the model pair alive
    cv::Mat scratch;  // BGR frame of the latest size, for formats other than BGR8
};

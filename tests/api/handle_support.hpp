// Helpers of the handle interface tests: scenes of moving textured squares at any frame size,
// RAII holders of models and trackers, and images over OpenCV matrices.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "siamtrack.h"
#include "test_support.hpp"

namespace siamtrack_test {

struct ModelDeleter {
    void operator()(siamtrack_model* m) const { siamtrack_model_release(m); }
};
struct TrackerDeleter {
    void operator()(siamtrack_tracker* t) const { siamtrack_tracker_release(t); }
};
using ModelHandle = std::unique_ptr<siamtrack_model, ModelDeleter>;
using TrackerHandle = std::unique_ptr<siamtrack_tracker, TrackerDeleter>;

// Loads the pair; null (with the reason added to the test's failures) when that fails.
ModelHandle loadModel(const ModelPair& pair, int threads);
TrackerHandle createTracker(siamtrack_model* model);

// A BGR frame of the given size: a smooth background that brightens with frameIndex and, for
// each object k, a textured
// square of side `side` whose top-left corner is at starts[k] + frameIndex * steps[k].
struct Scene {
    cv::Size size;
    int side = 60;
    std::vector<cv::Point> starts;
    std::vector<cv::Point> steps;
    cv::Mat frame(int frameIndex) const;
    // The start box of object k (its square in frame 0).
    std::vector<float> box(std::size_t k) const;
};

// A scene of one object.
Scene singleObject(cv::Size size, int side, cv::Point start, cv::Point step);

// An image over a matrix of 8-bit samples (1, 3 or 4 channels) in the given format.
siamtrack_image imageOf(const cv::Mat& pixels, int format);

}  // namespace siamtrack_test

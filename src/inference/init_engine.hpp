// Setting up inference for a new target on a tracking session: both models loaded afresh at the
// library's 4 threads, the session opened on them, the tracker's init and one template run.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "inference/tracking_session.hpp"

namespace siamtrack::inference {

// Opens templateModelPath as the template model (used through its first input and first
// output) and searchModelPath as the search model ("input1", "input2", "cls", "loc"), each with
// its own session on one shared CPU runtime (high precision, 4 threads); initialises the
// tracker on frame (CV_8UC3) and box (whole numbers; rounded to the nearest integer, ties to
// even); runs the template model once and keeps its output as templateFeature.
//
// The objects of any earlier call are released first. Throws std::runtime_error naming the file
// and the tensor when a model cannot be read, lacks a tensor or breaks the model contract, and
// passes on what the tracker's init throws; after any failure every inference object is
// released, so the session is not open.
void initEngine(TrackingSession& session, const std::string& templateModelPath,
                const std::string& searchModelPath, cv::Mat frame, const cv::Rect2d& box);

}  // namespace siamtrack::inference

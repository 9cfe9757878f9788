// One followed object: the sessions of a shared model pair with their tensors, the tracker's
// state, and the two steps of tracking (init on a start box, update on every later frame).
#pragma once

#include <MNN/Interpreter.hpp>
#include <MNN/MNNForwardType.h>
#include <MNN/Tensor.hpp>
#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "inference/model_pair.hpp"
#include "inference/not_ready_error.hpp"
#include "tracker/long_term_mode.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack {

// Floats in the search model's outputs: "cls" is 1 x 10 x 21 x 21, "loc" 1 x 20 x 21 x 21.
constexpr int clsFloats = 4410;
constexpr int locFloats = 8820;

// Owns its sessions, host tensors and tracker and releases them when destroyed; the model
// pair stays alive as long as a session made from it. Used by one thread at a time; sessions
// of one pair may be used on different threads at once.
class TrackingSession {
public:
    // Copies of the search model's outputs of the latest run, NCHW.
    float clsBuffer[clsFloats];
    float locBuffer[locFloats];

    // Configuration of the runtime and both sessions; scheduleConfig.backendConfig points at
    // backendConfig once open has run.
    MNN::ScheduleConfig scheduleConfig;
    MNN::BackendConfig backendConfig;

    // The pair's interpreters (owned by the pair) and this object's sessions on them (null
    // until open).
    MNN::Interpreter* templateNet;
    MNN::Session* templateSession;
    MNN::Interpreter* searchNet;
    MNN::Session* searchSession;

    // Session tensors (owned by their sessions) and the host tensors that stage data for them.
    MNN::Tensor* templateInput;
    std::unique_ptr<MNN::Tensor> templateInputHost;   // NHWC: the template patch
    MNN::Tensor* templateOutput;
    std::unique_ptr<MNN::Tensor> templateFeature;     // NCHW: the template model's output
    MNN::Tensor* searchInput1;
    MNN::Tensor* searchInput2;
    std::unique_ptr<MNN::Tensor> searchInput2Host;    // NHWC: the search patch
    MNN::Tensor* clsOutput;
    std::unique_ptr<MNN::Tensor> clsHost;             // NCHW
    MNN::Tensor* locOutput;
    std::unique_ptr<MNN::Tensor> locHost;             // NCHW

    // The search patch of the latest update (287 x 287, CV_32FC3) and the box it returned.
    cv::Mat searchPatch;
    cv::Rect2d lastBox;

    // The object's tracker, owned through its concrete type (Tracker has no virtual
    // destructor) and called through the Tracker interface.
    std::unique_ptr<TrackerSiamRPNPP> tracker;

    // Configuration defaults (CPU, 4 threads, no backend options), zero buffers and pointers,
    // a freshly constructed tracker; no models.
    TrackingSession();
    // Releases the host tensors, the sessions, then the tracker and the search patch.
    ~TrackingSession();
    TrackingSession(const TrackingSession&) = delete;
    TrackingSession& operator=(const TrackingSession&) = delete;

    // Creates one session per model of the pair on one CPU runtime (high precision, the pair's
    // thread count), looks up the tensors and checks the model contract. Releases whatever an
    // earlier open made first; after a failure nothing is open. Throws std::runtime_error
    // naming the file and the tensor.
    void open(std::shared_ptr<ModelPair> models);

    // Starts following box (whole numbers, x, y, width, height; rounded to the nearest
    // integer, ties to even) in frame (CV_8UC3, any size and row stride): the tracker's init,
    // then one run of the template model. Needs open. Throws std::invalid_argument, with
    // nothing changed, for a box the tracker rejects or one outside the integer range.
    void init(cv::Mat frame, const cv::Rect2d& box);

    // Follows the object into frame (CV_8UC3): cuts the search patch, runs the search model,
    // lets the tracker decode the outputs; keeps and returns the new box. Throws NotReadyError
    // without a successful init. In long-term mode a score below lost_score keeps the previous
    // box and makes the target lost; while it is lost, update runs the lost search's windows
    // instead (searchLost). On failure nothing changes.
    cv::Rect2d update(cv::Mat frame);

    // One lost frame of the long-term mode: cuts this frame's search windows around the kept
    // box, runs them, and moves the box to the target when the best scores at least
    // found_score; otherwise the box stays. Returns the box.
    cv::Rect2d searchLost(cv::Mat frame);

    // Runs the search model on each of patches (287 x 287 CV_32FC3, continuous) with the one
    // templateFeature, in order; cls and loc receive patches.size() x clsFloats and
    // patches.size() x locFloats floats, each window's outputs as runSearchNetwork gives
    // them for its patch. One run per patch for now: a batched run of the search network can
    // take its place.
    void runSearchWindows(const std::vector<cv::Mat>& patches, float* cls, float* loc);

    // The tracker's options by name (tracker/long_term_options.hpp); setOption throws
    // std::invalid_argument with nothing changed.
    void setOption(const char* name, double value);
    double option(const char* name) const;
    // Tracking, or lost, after the latest init or update.
    siamtrack::tracker::TargetState state() const { return longTerm_.state(); }

    // Runs the search model once: "input1" receives templateFeature, "input2" the pixels of
    // searchPatch; "cls" and "loc" are copied into clsBuffer and locBuffer. Allocates nothing.
    void runSearchNetwork();

    // The part of a frame of the given size that the next update's crop reads (empty when it
    // reads none of it): what a caller converting its own frame format must provide. The
    // whole frame while the lost search runs.
    cv::Rect searchRegion(cv::Size frameSize) const;

    // Releases the sessions, session tensors and host tensors; the tracker stays.
    void release() noexcept;

    // True when the sessions, tensors and host tensors exist.
    bool isOpen() const;
    // True when open and init has succeeded since.
    bool hasTarget() const { return isOpen() && hasTarget_; }
    // Target probability of the anchor the latest update chose.
    float score() const { return tracker->bestScore; }

private:
    std::shared_ptr<ModelPair> models_;
    bool hasTarget_ = false;
    siamtrack::tracker::LongTermMode longTerm_;
    // Outputs of the lost search's windows, sized for the most windows a frame has run.
    std::vector<float> windowCls_;
    std::vector<float> windowLoc_;
};

}  // namespace siamtrack

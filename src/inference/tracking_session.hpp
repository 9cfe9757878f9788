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

namespace siamtrack::inference {

// Floats in the search model's outputs: "cls" is 1 x 10 x 21 x 21, "loc" 1 x 20 x 21 x 21.
constexpr int clsFloats = 4410;
constexpr int locFloats = 8820;

// Owns its sessions, host tensors and tracker and releases them when destroyed; the model
// pair stays alive as long as a session made from it. Used by one thread at a time; sessions
// of one pair may be used on different threads at once.
class TrackingSession {
public:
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

    // Follows the object into frame (CV_8UC3): cutSearchPatch, runSearchNetwork, then locate;
    // keeps and returns the new box. Throws NotReadyError without a successful init. While a
    // long-term tracker's target is lost, update is searchLost instead.
    cv::Rect2d update(cv::Mat frame);

    // The three steps of update, for callers that time them. cutSearchPatch: the tracker's
    // search patch of frame becomes searchPatch. runSearchNetwork: "input1" receives
    // templateFeature, "input2" the pixels of searchPatch; "cls" and "loc" are copied into
    // clsBuffer and locBuffer, allocating nothing. locate: the tracker turns the two buffers
    // into the new box, which becomes lastBox; the state follows its score (in long-term mode
    // a score below lost_score puts back the previous box and makes the target lost).
    void cutSearchPatch(cv::Mat frame);
    void runSearchNetwork();
    cv::Rect2d locate(cv::Mat frame);
    // runSearchNetwork in its parts, for runs of several sessions together (search_batch.hpp):
    // stageSearch copies the template feature to "input1" and patch (a continuous 287 x 287
    // CV_32FC3 matrix; else std::runtime_error) to "input2"; after the search session has run,
    // readSearch copies "cls" and "loc" to cls (clsFloats) and loc (locFloats), which may be
    // the session's own buffers (takeSearch). Need open.
    void stageSearch(const cv::Mat& patch);
    void readSearch(float* cls, float* loc);
    void takeSearch() { readSearch(clsBuffer_, locBuffer_); }
    // locate in two halves: the step the tracker would take from the two buffers (throws as
    // locate does, changing nothing), and taking it (the box becomes lastBox; never throws).
    tracker::TrackStep nextStep(cv::Mat frame) const;
    cv::Rect2d take(const tracker::TrackStep& step) noexcept;

    // One lost frame of the long-term mode: cuts this frame's search windows around the kept
    // box, runs them (runSearchWindows), and moves the box to the target when the best score
    // reaches found_score; otherwise the box stays. Keeps and returns the box; on failure
    // nothing changes.
    cv::Rect2d searchLost(cv::Mat frame);
    // searchLost in its steps, for updates of several sessions together (batch_update.hpp):
    // whether this frame is a lost frame; cutting its search windows (lostPatches, kept until
    // the next cut); running them (runLostWindows); the choice among them (throws, changing
    // nothing); and taking it (the box becomes lastBox; never throws).
    bool searchingLost() const { return hasTarget() && longTerm_.searching(); }
    void cutLostWindows(cv::Mat frame);
    const std::vector<cv::Mat>& lostPatches() const { return lostPatches_; }
    void runLostWindows();
    tracker::SearchPick nextLostStep() const;
    cv::Rect2d takeLost(const tracker::SearchPick& pick, cv::Size frameSize) noexcept;

    // Runs the search model on each of patches (287 x 287 CV_32FC3, continuous) with the one
    // templateFeature, in order; cls and loc receive patches.size() x clsFloats and
    // patches.size() x locFloats floats, each window's outputs as runSearchNetwork gives
    // them for its patch, bit for bit. The windows run together as one batch
    // (runSearchPatches); the session's search patch, buffers and tracker do not change.
    // Throws NotReadyError without a target, std::runtime_error (nothing run) for a patch of
    // another form.
    void runSearchWindows(const std::vector<cv::Mat>& patches, float* cls, float* loc);

    // The tracker's options by name (tracker/long_term_options.hpp); setOption throws
    // std::invalid_argument with nothing changed.
    void setOption(const char* name, double value);
    double option(const char* name) const;
    // Tracking, or lost, after the latest init or update.
    tracker::TargetState state() const { return longTerm_.state(); }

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
    float score() const { return tracker_->bestScore; }

    // What the session holds, read-only: the search model's outputs of the latest run (NCHW),
    // the configuration of the runtime and both sessions (scheduleConfig's backendConfig
    // points at backendConfig once open has run), the pair's interpreters (owned by the pair)
    // and this object's sessions on them, the session tensors (owned by their sessions) and
    // the host tensors that stage data for them (null until open), the search patch of the
    // latest update (287 x 287, CV_32FC3) and the box it returned, and the tracker.
    const float* clsBuffer() const { return clsBuffer_; }
    const float* locBuffer() const { return locBuffer_; }
    const MNN::ScheduleConfig& scheduleConfig() const { return scheduleConfig_; }
    const MNN::BackendConfig& backendConfig() const { return backendConfig_; }
    MNN::Interpreter* templateNet() const { return templateNet_; }
    MNN::Session* templateSession() const { return templateSession_; }
    MNN::Interpreter* searchNet() const { return searchNet_; }
    MNN::Session* searchSession() const { return searchSession_; }
    MNN::Tensor* templateInput() const { return templateInput_; }
    const MNN::Tensor* templateInputHost() const { return templateInputHost_.get(); }
    MNN::Tensor* templateOutput() const { return templateOutput_; }
    const MNN::Tensor* templateFeature() const { return templateFeature_.get(); }
    MNN::Tensor* searchInput1() const { return searchInput1_; }
    MNN::Tensor* searchInput2() const { return searchInput2_; }
    const MNN::Tensor* searchInput2Host() const { return searchInput2Host_.get(); }
    MNN::Tensor* clsOutput() const { return clsOutput_; }
    const MNN::Tensor* clsHost() const { return clsHost_.get(); }
    MNN::Tensor* locOutput() const { return locOutput_; }
    const MNN::Tensor* locHost() const { return locHost_.get(); }
    const cv::Mat& searchPatch() const { return searchPatch_; }
    const cv::Rect2d& lastBox() const { return lastBox_; }
    const tracker::Tracker& tracker() const { return *tracker_; }
    // The model pair the session is open on (null when not open).
    ModelPair* models() const { return models_.get(); }

private:
    // One run of the search model: "input1" receives templateFeature, "input2" the pixels of
    // patch; "cls" and "loc" are copied to cls (clsFloats) and loc (locFloats).
    void runSearch(const cv::Mat& patch, float* cls, float* loc);

    float clsBuffer_[clsFloats];
    float locBuffer_[locFloats];

    MNN::ScheduleConfig scheduleConfig_;
    MNN::BackendConfig backendConfig_;

    MNN::Interpreter* templateNet_;
    MNN::Session* templateSession_;
    MNN::Interpreter* searchNet_;
    MNN::Session* searchSession_;

    MNN::Tensor* templateInput_;
    std::unique_ptr<MNN::Tensor> templateInputHost_;   // NHWC: the template patch
    MNN::Tensor* templateOutput_;
    std::unique_ptr<MNN::Tensor> templateFeature_;     // NCHW: the template model's output
    MNN::Tensor* searchInput1_;
    MNN::Tensor* searchInput2_;
    std::unique_ptr<MNN::Tensor> searchInput2Host_;    // NHWC: the search patch
    MNN::Tensor* clsOutput_;
    std::unique_ptr<MNN::Tensor> clsHost_;             // NCHW
    MNN::Tensor* locOutput_;
    std::unique_ptr<MNN::Tensor> locHost_;             // NCHW

    cv::Mat searchPatch_;
    cv::Rect2d lastBox_;

    // Owned through its concrete type (Tracker has no virtual destructor) and called through
    // the Tracker interface.
    std::unique_ptr<tracker::TrackerSiamRPNPP> tracker_;

    std::shared_ptr<ModelPair> models_;
    bool hasTarget_ = false;
    tracker::LongTermMode longTerm_;
    // The latest lost frame's window patches, and their outputs (sized for the most windows a
    // frame has run).
    std::vector<cv::Mat> lostPatches_;
    std::vector<float> windowCls_;
    std::vector<float> windowLoc_;
};

}  // namespace siamtrack::inference

// Tracker object of the SiamRPN++ scheme: the state kept from one frame to the next and the
// pre- and post-processing around the two networks. It never touches the inference engine.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "tracker/float_patch.hpp"

namespace siamtrack::tracker {

// An anchor box, or a box decoded from the network output, in search-patch pixels: centre
// relative to the patch centre, then width and height.
struct Anchor {
    float cx, cy, w, h;
};

// The state a localisation step moves the tracker to, worked out without changing it.
struct TrackStep {
    cv::Point2f centre;  // target centre, frame pixels
    cv::Size2f size;     // target width and height, frame pixels
    float score = 0.0f;  // target probability of the chosen anchor
    cv::Rect2d box;      // the new box, frame pixels, top-left corner
};

// Abstract tracker. Holds all state and implements init; the derived class implements the
// search patch and the localisation step. It has no virtual destructor: destroy an instance
// through its concrete type (the destructor is protected here to enforce that).
class Tracker {
public:
    // Fixed parameters that are not fields.
    static constexpr int scoreSize = 21;  // side of the score map
    static constexpr int anchorNum = 5;   // anchor shapes per position
    static constexpr int anchorCount = anchorNum * scoreSize * scoreSize;  // 2205
    static constexpr int anchorStride = 8;                                 // search-patch pixels
    static constexpr float anchorRatios[anchorNum] = {0.33f, 0.5f, 1.0f, 2.0f, 3.0f};
    static constexpr float anchorArea = 64.0f;  // stride squared
    static constexpr float anchorScale = 8.0f;
    static constexpr float contextAmount = 0.5f;
    static constexpr double penaltyK = 0.16;
    static constexpr float minTargetSide = 10.0f;  // frame pixels

    // Starts tracking the box in the frame (CV_8UC3, only read). Returns the 127 x 127 CV_32FC3
    // template patch. Throws std::invalid_argument naming the box, before any field is
    // written, for a box with a negative side or with both sides zero, a box with no pixel in
    // the frame, or one whose search region is larger than maxCropSide (box_checks.hpp).
    virtual cv::Mat init(cv::Mat frame, cv::Rect box);
    // Returns the 287 x 287 CV_32FC3 search patch cut around bbox. Changes no field; throws
    // std::invalid_argument naming the box when its search region is larger than maxCropSide.
    virtual cv::Mat getSearchPatch(cv::Mat frame) = 0;
    // Turns the network output (cls: 4410 floats, loc: 8820 floats, NCHW) into the new box,
    // stores it in bbox and returns it. Only the frame's row and column counts are read.
    // Throws std::runtime_error naming the output, with no field changed, when cls or loc
    // holds a NaN or an infinity or the new box would not be finite.
    virtual cv::Rect2d track(cv::Mat frame, const float* cls, const float* loc) = 0;
    // The two halves of track: the step it would take (same checks and exceptions; no field
    // changes), and taking a step (never throws). track is apply(nextStep(...)), so that a
    // caller moving several trackers can work out every step before any of them moves.
    virtual TrackStep nextStep(cv::Mat frame, const float* cls, const float* loc) const = 0;
    cv::Rect2d apply(const TrackStep& step) noexcept;

    // Cuts the square of cropSide frame pixels centred on bbox, fills what lies outside the
    // frame with avgChans, resizes it to patchSide x patchSide and converts it to float (with
    // the resampling loops chosen at construction).
    // Throws std::invalid_argument naming bbox when cropSide is larger than maxCropSide.
    cv::Mat getSubwindow(cv::Mat frame, int patchSide, int cropSide) const;
    // The part of a frame of this size that getSubwindow with cropSide reads (empty when it
    // reads none of it).
    cv::Rect cropRegion(cv::Size frameSize, int cropSide) const;
    // Rebuilds the anchor table: anchorNum shapes over a scoreSize x scoreSize grid.
    void generateAnchors(int scoreSize);
    // Replaces out with a size.height x size.width CV_32FC1 cosine (Hann) window.
    static void createHanningWindow(cv::Size size, cv::Mat& out);
    // Softmax of a one-row CV_32F matrix; returns the result (also the value dst takes).
    static cv::Mat softmax(cv::Mat src, cv::Mat dst);
    // Change penalty of each box against the target size (frame pixels) at the given scale.
    static std::vector<float> computePenalty(const float& targetWidth, const float& targetHeight,
                                             const std::vector<Anchor>& boxes, const float& scale);

    cv::Size2f targetSize{0.0f, 0.0f};        // target width and height, frame pixels
    float windowInfluence = 0.4f;             // weight of the cosine window in the blend
    cv::Rect2d bbox{0.0, 0.0, 0.0, 0.0};      // current box, frame pixels, top-left corner
    cv::Scalar avgChans{0.0, 0.0, 0.0, 0.0};  // mean colour of the frame of the latest init
    std::vector<Anchor> anchors;              // anchor table, index shape * 441 + row * 21 + column
    cv::Mat window;                           // scoreSize x scoreSize CV_32FC1 cosine window
    cv::Point2f centerPos{0.0f, 0.0f};        // target centre, frame pixels
    int exemplarSize = 127;                   // side of the template patch
    int instanceSize = 287;                   // side of the search patch
    float lr = 0.3f;                          // learning rate of the target size
    // Target probability (softmax of the anchor's logits, before the change penalty and the
    // window) of the anchor the latest track chose; 0 before the first track after an init.
    float bestScore = 0.0f;

    // The instruction set of the crops' resampling loops, fixed at construction.
    FloatPatchLoops patchLoops() const { return patchLoops_; }

protected:
    Tracker() = default;
    explicit Tracker(FloatPatchLoops loops) : patchLoops_(loops) {}
    Tracker(const Tracker&) = default;
    Tracker(Tracker&&) = default;
    Tracker& operator=(const Tracker&) = default;
    Tracker& operator=(Tracker&&) = default;
    ~Tracker() = default;

private:
    FloatPatchLoops patchLoops_;
};

}  // namespace siamtrack::tracker

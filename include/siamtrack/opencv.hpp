// siamtrack as one of OpenCV's trackers (header only; link the siamtrack library and OpenCV's
// video module): code written for cv::Tracker takes it unchanged.
//
//     siamtrack::Model model("template.mnn", "search.mnn");
//     cv::Ptr<cv::Tracker> tracker = siamtrack::CvTracker::create(model);
//     tracker->init(frame, cv::Rect(600, 300, 80, 120));
//     cv::Rect box;
//     bool found = tracker->update(next, box);
//
// Several objects of one model in one batched run per frame:
//     std::vector<cv::Ptr<siamtrack::CvTracker>> group = ...;   // each init'ed
//     std::vector<cv::Rect> boxes;
//     std::vector<bool> found = siamtrack::updateGroup(group, next, boxes);
//
// Frames are 8-bit matrices of 3 (B, G, R), 4 (B, G, R, A) or 1 (gray) channels, of any size
// and row stride (region views included); they are read in place.
#ifndef SIAMTRACK_OPENCV_HPP
#define SIAMTRACK_OPENCV_HPP

#include <climits>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "siamtrack/tracker.hpp"

namespace siamtrack {

// The handle interface's view of an 8-bit matrix; throws siamtrack::Error
// (SIAMTRACK_ERROR_INVALID_ARGUMENT) for an empty matrix or another type.
inline siamtrack_image imageOf(const cv::Mat& frame) {
    if (frame.empty()) {
        // What a failed cv::VideoCapture::read leaves behind.
        throw Error(SIAMTRACK_ERROR_INVALID_ARGUMENT,
                    "siamtrack: the frame is empty (a cv::Mat without pixels; did reading it "
                    "fail?)");
    }
    int format = -1;
    switch (frame.type()) {
        case CV_8UC3: format = SIAMTRACK_BGR8; break;
        case CV_8UC4: format = SIAMTRACK_BGRA8; break;
        case CV_8UC1: format = SIAMTRACK_GRAY8; break;
        default:
            throw Error(SIAMTRACK_ERROR_INVALID_ARGUMENT,
                        "siamtrack: frames are 8-bit matrices of 1, 3 or 4 channels, not " +
                            cv::typeToString(frame.type()));
    }
    if (frame.dims != 2 || frame.step[0] > static_cast<std::size_t>(INT_MAX)) {
        throw Error(SIAMTRACK_ERROR_INVALID_ARGUMENT, "siamtrack: frames are 2-D matrices");
    }
    return siamtrack_image{frame.data, frame.cols, frame.rows, static_cast<int>(frame.step[0]),
                           format};
}

// Parameters of CvTracker.
struct CvTrackerParams {
    // update returns false when the score is below this (0: never).
    float scoreThreshold = 0.0f;
    // The long-term mode: update returns false while the target is lost (the tracker keeps
    // its last confident box and searches the whole frame for it) and true again once found.
    bool longTerm = false;
};

class CvTracker : public cv::Tracker {
public:
    using Params = CvTrackerParams;

    CvTracker(const Model& model, const Params& params) : tracker_(model), params_(params) {
        if (params_.longTerm) tracker_.setLongTerm(true);
    }

    static cv::Ptr<CvTracker> create(const Model& model, const Params& params = Params()) {
        return cv::makePtr<CvTracker>(model, params);
    }

    void init(cv::InputArray image, const cv::Rect& boundingBox) override {
        tracker_.init(imageOf(image.getMat()),
                      {static_cast<float>(boundingBox.x), static_cast<float>(boundingBox.y),
                       static_cast<float>(boundingBox.width), static_cast<float>(boundingBox.height)});
    }

    // Follows the object into image. Returns false, leaving boundingBox as it is, when the score
    // is below the threshold or, in the long-term mode, while the target is lost; otherwise
    // sets it to the box rounded to whole pixels.
    bool update(cv::InputArray image, cv::Rect& boundingBox) override {
        return take(tracker_.update(imageOf(image.getMat())), boundingBox);
    }

    // The result of the latest update, unrounded, with its score.
    const siamtrack_result& lastResult() const noexcept { return last_; }
    // The tracker behind the adapter: its options and its state.
    siamtrack::Tracker& tracker() noexcept { return tracker_; }
    const siamtrack::Tracker& tracker() const noexcept { return tracker_; }

private:
    friend std::vector<bool> updateGroup(const std::vector<cv::Ptr<CvTracker>>& trackers,
                                         cv::InputArray image, std::vector<cv::Rect>& boxes);

    // What update does with a result: keeps it and tells whether the box is reported.
    bool take(const siamtrack_result& r, cv::Rect& boundingBox) {
        last_ = r;
        if (r.score < params_.scoreThreshold || (params_.longTerm && tracker_.lost())) {
            return false;
        }
        boundingBox = cv::Rect(cvRound(r.x), cvRound(r.y), cvRound(r.width), cvRound(r.height));
        return true;
    }

    siamtrack::Tracker tracker_;
    Params params_;
    siamtrack_result last_{};
};

// Updates every tracker of the group (all made from one Model, each init'ed, none twice) in one
// batched run: found[i] and boxes[i] are what trackers[i]->update(image, boxes[i]) would give
// (boxes is resized to the group's size; a box not found keeps its value). Throws
// siamtrack::Error, with no tracker changed, for a group the library refuses (a null entry
// included).
inline std::vector<bool> updateGroup(const std::vector<cv::Ptr<CvTracker>>& trackers,
                                     cv::InputArray image, std::vector<cv::Rect>& boxes) {
    std::vector<Tracker*> group;
    group.reserve(trackers.size());
    for (const cv::Ptr<CvTracker>& t : trackers) group.push_back(t ? &t->tracker_ : nullptr);
    const std::vector<siamtrack_result> results = updateMany(group, imageOf(image.getMat()));
    boxes.resize(trackers.size());
    std::vector<bool> found(trackers.size());
    for (std::size_t i = 0; i < trackers.size(); ++i) {
        found[i] = trackers[i]->take(results[i], boxes[i]);
    }
    return found;
}

}  // namespace siamtrack

#endif  // SIAMTRACK_OPENCV_HPP

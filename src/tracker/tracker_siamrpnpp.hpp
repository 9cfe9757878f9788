// The SiamRPN++ tracker: search patch and localisation step over the state of Tracker.
#pragma once

#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

class TrackerSiamRPNPP final : public Tracker {
public:
    // The crops resample with the best loops this processor runs, or with the given ones.
    TrackerSiamRPNPP() = default;
    explicit TrackerSiamRPNPP(FloatPatchLoops loops) : Tracker(loops) {}

    cv::Mat getSearchPatch(cv::Mat frame) override;
    cv::Rect2d track(cv::Mat frame, const float* cls, const float* loc) override;
    TrackStep nextStep(cv::Mat frame, const float* cls, const float* loc) const override;

    // The part of a frame of this size that the next getSearchPatch reads (empty when it
    // reads none of it): what a caller converting its own frame format must provide.
    cv::Rect searchRegion(cv::Size frameSize) const;

private:
    // Side of the search crop around the current box, frame pixels.
    int searchSide() const;
};

}  // namespace siamtrack::tracker

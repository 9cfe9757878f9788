// Search patch: the larger square around the current box, cut once per frame.
#include "tracker/context_side.hpp"
#include "tracker/tracker_siamrpnpp.hpp"

namespace siamtrack::tracker {

int TrackerSiamRPNPP::searchSide() const {
    return searchSideOf(contextSideOf(bbox.width, bbox.height), exemplarSize, instanceSize);
}

cv::Mat TrackerSiamRPNPP::getSearchPatch(cv::Mat frame) {
    return getSubwindow(frame, instanceSize, searchSide());
}

cv::Rect TrackerSiamRPNPP::searchRegion(cv::Size frameSize) const {
    return cropRegion(frameSize, searchSide());
}

}  // namespace siamtrack::tracker

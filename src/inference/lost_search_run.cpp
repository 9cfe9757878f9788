// The long-term mode's side of a tracking session: its options and the frames that search for
// a lost target through several search windows.
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "inference/tracking_session.hpp"

namespace siamtrack::inference {

namespace lt = siamtrack::tracker;

void TrackingSession::setOption(const char* name, double value) {
    lt::setOption(longTerm_.options, name, value);
}

double TrackingSession::option(const char* name) const {
    return lt::getOption(longTerm_.options, name);
}

void TrackingSession::runSearchWindows(const std::vector<cv::Mat>& patches, float* cls,
                                       float* loc) {
    if (!isOpen()) {
        throw NotReadyError("the search model is not open");
    }
    const std::size_t patchBytes = static_cast<std::size_t>(searchInput2Host_->size());
    for (const cv::Mat& patch : patches) {
        if (patch.type() != CV_32FC3 || !patch.isContinuous() ||
            patch.total() * patch.elemSize() != patchBytes) {
            throw std::runtime_error(
                "a search window's patch is not a continuous 287 x 287 CV_32FC3 matrix");
        }
    }
    for (std::size_t k = 0; k < patches.size(); ++k) {
        runSearch(patches[k], cls + k * clsFloats, loc + k * locFloats);
    }
}

cv::Rect2d TrackingSession::searchLost(cv::Mat frame) {
    if (!hasTarget()) {
        throw NotReadyError("update needs a successful init");
    }
    lt::TrackerSiamRPNPP& t = *tracker_;
    lt::LostSearch& search = longTerm_.search();
    const std::vector<cv::Mat> patches =
        search.patches(t, frame, longTerm_.options.searchWindows);
    const std::size_t count = patches.size();
    if (windowCls_.size() < count * clsFloats) {
        windowCls_.resize(count * clsFloats);
        windowLoc_.resize(count * locFloats);
    }
    runSearchWindows(patches, windowCls_.data(), windowLoc_.data());
    const lt::SearchPick pick = search.pick(t, windowCls_.data(), windowLoc_.data());
    longTerm_.afterSearch(t, pick, frame.size());
    searchPatch_ = patches.front();
    lastBox_ = t.bbox;
    return lastBox_;
}

}  // namespace siamtrack::inference

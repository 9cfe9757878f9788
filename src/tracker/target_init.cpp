// Target initialisation: records the box, its size and centre and the frame's mean colour,
// cuts the template patch and rebuilds the anchor table and the cosine window.
#include "tracker/box_checks.hpp"
#include "tracker/context_side.hpp"
#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

cv::Mat Tracker::init(cv::Mat frame, cv::Rect box) {
    // Refused before any field is written: a box that cannot be tracked, or whose first search
    // region would be refused by the crop.
    checkStartBox(frame.size(), box);
    checkCropSide(frame.size(), box,
                  searchSideOf(contextSideOf(box.width, box.height), exemplarSize, instanceSize));

    bbox = cv::Rect2d(static_cast<double>(box.x), static_cast<double>(box.y),
                      static_cast<double>(box.width), static_cast<double>(box.height));
    targetSize = cv::Size2f(static_cast<float>(bbox.width), static_cast<float>(bbox.height));
    avgChans = cv::mean(frame);
    bestScore = 0.0f;
    centerPos = cv::Point2f(static_cast<float>(bbox.x + bbox.width * 0.5),
                            static_cast<float>(bbox.y + bbox.height * 0.5));

    const int contextSide = contextSideOf(bbox.width, bbox.height);
    cv::Mat templatePatch = getSubwindow(frame, exemplarSize, contextSide);

    generateAnchors(scoreSize);
    createHanningWindow(cv::Size(scoreSize, scoreSize), window);
    return templatePatch;
}

}  // namespace siamtrack::tracker

// Target initialisation: records the box, its size and centre and the frame's mean colour,
// cuts the template patch and rebuilds the anchor table and the cosine window.
#include <cmath>
#include <stdexcept>
#include <string>

#include "tracker/context_side.hpp"
#include "tracker/tracker.hpp"

namespace siamtrack {

namespace {

bool usableSide(double v) { return std::isfinite(v) && v >= 0.0; }

void checkBox(const cv::Rect& box) {
    const double w = box.width;
    const double h = box.height;
    if (!usableSide(w) || !usableSide(h) || (w == 0.0 && h == 0.0)) {
        throw std::invalid_argument(
            "init: box (x " + std::to_string(box.x) + ", y " + std::to_string(box.y) + ", width " +
            std::to_string(box.width) + ", height " + std::to_string(box.height) +
            ") needs a width and height that are not negative and not both zero");
    }
}

}  // namespace

cv::Mat Tracker::init(cv::Mat frame, cv::Rect box) {
    checkBox(box);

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

}  // namespace siamtrack

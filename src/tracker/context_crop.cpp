// Context crop: the square region of the frame around the current box, padded with the mean
// colour where it leaves the frame, resized to the patch side and converted to float.
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "tracker/box_checks.hpp"
#include "tracker/context_side.hpp"
#include "tracker/tracker.hpp"

namespace siamtrack {

namespace {

// A pad is the count of context pixels beyond one frame edge; anything not above 0 (NaN
// included) counts as none.
int padOf(float beyond) { return beyond > 0.0f ? truncToInt(beyond) : 0; }

}  // namespace

cv::Mat Tracker::getSubwindow(cv::Mat frame, int patchSide, int cropSide) const {
    // The region is built whole at the frame's sample type, so its side is bounded.
    checkCropSide(frame.size(), bbox, cropSide);
    const float half = (static_cast<float>(cropSide) + 1.0f) * 0.5f;
    const double halfD = half;
    // Centre on the middle of the box's pixel span; floor(v + 0.5) rounds halves up.
    float xmin =
        static_cast<float>(std::floor((((bbox.width - 1.0) * 0.5) + bbox.x) - halfD + 0.5));
    float ymin =
        static_cast<float>(std::floor((((bbox.height - 1.0) * 0.5) + bbox.y) - halfD + 0.5));
    float xmax = (xmin + static_cast<float>(cropSide)) - 1.0f;
    float ymax = (ymin + static_cast<float>(cropSide)) - 1.0f;

    const float frameCols = static_cast<float>(frame.cols);
    const float frameRows = static_cast<float>(frame.rows);
    const int left = padOf(-xmin);
    const int top = padOf(-ymin);
    const int right = padOf((xmax - frameCols) + 1.0f);
    const int bottom = padOf((ymax - frameRows) + 1.0f);

    // Coordinates in the frame surrounded by its pads.
    xmin += static_cast<float>(left);
    xmax += static_cast<float>(left);
    ymin += static_cast<float>(top);
    ymax += static_cast<float>(top);

    const int outRows = truncToInt((ymax - ymin) + 1.0f);
    const int outCols = truncToInt((xmax - xmin) + 1.0f);
    const int regionX = truncToInt(xmin);
    const int regionY = truncToInt(ymin);

    const bool inside = regionX >= 0 && regionY >= 0 && outCols >= 0 && outRows >= 0 &&
                        outCols <= frame.cols - regionX && outRows <= frame.rows - regionY;
    const bool resample = patchSide != cropSide;
    cv::Mat patch;
    if (left == 0 && top == 0 && right == 0 && bottom == 0 && inside) {
        // The square lies inside the frame. When it is resampled, the resize reads the frame
        // region directly (the same samples as a copy of it); otherwise it is copied.
        const cv::Mat region = frame(cv::Rect(regionX, regionY, outCols, outRows));
        patch = resample ? region : region.clone();
    } else {
        patch.create(outRows, outCols, frame.type());
        // Only the part of the padded frame under the region is built: every pixel outside
        // the frame has the mean colour, the rest is the frame itself. Work in 64-bit so
        // that no coordinate can overflow.
        patch.setTo(avgChans);
        const long long x0 = static_cast<long long>(regionX) - left;  // region start in the frame
        const long long y0 = static_cast<long long>(regionY) - top;
        const long long ix0 = std::max(x0, 0LL);
        const long long iy0 = std::max(y0, 0LL);
        const long long ix1 = std::min(x0 + outCols, static_cast<long long>(frame.cols));
        const long long iy1 = std::min(y0 + outRows, static_cast<long long>(frame.rows));
        if (ix1 > ix0 && iy1 > iy0) {
            const cv::Rect src(static_cast<int>(ix0), static_cast<int>(iy0),
                               static_cast<int>(ix1 - ix0), static_cast<int>(iy1 - iy0));
            const cv::Rect dst(static_cast<int>(ix0 - x0), static_cast<int>(iy0 - y0), src.width,
                               src.height);
            frame(src).copyTo(patch(dst));
        }
    }

    if (resample) {
        cv::resize(patch, patch, cv::Size(patchSide, patchSide), 0, 0, cv::INTER_LINEAR);
    }
    patch.convertTo(patch, CV_32FC3, 1.0, 0.0);
    // The patch owns its samples even when no step above had to copy (a float frame).
    if (!patch.empty() && patch.datastart == frame.datastart) patch = patch.clone();
    return patch;
}

}  // namespace siamtrack

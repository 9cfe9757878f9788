// Context crop: the square region of the frame around the current box, padded with the mean
// colour where it leaves the frame, resized to the patch side and converted to float.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "tracker/box_checks.hpp"
#include "tracker/context_side.hpp"
#include "tracker/float_patch.hpp"
#include "tracker/tracker.hpp"

namespace siamtrack {

namespace {

// A pad is the count of context pixels beyond one frame edge; anything not above 0 (NaN
// included) counts as none.
int padOf(float beyond) { return beyond > 0.0f ? truncToInt(beyond) : 0; }

// Which of a region's rows a bilinear resize to patchSide rows reads (all of them when there
// is no resize): output row d samples the region at (d + 0.5) * rows / patchSide - 0.5 and
// reads the two rows around that position. The resize rounds the position to single
// precision (an error below 0.001 for any region the crop builds), so a position within 0.01
// of a whole number counts for the rows on both sides of it.
std::vector<char> rowsRead(int rows, int patchSide, bool resample) {
    std::vector<char> read(static_cast<std::size_t>(std::max(rows, 0)), resample ? 0 : 1);
    if (!resample) return read;
    const double scale = static_cast<double>(rows) / static_cast<double>(patchSide);
    for (int d = 0; d < patchSide; ++d) {
        const double at = (static_cast<double>(d) + 0.5) * scale - 0.5;
        const long long first = static_cast<long long>(std::floor(at - 0.01));
        const long long last = static_cast<long long>(std::floor(at + 0.01)) + 1;
        for (long long r = std::max(first, 0LL); r <= last && r < rows; ++r) {
            read[static_cast<std::size_t>(r)] = 1;
        }
    }
    return read;
}

}  // namespace

cv::Mat Tracker::getSubwindow(cv::Mat frame, int patchSide, int cropSide) const {
    // The region is allocated whole at the frame's sample type, so its side is bounded.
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
    const long long frameX = static_cast<long long>(regionX) - left;  // square origin in the frame
    const long long frameY = static_cast<long long>(regionY) - top;
    cv::Mat patch;
    // Resampled straight from the frame into the float patch where that gives the same
    // samples as the cut, cv::resize and convertTo below.
    if (resample && outRows == outCols && frameX >= INT_MIN && frameY >= INT_MIN &&
        resampleToFloatPatch(frame, static_cast<int>(frameX), static_cast<int>(frameY), outCols,
                             avgChans, patchSide, patch)) {
        return patch;
    }
    if (left == 0 && top == 0 && right == 0 && bottom == 0 && inside) {
        // The square lies inside the frame. When it is resampled, the resize reads the frame
        // region directly (the same samples as a copy of it); otherwise it is copied.
        const cv::Mat region = frame(cv::Rect(regionX, regionY, outCols, outRows));
        if (!resample && frame.depth() != CV_32F) {
            region.convertTo(patch, CV_32FC3, 1.0, 0.0);
            return patch;
        }
        patch = resample ? region : region.clone();
    } else {
        // Only the part of the padded frame under the region is built: every pixel outside
        // the frame has the mean colour, the rest is the frame itself. When the region is
        // resampled, only the rows the resize reads are built; the others are never touched
        // (for a large region most of its memory is then never used). Work in 64-bit so that
        // no coordinate can overflow.
        patch.create(outRows, outCols, frame.type());
        const std::vector<char> build = rowsRead(outRows, patchSide, resample);
        cv::Mat meanRow(1, outCols, frame.type());
        meanRow.setTo(avgChans);
        const std::size_t pixelBytes = frame.elemSize();
        const long long x0 = frameX;
        const long long y0 = frameY;
        const long long ix0 = std::max(x0, 0LL);
        const long long ix1 = std::min(x0 + outCols, static_cast<long long>(frame.cols));
        for (int y = 0; y < outRows; ++y) {
            if (!build[static_cast<std::size_t>(y)]) continue;
            unsigned char* row = patch.ptr(y);
            std::memcpy(row, meanRow.data, static_cast<std::size_t>(outCols) * pixelBytes);
            const long long frameRow = y0 + y;
            if (frameRow >= 0 && frameRow < frame.rows && ix1 > ix0) {
                std::memcpy(row + static_cast<std::size_t>(ix0 - x0) * pixelBytes,
                            frame.ptr(static_cast<int>(frameRow)) +
                                static_cast<std::size_t>(ix0) * pixelBytes,
                            static_cast<std::size_t>(ix1 - ix0) * pixelBytes);
            }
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

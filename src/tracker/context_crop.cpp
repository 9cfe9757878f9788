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

namespace siamtrack::tracker {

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

// Where the square of cropSide pixels centred on the middle of a box's pixel span lies: its
// pads beyond each frame edge and its place in the frame surrounded by those pads. The crop
// and the region it reports are both made from this one computation.
struct CropGeometry {
    int left, top, right, bottom;  // pads
    int regionX, regionY;          // top-left corner in the padded frame
    int outCols, outRows;          // sides of the square as the crop builds it

    // The square's top-left corner in the frame itself.
    long long frameX() const { return static_cast<long long>(regionX) - left; }
    long long frameY() const { return static_cast<long long>(regionY) - top; }
};

CropGeometry cropGeometry(cv::Size frame, const cv::Rect2d& bbox, int cropSide) {
    const float half = (static_cast<float>(cropSide) + 1.0f) * 0.5f;
    const double halfD = half;
    // Centre on the middle of the box's pixel span; floor(v + 0.5) rounds halves up.
    float xmin =
        static_cast<float>(std::floor((((bbox.width - 1.0) * 0.5) + bbox.x) - halfD + 0.5));
    float ymin =
        static_cast<float>(std::floor((((bbox.height - 1.0) * 0.5) + bbox.y) - halfD + 0.5));
    float xmax = (xmin + static_cast<float>(cropSide)) - 1.0f;
    float ymax = (ymin + static_cast<float>(cropSide)) - 1.0f;

    const float frameCols = static_cast<float>(frame.width);
    const float frameRows = static_cast<float>(frame.height);
    CropGeometry g{};
    g.left = padOf(-xmin);
    g.top = padOf(-ymin);
    g.right = padOf((xmax - frameCols) + 1.0f);
    g.bottom = padOf((ymax - frameRows) + 1.0f);

    xmin += static_cast<float>(g.left);
    xmax += static_cast<float>(g.left);
    ymin += static_cast<float>(g.top);
    ymax += static_cast<float>(g.top);

    g.outRows = truncToInt((ymax - ymin) + 1.0f);
    g.outCols = truncToInt((xmax - xmin) + 1.0f);
    g.regionX = truncToInt(xmin);
    g.regionY = truncToInt(ymin);
    return g;
}

}  // namespace

cv::Rect Tracker::cropRegion(cv::Size frameSize, int cropSide) const {
    const CropGeometry g = cropGeometry(frameSize, bbox, cropSide);
    const long long x0 = std::max(g.frameX(), 0LL);
    const long long y0 = std::max(g.frameY(), 0LL);
    const long long x1 = std::min(g.frameX() + std::max(g.outCols, 0),
                                  static_cast<long long>(frameSize.width));
    const long long y1 = std::min(g.frameY() + std::max(g.outRows, 0),
                                  static_cast<long long>(frameSize.height));
    if (x1 <= x0 || y1 <= y0) return cv::Rect();
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
}

cv::Mat Tracker::getSubwindow(cv::Mat frame, int patchSide, int cropSide) const {
    // The region is allocated whole at the frame's sample type, so its side is bounded.
    checkCropSide(frame.size(), bbox, cropSide);
    const CropGeometry g = cropGeometry(frame.size(), bbox, cropSide);
    const int left = g.left, top = g.top, right = g.right, bottom = g.bottom;
    const int regionX = g.regionX, regionY = g.regionY;
    const int outCols = g.outCols, outRows = g.outRows;

    const bool inside = regionX >= 0 && regionY >= 0 && outCols >= 0 && outRows >= 0 &&
                        outCols <= frame.cols - regionX && outRows <= frame.rows - regionY;
    const bool resample = patchSide != cropSide;
    const long long frameX = g.frameX();
    const long long frameY = g.frameY();
    cv::Mat patch;
    // Resampled straight from the frame into the float patch where that gives the same
    // samples as the cut, cv::resize and convertTo below.
    if (resample && outRows == outCols && frameX >= INT_MIN && frameY >= INT_MIN &&
        resampleToFloatPatch(frame, static_cast<int>(frameX), static_cast<int>(frameY), outCols,
                             avgChans, patchSide, patchLoops_, patch)) {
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

}  // namespace siamtrack::tracker

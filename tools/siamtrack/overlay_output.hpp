// The overlay video: every processed frame with each object's tracked box and score drawn on it.
#ifndef SIAMTRACK_TOOLS_OVERLAY_OUTPUT_HPP
#define SIAMTRACK_TOOLS_OVERLAY_OUTPUT_HPP

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "partial_file.hpp"

namespace siamtrack_cli {

/// One object's box (x, y, w, h, video pixels) in a frame, its score, and whether its tracker
/// has lost it (the box is then the last confident one).
struct TrackedBox {
    std::array<double, 4> box;
    double score;
    bool lost = false;
};

/// The colour object k is drawn in (BGR), the same for every frame; distinct for the first
/// eight objects, then repeating.
cv::Scalar objectColour(std::size_t object);

/// The grey a lost object's box is drawn in: a quarter of its colour over a mid grey.
cv::Scalar lostColour(const cv::Scalar& colour);

/// Draws each box on frame in place in its object's colour, labelled with the object number
/// and its score, and writes the frame index in the top-left corner. A lost object's box is
/// dashed, in a grey mixed from its colour, and its label says "lost".
void drawBoxes(cv::Mat& frame, const std::vector<TrackedBox>& boxes, long frameIndex);

/// Why the overlay video cannot be written at path, or "" when it can: the video writers take
/// .avi (Motion-JPEG) and .mp4 (MPEG-4), chosen by the extension (in any case); a device or
/// FIFO, which has no format of its own, is written in Motion-JPEG AVI.
std::string overlayFormatFault(const std::string& path);

class OverlayOutput {
public:
    /// Opens a video writer at the video's size and rate: Motion-JPEG for .avi (and a device
    /// or FIFO), MPEG-4 for .mp4 (other names are refused beforehand, overlayFormatFault). The FFmpeg encoders need even sizes: an odd width or height
    /// is padded by one black column or row at the right or bottom (see warning()). Throws
    /// std::runtime_error naming the file and the reason on failure.
    OverlayOutput(const std::string& path, cv::Size size, double fps);

    /// What the reader should know about the video, e.g. that its frames are padded; empty if
    /// nothing.
    const std::string& warning() const { return warning_; }

    /// Draws the boxes on a copy of frame and appends it.
    void write(const cv::Mat& frame, const std::vector<TrackedBox>& boxes, long frameIndex);
    /// Closes the video, reads it back to make sure every frame is in it (a full disk does not
    /// show otherwise) and moves it to its final name. Throws std::runtime_error naming the file.
    void commit();

private:
    PartialFile file_;
    int backend_ = cv::CAP_ANY;
    cv::Size size_;  ///< the size written, padded when needed
    long written_ = 0;
    std::string warning_;
    cv::VideoWriter writer_;
    cv::Mat canvas_;
};

}  // namespace siamtrack_cli

#endif

// The overlay video: every processed frame with the tracked box drawn on it.
#ifndef SIAMTRACK_TOOLS_OVERLAY_OUTPUT_HPP
#define SIAMTRACK_TOOLS_OVERLAY_OUTPUT_HPP

#include <array>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "partial_file.hpp"

namespace siamtrack_cli {

/// Draws box (x, y, w, h, video pixels) on frame in place: a red rectangle, with the frame
/// index written in the top-left corner.
void drawBox(cv::Mat& frame, const std::array<double, 4>& box, long frameIndex);

class OverlayOutput {
public:
    /// Opens a video writer at the video's size and rate: Motion-JPEG for .avi (and any other
    /// extension), MPEG-4 for .mp4. The FFmpeg encoders need even sizes: an odd width or height
    /// is padded by one black column or row at the right or bottom (see warning()). Throws
    /// std::runtime_error naming the file and the reason on failure.
    OverlayOutput(const std::string& path, cv::Size size, double fps);

    /// What the reader should know about the video, e.g. that its frames are padded; empty if
    /// nothing.
    const std::string& warning() const { return warning_; }

    /// Draws the box on a copy of frame and appends it.
    void write(const cv::Mat& frame, const std::array<double, 4>& box, long frameIndex);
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

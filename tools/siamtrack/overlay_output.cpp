#include "overlay_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio/registry.hpp>

namespace siamtrack_cli {

cv::Scalar objectColour(std::size_t object) {
    static const cv::Scalar palette[] = {
        {0, 0, 255},   {255, 160, 0}, {0, 220, 0},   {255, 0, 255},
        {0, 200, 255}, {255, 255, 0}, {128, 0, 255}, {255, 255, 255},
    };
    return palette[object % (sizeof palette / sizeof palette[0])];
}

void drawBoxes(cv::Mat& frame, const std::vector<TrackedBox>& boxes, long frameIndex) {
    const int thickness = std::max(1, frame.cols / 400);
    const double scale = std::max(0.5, frame.rows / 720.0);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const std::array<double, 4>& b = boxes[k].box;
        const cv::Point p0(int(std::lround(b[0])), int(std::lround(b[1])));
        const cv::Point p1(int(std::lround(b[0] + b[2])), int(std::lround(b[1] + b[3])));
        const cv::Scalar colour = objectColour(k);
        cv::rectangle(frame, p0, p1, colour, thickness, cv::LINE_AA);
        char label[32];
        std::snprintf(label, sizeof label, "%zu: %.2f", k, boxes[k].score);
        const cv::Point at(p0.x, std::max(int(14 * scale), p0.y - int(4 * scale)));
        cv::putText(frame, label, at, cv::FONT_HERSHEY_SIMPLEX, 0.5 * scale, cv::Scalar(0, 0, 0),
                    thickness + 2, cv::LINE_AA);
        cv::putText(frame, label, at, cv::FONT_HERSHEY_SIMPLEX, 0.5 * scale, colour, thickness,
                    cv::LINE_AA);
    }
    const std::string index = std::to_string(frameIndex);
    const cv::Point org(int(8 * scale), int(28 * scale));
    cv::putText(frame, index, org, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0),
                thickness + 2, cv::LINE_AA);
    cv::putText(frame, index, org, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 255, 255),
                thickness, cv::LINE_AA);
}

OverlayOutput::OverlayOutput(const std::string& path, cv::Size size, double fps) : file_(path) {
    const bool mp4 = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".mp4") == 0 ||
                                          path.compare(path.size() - 4, 4, ".MP4") == 0);
    const int fourcc = mp4 ? cv::VideoWriter::fourcc('m', 'p', '4', 'v')
                           : cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    if (!(fps > 0 && std::isfinite(fps))) fps = 25.0;
    // FFmpeg when the image library has it, else its own Motion-JPEG writer for .avi.
    int backend = cv::CAP_ANY;
    if (cv::videoio_registry::hasBackend(cv::CAP_FFMPEG)) backend = cv::CAP_FFMPEG;
    else if (!mp4) backend = cv::CAP_OPENCV_MJPEG;
    if (!writer_.open(file_.tempPath(), backend, fourcc, fps, size, true))
        throw std::runtime_error("cannot create the overlay video '" + path + "'");
}

void OverlayOutput::write(const cv::Mat& frame, const std::vector<TrackedBox>& boxes,
                          long frameIndex) {
    frame.copyTo(canvas_);
    drawBoxes(canvas_, boxes, frameIndex);
    writer_.write(canvas_);
}

void OverlayOutput::commit() {
    writer_.release();
    file_.commit();
}

}  // namespace siamtrack_cli

// Search-window planner of the long-term mode.
#include "tracker/search_windows.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace siamtrack::tracker {

namespace {

// An infinity lands on the nearer edge, but a NaN would pass through both comparisons unchanged,
// so planSearchWindows replaces it with 0 before calling.
float clampTo(double v, int n) {
    return static_cast<float>(std::min(std::max(v, 0.0), static_cast<double>(n - 1)));
}

// Centres of count windows spread evenly over n pixels: the middle of each of count equal
// parts of [-0.5, n - 0.5], the span of the pixels' areas.
std::vector<double> evenCentres(int n, int count) {
    std::vector<double> centres(static_cast<std::size_t>(count));
    const double pitch = static_cast<double>(n) / count;
    // With n = 10 and count = 2 the pitch is 5 and the centres are 2 and 7, each the middle of
    // five whole pixels.
    for (int k = 0; k < count; ++k) centres[static_cast<std::size_t>(k)] = (k + 0.5) * pitch - 0.5;
    return centres;
}

}  // namespace

int windowReach(float scaleZ, int scoreSize, int stride) {
    if (!std::isfinite(scaleZ) || !(scaleZ > 0.0f) || scoreSize < 1 || stride < 1) {
        throw std::invalid_argument("search windows: a scale of " + std::to_string(scaleZ) +
                                    " patch pixels per frame pixel, score map side " +
                                    std::to_string(scoreSize) + " and stride " +
                                    std::to_string(stride) + " give no window");
    }
    // A score map of 21 positions at stride 8 spans 168 patch pixels, which at a scaleZ of 0.5 is
    // a reach of 336 frame pixels.
    const double reach = static_cast<double>(scoreSize) * stride / static_cast<double>(scaleZ);
    // Checked before the cast, because converting a double beyond the range of int is undefined.
    if (reach >= 2147483647.0) return 2147483647;
    // The floor of 1 keeps the result usable as the divisor in planSearchWindows, even when scaleZ
    // is so large that the quotient falls below 1.
    return std::max(1, static_cast<int>(std::floor(reach)));
}

std::vector<cv::Point2f> planSearchWindows(cv::Size frameSize, cv::Point2f centre, int reach) {
    if (frameSize.width < 1 || frameSize.height < 1 || reach < 1) {
        throw std::invalid_argument("search windows: no plan for a frame of " +
                                    std::to_string(frameSize.width) + " x " +
                                    std::to_string(frameSize.height) + " pixels at a reach of " +
                                    std::to_string(reach) + " pixels");
    }
    const double cx = clampTo(std::isnan(centre.x) ? 0.0 : centre.x, frameSize.width);
    const double cy = clampTo(std::isnan(centre.y) ? 0.0 : centre.y, frameSize.height);
    // This is cols / reach rounded up, written so that a reach near the largest int cannot
    // overflow the sum. For 640 columns and a reach of 336 it gives 1 + 639 / 336 = 2 windows, 320
    // pixels apart.
    const std::vector<double> xs =
        evenCentres(frameSize.width, 1 + (frameSize.width - 1) / reach);
    const std::vector<double> ys =
        evenCentres(frameSize.height, 1 + (frameSize.height - 1) / reach);

    struct Node {
        double x, y, distance;
    };
    std::vector<Node> nodes;
    nodes.reserve(xs.size() * ys.size());
    for (double y : ys) {
        // The squared distance sorts the same way as the distance, so no square root is taken.
        for (double x : xs) nodes.push_back({x, y, (x - cx) * (x - cx) + (y - cy) * (y - cy)});
    }
    // Pushed top to bottom and left to right, so a stable sort keeps that order among equals.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const Node& a, const Node& b) { return a.distance < b.distance; });

    std::vector<cv::Point2f> centres;
    centres.reserve(nodes.size() + 1);
    // Index 0 must stay the point of loss, since windowsOfFrame treats that index as the local
    // window; the sorted grid follows from index 1.
    centres.emplace_back(static_cast<float>(cx), static_cast<float>(cy));
    for (const Node& n : nodes) {
        centres.emplace_back(static_cast<float>(n.x), static_cast<float>(n.y));
    }
    return centres;
}

std::vector<int> windowsOfFrame(int count, int perFrame, bool withLocal, int cursor,
                                int& nextCursor) {
    if (count < 1 || perFrame < 1) {
        throw std::invalid_argument("search windows: cannot run " + std::to_string(perFrame) +
                                    " of " + std::to_string(count) + " windows a frame");
    }
    std::vector<int> chosen;
    if (perFrame >= count) {
        for (int w = 0; w < count; ++w) chosen.push_back(w);
        nextCursor = 0;
        return chosen;
    }
    // Here perFrame < count, so cycle is at least 2 and larger than turns: no window is chosen
    // twice in one frame.
    const int cycle = perFrame == 1 ? count : count - 1;  // windows that take turns
    const int first = perFrame == 1 ? 0 : 1;              // index of the first of them
    const int start = cursor < 0 ? 0 : cursor % cycle;
    if (perFrame > 1 && withLocal) chosen.push_back(0);
    const int turns = perFrame == 1 ? 1 : perFrame - 1;
    // With count 7, perFrame 3 and cursor 5, the cycle is 6 and two turns pick windows 6 and 1;
    // nextCursor becomes 1, which stands for window 2.
    for (int m = 0; m < turns; ++m) chosen.push_back(first + (start + m) % cycle);
    nextCursor = (start + turns) % cycle;
    return chosen;
}

int framesToCover(int count, int perFrame) {
    if (count < 1 || perFrame < 1) return 0;
    if (perFrame >= count) return 1;
    if (perFrame == 1) return count;
    // Window 0 runs on the first frame, so the other count - 1 are divided by perFrame - 1 and
    // rounded up: 8 windows at 3 a frame take (7 + 1) / 2 = 4 frames.
    return (count - 1 + perFrame - 2) / (perFrame - 1);
}

}  // namespace siamtrack::tracker

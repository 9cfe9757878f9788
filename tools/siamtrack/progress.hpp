// Progress bar on standard error and the one-line summary of a run.
#ifndef SIAMTRACK_TOOLS_PROGRESS_HPP
#define SIAMTRACK_TOOLS_PROGRESS_HPP

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace siamtrack_cli {

/// Median of the values (the mean of the two middle ones for an even count); 0 when empty.
double median(std::vector<double> values);

/// The run's summary: all frames over the whole run's time (reading the video, loading the
/// models, tracking, writing the outputs), then the tracking alone, the median time of a
/// frame's updates of all objects, when frames after the start frame were tracked:
/// "siamtrack: 300 frames in 3.75 s, 80.0 fps overall (video reading, model loading, tracking
/// and output writing); tracking alone: median 3.68 ms per frame (272 fps), 2 objects".
std::string summaryLine(long frames, std::size_t objects, double seconds, long trackedFrames,
                        double medianMs);

/// A one-line progress bar redrawn in place: frames done (of the total when known), frames
/// per second and the time left. Draws only when enabled (standard error is a terminal).
class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool enabled, long totalFrames);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    /// Redraws for `done` frames processed; at most ten times a second. More frames than the
    /// total raise the total to them (the video's header counted too few).
    void update(long done);
    /// The video ended after `done` frames, before the total: the total becomes `done` and
    /// the bar is drawn complete.
    void ended(long done);
    /// The total the bar counts to (0 or less: unknown).
    long total() const { return total_; }
    /// Clears the bar's line.
    void finish();

private:
    std::FILE* out_;
    bool enabled_;
    long total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
};

}  // namespace siamtrack_cli

#endif

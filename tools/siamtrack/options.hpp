// Command line of `siamtrack track`: parsing into TrackOptions and the usage text.
#ifndef SIAMTRACK_TOOLS_OPTIONS_HPP
#define SIAMTRACK_TOOLS_OPTIONS_HPP

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace siamtrack_cli {

/// A fault in the command line; the message names the option or value.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A box x, y, width, height in the video's own pixels.
using VideoBox = std::array<double, 4>;

struct TrackOptions {
    std::string video;           ///< --video: input video file
    std::vector<VideoBox> boxes; ///< --box, once per object: start boxes in the video's pixels
    std::string templateModel;   ///< --template-model (empty: the demonstration pair)
    std::string searchModel;     ///< --search-model (empty: the demonstration pair)
    std::string csvPath;         ///< --out (empty: no CSV)
    std::string overlayPath;     ///< --overlay (empty: no overlay video)
    long startFrame = 0;         ///< --start: index of the frame that carries --box
    long frameCount = -1;        ///< --frames: frames to process from --start, -1 for all
    bool longTerm = false;       ///< --long-term: report lost targets and search for them
    double lostScore = -1;       ///< --lost-score: the trackers' lost_score (-1: the library's)
    double foundScore = -1;      ///< --found-score: the trackers' found_score (-1: the library's)
};

/// What the command line asks for.
struct Command {
    enum class Kind { Help, Version, Track } kind = Kind::Help;
    TrackOptions track;
};

/// Parses the arguments after the program name. Throws UsageError on an unknown command or
/// option, a missing or malformed value, or a missing required option.
Command parseCommandLine(const std::vector<std::string>& args);

/// Parses "X,Y,W,H" (four finite numbers, width and height positive). Throws UsageError.
VideoBox parseBox(const std::string& text);

/// The usage text printed for --help.
std::string usageText();

/// The line printed for --version: "siamtrack 0.2.0", with the loaded library's version when
/// it differs from the one the program was built with.
std::string versionText(const std::string& libraryVersion);

}  // namespace siamtrack_cli

#endif

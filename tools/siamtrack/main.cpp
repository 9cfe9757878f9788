// siamtrack: the command-line tracker.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <io.h>
#  define SIAMTRACK_ISATTY(fd) _isatty(fd)
#else
#  include <unistd.h>
#  define SIAMTRACK_ISATTY(fd) isatty(fd)
#endif

#include <opencv2/core/utils/logger.hpp>

#include <siamtrack.h>

#include "inspect_command.hpp"
#include "options.hpp"
#include "track_command.hpp"

int main(int argc, char** argv) {
    using namespace siamtrack_cli;
    // Failures are reported in one line of our own; the image library stays quiet.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // FFmpeg logs through its own channel (e.g. while the finished overlay is read back); it is
    // read when the video backend starts, so it is set before any video is opened.
#if defined(_WIN32)
    if (!std::getenv("OPENCV_FFMPEG_LOGLEVEL")) _putenv_s("OPENCV_FFMPEG_LOGLEVEL", "-8");
#else
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "inspect") {
        return runInspect(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    try {
        const Command cmd = parseCommandLine(args);
        if (cmd.kind == Command::Kind::Help) {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        if (cmd.kind == Command::Kind::Version) {
            std::fputs(versionText(siamtrack_version()).c_str(), stdout);
            return 0;
        }
        runTrack(cmd.track, stderr, SIAMTRACK_ISATTY(2) != 0);
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "siamtrack: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "siamtrack: %s\n", e.what());
        return 1;
    }
}

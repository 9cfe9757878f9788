// `siamtrack track`: follows the object through the video and writes the outputs.
#ifndef SIAMTRACK_TOOLS_TRACK_COMMAND_HPP
#define SIAMTRACK_TOOLS_TRACK_COMMAND_HPP

#include <cstdio>
#include <stdexcept>
#include <string>

#include "options.hpp"

namespace siamtrack_cli {

/// A failure of the run (file, video or tracker); the message names what is wrong.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Runs the tracker as the options say. Progress and the summary go to `status`. Throws
/// RunError (or UsageError for a start box outside the frame); output files are then
/// removed, never left half written.
void runTrack(const TrackOptions& options, std::FILE* status, bool showProgress);

}  // namespace siamtrack_cli

#endif

// Whether a start box given on the command line lies in the video's frames.
#ifndef SIAMTRACK_TOOLS_BOX_IN_FRAME_HPP
#define SIAMTRACK_TOOLS_BOX_IN_FRAME_HPP

#include <array>

namespace siamtrack_cli {

/// True if the box lies inside a frame of cols x rows pixels (edges included) and has a
/// positive size.
bool boxInsideFrame(const std::array<double, 4>& b, int cols, int rows);

}  // namespace siamtrack_cli

#endif

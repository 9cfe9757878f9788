// Whether a start box given on the command line can be tracked in the video's frames.
#ifndef SIAMTRACK_TOOLS_BOX_IN_FRAME_HPP
#define SIAMTRACK_TOOLS_BOX_IN_FRAME_HPP

#include <array>
#include <string>

namespace siamtrack_cli {

/// Why the library would refuse the box (x, y, width, height) as a start box on a frame of
/// cols x rows pixels, or "" when it takes it. As the library does, each value (as the float
/// handed to it) is truncated toward zero and must fit a 32-bit integer; the width and height must then be at least one
/// pixel and some pixel of the box must lie inside the frame (the rest of it may lie outside).
std::string startBoxFault(const std::array<double, 4>& b, int cols, int rows);

}  // namespace siamtrack_cli

#endif

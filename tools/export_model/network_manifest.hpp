// Network manifests: a plain-text description of a convolutional network, one operator a line,
// with its weights in a separate file of little-endian float32 values. The training tools write
// them; buildModel turns one into a model file with the engine's model writer.
//
// Lines (fields separated by blanks; '#' starts a comment; tensors are named by the operator
// that makes them):
//
//   input NAME N C H W                       float NCHW input
//   conv NAME IN OUT IN_C K STRIDE PAD RELU WEIGHTS BIAS
//                                            K x K convolution, equal pads on all sides, RELU 0
//                                            or 1; WEIGHTS and BIAS are offsets (in floats) of
//                                            OUT*IN_C*K*K weights (OIHW) and OUT biases
//   maxpool NAME IN K STRIDE PAD             max pooling with equal pads
//   add NAME A B                             elementwise sum
//   relu NAME IN
//   concat NAME AXIS IN...                   joins the inputs along AXIS
//   slice NAME IN AXIS SIZE...               cuts IN along AXIS into pieces NAME_0, NAME_1, ...
//   reshape NAME IN D...                     reshape to the given extents
//   xcorr NAME IN KERNELS CHANNELS K         depthwise correlation of IN with the tensor
//                                            KERNELS (CHANNELS x 1 x K x K)
//   output NAME                              lists NAME among the outputs, in order
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace siamtrack_export {

// Reads a weights file (a whole number of float32 values). Throws std::runtime_error naming the
// file when it cannot be read.
std::vector<float> readWeights(const std::string& path);

// The model file for `manifest` (its text) and `weights`. Throws std::runtime_error naming the
// line and field for an unknown operator, a missing or malformed field, an unknown tensor, a
// duplicate name or weights beyond the end of `weights`.
std::vector<std::uint8_t> buildModel(const std::string& manifest,
                                     const std::vector<float>& weights);

}  // namespace siamtrack_export

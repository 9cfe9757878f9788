// The plain definition of a convolution (see engine/src/kernels/conv2d.hpp), accumulated in
// double: what the tests compare the engine's kernels against.
#pragma once

#include "kernels/conv2d.hpp"

namespace mnn_engine {

void referenceConv2D(const kernels::Conv2DShape& shape, const float* input, const float* weights,
                     const float* bias, float* output);

}  // namespace mnn_engine

// The shape of a square depthwise convolution (one filter per channel, padding on every side) as
// the operator and kernel tests describe their cases.
#pragma once

#include "conv2d.hpp"

namespace siamtrack_test {

inline mnn_engine::kernels::Conv2DShape depthwiseShape(int channels, int inH, int inW, int kernel,
                                              int stride, int pad, int dilation,
                                              mnn_engine::kernels::Activation act) {
    mnn_engine::kernels::Conv2DShape s;
    s.inC = s.outC = s.group = channels;
    s.inH = inH;
    s.inW = inW;
    s.kH = s.kW = kernel;
    s.strideH = s.strideW = stride;
    s.dilH = s.dilW = dilation;
    s.padTop = s.padLeft = pad;
    const int span = (kernel - 1) * dilation + 1;
    s.outH = (inH + 2 * pad - span) / stride + 1;
    s.outW = (inW + 2 * pad - span) / stride + 1;
    s.act = act;
    return s;
}

}  // namespace siamtrack_test

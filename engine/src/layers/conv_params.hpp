// Parameters shared by Convolution and ConvolutionDepthwise: reading Convolution2DCommon and
// working out the output size and the padding for a given input.
#pragma once

#include <vector>

#include "kernels/conv2d.hpp"
#include "layers/layer.hpp"

namespace mnn_engine {

struct ConvParams {
    int kH = 1, kW = 1;
    int strideH = 1, strideW = 1;
    int dilH = 1, dilW = 1;
    MNN::PadMode padMode = MNN::PadMode_CAFFE;
    int padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;  // explicit pads (CAFFE mode)
    int group = 1;
    int outputCount = 0;
    int inputCount = 0;  // 0 when the model leaves it open
    kernels::Activation act = kernels::Activation::None;
};

// Reads the common parameters; rejects zero or negative kernels, strides, dilations, groups,
// negative pads and absurd sizes.
ConvParams readConvParams(const MNN::Convolution2DCommon* common, const ModelSite& site);

// Fills the geometry of `shape` (input and output extents, pads) for an NCHW input of
// inC x inH x inW; kernel size, strides and dilations from p. Raises modelError when the
// output would be empty.
void convGeometry(const ConvParams& p, int inH, int inW, kernels::Conv2DShape& shape,
                  const ModelSite& site);

// What the load step of a convolution reads from its Convolution2D parameter.
struct ConvWeights {
    ConvParams params;
    std::vector<float> weights;  // decoded to floats; empty when the model stores none
    std::vector<float> bias;     // empty when the model stores none
    const char* weightField = "Convolution2D.weight";  // where the weights came from
};

// Reads op's Convolution2D parameter: rejects a missing parameter, reads the common parameters
// (readConvParams) and decodes the stored weights and bias, whatever their encoding
// (model/weights.hpp). Whether empty weights are acceptable is the caller's decision.
ConvWeights loadConvWeights(const MNN::Op& op, const ModelSite& site);

// The shape step's result for input x (1 x inC x H x W) with outC output channels in `group`
// groups: fills the kernel's shape (convGeometry for the spatial part) and sets out to the
// float 1 x outC x outH x outW tensor in x's layout.
kernels::Conv2DShape convOutput(const ConvParams& p, const Blob& x, int outC, int group, Blob& out,
                       const ModelSite& site);

// Checks the data input of a convolution: a float, 4-dimensional NCHW, non-empty tensor
// (expectNchwFloat) holding a single image (batch 1).
void expectSingleImage(const Blob& x, const ModelSite& site);

}  // namespace mnn_engine

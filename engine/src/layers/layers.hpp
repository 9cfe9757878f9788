// The layer classes of the engine, one per operator (or per family of operators sharing their
// parameters), each defined in its own file.
#pragma once

#include <memory>

#include "layers/layer.hpp"

namespace mnn_engine {

std::unique_ptr<Layer> makeInputLayer();             // input.cpp
std::unique_ptr<Layer> makeConstLayer();             // const.cpp
std::unique_ptr<Layer> makeConvertTensorLayer();     // convert_tensor.cpp
std::unique_ptr<Layer> makeConvolutionLayer();       // convolution.cpp
std::unique_ptr<Layer> makeConvolutionDepthwiseLayer();  // convolution_depthwise.cpp
std::unique_ptr<Layer> makePoolingLayer();           // pooling.cpp
std::unique_ptr<Layer> makeReLULayer();              // relu.cpp
std::unique_ptr<Layer> makeReLU6Layer();             // relu.cpp
std::unique_ptr<Layer> makeReshapeLayer();           // reshape.cpp
std::unique_ptr<Layer> makeFlattenLayer();           // reshape.cpp
std::unique_ptr<Layer> makeSqueezeLayer();           // reshape.cpp
std::unique_ptr<Layer> makeUnsqueezeLayer();         // reshape.cpp
std::unique_ptr<Layer> makeBinaryOpLayer();          // binary_op.cpp
std::unique_ptr<Layer> makeEltwiseLayer();           // eltwise.cpp
std::unique_ptr<Layer> makeSliceLayer();             // slice.cpp
std::unique_ptr<Layer> makeConcatLayer();            // concat.cpp
std::unique_ptr<Layer> makePaddingLayer();           // padding.cpp
std::unique_ptr<Layer> makeUnaryOpLayer();           // unary_op.cpp
std::unique_ptr<Layer> makeSigmoidLayer();           // unary_op.cpp
std::unique_ptr<Layer> makeTanHLayer();              // unary_op.cpp
std::unique_ptr<Layer> makeScaleLayer();             // norm_scale.cpp
std::unique_ptr<Layer> makeBatchNormLayer();         // norm_scale.cpp
std::unique_ptr<Layer> makePermuteLayer();           // permute.cpp
std::unique_ptr<Layer> makeTransposeLayer();         // permute.cpp
std::unique_ptr<Layer> makeSoftmaxLayer();           // softmax.cpp
std::unique_ptr<Layer> makeRasterLayer();            // raster.cpp

}  // namespace mnn_engine

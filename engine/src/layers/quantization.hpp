// The int8 arithmetic of fully quantized models, as the format's own engine computes it, for
// the layers that run in int8. The engine keeps every tensor of such a model in float, an int8
// tensor as its levels times its scale (exactly what reading the level back gives), so that
// the operators that only move, compare or clip values (reshapes, slices, concatenations, max
// pooling, ReLU) run unchanged: on those values they give exactly the levels the int8
// operators would. The operators that compute new values (convolutions, additions,
// multiplications) quantize their inputs, compute in integers and requantize their outputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "layers/layer.hpp"
#include "model/tensor_info.hpp"

namespace mnn_engine {

// The level of x in q: x times 1/scale, clamped to [lo, hi], rounded half away from zero (the
// format's float-to-int8 conversion). NaN gives level 0. Exact on values that are levels times
// the scale: quantizeLevel(l * scale) == l for every level l in [lo, hi].
inline int quantizeLevel(float x, const QuantParams& q) {
    float f = x * q.inverse;
    if (!(f == f)) {
        f = 0.0f;
    }
    f = std::min(std::max(f, static_cast<float>(q.lo)), static_cast<float>(q.hi));
    return static_cast<int>(f + (f < 0.0f ? -0.5f : 0.5f));
}

// The value a level stands for (the format's int8-to-float conversion).
inline float levelValue(int level, const QuantParams& q) {
    return static_cast<float>(level) * q.scale;
}

// The layer for an operator of a model whose tensors carry int8 quantization
// (Net.extraTensorDescribe quantInfo): an int8 layer for the operators that compute in int8
// (a Convolution or ConvolutionDepthwise with symmetricQuan; a BinaryOp ADD, SUB or MUL whose
// inputs and output are all quantized), null for the operators that run unchanged on the int8
// tensors' values and for operators without quantized tensors. Raises modelError for an
// operator on quantized tensors whose int8 form the engine does not reproduce.
std::unique_ptr<Layer> createQuantizedLayer(const MNN::Op& op, const TensorInfo& info,
                                            const ModelSite& site);

std::unique_ptr<Layer> makeInt8ConvolutionLayer();  // convolution_int8.cpp
std::unique_ptr<Layer> makeInt8BinaryLayer();       // binary_int8.cpp
std::unique_ptr<Layer> makeInt8PoolingLayer();      // pooling_int8.cpp

}  // namespace mnn_engine

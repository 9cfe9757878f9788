// What a model records about its tensors outside the operators: Net.extraTensorDescribe, one
// entry per described tensor, giving a static model's shapes and the regions a Raster operator
// copies, and a quantized model's scale, zero point and clamp of each int8 tensor.
#pragma once

#include <string>
#include <vector>

#include "MNN_generated.h"
#include "core/model_error.hpp"

namespace mnn_engine {

// Net.extraTensorDescribe by tensor index (null where the model describes nothing).
struct TensorInfo {
    std::vector<const MNN::TensorDescribe*> byTensor;

    const MNN::TensorDescribe* of(int tensor) const {
        return tensor >= 0 && static_cast<std::size_t>(tensor) < byTensor.size()
                   ? byTensor[static_cast<std::size_t>(tensor)]
                   : nullptr;
    }
};

// An int8 tensor's quantization (TensorQuantInfo): real value = level x scale, levels clamped
// to [lo, hi]; the zero point is 0 (the only one the engine supports).
struct QuantParams {
    float scale = 1.0f;
    float inverse = 1.0f;  // 1 / scale, as the format's engine multiplies by it
    int lo = -127, hi = 127;
};

// The quantization of `tensor`. Raises modelError naming the tensor
// and the field when the model gives none, or a scale that is not a positive finite number, a
// zero point other than 0, or clamps that are not whole numbers with -128 <= min <= max <= 127.
QuantParams tensorQuant(const TensorInfo& info, int tensor, const ModelSite& site);

// True when the model gives `tensor` a quantization (TensorQuantInfo).
bool hasQuant(const TensorInfo& info, int tensor);

// Indexes the entries of net.extraTensorDescribe; raises modelError (at `site`, the model)
// naming the entry when its index names no tensor of the `tensorCount`, or a tensor described
// twice.
TensorInfo indexTensorInfo(const MNN::Net& net, int tensorCount, const ModelSite& site);

}  // namespace mnn_engine

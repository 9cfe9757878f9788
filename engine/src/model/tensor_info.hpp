// What a model records about its tensors outside the operators: Net.extraTensorDescribe, one
// entry per described tensor, giving a static model's shapes and the regions a Raster operator
// copies, and a quantized model's scale, zero point and clamp of each int8 tensor.
#pragma once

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

// Indexes the entries of net.extraTensorDescribe; raises modelError (at `site`, the model)
// naming the entry when its index names no tensor of the `tensorCount`, or a tensor described
// twice.
TensorInfo indexTensorInfo(const MNN::Net& net, int tensorCount, const ModelSite& site);

}  // namespace mnn_engine

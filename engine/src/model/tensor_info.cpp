#include "model/tensor_info.hpp"

#include <string>

namespace mnn_engine {

TensorInfo indexTensorInfo(const MNN::Net& net, int tensorCount, const ModelSite& site) {
    TensorInfo info;
    info.byTensor.assign(static_cast<std::size_t>(tensorCount > 0 ? tensorCount : 0), nullptr);
    const auto* list = net.extraTensorDescribe();
    if (list == nullptr) {
        return info;
    }
    for (unsigned k = 0; k < list->size(); ++k) {
        const MNN::TensorDescribe* d = list->Get(k);
        const std::string field = "Net.extraTensorDescribe[" + std::to_string(k) + "]";
        if (d == nullptr) {
            continue;
        }
        const int t = d->index();
        if (t < 0 || t >= tensorCount) {
            modelError(site, field + ".index " + std::to_string(t) +
                                 " names no tensor (the model has " +
                                 std::to_string(tensorCount) + ")");
        }
        if (info.byTensor[static_cast<std::size_t>(t)] != nullptr) {
            modelError(site, field + ".index " + std::to_string(t) +
                                 ": the tensor is described twice");
        }
        info.byTensor[static_cast<std::size_t>(t)] = d;
    }
    return info;
}

}  // namespace mnn_engine

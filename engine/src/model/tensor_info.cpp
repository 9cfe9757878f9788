/*
 * Gives access to per-tensor descriptions by tensor index and turns their quantization records
 * into checked parameters. indexTensorInfo builds the table once; hasQuant and tensorQuant then
 * look tensors up in it. The table borrows pointers into the model's buffer, so the model must
 * outlive it and must not be rebuilt in between.
 */
#include "model/tensor_info.hpp"

#include <cmath>
#include <string>

namespace mnn_engine {

TensorInfo indexTensorInfo(const MNN::Net& net, int tensorCount, const ModelSite& site) {
    TensorInfo info;
    // A negative count is treated as 0, which leaves an empty table instead of a huge converted
    // size.
    info.byTensor.assign(static_cast<std::size_t>(tensorCount > 0 ? tensorCount : 0), nullptr);
    const auto* list = net.extraTensorDescribe();
    // A model without descriptions is valid: each entry stays null and hasQuant answers false.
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
        // A second description is an error, so the result cannot depend on the order of the
        // entries.
        if (info.byTensor[static_cast<std::size_t>(t)] != nullptr) {
            modelError(site, field + ".index " + std::to_string(t) +
                                 ": the tensor is described twice");
        }
        info.byTensor[static_cast<std::size_t>(t)] = d;
    }
    return info;
}

// Lets a caller test for quantization first, since tensorQuant raises when there is none.
bool hasQuant(const TensorInfo& info, int tensor) {
    const MNN::TensorDescribe* d = info.of(tensor);
    return d != nullptr && d->quantInfo() != nullptr;
}

QuantParams tensorQuant(const TensorInfo& info, int tensor, const ModelSite& site) {
    const std::string field =
        "Net.extraTensorDescribe (tensor " + std::to_string(tensor) + ").quantInfo";
    const MNN::TensorDescribe* d = info.of(tensor);
    if (d == nullptr || d->quantInfo() == nullptr) {
        modelError(site, field + " is missing: an int8 operator needs the scale of every "
                                 "tensor it reads and writes");
    }
    const MNN::TensorQuantInfo& q = *d->quantInfo();
    if (!(std::isfinite(q.scale()) && q.scale() > 0.0f)) {
        modelError(site, field + ".scale " + std::to_string(q.scale()) +
                             " is not a positive number");
    }
    if (q.zero() != 0.0f) {
        modelError(site, field + ".zero " + std::to_string(q.zero()) +
                             ": only symmetric quantization (zero point 0) is supported");
    }
    const float lo = q.min(), hi = q.max();
    // The range test is negated as a whole so that NaN, which fails comparisons, is refused too. A
    // min of -127.5 lies in range but differs from its floor of -128, so it is refused as well.
    if (!(lo >= -128.0f && hi <= 127.0f && lo <= hi) || lo != std::floor(lo) ||
        hi != std::floor(hi)) {
        modelError(site, field + ": the clamps min " + std::to_string(lo) + " and max " +
                             std::to_string(hi) +
                             " are out of order or not whole numbers in [-128, 127]");
    }
    QuantParams p;
    p.scale = q.scale();
    p.inverse = 1.0f / q.scale();
    // Both casts are exact, because the clamps were just shown to be whole numbers within int8
    // range.
    p.lo = static_cast<int>(lo);
    p.hi = static_cast<int>(hi);
    return p;
}

}  // namespace mnn_engine

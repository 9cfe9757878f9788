// Which operators of an int8-quantized model run in int8, and which run unchanged on the int8
// tensors' values (see layers/quantization.hpp).
#include <string>

#include "layers/quantization.hpp"
#include "model/model_reader.hpp"

namespace mnn_engine {

namespace {

bool anyQuantized(const MNN::Op& op, const TensorInfo& info) {
    for (const auto* list : {op.inputIndexes(), op.outputIndexes()}) {
        if (list == nullptr) continue;
        for (unsigned k = 0; k < list->size(); ++k) {
            if (hasQuant(info, list->Get(k))) return true;
        }
    }
    return false;
}

bool allQuantized(const MNN::Op& op, const TensorInfo& info) {
    for (const auto* list : {op.inputIndexes(), op.outputIndexes()}) {
        if (list == nullptr) continue;
        for (unsigned k = 0; k < list->size(); ++k) {
            if (!hasQuant(info, list->Get(k))) return false;
        }
    }
    return true;
}

// Operators whose float form gives, on levels times scales, exactly the levels of their int8
// form: they move, compare or clip values (or take them in float, as the format's engine does
// for convolutions whose weights are an input or floats).
bool runsOnValues(const MNN::Op& op) {
    switch (op.type()) {
        case MNN::OpType_Input:
        case MNN::OpType_Const:
        case MNN::OpType_ConvertTensor:
        case MNN::OpType_Reshape:
        case MNN::OpType_Flatten:
        case MNN::OpType_Squeeze:
        case MNN::OpType_Unsqueeze:
        case MNN::OpType_Slice:
        case MNN::OpType_Concat:
        case MNN::OpType_Permute:
        case MNN::OpType_Transpose:
        case MNN::OpType_Raster:
            return true;
        case MNN::OpType_ReLU:
            return op.main_as_Relu() == nullptr || op.main_as_Relu()->slope() == 0.0f;
        case MNN::OpType_Convolution:
        case MNN::OpType_ConvolutionDepthwise:
            return op.main_as_Convolution2D() != nullptr &&
                   op.main_as_Convolution2D()->symmetricQuan() == nullptr;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<Layer> createQuantizedLayer(const MNN::Op& op, const TensorInfo& info,
                                            const ModelSite& site) {
    const bool conv = op.type() == MNN::OpType_Convolution ||
                      op.type() == MNN::OpType_ConvolutionDepthwise;
    if (conv && op.main_as_Convolution2D() != nullptr &&
        op.main_as_Convolution2D()->symmetricQuan() != nullptr) {
        return makeInt8ConvolutionLayer();
    }
    if (!anyQuantized(op, info)) {
        return nullptr;
    }
    if (op.type() == MNN::OpType_BinaryOp && allQuantized(op, info)) {
        return makeInt8BinaryLayer();
    }
    if (op.type() == MNN::OpType_Pooling && allQuantized(op, info) &&
        op.main_as_Pool() != nullptr && op.main_as_Pool()->type() == MNN::PoolType_MAXPOOL) {
        return makeInt8PoolingLayer();
    }
    if (runsOnValues(op)) {
        return nullptr;
    }
    modelError(site, "operator type " + opTypeName(op.type()) +
                         " on int8-quantized tensors (Net.extraTensorDescribe quantInfo) is "
                         "not supported");
}

}  // namespace mnn_engine

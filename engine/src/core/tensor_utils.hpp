// Engine-side access to MNN::Tensor: the views a session gives out for its input and output
// tensors, and the layout of any tensor in the engine's terms.
#pragma once

#include <memory>
#include <vector>

#include <MNN/Tensor.hpp>

#include "core/blob.hpp"
#include "core/host_layout.hpp"

namespace MNN {

class TensorUtils {
public:
    // A tensor without memory of its own over the session blob's data, in the blob's layout
    // (CAFFE for NCHW and NC4HW4 blobs, which the engine stores as NCHW; TENSORFLOW for NHWC).
    static std::unique_ptr<Tensor> sessionTensor(const mnn_engine::Blob& blob);

    static mnn_engine::Layout layoutOf(const Tensor& t);
    // The tensor's shape in NCHW order.
    static std::vector<int> canonicalShape(const Tensor& t);
    static mnn_engine::Extents canonicalExtents(const Tensor& t);
};

}  // namespace MNN

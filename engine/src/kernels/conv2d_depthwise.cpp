// Depthwise convolution (group == inC == outC): the kernel set's direct loops per channel.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "conv2d_impl.hpp"

namespace mnn_engine {
namespace kernels {

// Requires one group per channel, then cuts the channels into contiguous ranges, each computed by
// one pool task through the kernel set's depthwise loop.
void depthwiseConv2D(const kernels::KernelSet& ks, const Conv2DShape& shape, const float* input,
                     const float* weights, const float* bias, float* output, ThreadPool& pool) {
    checkShape(shape, "depthwiseConv2D");
    if (shape.group != shape.inC || shape.group != shape.outC)
        throw std::invalid_argument("depthwiseConv2D: group " + std::to_string(shape.group) +
                                    " must equal the channels " + std::to_string(shape.inC) +
                                    " -> " + std::to_string(shape.outC));
    // At most four tasks per thread, and no more tasks than channels, so that no range is empty.
    const int chunks = std::min(shape.outC, pool.threads() * 4);
    pool.parallelFor(chunks, [&](int task, int) {
        // Each range ends where the next begins: 10 channels on one thread make 4 chunks, cut at
        // 0, 2, 5, 7 and 10. The product is 64-bit so that it cannot overflow int before the
        // division.
        const int c0 = static_cast<int>(std::int64_t(shape.outC) * task / chunks);
        const int c1 = static_cast<int>(std::int64_t(shape.outC) * (task + 1) / chunks);
        ks.depthwise(shape, input, weights, bias, output, c0, c1);
    });
}

}  // namespace kernels
}  // namespace mnn_engine

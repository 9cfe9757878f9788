// Convolution kernels on NCHW float data, batch 1.
//
// Contract shared by the Convolution and ConvolutionDepthwise operators and the kernels:
// - input: inC x inH x inW floats, output: outC x outH x outW floats, both NCHW, no padding
//   stored; out-of-image taps read as 0.
// - output(o, y, x) = act(bias[o] + sum over c in o's group, ky, kx of
//       weight(o, c, ky, kx) * input(g * inC/group + c, y * strideH - padTop + ky * dilH,
//                                                       x * strideW - padLeft + kx * dilW))
// - weights OIHW: outC x (inC / group) x kH x kW; bias: outC floats, or null for none.
#pragma once

#include <cstddef>
#include <memory>

namespace mnn_engine {

class ThreadPool;

enum class Activation { None, ReLU, ReLU6 };

struct Conv2DShape {
    int inC = 0, inH = 0, inW = 0;
    int outC = 0, outH = 0, outW = 0;
    int kH = 1, kW = 1;
    int strideH = 1, strideW = 1;
    int dilH = 1, dilW = 1;
    int padTop = 0, padLeft = 0;
    int group = 1;
    Activation act = Activation::None;
};

// A convolution with weights known at session creation. The constructor binds the kernel set
// active then, chooses the algorithm (by timing the candidates on large convolutions, once per
// process for each shape, kernel set and thread count) and prepares the weights for it
// (packing, Winograd transforms); run() allocates nothing.
class Conv2D {
public:
    // threads: the thread count run() will mostly see, for which the algorithm is chosen.
    Conv2D(const Conv2DShape& shape, const float* weights, const float* bias, int threads = 1);
    ~Conv2D();
    Conv2D(const Conv2D&) = delete;
    Conv2D& operator=(const Conv2D&) = delete;

    // Floats of scratch memory run() needs for a pool of `threads` threads.
    std::size_t scratchFloats(int threads) const;

    void run(const float* input, float* output, float* scratch, ThreadPool& pool) const;

    // The algorithm chosen: "depthwise", "winograd2", "winograd4", "winograd6",
    // "winograd-phases", "pointwise" or "gemm".
    const char* path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Depthwise convolution (group == inC == outC) whose weights may change every run, as in the
// correlation of a template feature with a search feature. weights: outC x 1 x kH x kW.
void depthwiseConv2D(const Conv2DShape& shape, const float* input, const float* weights,
                     const float* bias, float* output, ThreadPool& pool);

}  // namespace mnn_engine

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
namespace kernels {

class ThreadPool;
struct KernelSet;
struct PoolGeometry;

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

// How a Conv2D chooses its algorithm (Winograd tile size or matrix product) when its shape
// admits several and it is large: Model weighs the candidates' products and weight reads, the
// same on every run; Timed runs each candidate at creation (once per process for each shape,
// kernel set and thread count) and takes the fastest when it clearly beats the one by rule,
// so its outputs may differ in the last bits between processes. Small convolutions take the
// path by rule either way.
enum class ConvPlanning { Model, Timed };

// Where the Winograd convolutions of one network keep their shared transformed input in the
// scratch: one place, then the other, layer after layer, so that a layer's input transform
// seldom writes the lines every core read in the layer before (the session's scratch is one
// buffer for all layers). Speed only: the values are the same either way. One per network,
// handed to each of its convolutions in order.
struct WinogradScratchOrder {
    unsigned layers = 0;  // Winograd convolutions made so far
};

struct Conv2DOptions {
    const kernels::KernelSet* kernels = nullptr;  // the set to compute with; null: bestKernels()
    int threads = 1;  // the thread count run() will mostly see (timed planning measures with it)
    ConvPlanning planning = ConvPlanning::Model;
    WinogradScratchOrder* scratchOrder = nullptr;  // null: the transformed input first
    // Test hook: transform the Winograd weights as the runs go at every thread count, wherever
    // the path can (3x3 Winograd at stride 1, without pooled output), whatever the cost model
    // says (see weightsInRun).
    bool weightsInRunAlways = false;
};

// A convolution with weights known at session creation. The constructor binds the kernel set of
// its options, chooses the algorithm and prepares the weights for it (packing, Winograd
// transforms); run() allocates nothing.
class Conv2D {
public:
    Conv2D(const Conv2DShape& shape, const float* weights, const float* bias,
           const Conv2DOptions& options);
    // On the best set this processor runs.
    Conv2D(const Conv2DShape& shape, const float* weights, const float* bias, int threads = 1,
           ConvPlanning planning = ConvPlanning::Model);
    ~Conv2D();
    Conv2D(const Conv2D&) = delete;
    Conv2D& operator=(const Conv2D&) = delete;

    // Floats of scratch memory run() needs for a pool of `threads` threads.
    std::size_t scratchFloats(int threads) const;

    void run(const float* input, float* output, float* scratch, ThreadPool& pool) const;

    // Makes run() write the max pooling `pool` of the convolution's output (pool.inH x
    // pool.inW: the output's size) instead of the output itself, pooling bands of the output's
    // rows while they are in cache, and then with reluSlope the ReLU of the pooled rows; the
    // values are exactly those of the pooling loop (and the ReLU loop) over run()'s output.
    // True when this convolution's path does so; false changes nothing.
    // alwaysBands (for tests) takes bands at every thread count.
    bool poolOutput(const kernels::PoolGeometry& pool, const float* reluSlope = nullptr,
                    bool alwaysBands = false);
    // Makes run() compute `next`, a 1x1 convolution of this convolution's output that nothing
    // else reads, after this one and write next's output (next.run()'s) in place of this one's:
    // each task computes a panel of this convolution's output columns into its thread's
    // scratch, laid out as next's packed columns, and multiplies it by next's weights while it
    // is in cache, so this convolution's output is never written out and packed again. The
    // values are exactly those of the two run one after the other. True when both take the
    // matrix product of 1x1 stride-1 convolutions (`next` is then taken over); false changes
    // nothing.
    bool chainPointwise(std::unique_ptr<Conv2D>& next);

    // With the pooling taken: true when runs on `threads` threads pool bands of rows as they
    // compute them, false when they pool the whole output after computing it (where bands
    // would cost more than reading the output back).
    bool poolsBands(int threads) const;

    // The algorithm chosen: "depthwise", "winograd2", "winograd4", "winograd5", "winograd6",
    // "winograd7", "winograd-phases", "pointwise" or "gemm".
    const char* path() const;

    // Bytes of weights a run on `threads` threads reads: the packed or Winograd-transformed
    // weights (padded to the register tile), the plain ones of a depthwise convolution, or the
    // copy of the kernels a run transforms as it goes. The late layers of a network read the
    // transformed weights from memory on every run, so bytes / time is the bandwidth they reach.
    std::size_t weightBytes(int threads = 1) const;

    // True when runs on `threads` threads transform the Winograd weights of 3x3 kernels as
    // they go, task by task, from a copy of the kernels kept for it, instead of reading the
    // weights transformed at creation: where those do not stay in cache and the threads would
    // wait for them to stream from memory more than the transform costs (a cost model, the same
    // on every run). The values are the same either way, bit for bit.
    bool weightsInRun(int threads) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Depthwise convolution (group == inC == outC) whose weights may change every run, as in the
// correlation of a template feature with a search feature. weights: outC x 1 x kH x kW.
void depthwiseConv2D(const kernels::KernelSet& ks, const Conv2DShape& shape, const float* input,
                     const float* weights, const float* bias, float* output, ThreadPool& pool);

}  // namespace kernels
}  // namespace mnn_engine

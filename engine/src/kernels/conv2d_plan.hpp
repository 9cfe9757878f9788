// The planner of the convolution: which path (algorithm) a shape takes on a kernel set, by rule
// for small convolutions and by a cost model of products and weight reads for large ones, and
// the helpers the paths share. Internal to the convolution (conv2d*.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "conv2d.hpp"
#include "kernel_set.hpp"

namespace mnn_engine {
namespace kernels {
namespace conv {

enum class Path { Gemm, Winograd, Depthwise };

inline int ceilDiv(int a, int b) { return (a + b - 1) / b; }
inline int roundUp(int a, int b) { return ceilDiv(a, b) * b; }

// Throws std::invalid_argument, `what` first, for a shape no path can take.
void checkShape(const Conv2DShape& s, const char* what);

inline int actFlags(Activation act) {
    return act == Activation::ReLU ? kernels::kReLU
           : act == Activation::ReLU6 ? kernels::kReLU6
                                      : 0;
}

// Stride-2 convolutions with large kernels, as a network's first layer: the input splits into
// its four 2x2 phase planes (even/odd rows and columns), which turns the convolution into a
// stride-1 one with four times the channels and a kernel of half the size, for Winograd
// (conv2d_first_layer.cpp).
inline int phasedKernel(const Conv2DShape& s) { return (s.kH + 1) / 2; }
// Shapes the phase planes handle, and the output tile side they take.
bool phasedShape(const Conv2DShape& s);
inline int phasedTile(const Conv2DShape& s) { return phasedKernel(s) == 6 ? 3 : 4; }
// True when a plan by rule takes the phase planes.
bool phasedWinograd(const Conv2DShape& s);
// The weights of the stride-1 convolution over the phase planes (`phasedInC` = 4 inC channels).
std::vector<float> phaseWeights(const Conv2DShape& s, int phasedInC, const float* weights);

// The stride-1 convolution a Winograd plan computes: s itself, or for stride 2 the one over
// the input's 2x2 phase planes (four times the channels, half the kernel).
inline Conv2DShape winogradShape(const Conv2DShape& s) {
    Conv2DShape w = s;
    if (s.strideH == 1) return w;
    const int k = phasedKernel(s);
    w.inC = 4 * s.inC;
    w.inH = ceilDiv(s.inH, 2);
    w.inW = ceilDiv(s.inW, 2);
    w.kH = w.kW = k;
    w.strideH = w.strideW = 1;
    return w;
}

// Lanes the matrix kernel computes for `tiles` tiles: full panels, the last one half wide when
// it can be.
inline int paddedLanes(int tiles, int nr) {
    const int rest = tiles % nr;
    return tiles - rest + (rest == 0 ? 0 : rest <= nr / 2 ? nr / 2 : nr);
}

inline bool isPointwise(const Conv2DShape& s) {
    return s.kH == 1 && s.kW == 1 && s.strideH == 1 && s.strideW == 1 && s.padTop == 0 &&
           s.padLeft == 0 && s.outH == s.inH && s.outW == s.inW;
}

// An algorithm for one convolution: the path, and for Winograd the output tile side.
struct Plan {
    Path path;
    int m;
};

// The plan by rule, which small convolutions always take.
Plan rulePlan(const Conv2DShape& s, int nr);
// The path's name as Conv2D::path() gives it.
const char* pathName(const Conv2DShape& s, const Plan& plan);
std::int64_t directMultiplyAdds(const Conv2DShape& s);
// The plans worth timing for a shape, the rule's first: every Winograd tile the shape admits
// and the matrix product, leaving out (but for the rule's) those with more than twice the
// fewest products.
std::vector<Plan> candidatePlans(const Conv2DShape& s, int mr, int nr);
// The plan of least modelled cost (the rule's for small convolutions, and on ties).
Plan modelledPlan(const Conv2DShape& s, int mr, int nr);

// Convolutions of at least this many multiply-adds weigh their candidate plans (by the cost
// model below, or by timing them); a timed plan other than the rule's must take at most
// kClearWin of the rule's time.
constexpr std::int64_t kWeighedMultiplyAdds = std::int64_t(30) << 20;
constexpr double kClearWin = 0.75;

}  // namespace conv
}  // namespace kernels
}  // namespace mnn_engine

// Vector loops of the layers outside the convolution kernels: element-wise operations,
// pooling and depthwise convolution (the correlation included), built once per instruction set
// and chosen at run time: AVX-512 (F, BW, VL, DQ), AVX2 with FMA, or portable C++ (SSE2 on
// x86-64). The sets compute the same values up to the rounding of fused multiply-adds and of
// the order of additions noted per loop.
//
// Each set belongs to the convolution kernel set of the same instruction set (KernelSet::vectors
// in kernel_set.hpp) and is chosen together with it.
#pragma once

#include <cstdint>
#include <vector>

#include "conv2d.hpp"

namespace mnn_engine {
namespace kernels {

enum class BinaryKind { Add, Sub, Mul, Div, Max, Min, SquaredDifference };

// One pooling window layout over an H x W plane (see the Pooling layer): output (oy, ox) covers
// rows [oy * sH - padT, + kH) clipped to [0, inH + padEndH), likewise columns, and reads the
// taps inside the plane. Max pooling ignores padded taps (0 when none is inside); average
// pooling divides by the taps inside (excludePad) or by the clipped window.
struct PoolGeometry {
    int inH = 0, inW = 0, outH = 0, outW = 0;
    int kH = 1, kW = 1, sH = 1, sW = 1;
    int padT = 0, padL = 0, padEndH = 0, padEndW = 0;
    bool max = true, excludePad = false;
};

struct VectorLoops {
    const char* name;

    // d[k] = s[k] < 0 ? s[k] * slope : s[k] for k in [0, n); s may be d.
    void (*relu)(const float* s, float* d, std::int64_t n, float slope);
    // d[k] = min(max(s[k], lo), hi).
    void (*clamp)(const float* s, float* d, std::int64_t n, float lo, float hi);
    // d[k] = op(a[k * sa], b[k * sb]) with sa, sb in {0, 1}; d may be a or b.
    void (*binary)(BinaryKind op, const float* a, int sa, const float* b, int sb, float* d,
                   std::int64_t n);
    // d[k] = a[k] * ca + b[k] * cb; d may be a or b.
    void (*weightedSum)(const float* a, float ca, const float* b, float cb, float* d,
                        std::int64_t n);
    // Output rows [oy0, oy1) of one plane. Average pooling sums each window's rows first, then
    // its columns.
    void (*poolRows)(const PoolGeometry& g, const float* src, float* dst, int oy0, int oy1);
    // Output rows [oy0, oy1) of channel c of a depthwise convolution (group == inC == outC):
    // weights c x kH x kW, bias per channel or null, activation from s.act. Each output sums
    // the bias, then its taps row by row.
    void (*depthwiseRows)(const Conv2DShape& s, const float* input, const float* weights,
                          const float* bias, float* output, int c, int oy0, int oy1);
};

const VectorLoops& portableVectorLoops();
#if defined(SIAMTRACK_KERNELS_AVX2)
const VectorLoops& avx2VectorLoops();
#endif
#if defined(SIAMTRACK_KERNELS_AVX512)
const VectorLoops& avx512VectorLoops();
#endif

// The sets this processor can run, best first: those of supportedKernelSets().
std::vector<const VectorLoops*> availableVectorLoops();

}  // namespace kernels
}  // namespace mnn_engine

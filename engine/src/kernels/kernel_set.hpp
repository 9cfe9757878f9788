// The inner loops of the convolution kernels, built once per instruction set.
//
// The convolution's paths (conv2d_*.cpp) plan the work (packing layouts, blocking, threads) and
// call these per task through a KernelSet chosen at run time: AVX-512 (F, BW, VL, DQ) or
// AVX2/FMA where the processor has them, the portable set otherwise. A set is one unit: its
// loops, and the register tile its weights are packed for, and the vector loops of the other
// layers built for the same instruction set, int8 ones included. A session chooses its set once (its options, else
// bestKernels()) and hands it to every layer when the layers are prepared; a convolution keeps
// the set it was created with. All sets compute the same sums, in the same order per output
// value up to fused multiply-add rounding.
#pragma once

#include <cstddef>
#include <vector>

#include "conv2d.hpp"
#include "int8_loops.hpp"
#include "vector_loops.hpp"

namespace mnn_engine {
namespace kernels {

// Flags of gemmTile.
enum : int {
    kAccumulate = 1,  // add to the values in c instead of starting from the bias
    kReLU = 2,        // clamp below at 0 after the sum
    kReLU6 = 4,       // clamp to [0, 6] after the sum
};

// Where an im2col column block reads its values: one group of the input, NCHW.
struct Im2colGeometry {
    const float* input;  // first channel of the group
    int inH, inW;
    int outW;
    int kH, kW, strideH, strideW, dilH, dilW, padTop, padLeft;
    bool pointwise;  // 1x1, stride 1, no pad: column n of row c is input[c * inH * inW + n]
};

// A Winograd F(m x m, r x r) convolution over one whole NCHW image.
struct WinogradGeometry {
    int alpha, m;  // tile side alpha = m + r - 1, output tile side m (see winograd_points.hpp)
    const float* input;  // inC x inH x inW
    int inC, inH, inW, padTop, padLeft;
    float* output;  // outC x outH x outW
    int outC, outH, outW;
    int tilesX, tiles;  // tiles per row, tiles in all
};

// The matrices below are in panels of the set's register tile: kMR = mr rows (output
// channels), kNR = nr columns (output positions or Winograd tiles).
struct KernelSet {
    const char* name;
    int mr, nr;  // register tile of the matrix kernel

    // c[rows x cols] = act(bias + a * b), or c += a * b with kAccumulate (then the activation,
    // if asked for, applies to the new sum). a: kc x kMR (row-panel of packed weights), b: kc x
    // kNR (column panel), c: row stride ldc; rows <= kMR, cols <= kNR; bias: `rows` values or
    // null.
    void (*gemmTile)(int kc, const float* a, const float* b, float* c, std::ptrdiff_t ldc, int rows,
                     int cols, int flags, const float* bias);

    // Packs rows [k0, k0 + kc) and columns [n0, n0 + ncols) of the im2col matrix into column
    // panels of kNR: dst[panel][k][kNR], columns past ncols zero.
    void (*packIm2col)(const Im2colGeometry& g, int k0, int kc, int n0, int ncols, float* dst);

    // Transforms tiles [tile0, tile0 + kNR) of channels [c0, c1):
    // v[xi * xiStride + c * kNR + lane] for xi in [0, alpha * alpha). Lanes past g.tiles are
    // zero within the last vector of the set's width that holds a tile and left as they are
    // past it: gemmTile reads no such vector for that panel's column count.
    void (*winogradInput)(const WinogradGeometry& g, int tile0, int c0, int c1, float* v,
                          std::size_t xiStride);

    // Turns the products of `rows` output channels from o0 for tiles [tile0, tile0 + kNR) into
    // output values: mt[xi * kMR * kNR + row * kNR + lane]; bias per channel or null.
    void (*winogradOutput)(const WinogradGeometry& g, int tile0, int o0, int rows, const float* mt,
                           const float* bias, Activation act);

    // Tile rows of the Winograd transform G g G^T of 3x3 kernels for alpha x alpha tiles
    // (alpha = 4, 5, 6, 8 or 9; G of winograd_points.hpp): row `row`, and row + 1 too when the two
    // are the points +p and -p, which share the first step (G g); returns the rows done, 1 or 2.
    // Callers go through the rows from 0 by the counts returned. For kernels q in [0, n), tap
    // ky * 3 + kx of kernel q at g[tap * gStride + q], value (row + r, j) at
    // u[(r * alpha + j) * uStride + q] for j in [0, alpha). A kernel's values depend on its taps
    // alone, not on n or where it sits, so transforming at load or during a run gives the same
    // bits.
    int (*winogradKernels3)(int alpha, int row, const float* g, std::size_t gStride,
                            std::size_t n, float* u, std::size_t uStride);

    // Depthwise convolution of channels [c0, c1): weights c x kH x kW, bias or null.
    void (*depthwise)(const Conv2DShape& s, const float* input, const float* weights,
                      const float* bias, float* output, int c0, int c1);

    // The element-wise, pooling and depthwise loops of the same instruction set.
    const VectorLoops* vectors;

    // The loops of int8-quantized models, and the instruction set their convolutions use
    // (int8_conv.hpp), of the same instruction set.
    const Int8Loops* int8;
};

const KernelSet& portableKernels();
#if defined(SIAMTRACK_KERNELS_AVX2)
const KernelSet& avx2Kernels();
#endif
#if defined(SIAMTRACK_KERNELS_AVX512)
const KernelSet& avx512Kernels();
#endif

// The sets built in that this processor can run, best first; the portable set is last.
const std::vector<const KernelSet*>& supportedKernelSets();

// The set called `name` ("avx512", "avx2", "portable"). Throws std::runtime_error naming it
// when no set has that name or the processor cannot run it.
const KernelSet& kernelSetNamed(const char* name);

// The best set this processor runs: the first of supportedKernelSets(). A session computes
// with it unless its options name another.
const KernelSet& bestKernels();

// The path a Conv2D of this shape takes with the set `ks`: "depthwise", "winogradN" (N x N
// output tiles, N = 2 to 7), "winograd-phases" (stride 2 over the input's phase planes),
// "pointwise" (1x1 matrix product) or "gemm".
const char* convPath(const Conv2DShape& s, const KernelSet& ks);

}  // namespace kernels
}  // namespace mnn_engine

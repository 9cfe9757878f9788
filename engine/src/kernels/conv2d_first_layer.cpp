// The stride-2 first layer of a network with a large kernel, on the Winograd path: its input's
// four 2x2 phase planes (even/odd rows and columns) make a stride-1 convolution with four times
// the channels and a kernel of half the size.
#include <cstddef>

#include "conv2d_impl.hpp"

namespace mnn_engine {
namespace kernels {
namespace conv {

bool phasedShape(const Conv2DShape& s) {
    if (s.strideH != 2 || s.strideW != 2 || s.dilH != 1 || s.dilW != 1 || s.group != 1 ||
        s.kH != s.kW || s.padTop != 0 || s.padLeft != 0 || s.outC < 8)
        return false;
    const int k = phasedKernel(s);
    return k == 5 || k == 6;
}

bool phasedWinograd(const Conv2DShape& s) {
    if (!phasedShape(s)) return false;
    const int m = phasedTile(s);
    return ceilDiv(s.outH, m) * ceilDiv(s.outW, m) >= 24;
}

// Phase (py, px) of channel c becomes channel (c * 2 + py) * 2 + px; its kernel holds the taps
// at even (py = 0) or odd (py = 1) offsets.
std::vector<float> phaseWeights(const Conv2DShape& s, int phasedInC, const float* weights) {
    std::vector<float> phased;
        const int k = phasedKernel(s);
        phased.assign(static_cast<std::size_t>(s.outC) * phasedInC * k * k, 0.f);
        for (int o = 0; o < s.outC; ++o)
            for (int c = 0; c < s.inC; ++c)
                for (int ky = 0; ky < s.kH; ++ky)
                    for (int kx = 0; kx < s.kW; ++kx) {
                        const int pc = (c * 2 + ky % 2) * 2 + kx % 2;
                        phased[((static_cast<std::size_t>(o) * phasedInC + pc) * k + ky / 2) *
                                   k +
                               kx / 2] =
                            weights[((static_cast<std::size_t>(o) * s.inC + c) * s.kH + ky) *
                                        s.kW +
                                    kx];
                    }
    return phased;
}

}  // namespace conv

const float* Conv2D::Impl::phasePlanes(const float* input, float*& scratch,
                                       ThreadPool& pool) const {
    if (!phases) return input;
    const Conv2DShape& w = ws;
    // Plane (c * 2 + py) * 2 + px holds input(c, 2i + py, 2j + px), zero past the edge.
    float* planes = scratch;
    const std::size_t plane = static_cast<std::size_t>(w.inH) * w.inW;
    scratch += plane * w.inC;
    // A task fills a run of rows of both column phases of one channel and row phase, so that
    // it reads each of its input rows once. Columns j with 2j + 1 inside the row fill both;
    // the loop over them has no test, so that the compiler turns it into vector loads and
    // shuffles.
    constexpr int kRowRuns = 2;
    pool.parallelFor(s.inC * 2 * kRowRuns, [&](int task, int) {
        const int c = task / (2 * kRowRuns), py = (task / kRowRuns) % 2, run = task % kRowRuns;
        const float* src = input + static_cast<std::size_t>(c) * s.inH * s.inW;
        float* even = planes + plane * ((c * 2 + py) * 2);
        float* odd = even + plane;
        const int pairs = s.inW / 2, evens = (s.inW + 1) / 2;
        for (int i = w.inH * run / kRowRuns; i < w.inH * (run + 1) / kRowRuns; ++i) {
            const int y = 2 * i + py;
            float* e = even + static_cast<std::size_t>(i) * w.inW;
            float* o = odd + static_cast<std::size_t>(i) * w.inW;
            int j = 0, k = 0;
            if (y < s.inH) {
                const float* row = src + static_cast<std::size_t>(y) * s.inW;
                for (; j < pairs; ++j) {
                    e[j] = row[2 * j];
                    o[j] = row[2 * j + 1];
                }
                k = j;
                for (; j < evens; ++j) e[j] = row[2 * j];
            }
            for (; j < w.inW; ++j) e[j] = 0.f;
            for (; k < w.inW; ++k) o[k] = 0.f;
        }
    });
    return planes;
}

}  // namespace kernels
}  // namespace mnn_engine

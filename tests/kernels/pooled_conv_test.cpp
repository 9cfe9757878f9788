// A convolution that max-pools its own output (Conv2D::poolOutput) against the convolution run
// whole and then the pooling loop: bit for bit the same values, on every kernel set and thread
// count, with windows across the edges between bands of rows, and where the tasks that compute
// a group of channels pool them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "conv2d.hpp"
#include "kernel_set.hpp"
#include "kernel_sets.hpp"
#include "thread_pool.hpp"
#include "vector_loops.hpp"

namespace {

using mnn_engine::kernels::Activation;
using mnn_engine::kernels::Conv2D;
using mnn_engine::kernels::Conv2DShape;
using mnn_engine::kernels::ThreadPool;
using mnn_engine::kernels::PoolGeometry;

struct PooledCase {
    const char* name;
    const char* path;  // the convolution's path
    int inC, inH, inW, outC, k, stride, pad;
    Activation act;
    int poolK, poolS, poolPadT, poolPadEnd;  // square window; pads top/left, bottom/right
    bool pooled;                             // the convolution takes the pooling
    float reluSlope = -1.f;                  // the ReLU after the pooling (none when negative)
    bool bands = true;  // pooled band by band when asked to (else by the tasks of the channels)
};

Conv2DShape shapeOf(const PooledCase& c) {
    Conv2DShape s;
    s.inC = c.inC;
    s.inH = c.inH;
    s.inW = c.inW;
    s.outC = c.outC;
    s.kH = s.kW = c.k;
    s.strideH = s.strideW = c.stride;
    s.padTop = s.padLeft = c.pad;
    s.outH = (c.inH + 2 * c.pad - c.k) / c.stride + 1;
    s.outW = (c.inW + 2 * c.pad - c.k) / c.stride + 1;
    s.act = c.act;
    return s;
}

PoolGeometry poolOf(const PooledCase& c, const Conv2DShape& s) {
    PoolGeometry g;
    g.inH = s.outH;
    g.inW = s.outW;
    g.kH = g.kW = c.poolK;
    g.sH = g.sW = c.poolS;
    g.padT = g.padL = c.poolPadT;
    g.padEndH = g.padEndW = c.poolPadEnd;
    g.outH = (s.outH + c.poolPadT + c.poolPadEnd - c.poolK) / c.poolS + 1;
    g.outW = (s.outW + c.poolPadT + c.poolPadEnd - c.poolK) / c.poolS + 1;
    g.max = true;
    return g;
}

std::vector<float> randoms(std::size_t n, unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

const PooledCase kCases[] = {
    // A first layer over phase planes, odd sizes: 3x3 output tiles, windows across tile rows.
    {"phases_odd", "winograd-phases", 3, 67, 61, 20, 11, 2, 0, Activation::ReLU, 3, 2, 0, 0, true},
    // A ReLU after the pooling (the convolution itself without one), plain and leaky.
    {"phases_relu", "winograd-phases", 3, 67, 61, 20, 11, 2, 0, Activation::None, 3, 2, 0, 0, true,
     0.f},
    {"phases_leaky", "winograd-phases", 3, 75, 65, 14, 11, 2, 0, Activation::None, 3, 2, 0, 0,
     true, 0.25f},
    {"phases_wide", "winograd-phases", 3, 79, 95, 16, 11, 2, 0, Activation::None, 3, 2, 0, 0, true},
    // Pooling pads at both ends (top rows and the last rows' windows hang over the edge).
    {"phases_padded", "winograd-phases", 3, 71, 71, 24, 11, 2, 0, Activation::ReLU, 3, 2, 1, 1,
     true},
    // Windows taller than a row of tiles, and windows that share no row.
    {"phases_k5", "winograd-phases", 3, 73, 69, 12, 11, 2, 0, Activation::None, 5, 2, 0, 0, true},
    {"phases_k2", "winograd-phases", 3, 63, 63, 12, 11, 2, 0, Activation::ReLU, 2, 2, 0, 0, true},
    // Stride-1 Winograd with convolution padding; pooling of stride 1 (every row in 3 windows).
    {"wino4_s1", "winograd4", 16, 30, 27, 24, 3, 1, 1, Activation::ReLU, 3, 1, 0, 0, true},
    {"wino4_k5", "winograd4", 8, 29, 33, 16, 5, 1, 2, Activation::None, 3, 2, 1, 0, true},
    // 10 x 10 input tiles of 6 x 6 outputs (a weighed 5x5 convolution, as a network's second).
    {"wino6_k5", "winograd6", 16, 49, 48, 40, 5, 1, 1, Activation::None, 3, 2, 0, 0, true},
    // Transformed weights too large for the cores' caches, one column panel of tiles (a
    // network's second layer on a small image): each task pools the channels it computes.
    {"wino5_one_panel", "winograd5", 64, 22, 22, 96, 5, 1, 0, Activation::None, 3, 2, 0, 0, true,
     0.f, false},
    // An output larger than the cores' caches at few threads: bands there, not at more.
    {"phases_large", "winograd-phases", 3, 203, 199, 32, 11, 2, 0, Activation::ReLU, 3, 2, 0, 0,
     true},
    // Paths that do not pool their output: the pooling stays a step of its own.
    {"gemm", "gemm", 3, 31, 29, 10, 11, 2, 0, Activation::ReLU, 3, 2, 0, 0, false},
    // A window made only of padding has nothing to pool from.
    {"empty_window", "winograd-phases", 3, 67, 61, 20, 11, 2, 0, Activation::ReLU, 2, 2, 0, 3,
     false},
};

class PooledConv : public siamtrack_test::ForcedKernelSet {};

TEST_P(PooledConv, SameValuesAsTheConvolutionThenThePooling) {
    const auto& loops = *siamtrack_test::testKernels().vectors;
    unsigned seed = 70;
    bool bandsSeen = false, wholeSeen = false;
    for (const PooledCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Conv2DShape s = shapeOf(c);
        std::vector<float> in = randoms(std::size_t(s.inC) * s.inH * s.inW, seed++, -1.f, 1.f);
        const std::vector<float> w =
            randoms(std::size_t(s.outC) * s.inC * s.kH * s.kW, seed++, -0.3f, 0.3f);
        const std::vector<float> bias = randoms(s.outC, seed++, -0.5f, 0.5f);
        // Ties and negative zeros, whose order a max could betray.
        for (std::size_t i = 0; i < in.size(); i += 97) in[i] = -0.0f;
        const PoolGeometry g = poolOf(c, s);
        const Conv2D plain(s, w.data(), bias.data(), siamtrack_test::convOptions());
        Conv2D pooling(s, w.data(), bias.data(), siamtrack_test::convOptions());
        // The same with bands at every thread count, so that every case runs the band loops.
        Conv2D banded(s, w.data(), bias.data(), siamtrack_test::convOptions());
        ASSERT_STREQ(plain.path(), c.path);
        const float* slope = c.reluSlope >= 0.f ? &c.reluSlope : nullptr;
        ASSERT_EQ(pooling.poolOutput(g, slope), c.pooled);
        ASSERT_EQ(banded.poolOutput(g, slope, true), c.pooled);
        if (!c.pooled) continue;
        const std::size_t planeIn = std::size_t(g.inH) * g.inW, planeOut = std::size_t(g.outH) * g.outW;
        for (int threads : {1, 2, 3, 4, 7}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            bandsSeen = bandsSeen || pooling.poolsBands(threads);
            wholeSeen = wholeSeen || !pooling.poolsBands(threads);
            ThreadPool pool(threads);
            std::vector<float> convOut(s.outC * planeIn);
            std::vector<float> scratch(plain.scratchFloats(threads));
            plain.run(in.data(), convOut.data(), scratch.data(), pool);
            std::vector<float> want(s.outC * planeOut);
            for (int ch = 0; ch < s.outC; ++ch)
                loops.poolRows(g, convOut.data() + ch * planeIn, want.data() + ch * planeOut, 0,
                               g.outH);
            if (slope) loops.relu(want.data(), want.data(), std::int64_t(want.size()), *slope);
            ASSERT_EQ(banded.poolsBands(threads), c.bands);
            for (const Conv2D* fused : {&pooling, &banded}) {
                // NaN in the scratch shows any value read before it is written; sentinels
                // around the scratch and the output catch writes past either end.
                std::vector<float> fusedScratch(fused->scratchFloats(threads) + 2, std::nanf(""));
                fusedScratch.front() = fusedScratch.back() = 7.f;
                std::vector<float> got(want.size() + 2, -9.f);
                fused->run(in.data(), got.data() + 1, fusedScratch.data() + 1, pool);
                EXPECT_EQ(fusedScratch.front(), 7.f);
                EXPECT_EQ(fusedScratch.back(), 7.f);
                EXPECT_EQ(got.front(), -9.f);
                EXPECT_EQ(got.back(), -9.f);
                for (std::size_t i = 0; i < want.size(); ++i) {
                    ASSERT_EQ(std::signbit(got[i + 1]), std::signbit(want[i])) << "at " << i;
                    ASSERT_EQ(got[i + 1], want[i]) << "at " << i;
                }
            }
        }
    }
    // Both ways of pooling ran.
    EXPECT_TRUE(bandsSeen);
    EXPECT_TRUE(wholeSeen);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PooledConv,
                         ::testing::ValuesIn(siamtrack_test::supportedSetNames()),
                         siamtrack_test::setNameOf);

}  // namespace

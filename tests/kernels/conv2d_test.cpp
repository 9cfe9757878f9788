#include "conv2d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernel_set.hpp"
#include "kernel_sets.hpp"
#include "thread_pool.hpp"
#include "winograd_points.hpp"

namespace {

using mnn_engine::kernels::Activation;
using mnn_engine::kernels::Conv2D;
using mnn_engine::kernels::Conv2DShape;
using mnn_engine::kernels::ThreadPool;

// The contract of conv2d.hpp, summed in double.
std::vector<float> referenceConv(const Conv2DShape& s, const std::vector<float>& in,
                                 const std::vector<float>& w, const float* bias) {
    std::vector<float> out(static_cast<std::size_t>(s.outC) * s.outH * s.outW);
    const int cg = s.inC / s.group, og = s.outC / s.group;
    for (int o = 0; o < s.outC; ++o) {
        const int g = o / og;
        for (int y = 0; y < s.outH; ++y)
            for (int x = 0; x < s.outW; ++x) {
                double acc = bias ? bias[o] : 0.0;
                for (int c = 0; c < cg; ++c)
                    for (int ky = 0; ky < s.kH; ++ky)
                        for (int kx = 0; kx < s.kW; ++kx) {
                            const int iy = y * s.strideH - s.padTop + ky * s.dilH;
                            const int ix = x * s.strideW - s.padLeft + kx * s.dilW;
                            if (iy < 0 || iy >= s.inH || ix < 0 || ix >= s.inW) continue;
                            acc += double(w[((std::size_t(o) * cg + c) * s.kH + ky) * s.kW + kx]) *
                                   in[(std::size_t(g * cg + c) * s.inH + iy) * s.inW + ix];
                        }
                if (s.act != Activation::None) acc = std::max(acc, 0.0);
                if (s.act == Activation::ReLU6) acc = std::min(acc, 6.0);
                out[(std::size_t(o) * s.outH + y) * s.outW + x] = static_cast<float>(acc);
            }
    }
    return out;
}

struct Case {
    const char* path;  // the path the shape must take
    int inC, inH, inW, outC, k, stride, pad, dil, group;
    Activation act;
    bool bias;
    int extraH = 0, extraW = 0;  // output rows/columns past the symmetric-pad size
    int kW = 0;                  // kernel width when it differs from k
};

Conv2DShape shapeOf(const Case& c) {
    Conv2DShape s;
    s.inC = c.inC;
    s.inH = c.inH;
    s.inW = c.inW;
    s.outC = c.outC;
    s.kH = c.k;
    s.kW = c.kW ? c.kW : c.k;
    s.strideH = s.strideW = c.stride;
    s.dilH = s.dilW = c.dil;
    s.padTop = s.padLeft = c.pad;
    s.group = c.group;
    s.act = c.act;
    s.outH = (c.inH + 2 * c.pad - c.dil * (s.kH - 1) - 1) / c.stride + 1 + c.extraH;
    s.outW = (c.inW + 2 * c.pad - c.dil * (s.kW - 1) - 1) / c.stride + 1 + c.extraW;
    return s;
}

std::string describe(const Case& c) {
    return std::string(c.path) + " in " + std::to_string(c.inC) + "x" + std::to_string(c.inH) +
           "x" + std::to_string(c.inW) + " out " + std::to_string(c.outC) + " k" +
           std::to_string(c.k) + (c.kW ? "x" + std::to_string(c.kW) : "") + " s" +
           std::to_string(c.stride) + " p" + std::to_string(c.pad) + " d" +
           std::to_string(c.dil) + " g" + std::to_string(c.group) + " act" +
           std::to_string(static_cast<int>(c.act)) + (c.bias ? " bias" : " nobias");
}

const Activation kNone = Activation::None, kRelu = Activation::ReLU, kRelu6 = Activation::ReLU6;

const Case kCases[] = {
    // Matrix product: strides, pads, dilations, groups, odd sizes, rows not a multiple of the
    // register tile, columns not a multiple of the panel, long reductions (several K blocks).
    {"gemm", 3, 31, 29, 10, 11, 2, 0, 1, 1, kRelu, true},
    {"gemm", 5, 13, 17, 7, 3, 2, 1, 1, 1, kNone, false},
    {"gemm", 3, 41, 45, 8, 5, 2, 2, 1, 1, kRelu, true},  // rows of 16 strided columns
    {"gemm", 2, 20, 141, 9, 3, 2, 0, 1, 1, kNone, true},  // rows of 32 strided columns
    {"gemm", 4, 12, 11, 9, 3, 1, 2, 2, 1, kRelu6, true},
    {"gemm", 8, 9, 10, 12, 3, 1, 1, 1, 2, kRelu, true},
    {"gemm", 12, 7, 9, 6, 1, 2, 0, 1, 3, kNone, true},
    {"gemm", 300, 6, 6, 13, 3, 1, 0, 1, 1, kRelu, true},
    {"gemm", 16, 6, 6, 40, 3, 1, 0, 1, 1, kNone, true},
    {"gemm", 6, 10, 9, 8, 2, 1, 1, 1, 1, kRelu6, false, 1, 0, 3},
    {"gemm", 8, 5, 5, 8, 5, 1, 2, 1, 1, kNone, true, 1, 1},  // output past the last input
    // 1x1 stride 1.
    {"pointwise", 17, 5, 7, 11, 1, 1, 0, 1, 1, kRelu, true},
    {"pointwise", 64, 21, 21, 20, 1, 1, 0, 1, 1, kNone, false},
    {"pointwise", 24, 9, 9, 12, 1, 1, 0, 1, 4, kRelu6, true},
    // Winograd 3x3 and 5x5: pads, odd sizes, partial tiles and panels, channel counts that are
    // not multiples of the register tile.
    {"winograd4", 8, 23, 21, 8, 3, 1, 0, 1, 1, kNone, true},
    {"winograd4", 19, 17, 23, 13, 3, 1, 1, 1, 1, kRelu, false},
    {"winograd4", 32, 30, 30, 40, 3, 1, 0, 1, 1, kRelu6, true},
    {"winograd4", 9, 22, 19, 10, 5, 1, 2, 1, 1, kRelu, true},
    {"winograd4", 24, 25, 25, 16, 5, 1, 0, 1, 1, kNone, true},
    {"winograd6", 10, 20, 20, 9, 3, 1, 1, 1, 1, kNone, true, 1, 2},
    {"winograd6", 16, 26, 26, 20, 3, 1, 0, 1, 1, kRelu, true},
    {"winograd6", 12, 23, 23, 9, 3, 1, 1, 1, 1, kNone, false},
    // Transformed weights past the cache budget, 49, 25 and 16 tiles: tasks sharing one
    // transformed input, or (8 x 8 and 10 x 10 tiles, few threads) each column panel with its
    // own input transform.
    {"winograd4", 64, 30, 30, 64, 3, 1, 0, 1, 1, kRelu, true},
    {"winograd4", 48, 24, 24, 48, 5, 1, 0, 1, 1, kNone, true},
    {"winograd6", 48, 28, 28, 48, 5, 1, 0, 1, 1, kNone, true},
    // Larger 5x5 convolutions weigh F(4x4), F(5x5) (9 x 9 tiles, one point without a partner)
    // and F(6x6) (10 x 10 tiles): pads, partial tiles in both directions, channels that are not
    // multiples of the register tile.
    {"winograd5", 20, 39, 37, 44, 5, 1, 2, 1, 1, kRelu, true},
    {"winograd6", 16, 49, 48, 40, 5, 1, 1, 1, 1, kNone, false},
    // F(7x7, 3x3) (9 x 9 tiles), weighed where its last column panel is not half wide: 5 x 6
    // tiles, partial in both directions.
    {"winograd7", 64, 34, 37, 44, 3, 1, 1, 1, 1, kRelu, true},
    {"gemm", 12, 12, 12, 10, 3, 1, 1, 1, 1, kRelu, true},  // too few tiles for Winograd
    // F(2x2, 3x3), which the cost model takes on small maps with many channels: tiles inside
    // the image and at its padded border, one column panel of 9 or 16 tiles, a short last row
    // panel.
    {"winograd2", 300, 8, 8, 352, 3, 1, 0, 1, 1, kRelu, true},
    {"winograd2", 220, 8, 8, 260, 3, 1, 1, 1, 1, kNone, true},
    // F(3x3, 3x3) (5 x 5 tiles, one point without a partner) where its 30 tiles fill the
    // column panels of every set better than F(2x2)'s 63 or 70: partial tiles in both
    // directions, at the padded border or not.
    {"winograd3", 200, 13, 17, 100, 3, 1, 1, 1, 1, kNone, true},
    {"winograd3", 200, 15, 20, 100, 3, 1, 0, 1, 1, kRelu, false},
    // Stride 2 with large kernels: Winograd over the input's 2x2 phase planes (kernels of 11,
    // 9 and 10 taps become 6, 5 and 5 taps; odd input sizes leave short planes).
    {"winograd-phases", 3, 67, 61, 10, 11, 2, 0, 1, 1, kRelu, true},
    {"winograd-phases", 4, 50, 51, 9, 9, 2, 0, 1, 1, kNone, false},
    {"winograd-phases", 2, 44, 45, 12, 10, 2, 0, 1, 1, kRelu6, true},
    // Depthwise with stored weights.
    {"depthwise", 7, 11, 13, 7, 3, 1, 1, 1, 7, kRelu6, true},
    {"depthwise", 9, 12, 10, 9, 3, 2, 1, 1, 9, kRelu, false},
    {"depthwise", 5, 15, 14, 5, 5, 1, 2, 2, 5, kNone, true},
    {"depthwise", 4, 9, 9, 4, 4, 1, 0, 1, 4, kNone, true},
};

struct Data {
    std::vector<float> in, w, bias;
};

Data makeData(const Conv2DShape& s, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    Data d;
    d.in.resize(static_cast<std::size_t>(s.inC) * s.inH * s.inW);
    d.w.resize(static_cast<std::size_t>(s.outC) * (s.inC / s.group) * s.kH * s.kW);
    d.bias.resize(static_cast<std::size_t>(s.outC));
    for (float& v : d.in) v = u(rng) * 3.f;
    for (float& v : d.w) v = u(rng);
    for (float& v : d.bias) v = u(rng);
    return d;
}

// Largest difference relative to the largest reference magnitude (at least 1).
double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
    double maxRef = 1.0, maxDiff = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        maxRef = std::max(maxRef, std::fabs(double(want[i])));
        maxDiff = std::max(maxDiff, std::fabs(double(got[i]) - want[i]));
    }
    return maxDiff / maxRef;
}

using siamtrack_test::supportedSetNames;

// Every test of the suite runs once per supported kernel set, forced before the convolutions
// are created (they bind to the set active then).
class Conv2DPaths : public siamtrack_test::ForcedKernelSet {};

TEST_P(Conv2DPaths, MatchReferenceOnEveryCase) {
    unsigned seed = 1;
    for (const Case& c : kCases) {
        const Conv2DShape s = shapeOf(c);
        SCOPED_TRACE(describe(c));
        ASSERT_STREQ(mnn_engine::kernels::convPath(s, siamtrack_test::testKernels()), c.path);
        const Data d = makeData(s, seed++);
        const float* bias = c.bias ? d.bias.data() : nullptr;
        const std::vector<float> want = referenceConv(s, d.in, d.w, bias);
        const Conv2D conv(s, d.w.data(), bias, siamtrack_test::convOptions());
        EXPECT_STREQ(conv.path(), c.path);  // small convolutions take the rule's path
        for (int threads = 1; threads <= 4; ++threads) {
            ThreadPool pool(threads);
            // Sentinels around the scratch and the output catch writes past either end; NaN
            // in the scratch shows any value a run reads there before writing it.
            std::vector<float> scratch(conv.scratchFloats(threads) + 2, std::nanf(""));
            scratch.front() = scratch.back() = 7.f;
            std::vector<float> out(want.size() + 2, -9.f);
            conv.run(d.in.data(), out.data() + 1, scratch.data() + 1, pool);
            EXPECT_EQ(scratch.front(), 7.f);
            EXPECT_EQ(scratch.back(), 7.f);
            EXPECT_EQ(out.front(), -9.f);
            EXPECT_EQ(out.back(), -9.f);
            const std::vector<float> got(out.begin() + 1, out.end() - 1);
            // Winograd's transforms round more than a direct sum.
            const double tolerance = std::string(c.path).compare(0, 8, "winograd") == 0 ? 1e-4 : 1e-5;
            const double err = relativeError(got, want);
            if (threads == 1 && std::getenv("KERNELS_TEST_VERBOSE"))
                std::printf("%-60s %.3g\n", describe(c).c_str(), err);
            EXPECT_LT(err, tolerance) << "threads " << threads;
        }
    }
}

// How a run cuts the work into tasks follows the pool's thread count, but not how a value is
// summed: every thread count gives the same values, bit for bit. So does a twin made right
// after the convolution, which keeps its buffers in the scratch in the other order.
TEST_P(Conv2DPaths, SameValuesAtEveryThreadCount) {
    const Case cases[] = {
        {"winograd4", 64, 30, 30, 64, 3, 1, 0, 1, 1, kRelu, true},    // one transformed input
        {"winograd6", 40, 24, 24, 150, 3, 1, 1, 1, 1, kNone, true},   // one column panel
        {"winograd6", 48, 28, 28, 48, 5, 1, 0, 1, 1, kNone, true},    // input per column panel
        {"winograd6", 24, 40, 40, 96, 5, 1, 0, 1, 1, kRelu, true},    // and a split last panel
        {"winograd4", 48, 24, 24, 48, 5, 1, 0, 1, 1, kNone, true},
        {"winograd5", 20, 39, 37, 44, 5, 1, 2, 1, 1, kRelu, true},
        {"winograd6", 16, 26, 26, 20, 3, 1, 0, 1, 1, kRelu, true},    // few weights
        {"winograd-phases", 3, 67, 61, 10, 11, 2, 0, 1, 1, kRelu, true},
        {"gemm", 3, 31, 29, 10, 11, 2, 0, 1, 1, kRelu, true},
        {"winograd2", 300, 8, 8, 352, 3, 1, 0, 1, 1, kRelu, true},
        {"winograd3", 200, 13, 17, 100, 3, 1, 1, 1, 1, kNone, true},
    };
    unsigned seed = 30;
    for (const Case& c : cases) {
        const Conv2DShape s = shapeOf(c);
        SCOPED_TRACE(describe(c));
        const Data d = makeData(s, seed++);
        const Conv2D conv(s, d.w.data(), d.bias.data(), siamtrack_test::convOptions());
        const Conv2D twin(s, d.w.data(), d.bias.data(), siamtrack_test::convOptions());
        EXPECT_STREQ(conv.path(), c.path);
        std::vector<float> first;
        for (int threads : {1, 2, 3, 5, 8}) {
            ThreadPool pool(threads);
            std::vector<float> scratch(conv.scratchFloats(threads));
            std::vector<float> out(static_cast<std::size_t>(s.outC) * s.outH * s.outW);
            conv.run(d.in.data(), out.data(), scratch.data(), pool);
            if (first.empty())
                first = out;
            else
                EXPECT_EQ(out, first) << "threads " << threads;
            std::vector<float> twinScratch(twin.scratchFloats(threads), std::nanf(""));
            std::vector<float> twinOut(out.size());
            twin.run(d.in.data(), twinOut.data(), twinScratch.data(), pool);
            EXPECT_EQ(twinOut, first) << "twin, threads " << threads;
        }
    }
}

// Threads that run out of tasks take over work left in the others': groups of row panels where
// each column panel transforms its own input (the transformed weights past the cache budget,
// 8 x 8 tiles, at least a panel per thread on AVX-512), tile positions of the products where
// the tasks share one transformed input. Which thread computes what then follows timing, so
// each thread count runs several times; every run gives the bits of one thread, within scratch
// of exactly the size asked for.
TEST_P(Conv2DPaths, SharedLeftoverWorkGivesTheSameValues) {
    const Case cases[] = {
        {"winograd6", 16, 98, 98, 144, 3, 1, 0, 1, 1, kRelu, true},  // input per column panel
        {"winograd6", 40, 24, 24, 150, 3, 1, 1, 1, 1, kNone, true},  // one transformed input
    };
    unsigned seed = 77;
    for (const Case& c : cases) {
        const Conv2DShape s = shapeOf(c);
        SCOPED_TRACE(describe(c));
        const Data d = makeData(s, seed++);
        const Conv2D conv(s, d.w.data(), d.bias.data(), siamtrack_test::convOptions());
        EXPECT_STREQ(conv.path(), c.path);
        std::vector<float> first(static_cast<std::size_t>(s.outC) * s.outH * s.outW);
        {
            ThreadPool one(1);
            std::vector<float> scratch(conv.scratchFloats(1));
            conv.run(d.in.data(), first.data(), scratch.data(), one);
        }
        for (int threads : {2, 3, 4, 8}) {
            ThreadPool pool(threads);
            ThreadPool::Batch batch(pool);
            std::vector<float> scratch(conv.scratchFloats(threads));
            for (int rep = 0; rep < 4; ++rep) {
                std::fill(scratch.begin(), scratch.end(), std::nanf(""));
                std::vector<float> out(first.size());
                conv.run(d.in.data(), out.data(), scratch.data(), pool);
                EXPECT_EQ(out, first) << "threads " << threads << ", run " << rep;
            }
        }
    }
}

// Large convolutions weigh their candidate algorithms at creation, by the cost model or by
// timing them; whichever wins, and for whichever thread count, the result is the convolution.
TEST_P(Conv2DPaths, WeighedPlansMatchReference) {
    const Case cases[] = {
        {"winograd", 64, 56, 56, 64, 3, 1, 1, 1, 1, kRelu, true},
        {"winograd-phases", 3, 143, 143, 32, 11, 2, 0, 1, 1, kNone, true},
        {"winograd", 24, 44, 42, 40, 5, 1, 2, 1, 1, kNone, true},
    };
    const char* allowed[] = {"winograd2", "winograd3", "winograd4", "winograd5", "winograd6",
                             "winograd7", "winograd-phases", "gemm"};
    unsigned seed = 50;
    for (const Case& c : cases) {
        const Conv2DShape s = shapeOf(c);
        SCOPED_TRACE(describe(c));
        const Data d = makeData(s, seed++);
        const std::vector<float> want = referenceConv(s, d.in, d.w, d.bias.data());
        for (const auto& [threads, planning] :
             {std::pair<int, mnn_engine::kernels::ConvPlanning>{1, mnn_engine::kernels::ConvPlanning::Model},
              {1, mnn_engine::kernels::ConvPlanning::Timed},
              {3, mnn_engine::kernels::ConvPlanning::Timed}}) {
            const Conv2D conv(s, d.w.data(), d.bias.data(),
                              siamtrack_test::convOptions(threads, planning));
            EXPECT_NE(std::find_if(std::begin(allowed), std::end(allowed),
                                   [&](const char* p) { return std::string(p) == conv.path(); }),
                      std::end(allowed))
                << conv.path();
            ThreadPool pool(threads);
            std::vector<float> scratch(conv.scratchFloats(threads));
            std::vector<float> got(want.size());
            conv.run(d.in.data(), got.data(), scratch.data(), pool);
            EXPECT_LT(relativeError(got, want), 1e-4) << conv.path() << ", threads " << threads;
        }
    }
}

// The weight bytes a run reads: the weights as the path lays them out, output channels padded
// to whole row panels of the set's register tile (none for depthwise).
TEST_P(Conv2DPaths, WeightBytesAreWhatTheRunReads) {
    const int mr = siamtrack_test::testKernels().mr;
    const auto panelRows = [mr](int outC) { return (outC + mr - 1) / mr * mr; };
    const struct {
        Case c;
        std::size_t floats;
    } cases[] = {
        {{"winograd6", 16, 26, 26, 20, 3, 1, 0, 1, 1, kRelu, true},
         std::size_t(8 * 8) * panelRows(20) * 16},
        {{"winograd4", 9, 22, 19, 10, 5, 1, 2, 1, 1, kRelu, true},
         std::size_t(8 * 8) * panelRows(10) * 9},
        {{"gemm", 3, 41, 45, 8, 5, 2, 2, 1, 1, kRelu, true}, std::size_t(panelRows(8)) * 3 * 25},
        {{"depthwise", 7, 11, 13, 7, 3, 1, 1, 1, 7, kRelu6, true}, std::size_t(7) * 9},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(describe(t.c));
        const Conv2DShape s = shapeOf(t.c);
        const Data d = makeData(s, 3);
        const Conv2D conv(s, d.w.data(), d.bias.data(), siamtrack_test::convOptions());
        ASSERT_STREQ(conv.path(), t.c.path);
        EXPECT_EQ(conv.weightBytes(), sizeof(float) * t.floats);
    }
}

// The correlation of the network heads: weights handed over at every run.
TEST_P(Conv2DPaths, DepthwiseWithRunTimeWeights) {
    const Case cases[] = {
        {"depthwise", 16, 24, 24, 16, 4, 1, 0, 1, 16, kNone, false},
        {"depthwise", 6, 13, 9, 6, 3, 2, 1, 1, 6, kRelu, true},
        {"depthwise", 3, 8, 8, 3, 3, 1, 2, 3, 3, kRelu6, true},
    };
    unsigned seed = 100;
    for (const Case& c : cases) {
        const Conv2DShape s = shapeOf(c);
        SCOPED_TRACE(describe(c));
        const Data d = makeData(s, seed++);
        const float* bias = c.bias ? d.bias.data() : nullptr;
        const std::vector<float> want = referenceConv(s, d.in, d.w, bias);
        for (int threads : {1, 3}) {
            ThreadPool pool(threads);
            std::vector<float> got(want.size(), -9.f);
            mnn_engine::kernels::depthwiseConv2D(siamtrack_test::testKernels(), s, d.in.data(), d.w.data(), bias, got.data(), pool);
            EXPECT_LT(relativeError(got, want), 2e-5) << "threads " << threads;
        }
    }
}

// 3x3 Winograd convolutions whose runs transform the weights as they go (forced at every
// thread count) give the values of those that read the weights transformed at creation, bit for
// bit: F(2x2), F(3x3), F(4x4), F(6x6) and F(7x7) tiles, channel counts that are not multiples
// of the register tile (a short last row panel), partial column panels, several column panels,
// input channels in several blocks with a short last one, and cuts whose last tasks take single
// row panels (at 2, 3 or 5 threads on each set).
TEST_P(Conv2DPaths, WeightsTransformedInRunMatchStoredOnes) {
    const Case cases[] = {
        {"winograd6", 16, 26, 26, 20, 3, 1, 0, 1, 1, kRelu, true},
        {"winograd4", 19, 17, 23, 13, 3, 1, 1, 1, 1, kRelu, false},
        {"winograd6", 12, 23, 23, 9, 3, 1, 1, 1, 1, kNone, false},
        {"winograd6", 75, 24, 24, 37, 3, 1, 1, 1, 1, kNone, true},
        {"winograd4", 64, 30, 30, 64, 3, 1, 0, 1, 1, kRelu, true},
        {"winograd7", 64, 34, 37, 44, 3, 1, 1, 1, 1, kRelu, true},
        {"winograd2", 220, 8, 8, 260, 3, 1, 1, 1, 1, kNone, true},
        {"winograd3", 200, 13, 17, 100, 3, 1, 1, 1, 1, kNone, true},
    };
    unsigned seed = 200;
    for (const Case& c : cases) {
        const Conv2DShape s = shapeOf(c);
        SCOPED_TRACE(describe(c));
        const Data d = makeData(s, seed++);
        const std::vector<float> want = referenceConv(s, d.in, d.w, d.bias.data());
        const Conv2D stored(s, d.w.data(), d.bias.data(), siamtrack_test::convOptions());
        mnn_engine::kernels::Conv2DOptions inRunOptions = siamtrack_test::convOptions();
        inRunOptions.weightsInRunAlways = true;
        const Conv2D inRun(s, d.w.data(), d.bias.data(), inRunOptions);
        ASSERT_STREQ(stored.path(), c.path);
        ASSERT_STREQ(inRun.path(), c.path);
        for (int threads : {1, 2, 3, 5}) {
            EXPECT_TRUE(inRun.weightsInRun(threads)) << "threads " << threads;
            ThreadPool pool(threads);
            std::vector<float> a(want.size()), b(want.size() + 2, -9.f);
            std::vector<float> scratchA(stored.scratchFloats(threads));
            std::vector<float> scratchB(inRun.scratchFloats(threads) + 2, std::nanf(""));
            scratchB.front() = scratchB.back() = 7.f;
            stored.run(d.in.data(), a.data(), scratchA.data(), pool);
            inRun.run(d.in.data(), b.data() + 1, scratchB.data() + 1, pool);
            EXPECT_EQ(scratchB.front(), 7.f);
            EXPECT_EQ(scratchB.back(), 7.f);
            EXPECT_EQ(b.front(), -9.f);
            EXPECT_EQ(b.back(), -9.f);
            const std::vector<float> got(b.begin() + 1, b.end() - 1);
            EXPECT_EQ(got, a) << "threads " << threads;
            EXPECT_LT(relativeError(got, want), 1e-4) << "threads " << threads;
        }
    }
}

// Transforming the weights during the run adds work to every thread's products: a run on one
// thread always reads the weights transformed at creation, on every set, even for the layers
// (large 3x3 convolutions whose transformed weights do not stay in cache) that keep the copy
// of their kernels for it; the weight bytes a run reads follow the choice.
TEST_P(Conv2DPaths, OneThreadReadsTheStoredWeights) {
    const Case cases[] = {
        {"winograd", 256, 26, 26, 256, 3, 1, 0, 1, 1, kNone, true},  // one half-wide panel
        {"winograd", 256, 32, 32, 384, 3, 1, 0, 1, 1, kRelu, true},  // one whole panel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        const Conv2DShape s = shapeOf(c);
        const Data d = makeData(s, 11);
        const Conv2D conv(s, d.w.data(), d.bias.data(), siamtrack_test::convOptions());
        EXPECT_FALSE(conv.weightsInRun(1));
        const int mr = siamtrack_test::testKernels().mr;
        const std::size_t kernels = std::size_t(9) * s.inC * ((s.outC + mr - 1) / mr * mr);
        for (int threads : {2, 4, 8, 16})
            EXPECT_EQ(conv.weightBytes(threads),
                      conv.weightsInRun(threads) ? sizeof(float) * kernels : conv.weightBytes(1))
                << "threads " << threads;
    }
}

// On small maps F(3x3, 3x3) replaces F(2x2, 3x3) only where its tiles fill whole column panels
// of the set's register tile: 10 x 10 outputs make 16 tiles of 3 x 3 (a whole panel of 16, half
// of one of 32) against 25 of 2 x 2; 6 x 6 outputs make 4 (half a panel on every set) against 9.
TEST_P(Conv2DPaths, SmallMapsTakeF3x3OnlyOverWholePanels) {
    const bool panelOf16 = siamtrack_test::testKernels().nr == 16;
    const Case cases[] = {
        {panelOf16 ? "winograd3" : "winograd2", 256, 12, 12, 384, 3, 1, 0, 1, 1, kRelu, true},
        {"winograd2", 384, 8, 8, 256, 3, 1, 0, 1, 1, kNone, true},
    };
    for (const Case& c : cases) EXPECT_STREQ(mnn_engine::kernels::convPath(shapeOf(c), siamtrack_test::testKernels()), c.path);
}

// The kernel set's transform of 3x3 kernels: G g G^T (computed here in double from the same
// points) to float rounding, for every tile the 3x3 paths take; a kernel's values are the same
// bits whether it is transformed among many (whole vectors) or alone at an odd offset (the
// padded last vector).
TEST_P(Conv2DPaths, KernelTransformIsGgGtAndIndependentOfPosition) {
    const mnn_engine::kernels::KernelSet& ks = siamtrack_test::testKernels();
    const std::size_t n = 37;  // kernels: two or four whole vectors and a partial one
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> g(9 * n);
    for (float& x : g) x = u(rng);
    for (int alpha : {4, 5, 6, 8, 9}) {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        std::vector<double> G(static_cast<std::size_t>(alpha) * 3);
        mnn_engine::kernels::fillWinogradG(alpha, 3, G.data());
        std::vector<float> all(static_cast<std::size_t>(alpha) * alpha * n, -9.f);
        for (int row = 0; row < alpha;)
            row += ks.winogradKernels3(alpha, row, g.data(), n, n, all.data() + row * alpha * n, n);
        for (std::size_t q = 0; q < n; ++q) {
            for (int i = 0; i < alpha; ++i)
                for (int j = 0; j < alpha; ++j) {
                    double want = 0.0, scale = 0.0;
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            const double t = G[i * 3 + ky] * G[j * 3 + kx] * g[(ky * 3 + kx) * n + q];
                            want += t;
                            scale += std::fabs(t);
                        }
                    const float got = all[(static_cast<std::size_t>(i) * alpha + j) * n + q];
                    EXPECT_NEAR(got, want, 4e-7 * scale + 1e-30) << "kernel " << q << " (" << i
                                                                 << ", " << j << ")";
                }
        }
        // Kernel 13 alone: taps one float apart, values written one float apart.
        const std::size_t q = 13;
        std::vector<float> one(9), alone(static_cast<std::size_t>(alpha) * alpha);
        for (int t = 0; t < 9; ++t) one[t] = g[t * n + q];
        for (int row = 0; row < alpha;)
            row += ks.winogradKernels3(alpha, row, one.data(), 1, 1, alone.data() + row * alpha, 1);
        for (int xi = 0; xi < alpha * alpha; ++xi)
            EXPECT_EQ(alone[xi], all[xi * n + q]) << "position " << xi;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Conv2DPaths, ::testing::ValuesIn(supportedSetNames()),
                         siamtrack_test::setNameOf);

// A convolution keeps the set it was created with (its weights are packed for that set's
// register tile): runs after convolutions on the other sets were made and run give the same
// values, bit for bit. Sets agree with each other closely (same sums up to fused multiply-add
// rounding).
TEST(Conv2DDispatch, ConvolutionsKeepTheirSetAndSetsAgree) {
    const Case cases[] = {
        {"winograd", 24, 20, 20, 18, 3, 1, 1, 1, 1, kRelu, true},
        {"gemm", 7, 15, 15, 13, 3, 2, 1, 1, 1, kNone, true},
    };
    const std::vector<std::string> names = supportedSetNames();
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        const Conv2DShape s = shapeOf(c);
        const Data d = makeData(s, 7);
        const std::size_t outSize = static_cast<std::size_t>(s.outC) * s.outH * s.outW;
        ThreadPool pool(2);
        std::vector<float> first;
        for (const std::string& name : names) {
            mnn_engine::kernels::Conv2DOptions options;
            options.kernels = &mnn_engine::kernels::kernelSetNamed(name.c_str());
            const Conv2D conv(s, d.w.data(), d.bias.data(), options);
            std::vector<float> scratch(conv.scratchFloats(2));
            std::vector<float> a(outSize), b(outSize);
            conv.run(d.in.data(), a.data(), scratch.data(), pool);
            for (const std::string& other : names) {
                mnn_engine::kernels::Conv2DOptions otherOptions;
                otherOptions.kernels = &mnn_engine::kernels::kernelSetNamed(other.c_str());
                const Conv2D otherConv(s, d.w.data(), d.bias.data(), otherOptions);
                std::vector<float> otherScratch(otherConv.scratchFloats(2));
                otherConv.run(d.in.data(), b.data(), otherScratch.data(), pool);
                conv.run(d.in.data(), b.data(), scratch.data(), pool);
                EXPECT_EQ(a, b) << name << " convolution run after one on " << other;
            }
            if (first.empty()) first = a;
            EXPECT_LT(relativeError(a, first), 2e-5) << name << " against " << names.front();
        }
    }
}

TEST(Conv2DDispatch, SetsAreListedBestFirstAndNamedExactly) {
    using namespace mnn_engine::kernels;
    const std::vector<std::string> names = supportedSetNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "portable");
    EXPECT_EQ(bestKernels().name, names.front());
    for (const KernelSet* set : supportedKernelSets()) {
        EXPECT_EQ(&kernelSetNamed(set->name), set);
        EXPECT_GT(set->mr, 0);
        EXPECT_EQ(set->nr % 8, 0) << set->name;
    }
    // An unknown name throws and names itself.
    for (const char* bad : {"avx3", "", "AVX2", "portable "}) {
        try {
            kernelSetNamed(bad);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(Conv2DShapes, RejectsInconsistentShapes) {
    const float w[64] = {};
    Conv2DShape good;
    good.inC = good.outC = 4;
    good.inH = good.inW = good.outH = good.outW = 4;
    EXPECT_NO_THROW(Conv2D(good, w, nullptr));
    auto with = [&](auto change) {
        Conv2DShape s = good;
        change(s);
        return s;
    };
    EXPECT_THROW(Conv2D(with([](Conv2DShape& s) { s.group = 3; }), w, nullptr),
                 std::invalid_argument);
    EXPECT_THROW(Conv2D(with([](Conv2DShape& s) { s.strideH = 0; }), w, nullptr),
                 std::invalid_argument);
    EXPECT_THROW(Conv2D(with([](Conv2DShape& s) { s.outW = 0; }), w, nullptr),
                 std::invalid_argument);
    EXPECT_THROW(Conv2D(with([](Conv2DShape& s) { s.inC = 1 << 20; s.inH = 1 << 12; }), w,
                        nullptr),
                 std::invalid_argument);
    EXPECT_THROW(Conv2D(good, nullptr, nullptr), std::invalid_argument);
    ThreadPool pool(1);
    float io[64] = {};
    EXPECT_THROW(mnn_engine::kernels::depthwiseConv2D(siamtrack_test::testKernels(), good, io, w, nullptr, io, pool),
                 std::invalid_argument);
}

}  // namespace

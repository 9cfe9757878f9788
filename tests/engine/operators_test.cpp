// Each operator against a plain reference loop on small shapes: tiny models made with the model
// writer, run through MNN's API with 3 threads, compared within a relative 1e-5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "depthwise_shape.hpp"
#include "model_writer.hpp"
#include "reference_conv.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using mnn_engine::ModelWriter;

// The fixed seed repeats the same values on each run, so a failure can be reproduced. Tests give
// each tensor its own seed, as equal seeds would make weights and inputs follow the same sequence.
// The distribution's algorithm is left to the standard library, so the numbers may differ between
// platforms and no test should depend on a particular one.
std::vector<float> randomFloats(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) {
        x = d(rng);
    }
    return v;
}

// The product starts at 1, so an empty shape counts as one element, which is what a scalar operand
// such as the {} of the Mul case needs. It starts as size_t so that the multiplication is not done
// in int.
std::size_t count(const std::vector<int>& s) {
    return std::accumulate(s.begin(), s.end(), std::size_t(1),
                           [](std::size_t a, int b) { return a * static_cast<std::size_t>(b); });
}

// Runs a writer model with the given NCHW inputs (by name) and returns the named output and its
// shape.
struct Result {
    std::vector<float> data;
    // Stays empty when the session has no output of the requested name, which then shows up in the
    // tests that compare shapes.
    std::vector<int> shape;
};

// Takes the finished writer through the whole cycle: open with 3 threads, copy the inputs in, run,
// and only then read the output. Each call opens a model of its own, so no state passes from one
// run to the next.
Result runModel(const ModelWriter& w, const std::vector<std::pair<const char*, std::vector<float>>>& inputs,
                const char* output) {
    ModelRun run = openModel(w.finish(), 3);
    for (const auto& in : inputs) {
        feed(run, in.first, in.second);
    }
    // EXPECT and not ASSERT, because the fatal GoogleTest checks return without a value and so
    // cannot be used in a function that returns a Result. After a failed run the function
    // therefore goes on and returns whatever fetch gives.
    EXPECT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    Result r;
    r.data = fetch(run, output);
    MNN::Tensor* t = run.net->getSessionOutput(run.session, output);
    if (t != nullptr) {
        r.shape = t->shape();
    }
    return r;
}

// The sizes are checked first, so the error is computed only for vectors of equal length. A failed
// ASSERT leaves this helper but not the test that called it.
void expectClose(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(relativeError(got, want), 1e-5);
}

// ---------------------------------------------------------------- Convolution

struct ConvCase {
    // The cases below fill this struct by position, so a field added or moved here shifts the
    // values of each case. The four pads come in the order top, left, bottom, right; group has to
    // divide both inC and outC.
    int inC, inH, inW, outC, kH, kW, stride, dil, padT, padL, padB, padR, group;
    int act;  // 0 none, 1 relu, 2 relu6
    bool bias;
    int padMode;  // 0 explicit, 1 VALID, 2 SAME
};

class ConvolutionOp : public ::testing::TestWithParam<ConvCase> {};

// Builds a one-operator model from the case, works out the expected output size and padding on its
// own, and lets the reference loop compute the values from the same weights, bias and input.
TEST_P(ConvolutionOp, MatchesReferenceLoop) {
    const ConvCase c = GetParam();
    mnn_engine::ConvSpec spec;
    spec.kernelH = c.kH;
    spec.kernelW = c.kW;
    spec.strideH = spec.strideW = c.stride;
    spec.dilationH = spec.dilationW = c.dil;
    spec.padTop = c.padT;
    spec.padLeft = c.padL;
    spec.padBottom = c.padB;
    spec.padRight = c.padR;
    spec.padMode = c.padMode;
    spec.group = c.group;
    spec.outputCount = c.outC;
    spec.relu = c.act == 1;
    spec.relu6 = c.act == 2;
    // Each output channel sees only the inC / group inputs of its group: 6 channels in, 6 out, 3
    // groups and a 3x3 kernel take 6*2*9 = 108 weights.
    std::vector<float> w = randomFloats(std::size_t(c.outC) * (c.inC / c.group) * c.kH * c.kW, 1);
    std::vector<float> b = c.bias ? randomFloats(c.outC, 2) : std::vector<float>();
    std::vector<float> x = randomFloats(std::size_t(c.inC) * c.inH * c.inW, 3, -4.0f, 4.0f);

    ModelWriter mw;
    int in = mw.input("x", {1, c.inC, c.inH, c.inW});
    mw.convolution("y", in, spec, w, b);
    Result r = runModel(mw, {{"x", x}}, "y");

    mnn_engine::kernels::Conv2DShape s;
    s.inC = c.inC;
    s.inH = c.inH;
    s.inW = c.inW;
    s.outC = c.outC;
    s.kH = c.kH;
    s.kW = c.kW;
    s.strideH = s.strideW = c.stride;
    s.dilH = s.dilW = c.dil;
    s.group = c.group;
    s.act = c.act == 1 ? mnn_engine::kernels::Activation::ReLU
                       : c.act == 2 ? mnn_engine::kernels::Activation::ReLU6 : mnn_engine::kernels::Activation::None;
    // A dilated kernel spans (k - 1) * dil + 1 input rows: size 3 with dilation 2 spans 5. With 2
    // rows of padding on both sides a 9-row input then gives (9 + 4 - 5) / 1 + 1 = 9 rows.
    const int spanH = (c.kH - 1) * c.dil + 1, spanW = (c.kW - 1) * c.dil + 1;
    if (c.padMode == 2) {
        // SAME padding makes the output the input size over the stride, rounded up, and derives
        // the padding from that. For 10 rows, kernel 3 and stride 2 the output has (10 + 1) / 2 =
        // 5 rows and needs (5 - 1) * 2 + 3 - 10 = 1 row of padding. Halving rounds down, so the
        // top gets 0 and the odd row falls at the bottom. The clamp covers inputs that need no
        // padding.
        s.outH = (c.inH + c.stride - 1) / c.stride;
        s.outW = (c.inW + c.stride - 1) / c.stride;
        s.padTop = std::max(0, (s.outH - 1) * c.stride + spanH - c.inH) / 2;
        s.padLeft = std::max(0, (s.outW - 1) * c.stride + spanW - c.inW) / 2;
    } else {
        // VALID ignores the explicit pads. The last case sets them to 5 on purpose: 10 rows with
        // kernel 4 and stride 3 must give (10 - 4) / 3 + 1 = 3 rows, whereas using the pads would
        // give 6. The bottom and right pads only enter the output size; the reference loop is
        // handed just the top and left ones.
        int pt = c.padMode == 1 ? 0 : c.padT, pl = c.padMode == 1 ? 0 : c.padL;
        int pb = c.padMode == 1 ? 0 : c.padB, pr = c.padMode == 1 ? 0 : c.padR;
        s.outH = (c.inH + pt + pb - spanH) / c.stride + 1;
        s.outW = (c.inW + pl + pr - spanW) / c.stride + 1;
        s.padTop = pt;
        s.padLeft = pl;
    }
    std::vector<float> want(std::size_t(c.outC) * s.outH * s.outW);
    mnn_engine::referenceConv2D(s, x.data(), w.data(), c.bias ? b.data() : nullptr, want.data());
    EXPECT_EQ(r.shape, (std::vector<int>{1, c.outC, s.outH, s.outW}));
    expectClose(r.data, want);
}

// "in3x9x11_out4_k3x3_s1_d1_pad0_0_0_0_g1_act0_bias": every field, so names are unique.
std::string convCaseName(const ::testing::TestParamInfo<ConvCase>& info) {
    const ConvCase& c = info.param;
    // Indexed by padMode, which must therefore stay within 0 to 2. GoogleTest wants test names
    // made of letters, digits and underscores, so a negative number in a case would not give a
    // valid name.
    static const char* const modes[] = {"", "_valid", "_same"};
    return "in" + std::to_string(c.inC) + "x" + std::to_string(c.inH) + "x" +
           std::to_string(c.inW) + "_out" + std::to_string(c.outC) + "_k" + std::to_string(c.kH) +
           "x" + std::to_string(c.kW) + "_s" + std::to_string(c.stride) + "_d" +
           std::to_string(c.dil) + "_pad" + std::to_string(c.padT) + "_" + std::to_string(c.padL) +
           "_" + std::to_string(c.padB) + "_" + std::to_string(c.padR) + "_g" +
           std::to_string(c.group) + "_act" + std::to_string(c.act) + (c.bias ? "_bias" : "") +
           modes[c.padMode];
}

// The case with pads 2, 1, 0, 2 has a different sum in each direction, so swapped sides show in
// the shape: 8 rows with kernel 5 give 8 + 2 + 0 - 5 + 1 = 6, and 9 columns with kernel 3 give 9 +
// 1 + 2 - 3 + 1 = 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolutionOp,
    ::testing::Values(
        // inC inH inW outC kH kW stride dil  pads(t,l,b,r) group act bias padMode
        ConvCase{3, 9, 11, 4, 3, 3, 1, 1, 0, 0, 0, 0, 1, 0, true, 0},
        ConvCase{3, 13, 13, 5, 11, 11, 2, 1, 0, 0, 0, 0, 1, 1, true, 0},
        ConvCase{4, 10, 7, 6, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, false, 0},
        ConvCase{6, 9, 9, 6, 3, 3, 1, 2, 2, 2, 2, 2, 3, 0, true, 0},
        ConvCase{5, 7, 8, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, true, 0},
        ConvCase{4, 8, 9, 4, 5, 3, 1, 1, 2, 1, 0, 2, 2, 1, true, 0},
        ConvCase{3, 10, 10, 4, 3, 3, 2, 1, 0, 0, 0, 0, 1, 0, true, 2},
        ConvCase{3, 10, 9, 2, 4, 4, 3, 1, 5, 5, 5, 5, 1, 0, true, 1}),
    convCaseName);

// ---------------------------------------------------------------- ConvolutionDepthwise

struct DepthwiseCase {
    int c, h, w, k, stride, pad, dil;
    // When set, the filters arrive at run time as a second model input; otherwise they are stored
    // in the operator. Both ways must give the same values as the reference loop.
    bool weightsAsInput;
    bool bias;
    int act;
};

class DepthwiseOp : public ::testing::TestWithParam<DepthwiseCase> {};

TEST_P(DepthwiseOp, MatchesReferenceLoop) {
    const DepthwiseCase d = GetParam();
    mnn_engine::ConvSpec spec;
    spec.kernelH = spec.kernelW = d.k;
    spec.strideH = spec.strideW = d.stride;
    spec.dilationH = spec.dilationW = d.dil;
    spec.padTop = spec.padLeft = spec.padBottom = spec.padRight = d.pad;
    spec.relu = d.act == 1;
    spec.relu6 = d.act == 2;
    // A depthwise convolution has one k x k filter per channel, so 29 channels with a 3x3 kernel
    // take 29*9 = 261 weights.
    std::vector<float> w = randomFloats(std::size_t(d.c) * d.k * d.k, 4);
    std::vector<float> b = d.bias ? randomFloats(d.c, 5) : std::vector<float>();
    std::vector<float> x = randomFloats(std::size_t(d.c) * d.h * d.w, 6, -3.0f, 3.0f);

    ModelWriter mw;
    int in = mw.input("x", {1, d.c, d.h, d.w});
    std::vector<std::pair<const char*, std::vector<float>>> feeds = {{"x", x}};
    if (d.weightsAsInput) {
        int wt = mw.input("w", {d.c, 1, d.k, d.k});
        // With run-time weights the bias is a tensor of its own too, here a constant; -1 stands
        // for no bias.
        int bt = d.bias ? mw.constant("b", {d.c}, b) : -1;
        mw.convolutionDepthwiseInput("y", in, wt, d.c, spec, bt);
        // The name has to match the model input made above, because runModel feeds inputs by name.
        feeds.push_back({"w", w});
    } else {
        mw.convolutionDepthwise("y", in, d.c, spec, w, b);
    }
    Result r = runModel(mw, feeds, "y");

    const mnn_engine::kernels::Activation act = d.act == 1   ? mnn_engine::kernels::Activation::ReLU
                                       : d.act == 2 ? mnn_engine::kernels::Activation::ReLU6
                                                    : mnn_engine::kernels::Activation::None;
    const mnn_engine::kernels::Conv2DShape s =
        siamtrack_test::depthwiseShape(d.c, d.h, d.w, d.k, d.stride, d.pad, d.dil, act);
    std::vector<float> want(std::size_t(d.c) * s.outH * s.outW);
    mnn_engine::referenceConv2D(s, x.data(), w.data(), d.bias ? b.data() : nullptr, want.data());
    EXPECT_EQ(r.shape, (std::vector<int>{1, d.c, s.outH, s.outW}));
    expectClose(r.data, want);
}

std::string depthwiseCaseName(const ::testing::TestParamInfo<DepthwiseCase>& info) {
    const DepthwiseCase& d = info.param;
    return "c" + std::to_string(d.c) + "_" + std::to_string(d.h) + "x" + std::to_string(d.w) +
           "_k" + std::to_string(d.k) + "_s" + std::to_string(d.stride) + "_p" +
           std::to_string(d.pad) + "_d" + std::to_string(d.dil) +
           (d.weightsAsInput ? "_weightsinput" : "") + (d.bias ? "_bias" : "") + "_act" +
           std::to_string(d.act);
}

// Channel counts such as 5, 6, 7 and 29 are not multiples of 4, the block size of MNN's NC4HW4
// layout, so packing by four leaves a partly filled last block. Keep such counts when changing the
// cases.
INSTANTIATE_TEST_SUITE_P(Cases, DepthwiseOp,
                         // c h w k stride pad dil weightsAsInput bias act
                         ::testing::Values(DepthwiseCase{8, 9, 9, 3, 1, 1, 1, false, true, 2},
                                           DepthwiseCase{5, 12, 10, 3, 2, 0, 1, false, false, 0},
                                           DepthwiseCase{6, 13, 11, 3, 1, 2, 2, false, true, 1},
                                           DepthwiseCase{6, 24, 24, 4, 1, 0, 1, true, false, 0},
                                           DepthwiseCase{7, 11, 13, 5, 1, 2, 1, true, true, 1},
                                           DepthwiseCase{4, 15, 14, 3, 2, 1, 2, true, false, 0},
                                           DepthwiseCase{29, 8, 7, 3, 1, 1, 1, true, true, 0}),
                         depthwiseCaseName);

// ---------------------------------------------------------------- Pooling

struct PoolCase {
    bool max;
    int c, h, w, k, stride, pad;
    bool ceil;
    bool global;
    int countType;  // 0 default (include pad), 2 exclude
    // Written out by hand in each case, not computed, so the test also pins how the output size is
    // rounded. The reference loop below runs over this size.
    int outH, outW;  // expected
};

class PoolingOp : public ::testing::TestWithParam<PoolCase> {};

// The shape is asserted before the values, since the reference is built for the expected size. It
// then visits each window tap by tap and keeps two counts, from which the average picks its
// divisor.
TEST_P(PoolingOp, MatchesReferenceLoop) {
    const PoolCase p = GetParam();
    mnn_engine::PoolSpec spec;
    spec.max = p.max;
    spec.global = p.global;
    spec.kernelH = spec.kernelW = p.k;
    spec.strideH = spec.strideW = p.stride;
    spec.padTop = spec.padLeft = spec.padBottom = spec.padRight = p.pad;
    spec.ceil = p.ceil;
    spec.countType = p.countType;
    std::vector<float> x = randomFloats(std::size_t(p.c) * p.h * p.w, 7, -5.0f, 5.0f);
    ModelWriter mw;
    mw.pooling("y", mw.input("x", {1, p.c, p.h, p.w}), spec);
    Result r = runModel(mw, {{"x", x}}, "y");
    ASSERT_EQ(r.shape, (std::vector<int>{1, p.c, p.outH, p.outW}));

    // Global pooling replaces the case's kernel, stride and padding by one window over the whole
    // plane, so a 7x5 input gives a single value from 35 taps.
    const int k = p.global ? p.h : p.k, kw = p.global ? p.w : p.k;
    const int stride = p.global ? 1 : p.stride, pad = p.global ? 0 : p.pad;
    std::vector<float> want;
    for (int c = 0; c < p.c; ++c) {
        for (int oy = 0; oy < p.outH; ++oy) {
            for (int ox = 0; ox < p.outW; ++ox) {
                // The starting value lies far below the inputs, which are drawn from -5 to 5, so
                // the first real tap replaces it. Summing in double keeps the rounding of the
                // reference small next to the 1e-5 limit.
                double acc = p.max ? -1e30 : 0.0;
                int taps = 0, area = 0;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < kw; ++kx) {
                        int y = oy * stride - pad + ky, xx = ox * stride - pad + kx;
                        // area counts taps inside the padded plane, taps only those on real data.
                        // With ceil rounding a window can hang over even the padded edge, and that
                        // part counts in neither. For 8 rows, kernel 3, stride 2 and pad 1 the
                        // fifth window covers rows 7, 8 and 9: row 7 is data, row 8 is padding,
                        // row 9 lies outside. The corner window thus has area 4 and one tap. There
                        // is no lower check because a window starts at -pad at the earliest.
                        if (y < p.h + pad && xx < p.w + pad) {
                            ++area;
                        }
                        if (y < 0 || y >= p.h || xx < 0 || xx >= p.w) {
                            continue;
                        }
                        float v = x[(std::size_t(c) * p.h + y) * p.w + xx];
                        acc = p.max ? std::max<double>(acc, v) : acc + v;
                        ++taps;
                    }
                }
                if (!p.max) {
                    // Count type 2 divides by the real taps, the default by the padded area, so
                    // the corner value above is divided by 1 or by 4. A new case with type 2 needs
                    // at least one real tap in each window, or this divides zero by zero.
                    acc /= p.countType == 2 ? taps : area;
                }
                want.push_back(static_cast<float>(acc));
            }
        }
    }
    expectClose(r.data, want);
}

std::string poolCaseName(const ::testing::TestParamInfo<PoolCase>& info) {
    const PoolCase& c = info.param;
    return std::string(c.max ? "max" : "avg") + "_c" + std::to_string(c.c) + "_" +
           std::to_string(c.h) + "x" + std::to_string(c.w) + "_k" + std::to_string(c.k) + "_s" +
           std::to_string(c.stride) + "_p" + std::to_string(c.pad) + (c.ceil ? "_ceil" : "") +
           (c.global ? "_global" : "") + (c.countType == 2 ? "_excludepad" : "");
}

// With 12 rows, kernel 3 and stride 2, (12 - 3) / 2 = 4.5 is rounded up to 5 and gives 6 rows;
// rounding down would give 5. The cases with 8 rows and pad 1 likewise give 5 rows with ceil,
// where rounding down gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolingOp,
    ::testing::Values(
        // max c h w k s pad ceil global count outH outW
        PoolCase{true, 3, 13, 13, 3, 2, 0, false, false, 0, 6, 6},
        PoolCase{true, 2, 12, 12, 3, 2, 0, true, false, 0, 6, 6},
        PoolCase{true, 2, 10, 9, 3, 2, 1, false, false, 0, 5, 5},
        PoolCase{false, 2, 10, 9, 3, 2, 1, false, false, 0, 5, 5},
        PoolCase{false, 2, 10, 9, 3, 2, 1, false, false, 2, 5, 5},
        PoolCase{false, 3, 7, 5, 1, 1, 0, false, true, 0, 1, 1},
        PoolCase{true, 3, 7, 5, 1, 1, 0, false, true, 0, 1, 1},
        PoolCase{false, 1, 6, 6, 2, 2, 0, true, false, 0, 3, 3},
        PoolCase{false, 2, 8, 8, 3, 2, 1, true, false, 0, 5, 5},
        PoolCase{false, 2, 8, 8, 3, 2, 1, true, false, 2, 5, 5},
        PoolCase{true, 2, 8, 8, 3, 2, 1, true, false, 0, 5, 5},
        // more planes than tasks: each task pools a run of planes
        PoolCase{true, 40, 9, 9, 3, 2, 0, false, false, 0, 4, 4},
        PoolCase{false, 37, 7, 8, 2, 2, 1, false, false, 2, 4, 5}),
    poolCaseName);

// ---------------------------------------------------------------- Pooling then ReLU

// A ReLU after a pooling is applied by the pooling as it writes its rows; the values must be
// exactly those of the two operators one after the other, and a pooled tensor that something
// else reads (the user, another operator) must stay unclipped.
struct PoolReluCase {
    const char* name;
    bool max;
    float slope;
    bool pooledIsOutput;    // the pooled tensor is also an output of the model
    bool pooledReadTwice;   // another operator reads the pooled tensor too
    bool secondRelu;        // a second ReLU follows the first
    // The expected outcome for the operator named y, checked through the run's callback. A second
    // ReLU does not change it, since that one has another name.
    bool fused;             // the first ReLU is done by the pooling (no operator of its own)
};

class PoolingThenReLU : public ::testing::TestWithParam<PoolReluCase> {};

// A model holding only the pooling gives the unclipped values. The ReLU is applied to them here in
// plain code, and the model with both operators must match exactly, not just closely.
TEST_P(PoolingThenReLU, SameValuesAsTheOperatorsOneAfterTheOther) {
    const PoolReluCase p = GetParam();
    mnn_engine::PoolSpec spec;
    spec.max = p.max;
    spec.kernelH = spec.kernelW = 3;
    spec.strideH = spec.strideW = 2;
    const std::vector<int> dims{1, 5, 23, 21};
    std::vector<float> x = randomFloats(count(dims), 11, -6.0f, 1.0f);
    // Mostly negative, with negative zeros, so that many windows hold no positive tap.
    for (std::size_t i = 0; i < x.size(); i += 4) x[i] = i % 8 == 0 ? -0.0f : -1.0f;

    ModelWriter plain;
    plain.pooling("p", plain.input("x", dims), spec);
    const Result pooled = runModel(plain, {{"x", x}}, "p");
    // A negative zero is not less than zero and passes through unchanged, and a negative value
    // times slope 0 becomes negative zero. The sign of a zero is therefore part of the expected
    // result.
    auto relu = [&](float v) { return v < 0.f ? v * p.slope : v; };

    ModelWriter mw;
    const int pool = mw.pooling("p", mw.input("x", dims), spec);
    int y = mw.relu("y", pool, p.slope);
    // The slope then applies twice: with 0.5, a pooled -2 becomes -1 and then -0.5. Only the last
    // tensor of the chain is marked as an output.
    if (p.secondRelu) y = mw.relu("y2", y, p.slope);
    mw.markOutput(y);
    if (p.pooledIsOutput) mw.markOutput(pool);
    int other = -1;
    if (p.pooledReadTwice) {
        // Reads the pooled tensor next to the ReLU, so its unclipped values must still exist when
        // this operator runs.
        other = mw.binary("sum", mnn_engine::BinaryKind::Add, pool, pool);
        mw.markOutput(other);
    }
    ModelRun run = openModel(mw.finish(), 3);
    feed(run, "x", x);
    bool reluRan = false;
    // The same callback is passed for before and after each operator, so the flag is gathered with
    // "or" and a second visit cannot clear it. Returning true lets the run go on. The text
    // compared is the operator's name in quotes followed by its type.
    const MNN::TensorCallBack seen = [&](const std::vector<MNN::Tensor*>&, const std::string& op) {
        reluRan = reluRan || op == "'y' (ReLU)";
        return true;
    };
    ASSERT_EQ(run.net->runSessionWithCallBack(run.session, seen, seen), MNN::NO_ERROR);
    EXPECT_EQ(reluRan, !p.fused);
    const std::vector<float> got = fetch(run, p.secondRelu ? "y2" : "y");
    ASSERT_EQ(got.size(), pooled.data.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        float want = relu(pooled.data[i]);
        if (p.secondRelu) want = relu(want);
        // Negative and positive zero compare equal, so the equality check below would miss a wrong
        // sign; the sign bit is compared separately.
        ASSERT_EQ(std::signbit(got[i]), std::signbit(want)) << "at " << i;
        ASSERT_EQ(got[i], want) << "at " << i;
    }
    if (p.pooledIsOutput) {
        EXPECT_EQ(fetch(run, "p"), pooled.data);
    }
    if (p.pooledReadTwice) {
        const std::vector<float> sum = fetch(run, "sum");
        ASSERT_EQ(sum.size(), pooled.data.size());
        // Exact comparison is fair here, as adding a float of this size to itself only doubles it
        // and loses no digits.
        for (std::size_t i = 0; i < sum.size(); ++i)
            ASSERT_EQ(sum[i], pooled.data[i] + pooled.data[i]) << "at " << i;
    }
}

// The last two cases are the ones that must not fuse: one exposes the pooled tensor as a model
// output, the other gives it a second reader. In both, clipping in place would change values that
// are read elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolingThenReLU,
    ::testing::Values(
        // name, max, slope, pooled is output, pooled read twice, second ReLU, fused
        PoolReluCase{"max", true, 0.0f, false, false, false, true},
        PoolReluCase{"avg_slope", false, 0.25f, false, false, false, true},
        PoolReluCase{"max_slope_twice", true, 0.5f, false, false, true, true},
        PoolReluCase{"pooled_is_output", true, 0.0f, true, false, false, false},
        PoolReluCase{"pooled_read_twice", false, 0.0f, false, true, false, false}),
    [](const ::testing::TestParamInfo<PoolReluCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------- Convolution then max pooling

// A max pooling (and the ReLU after it) that alone reads a large convolution's output is
// computed by the convolution, band by band: the values are exactly those of the operators one
// after the other (the same model with the convolution's output also read by the user, which
// keeps the operators apart), and the pooling step does not run.
struct ConvPoolCase {
    const char* name;
    int h, w;          // input size (3 channels, 11x11 stride-2 convolution to 16 channels)
    int poolPad;       // pooling pads on every side
    bool ceil;         // ceil rounding of the pooled size
    float reluAfter;   // slope of a ReLU after the pooling; negative for none
    bool average;      // an average pooling, which stays an operator of its own
};

class ConvolutionThenPooling : public ::testing::TestWithParam<ConvPoolCase> {};

// The model is built twice from the same data, differing only in whether the convolution's output
// is marked. The marked one supplies the expected values, the other must reproduce them bit for
// bit with 1 and with 3 threads.
TEST_P(ConvolutionThenPooling, SameValuesAsTheOperatorsOneAfterTheOther) {
    const ConvPoolCase p = GetParam();
    mnn_engine::ConvSpec conv;
    conv.kernelH = conv.kernelW = 11;
    conv.strideH = conv.strideW = 2;
    conv.outputCount = 16;
    const std::vector<float> w = randomFloats(std::size_t(16) * 3 * 11 * 11, 21, -0.2f, 0.2f);
    const std::vector<float> b = randomFloats(16, 22);
    mnn_engine::PoolSpec pool;
    pool.max = !p.average;
    pool.kernelH = pool.kernelW = 3;
    pool.strideH = pool.strideW = 2;
    pool.padTop = pool.padLeft = pool.padBottom = pool.padRight = p.poolPad;
    pool.ceil = p.ceil;
    const std::vector<int> dims{1, 3, p.h, p.w};
    const std::vector<float> x = randomFloats(count(dims), 23);
    // Shared by both models so that they cannot drift apart: convIsOutput is the one difference
    // between them, and it alone decides whether the pooling may be absorbed.
    auto build = [&](ModelWriter& mw, bool convIsOutput) {
        const int y = mw.convolution("c", mw.input("x", dims), conv, w, b);
        int out = mw.pooling("p", y, pool);
        if (p.reluAfter >= 0.f) out = mw.relu("r", out, p.reluAfter);
        mw.markOutput(out);
        if (convIsOutput) mw.markOutput(y);
    };
    const char* last = p.reluAfter >= 0.f ? "r" : "p";
    ModelWriter apart;
    build(apart, true);
    const Result want = runModel(apart, {{"x", x}}, last);

    ModelWriter mw;
    build(mw, false);
    // The bands and how they are split may depend on the thread count, so the result is checked
    // without and with several threads. A new session and a fresh flag are made for each count.
    for (int threads : {1, 3}) {
        ModelRun run = openModel(mw.finish(), threads);
        feed(run, "x", x);
        bool pooled = false;
        const MNN::TensorCallBack seen = [&](const std::vector<MNN::Tensor*>&,
                                             const std::string& op) {
            pooled = pooled || op == "'p' (Pooling)";
            return true;
        };
        ASSERT_EQ(run.net->runSessionWithCallBack(run.session, seen, seen), MNN::NO_ERROR);
        // The pooling step must show up just when it is an average; a max pooling seen here would
        // mean that the operators were not joined.
        EXPECT_EQ(pooled, p.average) << "threads " << threads;
        const std::vector<float> got = fetch(run, last);
        ASSERT_EQ(got.size(), want.data.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(std::signbit(got[i]), std::signbit(want.data[i])) << "at " << i;
            ASSERT_EQ(got[i], want.data[i]) << "at " << i << ", threads " << threads;
        }
        // A plain run (kept results and all) gives the same.
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        EXPECT_EQ(fetch(run, last), got);
    }
}

// In the first case 101 rows become (101 - 11) / 2 + 1 = 46 after the convolution and (46 - 3) / 2
// + 1 = 22 after the pooling. The 22 windows reach over 21*2 + 3 = 45 rows, so the last
// convolution row is read by no window.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolutionThenPooling,
    ::testing::Values(
        // name, h, w, pool pad, ceil, ReLU after, average
        ConvPoolCase{"odd", 101, 87, 0, false, -1.f, false},
        ConvPoolCase{"ceil_relu", 99, 99, 0, true, 0.f, false},
        ConvPoolCase{"padded_leaky", 95, 107, 1, false, 0.5f, false},
        ConvPoolCase{"average", 91, 91, 0, false, -1.f, true}),
    [](const ::testing::TestParamInfo<ConvPoolCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------- BinaryOp

struct BinaryCase {
    mnn_engine::BinaryKind op;
    // The two operand shapes and the expected result shape. The latter is given by hand so that
    // the broadcast rule itself is tested; the reference loop walks over it.
    std::vector<int> a, b, out;
    int activation = 0;  // BinaryOp.activationType: 1 applies a ReLU to the result
};

class BinaryOpTest : public ::testing::TestWithParam<BinaryCase> {};

// The default branch is the squared difference. Pow and RealDiv have no branch of their own, so a
// case using them needs one here first.
float applyBinary(mnn_engine::BinaryKind op, float a, float b) {
    switch (op) {
        case mnn_engine::BinaryKind::Add: return a + b;
        case mnn_engine::BinaryKind::Sub: return a - b;
        case mnn_engine::BinaryKind::Mul: return a * b;
        case mnn_engine::BinaryKind::Div: return a / b;
        case mnn_engine::BinaryKind::Maximum: return std::max(a, b);
        case mnn_engine::BinaryKind::Minimum: return std::min(a, b);
        default: return (a - b) * (a - b);
    }
}

TEST_P(BinaryOpTest, BroadcastsLikeNumpy) {
    const BinaryCase c = GetParam();
    // b is drawn from 0.5 to 2, which keeps the divisor of the Div case away from zero.
    std::vector<float> a = randomFloats(count(c.a), 8), b = randomFloats(count(c.b), 9, 0.5f, 2.0f);
    ModelWriter mw;
    int ia = mw.input("a", c.a);
    int ib = mw.constant("b", c.b, b);
    mw.binary("y", c.op, ia, ib, c.activation);
    Result r = runModel(mw, {{"a", a}}, "y");
    ASSERT_EQ(r.shape, c.out);
    // Reference: index each operand by the output coordinate, extents of 1 repeating.
    const int rank = static_cast<int>(c.out.size());
    std::vector<float> want(count(c.out));
    for (std::size_t k = 0; k < want.size(); ++k) {
        // Peels the output index into coordinates from the last dimension on, while ma and mb grow
        // into each operand's step. For {2, 1, 5} and {3, 1} giving {2, 3, 5}, k = 22 has the
        // coordinates 1, 1, 2: a is read at 1*5 + 0 + 2 = 7 and b at 1*1 + 0 = 1.
        std::size_t rem = k, ia2 = 0, ib2 = 0, ma = 1, mb = 1;
        for (int d = rank - 1; d >= 0; --d) {
            std::size_t coord = rem % c.out[d];
            rem /= c.out[d];
            // Shapes are aligned at their last dimensions, as in numpy. A negative index means the
            // operand has no such dimension and repeats along it, so it adds nothing to the
            // offset.
            int da = d - (rank - static_cast<int>(c.a.size()));
            int db = d - (rank - static_cast<int>(c.b.size()));
            if (da >= 0) {
                ia2 += (c.a[da] == 1 ? 0 : coord) * ma;
                ma *= c.a[da];
            }
            if (db >= 0) {
                ib2 += (c.b[db] == 1 ? 0 : coord) * mb;
                mb *= c.b[db];
            }
        }
        want[k] = applyBinary(c.op, a[ia2], b[ib2]);
        // The fused ReLU acts on the result of the operation, not on the operands.
        if (c.activation == 1) want[k] = std::max(want[k], 0.0f);
    }
    expectClose(r.data, want);
}

std::string binaryName(mnn_engine::BinaryKind op) {
    switch (op) {
        case mnn_engine::BinaryKind::Add: return "Add";
        case mnn_engine::BinaryKind::Sub: return "Sub";
        case mnn_engine::BinaryKind::Mul: return "Mul";
        case mnn_engine::BinaryKind::Div: return "Div";
        case mnn_engine::BinaryKind::Pow: return "Pow";
        case mnn_engine::BinaryKind::RealDiv: return "RealDiv";
        case mnn_engine::BinaryKind::Maximum: return "Maximum";
        case mnn_engine::BinaryKind::Minimum: return "Minimum";
        case mnn_engine::BinaryKind::SquaredDifference: return "SquaredDifference";
    }
    // Reached only by a value that matches none of the cases above; the number still makes a
    // usable test name.
    return "Op" + std::to_string(static_cast<int>(op));
}

// "Add_1x3x4x5_scalar": the operation and both input shapes (and "_Relu" with a fused ReLU).
std::string binaryCaseName(const ::testing::TestParamInfo<BinaryCase>& info) {
    // A scalar has no extents to print, so it gets a word in place of an empty part of the name.
    const auto dims = [](const std::vector<int>& shape) {
        std::string text;
        for (int d : shape) text += (text.empty() ? "" : "x") + std::to_string(d);
        return text.empty() ? std::string("scalar") : text;
    };
    return binaryName(info.param.op) + "_" + dims(info.param.a) + "_" + dims(info.param.b) +
           (info.param.activation == 1 ? "_Relu" : "");
}

using BK = mnn_engine::BinaryKind;
// The cases cover equal shapes, a scalar, one value per channel, a shorter operand aligned at the
// end, and pairs such as {4, 1} with {1, 7} where both sides are stretched.
INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryOpTest,
    ::testing::Values(BinaryCase{BK::Add, {1, 3, 4, 5}, {1, 3, 4, 5}, {1, 3, 4, 5}},
                      BinaryCase{BK::Mul, {1, 3, 4, 5}, {}, {1, 3, 4, 5}},
                      BinaryCase{BK::Sub, {1, 3, 4, 5}, {1, 3, 1, 1}, {1, 3, 4, 5}},
                      BinaryCase{BK::Div, {2, 1, 5}, {3, 1}, {2, 3, 5}},
                      BinaryCase{BK::Maximum, {4, 1}, {1, 7}, {4, 7}},
                      BinaryCase{BK::Minimum, {1, 3, 4, 5}, {5}, {1, 3, 4, 5}},
                      BinaryCase{BK::SquaredDifference, {3, 1, 2}, {1, 4, 1}, {3, 4, 2}},
                      // Addition with its ReLU fused, as the converter writes residual sums.
                      BinaryCase{BK::Add, {1, 8, 6, 6}, {1, 8, 6, 6}, {1, 8, 6, 6}, 1},
                      BinaryCase{BK::Sub, {1, 3, 4, 5}, {1, 3, 1, 1}, {1, 3, 4, 5}, 1}),
    binaryCaseName);

// ---------------------------------------------------------------- elementwise and shape ops

float sigmoidRef(float v) { return 1.0f / (1.0f + std::exp(-v)); }

struct UnaryCase {
    const char* label;
    // Has to name its result y, since the test ignores the returned index and reads the output by
    // that name.
    std::function<int(ModelWriter&, int)> build;
    std::function<float(float)> ref;
    // The input range is chosen per function: sqrt gets no negative values, and relu6 goes up to 9
    // so that its upper limit of 6 is reached as well as the lower one.
    float lo, hi;
};

TEST(ElementwiseOps, MatchReferenceFunctions) {
    using UK = mnn_engine::UnaryKind;
    const std::vector<UnaryCase> cases = {
        {"sigmoid", [](ModelWriter& w, int x) { return w.unary("y", UK::Sigmoid, x); }, sigmoidRef, -6, 6},
        {"tanh", [](ModelWriter& w, int x) { return w.unary("y", UK::Tanh, x); },
         [](float v) { return std::tanh(v); }, -3, 3},
        {"exp", [](ModelWriter& w, int x) { return w.unary("y", UK::Exp, x); },
         [](float v) { return std::exp(v); }, -3, 3},
        {"abs", [](ModelWriter& w, int x) { return w.unary("y", UK::Abs, x); },
         [](float v) { return std::fabs(v); }, -3, 3},
        {"neg", [](ModelWriter& w, int x) { return w.unary("y", UK::Neg, x); },
         [](float v) { return -v; }, -3, 3},
        {"sqrt", [](ModelWriter& w, int x) { return w.unary("y", UK::Sqrt, x); },
         [](float v) { return std::sqrt(v); }, 0, 9},
        {"square", [](ModelWriter& w, int x) { return w.unary("y", UK::Square, x); },
         [](float v) { return v * v; }, -3, 3},
        {"Sigmoid op", [](ModelWriter& w, int x) { return w.sigmoid("y", x); }, sigmoidRef, -6, 6},
        {"TanH op", [](ModelWriter& w, int x) { return w.tanh("y", x); },
         [](float v) { return std::tanh(v); }, -3, 3},
        {"relu slope", [](ModelWriter& w, int x) { return w.relu("y", x, 0.1f); },
         [](float v) { return v < 0 ? 0.1f * v : v; }, -3, 3},
        {"relu6", [](ModelWriter& w, int x) { return w.relu6("y", x); },
         [](float v) { return std::min(std::max(v, 0.0f), 6.0f); }, -3, 9},
    };
    for (const UnaryCase& c : cases) {
        // Adds the label to failure messages, which would otherwise not tell which function of the
        // loop went wrong.
        SCOPED_TRACE(c.label);
        std::vector<float> x = randomFloats(2 * 3 * 5 * 7, 10, c.lo, c.hi);
        ModelWriter mw;
        c.build(mw, mw.input("x", {2, 3, 5, 7}));
        Result r = runModel(mw, {{"x", x}}, "y");
        std::vector<float> want(x.size());
        std::transform(x.begin(), x.end(), want.begin(), c.ref);
        expectClose(r.data, want);
    }
}

TEST(ShapeOps, ReshapeFlattenSqueezeKeepTheData) {
    std::vector<float> x = randomFloats(2 * 3 * 4, 11);
    struct Case {
        const char* label;
        std::function<void(ModelWriter&, int)> build;
        std::vector<int> shape;
    };
    // The input is 1x2x3x4. In a reshape 0 keeps the input's extent at that place and -1 takes
    // what is left, so {0, -1} gives {1, 24}. The axes of unsqueeze count in the result, which has
    // rank 6: 2 and -1 put ones at places 2 and 5.
    const std::vector<Case> cases = {
        {"reshape 0 and -1", [](ModelWriter& w, int in) { w.reshape("y", in, {0, -1}); }, {1, 24}},
        {"reshape from a constant",
         [](ModelWriter& w, int in) { w.reshapeTo("y", in, w.constantInt("s", {3}, {4, 3, 2})); },
         {4, 3, 2}},
        {"flatten", [](ModelWriter& w, int in) { w.flatten("y", in, 2); }, {1, 2, 12}},
        {"squeeze", [](ModelWriter& w, int in) { w.squeeze("y", in, {0}); }, {2, 3, 4}},
        {"unsqueeze", [](ModelWriter& w, int in) { w.unsqueeze("y", in, {2, -1}); },
         {1, 2, 1, 3, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModelWriter mw;
        c.build(mw, mw.input("x", {1, 2, 3, 4}));
        Result r = runModel(mw, {{"x", x}}, "y");
        EXPECT_EQ(r.shape, c.shape);
        // Compared exactly, because these operators only change the shape and do no arithmetic.
        EXPECT_EQ(r.data, x);
    }
}

// Reshapes and layout changes that move no data hand their input's memory on to their output;
// that memory must then live until the output's last reader, while other tensors come and go
// around it; a reshaped model input follows what the user writes into it before each run, and
// a model output keeps memory of its own.
TEST(ShapeOps, OutputsThatKeepTheInputDataStayIntactWhileOtherTensorsComeAndGo) {
    const std::vector<float> x0 = randomFloats(2 * 3 * 4, 12, -2.0f, 2.0f);
    ModelWriter mw;
    using mnn_engine::WriterLayout;
    const int in = mw.input("x", {1, 2, 3, 4});
    const int a = mw.relu("a", in);
    const int flat = mw.reshape("xf", in, {1, 24});  // the user's input, reshaped
    // Starts a chain that carries the data of a through b, c, c4 and cp to the final addition.
    // Meanwhile s, t and u are made from a as well; if one of them were given the memory of a
    // after its last direct reader, y would come out wrong.
    const int b = mw.reshape("b", a, {1, 24});
    const int s = mw.sigmoid("s", a);  // the last reader of a itself
    const int c = mw.reshapeTo("c", b, mw.constantInt("shape", {4}, {1, 2, 3, 4}));
    const int blocked = mw.convertTensor("c4", c, WriterLayout::NCHW, WriterLayout::NC4HW4);
    const int t = mw.tanh("t", s);
    const int u = mw.tanh("u", t);
    const int plain = mw.convertTensor("cp", blocked, WriterLayout::NC4HW4, WriterLayout::NCHW);
    mw.binary("y", mnn_engine::BinaryKind::Add, plain, u);
    // u is both reshaped into this output and read by the addition, so the two readers must see
    // the same values.
    mw.reshape("z", u, {1, 24});  // an output made by a reshape
    mw.tanh("w", flat);
    ModelRun run = openModel(mw.finish(), 3);
    // The second round scales the input by 1 - 1.5 = -0.5, so signs flip and the ReLU passes other
    // elements. Results left over from the first run would not match.
    for (int round = 0; round < 2; ++round) {
        std::vector<float> x = x0;
        for (float& v : x) v *= 1.0f - 1.5f * float(round);  // new values for the second run
        feed(run, "x", x);
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        std::vector<float> wantY(x.size()), wantZ(x.size()), wantW(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            // Follows the graph for one element: z is tanh of tanh of the sigmoid of the clipped
            // input, y adds the clipped input to it. w is taken from the raw input, because flat
            // bypasses the ReLU.
            const float r = std::max(x[k], 0.0f);
            wantZ[k] = std::tanh(std::tanh(1.0f / (1.0f + std::exp(-r))));
            wantY[k] = r + wantZ[k];
            wantW[k] = std::tanh(x[k]);
        }
        expectClose(fetch(run, "y"), wantY);
        expectClose(fetch(run, "z"), wantZ);
        expectClose(fetch(run, "w"), wantW);
    }
}

TEST(DataMovementOps, SliceConcatPaddingPermuteMatchIndexing) {
    const std::vector<int> shape = {1, 4, 3, 2};
    std::vector<float> x(count(shape));
    std::iota(x.begin(), x.end(), 0.0f);
    // The data counts up from 0, so each value is its own NCHW position, for example at(1, 0, 0)
    // is (1*3 + 0)*2 + 0 = 6. A misplaced element therefore shows at once, and exact comparison is
    // enough.
    auto at = [&](int c, int h, int w) { return x[(c * 3 + h) * 2 + w]; };

    {  // Slice by sizes along the channels, then Concat in the other order.
        ModelWriter mw;
        std::vector<int> parts = mw.slice("s", mw.input("x", shape), 1, {1, 3}, 2);
        mw.concat("y", {parts[1], parts[0]}, 1);
        Result r = runModel(mw, {{"x", x}}, "y");
        std::vector<float> want;
        for (int c : {1, 2, 3, 0}) {
            for (int h = 0; h < 3; ++h) {
                for (int w = 0; w < 2; ++w) {
                    want.push_back(at(c, h, w));
                }
            }
        }
        EXPECT_EQ(r.data, want);
    }
    {  // Slice at cut positions along the width (negative axis), Concat along the height.
        ModelWriter mw;
        // The last argument makes the list cut positions instead of sizes: a cut at 1 splits the
        // width of 2 into two columns. The axis -1 is the last one.
        std::vector<int> parts = mw.slice("s", mw.input("x", shape), -1, {1}, 2, true);
        mw.concat("y", {parts[0], parts[1]}, 2);
        Result r = runModel(mw, {{"x", x}}, "y");
        EXPECT_EQ(r.shape, (std::vector<int>{1, 4, 6, 1}));
        std::vector<float> want;
        for (int c = 0; c < 4; ++c) {
            // The width loop is outside the height loop because each column became a 3-row piece,
            // and the pieces are stacked along the height.
            for (int w = 0; w < 2; ++w) {
                for (int h = 0; h < 3; ++h) {
                    want.push_back(at(c, h, w));
                }
            }
        }
        EXPECT_EQ(r.data, want);
    }
    {  // Constant padding: one row on top, two columns right, value 7.
        ModelWriter mw;
        // The pads come in pairs, before and after, for each dimension in NCHW order. The 1 in the
        // fifth place is the row on top, the 2 at the end the columns on the right, so 3x2 planes
        // become 4x4.
        int pads = mw.constantInt("p", {8}, {0, 0, 0, 0, 1, 0, 0, 2});
        mw.padding("y", mw.input("x", shape), pads, mw.constant("v", {}, {7.0f}));
        Result r = runModel(mw, {{"x", x}}, "y");
        ASSERT_EQ(r.shape, (std::vector<int>{1, 4, 4, 4}));
        for (int c = 0; c < 4; ++c) {
            for (int h = 0; h < 4; ++h) {
                for (int w = 0; w < 4; ++w) {
                    // The test for h == 0 also guards the read: row h - 1 is looked up only where
                    // the output is not padding.
                    float want = (h == 0 || w >= 2) ? 7.0f : at(c, h - 1, w);
                    EXPECT_EQ(r.data[(c * 4 + h) * 4 + w], want);
                }
            }
        }
    }
    for (bool asTranspose : {false, true}) {  // NCHW to NHWC order.
        ModelWriter mw;
        int in = mw.input("x", shape);
        // transpose takes the order from a tensor, permute from the operator itself. With {0, 2,
        // 3, 1}, dimension i of the result is the input dimension listed at place i, so 1x4x3x2
        // becomes 1x3x2x4 either way.
        if (asTranspose) {
            mw.transpose("y", in, mw.constantInt("perm", {4}, {0, 2, 3, 1}));
        } else {
            mw.permute("y", in, {0, 2, 3, 1});
        }
        Result r = runModel(mw, {{"x", x}}, "y");
        EXPECT_EQ(r.shape, (std::vector<int>{1, 3, 2, 4}));
        std::vector<float> want;
        for (int h = 0; h < 3; ++h) {
            for (int w = 0; w < 2; ++w) {
                for (int c = 0; c < 4; ++c) {
                    want.push_back(at(c, h, w));
                }
            }
        }
        EXPECT_EQ(r.data, want);
    }
}

TEST(ChannelOps, EltwiseScaleBatchNormSoftmax) {
    const std::vector<int> shape = {1, 3, 2, 5};
    std::vector<float> a = randomFloats(count(shape), 12), b = randomFloats(count(shape), 13);
    // Elements per channel, 2*5. With a batch of one, k / plane is the channel of element k, which
    // the references below use to pick their per-channel constants.
    const std::size_t plane = 10;
    {
        using EK = mnn_engine::EltwiseKind;
        struct Case {
            EK op;
            std::vector<float> coeff;
            std::function<float(float, float)> ref;
        };
        // Binding the temporary vector directly in the range-for keeps it alive for the whole
        // loop. An empty coefficient list stands for a plain sum; {2, -0.5} weights the two
        // inputs.
        for (const Case& c : std::vector<Case>{
                 {EK::Sum, {}, [](float p, float q) { return p + q; }},
                 {EK::Sum, {2.0f, -0.5f}, [](float p, float q) { return 2 * p - 0.5f * q; }},
                 {EK::Prod, {}, [](float p, float q) { return p * q; }},
                 {EK::Maximum, {}, [](float p, float q) { return std::max(p, q); }},
                 {EK::Sub, {}, [](float p, float q) { return p - q; }}}) {
            ModelWriter mw;
            mw.eltwise("y", c.op, {mw.input("a", shape), mw.input("b", shape)}, c.coeff);
            Result r = runModel(mw, {{"a", a}, {"b", b}}, "y");
            std::vector<float> want(a.size());
            std::transform(a.begin(), a.end(), b.begin(), want.begin(), c.ref);
            expectClose(r.data, want);
        }
    }
    {
        std::vector<float> s = {0.5f, -2.0f, 3.0f}, t = {1.0f, 0.0f, -1.0f};
        ModelWriter mw;
        mw.scale("y", mw.input("a", shape), s, t);
        Result r = runModel(mw, {{"a", a}}, "y");
        std::vector<float> want(a.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            want[k] = a[k] * s[k / plane] + t[k / plane];
        }
        expectClose(r.data, want);
    }
    {
        std::vector<float> slope = {1.5f, 0.5f, 1.0f}, mean = {0.1f, -0.2f, 0.3f},
                           var = {0.5f, 2.0f, 1.0f}, bias = {0.0f, 1.0f, -1.0f};
        ModelWriter mw;
        mw.batchNorm("y", mw.input("a", shape), slope, mean, var, bias, 1e-3f);
        Result r = runModel(mw, {{"a", a}}, "y");
        std::vector<float> want(a.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            std::size_t c = k / plane;
            // The small constant is added to the variance before the square root. For channel 1
            // this is 0.5 * (a + 0.2) / sqrt(2.001) + 1.
            want[k] = slope[c] * (a[k] - mean[c]) / std::sqrt(var[c] + 1e-3f) + bias[c];
        }
        expectClose(r.data, want);
    }
    {
        ModelWriter mw;
        mw.softmax("y", mw.input("a", shape), 1);
        Result r = runModel(mw, {{"a", a}}, "y");
        std::vector<float> want(a.size());
        // Softmax along the channels normalises each of the 10 positions on its own: for s = 4 the
        // three values lie at 4, 14 and 24, one plane apart.
        for (std::size_t s = 0; s < plane; ++s) {
            double sum = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                sum += std::exp(double(a[c * plane + s]));
            }
            for (std::size_t c = 0; c < 3; ++c) {
                want[c * plane + s] = static_cast<float>(std::exp(double(a[c * plane + s])) / sum);
            }
        }
        expectClose(r.data, want);
    }
}

TEST(ConvertTensorOp, MovesChannelsBetweenNhwcAndNchw) {
    std::vector<float> x(2 * 3 * 4);
    std::iota(x.begin(), x.end(), 0.0f);  // NHWC 1x2x3x4
    ModelWriter mw;
    int in = mw.input("x", {1, 2, 3, 4}, mnn_engine::WriterLayout::NHWC);
    int nchw = mw.convertTensor("c", in, mnn_engine::WriterLayout::NHWC,
                                mnn_engine::WriterLayout::NC4HW4);
    // The ReLU stands between the two conversions so that an operator works on the blocked layout.
    // It changes no value, as the data runs from 0 to 23.
    mw.convertTensor("y", mw.relu("r", nchw), mnn_engine::WriterLayout::NC4HW4,
                     mnn_engine::WriterLayout::NCHW);
    ModelRun run = openModel(mw.finish(), 2);
    // TENSORFLOW is MNN's name for NHWC order. runModel takes no layout, so this test opens and
    // feeds the model itself.
    feed(run, "x", x, MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    MNN::Tensor* y = run.net->getSessionOutput(run.session, "y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->shape(), (std::vector<int>{1, 4, 2, 3}));
    std::vector<float> got = fetch(run, "y");
    for (int c = 0; c < 4; ++c) {
        for (int s = 0; s < 6; ++s) {
            // s numbers the 2*3 positions of the plane. Channel 1 at position 2 is element 2*4 + 1
            // = 9 in NHWC and 1*6 + 2 = 8 in NCHW.
            EXPECT_EQ(got[c * 6 + s], x[s * 4 + c]);
        }
    }
}

TEST(ReshapeOp, KeepsTheInputLayoutAtAnyRank) {
    // An NHWC tensor reshaped to rank 3 stays NHWC (its channels last): read back in NHWC
    // order it holds the input's data unchanged.
    std::vector<float> x(2 * 3 * 4);
    std::iota(x.begin(), x.end(), 0.0f);
    ModelWriter mw;
    int in = mw.input("x", {1, 2, 3, 4}, mnn_engine::WriterLayout::NHWC);
    mw.reshape("y", in, {1, 6, 4});
    ModelRun run = openModel(mw.finish(), 2);
    feed(run, "x", x, MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    MNN::Tensor* y = run.net->getSessionOutput(run.session, "y");
    ASSERT_NE(y, nullptr);
    // The layout tag is checked apart from the data, because the read below asks for NHWC order
    // itself and does not show which layout the tensor reports.
    EXPECT_EQ(y->getDimensionType(), MNN::Tensor::TENSORFLOW);
    EXPECT_EQ(fetch(run, "y", MNN::Tensor::TENSORFLOW), x);
}

}  // namespace

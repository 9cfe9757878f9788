// Compressed and external weights: every encoding the model writer makes (the converter's
// forms) gives the same outputs as the float model holding the weights the encoding stands
// for. The weights are chosen so that each encoding represents them exactly (levels times a
// power of two), so the two models must agree to rounding; any slip in the bit order, the table
// of levels, the scales' grouping or the asymmetric offset shows as a large difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "model_writer.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using mnn_engine::CompressedWeights;
using mnn_engine::ModelWriter;
using mnn_engine::WeightCoding;
using mnn_engine::WeightEncoding;

// Deterministic pseudo-random integers in [0, n).
struct Lcg {
    std::uint32_t s = 12345;
    int next(int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(n));
    }
};

// Weights that `e` represents exactly: in every run of `run` weights, integer levels (the
// extreme levels present) times a power of two that differs between runs; some zeros.
std::vector<float> exactWeights(std::size_t count, std::size_t run, const WeightEncoding& e) {
    Lcg rng;
    std::vector<float> w(count);
    const int bits = e.coding == WeightCoding::RawInt8 ? 8 : e.bits;
    for (std::size_t start = 0; start < count; start += run) {
        const float step = std::ldexp(1.0f, -3 - static_cast<int>((start / run) % 5));
        for (std::size_t k = start; k < start + run; ++k) {
            if (e.coding == WeightCoding::Half || e.coding == WeightCoding::NonzeroList) {
                w[k] = static_cast<float>(rng.next(2049) - 1024) * step;
            } else if (e.asymmetric) {
                const int levels = (1 << bits) - 1;
                int u = k == start ? 0 : k == start + 1 ? levels : rng.next(levels + 1);
                w[k] = (static_cast<float>(u) - 3.0f) * step;
            } else {
                const int top = (1 << (bits - 1)) - 1;
                int q = k == start ? top : rng.next(2 * top + 1) - top;
                w[k] = static_cast<float>(q) * step;
            }
            if (rng.next(4) == 0 && !e.asymmetric) {
                w[k] = 0.0f;
            }
        }
        if (!e.asymmetric && e.coding != WeightCoding::Half &&
            e.coding != WeightCoding::NonzeroList) {
            w[start] = static_cast<float>((1 << (bits - 1)) - 1) * step;
        }
    }
    return w;
}

struct ConvCase {
    int inC, outC, k;
    bool depthwise;
};

// A convolution model (input "x" 1 x inC x 6 x 6, pads 1) with `weights`, compressed by `e`
// unless `compressed` is false.
ModelWriter& convModel(ModelWriter& w, const ConvCase& c, const std::vector<float>& weights,
                       const WeightEncoding* e) {
    mnn_engine::ConvSpec s;
    s.kernelH = s.kernelW = c.k;
    s.padTop = s.padLeft = s.padBottom = s.padRight = c.k / 2;
    s.outputCount = c.outC;
    int x = w.input("x", {1, c.inC, 6, 6});
    std::vector<float> bias(static_cast<std::size_t>(c.outC));
    for (int o = 0; o < c.outC; ++o) {
        bias[static_cast<std::size_t>(o)] = 0.25f * static_cast<float>(o);
    }
    int y = c.depthwise ? w.convolutionDepthwise("conv", x, c.inC, s, weights, bias)
                        : w.convolution("conv", x, s, weights, bias);
    if (e != nullptr) {
        w.compressWeights(y, mnn_engine::encodeWeights(weights, c.outC, *e));
    }
    return w;
}

std::vector<float> runOnRamp(ModelRun run, int inC) {
    std::vector<float> x(static_cast<std::size_t>(inC) * 36);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = static_cast<float>(static_cast<int>(k * 7 % 19) - 9) * 0.125f;
    }
    feed(run, "x", x);
    EXPECT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    return fetch(run, nullptr);
}

TEST(WeightEncodings, EveryEncodingGivesTheFloatModelsOutputs) {
    struct Case {
        const char* label;
        ConvCase conv;
        WeightEncoding e;
        std::size_t run;  // weights per scale (0: per output channel)
    };
    auto enc = [](WeightCoding c, int bits, bool asym, int block, bool halfScales = false) {
        WeightEncoding e;
        e.coding = c;
        e.bits = bits;
        e.asymmetric = asym;
        e.blockSize = block;
        e.halfScales = halfScales;
        return e;
    };
    const ConvCase conv{4, 6, 3, false}, dw{8, 8, 3, true};
    const std::vector<Case> cases = {
        {"half floats", conv, enc(WeightCoding::Half, 8, false, 0), 0},
        {"8 bits symmetric", conv, enc(WeightCoding::Quantized, 8, false, 0), 0},
        {"8 bits asymmetric", conv, enc(WeightCoding::Quantized, 8, true, 0), 0},
        {"4 bits symmetric in blocks of 12", conv, enc(WeightCoding::Quantized, 4, false, 12), 12},
        {"4 bits asymmetric in blocks of 18", conv, enc(WeightCoding::Quantized, 4, true, 18), 18},
        {"2 bits symmetric", conv, enc(WeightCoding::Quantized, 2, false, 0), 0},
        {"3 bits asymmetric", conv, enc(WeightCoding::Quantized, 3, true, 0), 0},
        {"5 bits symmetric", conv, enc(WeightCoding::Quantized, 5, false, 9), 9},
        {"7 bits asymmetric", conv, enc(WeightCoding::Quantized, 7, true, 0), 0},
        {"sparse 8 bits", conv, enc(WeightCoding::SparseQuantized, 8, false, 0), 0},
        {"sparse 3 bits", conv, enc(WeightCoding::SparseQuantized, 3, false, 0), 0},
        {"raw int8 symmetric", conv, enc(WeightCoding::RawInt8, 8, false, 0), 0},
        {"raw int8 asymmetric", conv, enc(WeightCoding::RawInt8, 8, true, 0), 0},
        {"nonzero list", conv, enc(WeightCoding::NonzeroList, 8, false, 0), 0},
        {"8 bits asymmetric, 16-bit scales", conv, enc(WeightCoding::Quantized, 8, true, 0, true),
         0},
        {"4 bits symmetric in blocks of 12, 16-bit scales", conv,
         enc(WeightCoding::Quantized, 4, false, 12, true), 12},
        {"sparse 5 bits, 16-bit scales", conv,
         enc(WeightCoding::SparseQuantized, 5, false, 0, true), 0},
        {"depthwise 8 bits asymmetric", dw, enc(WeightCoding::Quantized, 8, true, 0), 0},
        {"depthwise half floats", dw, enc(WeightCoding::Half, 8, false, 0), 0},
        {"1x1, 40 channels, sparse with long zero runs", ConvCase{40, 12, 1, false},
         enc(WeightCoding::SparseQuantized, 6, false, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int perChannel = (c.conv.depthwise ? 1 : c.conv.inC) * c.conv.k * c.conv.k;
        const std::size_t count = static_cast<std::size_t>(c.conv.outC * perChannel);
        std::vector<float> weights =
            exactWeights(count, c.run ? c.run : static_cast<std::size_t>(perChannel), c.e);
        if (c.conv.k == 1) {  // zero runs longer than the 255 a gap can hold
            std::fill(weights.begin() + 20, weights.begin() + 400, 0.0f);
        }
        ModelWriter plain, packed;
        std::vector<float> want = runOnRamp(openModel(convModel(plain, c.conv, weights, nullptr)
                                                          .finish()),
                                            c.conv.inC);
        std::vector<float> got =
            runOnRamp(openModel(convModel(packed, c.conv, weights, &c.e).finish()), c.conv.inC);
        EXPECT_LE(relativeError(got, want), 1e-6);
    }
}

TEST(WeightEncodings, QuantizationErrorStaysWithinHalfALevel) {
    // Arbitrary weights: the decoded ones differ from them by at most half a quantization
    // step, so the outputs stay close to the float model's.
    const ConvCase conv{4, 6, 3, false};
    Lcg rng;
    std::vector<float> weights(6 * 36);
    for (float& v : weights) {
        v = static_cast<float>(rng.next(20001) - 10000) * 1e-4f;
    }
    ModelWriter plain;
    std::vector<float> want = runOnRamp(openModel(convModel(plain, conv, weights, nullptr)
                                                      .finish()), 4);
    for (int bits : {8, 4}) {
        for (bool asym : {false, true}) {
            WeightEncoding e;
            e.bits = bits;
            e.asymmetric = asym;
            ModelWriter packed;
            std::vector<float> got =
                runOnRamp(openModel(convModel(packed, conv, weights, &e).finish()), 4);
            EXPECT_LE(relativeError(got, want), bits == 8 ? 2e-2 : 0.3) << bits << " " << asym;
            EXPECT_GT(relativeError(got, want), 0.0) << "quantization left the weights unchanged";
        }
    }
}

TEST(WeightEncodings, HalfFloatConstantsWidenExactly) {
    // A Const stored in half floats (--fp16) holds exactly the half values, as floats, from a
    // scalar to a vector; the values include a subnormal and the largest finite half.
    const std::vector<float> values = {1.0f, -2.5f, 0.333251953125f, 65504.0f, 5.9604645e-08f,
                                       -0.0f};
    for (const std::vector<int>& dims : {std::vector<int>{}, std::vector<int>{1, 6, 1, 1}}) {
        const std::size_t n = dims.empty() ? 1 : values.size();
        std::vector<float> v(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
        ModelWriter w;
        int x = w.input("x", {1, 6, 1, 1});
        int c = w.constantHalf("c", dims, v);
        w.binary("out", mnn_engine::BinaryKind::Mul, x, c);
        ModelRun run = openModel(w.finish());
        feed(run, "x", std::vector<float>(6, 1.0f));
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        std::vector<float> got = fetch(run, nullptr);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(got[k], v[dims.empty() ? 0 : k]) << k;
        }
    }
}

TEST(WeightEncodings, HalfFloatsConvertExactly) {
    // Values spanning the half range, subnormals and the largest finite value included.
    const std::vector<float> values = {0.0f,           -0.0f,          1.0f,
                                       -2.5f,          65504.0f,       -65504.0f,
                                       6.1035156e-05f, 5.9604645e-08f, -3.0517578e-05f,
                                       0.333251953125f};
    for (float v : values) {
        std::uint16_t h = mnn_engine::floatToHalf(v);
        WeightEncoding e;
        e.coding = WeightCoding::Half;
        ModelWriter w;
        mnn_engine::ConvSpec s;
        s.outputCount = 1;
        int x = w.input("x", {1, 1, 1, 1});
        int y = w.convolution("conv", x, s, {v}, {0.0f});
        w.compressWeights(y, mnn_engine::encodeWeights({v}, 1, e));
        ModelRun run = openModel(w.finish());
        feed(run, "x", {1.0f});
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        EXPECT_EQ(fetch(run, nullptr)[0], v) << "half bits " << h;
    }
    EXPECT_EQ(mnn_engine::floatToHalf(65520.0f), 0x7c00u);  // rounds past the largest: infinity
    EXPECT_EQ(mnn_engine::floatToHalf(1.0009765625f + 0.00048828125f), 0x3c02u);  // ties to even
}

// Writes a model with its weights kept externally to a temporary folder.
std::string saveExternal(const ModelWriter& w, const std::string& name) {
    const std::string path = ::testing::TempDir() + name;
    w.saveExternal(path);
    return path;
}

TEST(WeightEncodings, ExternalWeightsLoadFromBesideTheModel) {
    // Float, quantized (with float or half-float scales) and half-float convolutions, a Scale
    // and a Const (half floats with the half-float weights), all kept in the .weight file,
    // opened by a path whose folder is not the working directory.
    const ConvCase conv{4, 6, 3, false};
    WeightEncoding quantized, half, scales16;
    quantized.bits = 4;
    quantized.asymmetric = true;
    quantized.blockSize = 12;
    half.coding = WeightCoding::Half;
    scales16 = quantized;
    scales16.halfScales = true;
    std::vector<float> weights = exactWeights(6 * 36, 12, quantized);
    auto build = [&](ModelWriter& w, const WeightEncoding* e) {
        convModel(w, conv, weights, e);
        int s = w.scale("scale", 1, {1, 2, 3, 4, 5, 6}, {0, 0, 1, 1, 2, 2});
        const std::vector<float> offsets = {0.5f, 1, 1.5f, 2, 2.5f, 3};
        int c = e == &half ? w.constantHalf("offset", {1, 6, 1, 1}, offsets)
                           : w.constant("offset", {1, 6, 1, 1}, offsets);
        w.binary("out", mnn_engine::BinaryKind::Add, s, c);
    };
    const struct {
        const char* file;
        const WeightEncoding* encoding;
    } cases[] = {{"ext_f.mnn", nullptr},
                 {"ext_q4.mnn", &quantized},
                 {"ext_half.mnn", &half},
                 {"ext_q4_scales16.mnn", &scales16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ModelWriter inline_, external;
        build(inline_, c.encoding);
        build(external, c.encoding);
        const std::string path = saveExternal(external, c.file);
        std::vector<float> want = runOnRamp(openModel(inline_.finish()), 4);
        std::vector<float> got = runOnRamp(openModel(path), 4);
        EXPECT_EQ(got, want);
    }
}

}  // namespace

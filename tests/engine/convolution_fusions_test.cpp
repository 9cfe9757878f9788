// Convolutions the session computes together, with the values bit for bit those of computing
// them apart, on every kernel set:
// - sibling convolutions: convolutions of one input with the same geometry are computed as one
//   convolution with the output channels of all of them, whose outputs lie end to end in the
//   session's memory; convolutions that differ in what decides their values stay apart;
// - pointwise chains: a 1x1 convolution that alone reads another 1x1 convolution's output (a
//   head's last two layers) is computed by that convolution, column panel by column panel
//   (compared with the same model whose first output the user also reads, which keeps the two
//   apart); other pairs stay apart.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "conv2d.hpp"
#include "kernel_sets.hpp"
#include "model_writer.hpp"
#include "session/session.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using mnn_engine::ConvSpec;
using mnn_engine::ModelWriter;

std::vector<float> randomFloats(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// ---------------------------------------------------------------- Sibling convolutions

ConvSpec square(int k, int outC, int pad = 0, bool relu = false) {
    ConvSpec s;
    s.kernelH = s.kernelW = k;
    s.padTop = s.padLeft = s.padBottom = s.padRight = pad;
    s.outputCount = outC;
    s.relu = relu;
    return s;
}

// One convolution of the model: its parameters, whether it has a bias, and whether it reads
// the input or a ReLU of it (another tensor).
struct Conv {
    ConvSpec params;
    bool bias = true;
    bool readsRelu = false;
};

struct SiblingCase {
    const char* name;
    int inC, inH, inW;
    std::vector<Conv> convs;  // "c0", "c1", ...
    bool fused;               // the convolutions after the first are computed by it
    // Each output goes through a reshape to a flat vector (which shares the output's memory)
    // and a ReLU, which the user reads; the convolutions and reshapes are the model input's
    // branch, which a run with the same input skips.
    bool reshaped;
    // The joined convolution transforms its Winograd weights as it goes (the convolutions
    // alone read the weights transformed at creation).
    bool weightsInRun;
};

std::string convName(std::size_t k) { return "c" + std::to_string(k); }
std::string outName(const SiblingCase& c, std::size_t k) {
    return c.reshaped ? "o" + std::to_string(k) : convName(k);
}

std::vector<float> weightsOf(const SiblingCase& c, std::size_t k) {
    const ConvSpec& s = c.convs[k].params;
    return randomFloats(std::size_t(s.outputCount) * (c.inC / s.group) * s.kernelH * s.kernelW,
                        static_cast<unsigned>(10 + k));
}

std::vector<float> biasOf(const SiblingCase& c, std::size_t k) {
    return c.convs[k].bias ? randomFloats(static_cast<std::size_t>(c.convs[k].params.outputCount),
                                          static_cast<unsigned>(20 + k))
                           : std::vector<float>();
}

// The model with every convolution of the case, or with convolution `only` alone.
std::vector<std::uint8_t> model(const SiblingCase& c, int only = -1) {
    ModelWriter w;
    const int x = w.input("x", {1, c.inC, c.inH, c.inW});
    int xr = -1;
    for (std::size_t k = 0; k < c.convs.size(); ++k) {
        if (only >= 0 && static_cast<int>(k) != only) continue;
        const Conv& conv = c.convs[k];
        if (conv.readsRelu && xr < 0) xr = w.relu("xr", x);
        const int y = w.convolution(convName(k), conv.readsRelu ? xr : x, conv.params,
                                    weightsOf(c, k), biasOf(c, k));
        w.markOutput(c.reshaped ? w.relu(outName(c, k), w.reshape("r" + std::to_string(k), y, {-1}))
                                : y);
    }
    return w.finish();
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

const SiblingCase kSiblingCases[] = {
    // name, input channels, height, width, convolutions, fused, reshaped, weights in run
    // Winograd, 24 x 24 outputs: channel counts that are no multiple of a register tile's
    // rows, so that a row panel of the joined weights holds channels of both.
    {"winograd", 16, 26, 26, {{square(3, 20, 0, true)}, {square(3, 13, 0, true)}}, true, false,
     false},
    {"winograd_in_run", 16, 26, 26, {{square(3, 20, 0, true)}, {square(3, 13, 0, true)}}, true,
     false, true},
    // The head's last layers: 1x1 convolutions of few channels.
    {"pointwise", 24, 21, 21, {{square(1, 10)}, {square(1, 20)}}, true, false, false},
    // A template feature's two convolutions, each through a reshape that shares its memory,
    // in a branch kept between runs.
    {"kept_reshaped", 32, 6, 6, {{square(3, 40)}, {square(3, 40)}}, true, true, false},
    {"three_padded", 8, 9, 7, {{square(3, 7, 1)}, {square(3, 5, 1)}, {square(3, 9, 1)}}, true,
     false, false},
    {"without_bias", 8, 9, 9, {{square(3, 6), false}, {square(3, 6), false}}, true, false, false},
    // Apart: what decides the values differs, or the input.
    {"kernels_differ", 8, 9, 9, {{square(3, 6)}, {square(1, 6)}}, false, false, false},
    {"pads_differ", 8, 9, 9, {{square(3, 6, 1)}, {square(3, 6, 0)}}, false, false, false},
    {"activations_differ", 8, 9, 9, {{square(3, 6, 0, true)}, {square(3, 6)}}, false, false,
     false},
    {"one_bias", 8, 9, 9, {{square(3, 6), true}, {square(3, 6), false}}, false, false, false},
    {"other_input", 8, 9, 9, {{square(3, 6)}, {square(3, 6), true, true}}, false, false, false},
};

class SiblingConvolutions : public siamtrack_test::ForcedKernelSet {};

TEST_P(SiblingConvolutions, SameBitsAsEachConvolutionAloneAndApartWhereTheyDiffer) {
    for (const SiblingCase& c : kSiblingCases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = randomFloats(std::size_t(c.inC) * c.inH * c.inW, 7);
        std::vector<std::vector<float>> alone;
        for (std::size_t k = 0; k < c.convs.size(); ++k) {
            ModelRun run = openModel(model(c, static_cast<int>(k)), 2);
            feed(run, "x", x);
            ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
            alone.push_back(fetch(run, outName(c, k).c_str()));
        }
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            siamtrack_test::winogradWeightsInRunSlot() = c.weightsInRun;
            ModelRun run = openModel(model(c), threads);
            siamtrack_test::winogradWeightsInRunSlot() = false;
            feed(run, "x", x);
            std::vector<std::string> ran;
            const MNN::TensorCallBack seen = [&](const std::vector<MNN::Tensor*>&,
                                                 const std::string& op) {
                ran.push_back(op);
                return true;
            };
            ASSERT_EQ(run.net->runSessionWithCallBack(run.session, seen, seen), MNN::NO_ERROR);
            for (std::size_t k = 1; k < c.convs.size(); ++k) {
                const std::string op = "'" + convName(k) + "' (Convolution)";
                bool opRan = false;
                for (const std::string& r : ran) opRan = opRan || r == op;
                EXPECT_EQ(opRan, !c.fused) << op;
            }
            for (int pass = 0; pass < 3; ++pass) {
                for (std::size_t k = 0; k < c.convs.size(); ++k)
                    EXPECT_TRUE(sameBits(fetch(run, outName(c, k).c_str()), alone[k]))
                        << outName(c, k) << ", pass " << pass;
                ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
            }
            if (c.reshaped) {
                EXPECT_EQ(run.session->stepsComputed(), c.convs.size());  // the ReLUs alone
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, SiblingConvolutions,
                         ::testing::ValuesIn(siamtrack_test::supportedSetNames()),
                         siamtrack_test::setNameOf);

// ---------------------------------------------------------------- Pointwise chains

struct ChainLayer {
    int k = 1, stride = 1, outC = 8;
    bool relu = false;
};

struct ChainCase {
    const char* name;
    int inC, h, w;
    std::vector<ChainLayer> layers;  // "c0", "c1", ... each reading the one before
    bool reluBetween;  // a ReLU operator between the first two
    int fusedAway;     // operators the session does not run
};

ConvSpec paramsOf(const ChainLayer& l) {
    ConvSpec s;
    s.kernelH = s.kernelW = l.k;
    s.strideH = s.strideW = l.stride;
    s.outputCount = l.outC;
    s.relu = l.relu;
    return s;
}

// The case's model; with `apart`, every intermediate output is also a model output.
std::vector<std::uint8_t> model(const ChainCase& c, bool apart) {
    ModelWriter w;
    int x = w.input("x", {1, c.inC, c.h, c.w});
    int inC = c.inC;
    for (std::size_t k = 0; k < c.layers.size(); ++k) {
        const ChainLayer& l = c.layers[k];
        const std::vector<float> weights =
            randomFloats(std::size_t(l.outC) * inC * l.k * l.k, static_cast<unsigned>(30 + k));
        x = w.convolution("c" + std::to_string(k), x, paramsOf(l), weights,
                          randomFloats(static_cast<std::size_t>(l.outC), static_cast<unsigned>(40 + k)));
        if (apart && k + 1 < c.layers.size()) w.markOutput(x);
        if (k == 0 && c.reluBetween) x = w.relu("r", x);
        inC = l.outC;
    }
    w.markOutput(x);
    return w.finish();
}

const ChainCase kChainCases[] = {
    // The alex heads' shape in small: 21 x 21 (no whole number of column panels).
    {"head", 24, 21, 21, {{1, 1, 40, true}, {1, 1, 10}}, false, 1},
    // More input channels than one block of the matrix kernel's depth, in both.
    {"deep", 300, 5, 7, {{1, 1, 290}, {1, 1, 13, true}}, false, 1},
    // Three in a row: the first takes the second, the third stays apart.
    {"three", 16, 9, 9, {{1, 1, 20}, {1, 1, 12}, {1, 1, 7}}, false, 1},
    {"relu_between", 16, 9, 9, {{1, 1, 20}, {1, 1, 12}}, true, 0},
    {"first_3x3", 16, 9, 9, {{3, 1, 20}, {1, 1, 12}}, false, 0},
    {"second_3x3", 16, 9, 9, {{1, 1, 20}, {3, 1, 12}}, false, 0},
    {"second_strided", 16, 9, 9, {{1, 1, 20}, {1, 2, 12}}, false, 0},
};

class PointwiseChain : public siamtrack_test::ForcedKernelSet {};

TEST_P(PointwiseChain, SameBitsAsTheOperatorsOneAfterTheOther) {
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = randomFloats(std::size_t(c.inC) * c.h * c.w, 5);
        const std::string last = "c" + std::to_string(c.layers.size() - 1);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            ModelRun apart = openModel(model(c, true), threads);
            feed(apart, "x", x);
            ASSERT_EQ(apart.net->runSession(apart.session), MNN::NO_ERROR);
            const std::vector<float> want = fetch(apart, last.c_str());

            ModelRun run = openModel(model(c, false), threads);
            feed(run, "x", x);
            int ran = 0, ranApart = 0;
            const MNN::TensorCallBack pass = [](const std::vector<MNN::Tensor*>&,
                                                 const std::string&) { return true; };
            const MNN::TensorCallBack counted = [&ran](const std::vector<MNN::Tensor*>&,
                                                       const std::string&) {
                ++ran;
                return true;
            };
            const MNN::TensorCallBack countedApart = [&ranApart](const std::vector<MNN::Tensor*>&,
                                                                 const std::string&) {
                ++ranApart;
                return true;
            };
            ASSERT_EQ(run.net->runSessionWithCallBack(run.session, pass, counted), MNN::NO_ERROR);
            ASSERT_EQ(apart.net->runSessionWithCallBack(apart.session, pass, countedApart),
                      MNN::NO_ERROR);
            EXPECT_EQ(ranApart - ran, c.fusedAway);
            const std::vector<float> got = fetch(run, last.c_str());
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PointwiseChain,
                         ::testing::ValuesIn(siamtrack_test::supportedSetNames()),
                         siamtrack_test::setNameOf);

}  // namespace

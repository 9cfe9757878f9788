// Convolutions of one input with the same geometry are computed as one convolution with the
// output channels of all of them, whose outputs lie end to end in the session's memory: the
// values must be bit for bit those of each convolution run alone, on every kernel set, and
// convolutions that differ in what decides their values stay apart.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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
    ConvSpec spec;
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
};

std::string convName(std::size_t k) { return "c" + std::to_string(k); }
std::string outName(const SiblingCase& c, std::size_t k) {
    return c.reshaped ? "o" + std::to_string(k) : convName(k);
}

std::vector<float> weightsOf(const SiblingCase& c, std::size_t k) {
    const ConvSpec& s = c.convs[k].spec;
    return randomFloats(std::size_t(s.outputCount) * (c.inC / s.group) * s.kernelH * s.kernelW,
                        static_cast<unsigned>(10 + k));
}

std::vector<float> biasOf(const SiblingCase& c, std::size_t k) {
    return c.convs[k].bias ? randomFloats(static_cast<std::size_t>(c.convs[k].spec.outputCount),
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
        const int y = w.convolution(convName(k), conv.readsRelu ? xr : x, conv.spec,
                                    weightsOf(c, k), biasOf(c, k));
        w.markOutput(c.reshaped ? w.relu(outName(c, k), w.reshape("r" + std::to_string(k), y, {-1}))
                                : y);
    }
    return w.finish();
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

const SiblingCase kCases[] = {
    // Winograd, 24 x 24 outputs: channel counts that are no multiple of a register tile's
    // rows, so that a row panel of the joined weights holds channels of both.
    {"winograd", 16, 26, 26, {{square(3, 20, 0, true)}, {square(3, 13, 0, true)}}, true, false},
    // The head's last layers: 1x1 convolutions of few channels.
    {"pointwise", 24, 21, 21, {{square(1, 10)}, {square(1, 20)}}, true, false},
    // A template feature's two convolutions, each through a reshape that shares its memory,
    // in a branch kept between runs.
    {"kept_reshaped", 32, 6, 6, {{square(3, 40)}, {square(3, 40)}}, true, true},
    {"three_padded", 8, 9, 7, {{square(3, 7, 1)}, {square(3, 5, 1)}, {square(3, 9, 1)}}, true,
     false},
    {"without_bias", 8, 9, 9, {{square(3, 6), false}, {square(3, 6), false}}, true, false},
    // Apart: what decides the values differs, or the input.
    {"kernels_differ", 8, 9, 9, {{square(3, 6)}, {square(1, 6)}}, false, false},
    {"pads_differ", 8, 9, 9, {{square(3, 6, 1)}, {square(3, 6, 0)}}, false, false},
    {"activations_differ", 8, 9, 9, {{square(3, 6, 0, true)}, {square(3, 6)}}, false, false},
    {"one_bias", 8, 9, 9, {{square(3, 6), true}, {square(3, 6), false}}, false, false},
    {"other_input", 8, 9, 9, {{square(3, 6)}, {square(3, 6), true, true}}, false, false},
};

class SiblingConvolutions : public siamtrack_test::ForcedKernelSet {};

TEST_P(SiblingConvolutions, SameBitsAsEachConvolutionAloneAndApartWhereTheyDiffer) {
    for (const SiblingCase& c : kCases) {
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
            ModelRun run = openModel(model(c), threads);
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

}  // namespace

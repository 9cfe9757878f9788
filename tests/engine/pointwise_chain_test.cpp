// A 1x1 convolution that alone reads another 1x1 convolution's output (a head's last two
// layers) is computed by that convolution, column panel by column panel: the values must be
// bit for bit those of the two operators one after the other (the same model with the first
// output also read by the user, which keeps them apart), on every kernel set, and other pairs
// stay apart.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_sets.hpp"
#include "model_writer.hpp"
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

struct Layer {
    int k = 1, stride = 1, outC = 8;
    bool relu = false;
};

struct ChainCase {
    const char* name;
    int inC, h, w;
    std::vector<Layer> layers;  // "c0", "c1", ... each reading the one before
    bool reluBetween;           // a ReLU operator between the first two
    int fusedAway;              // operators the session does not run
};

ConvSpec specOf(const Layer& l) {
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
        const Layer& l = c.layers[k];
        const std::vector<float> weights =
            randomFloats(std::size_t(l.outC) * inC * l.k * l.k, static_cast<unsigned>(30 + k));
        x = w.convolution("c" + std::to_string(k), x, specOf(l), weights,
                          randomFloats(static_cast<std::size_t>(l.outC), static_cast<unsigned>(40 + k)));
        if (apart && k + 1 < c.layers.size()) w.markOutput(x);
        if (k == 0 && c.reluBetween) x = w.relu("r", x);
        inC = l.outC;
    }
    w.markOutput(x);
    return w.finish();
}

const ChainCase kCases[] = {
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
    for (const ChainCase& c : kCases) {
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

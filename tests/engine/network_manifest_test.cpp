// Network manifests (tools/export_model): a manifest gives the same model as the same operators
// written with the model writer directly, and a faulty manifest is an error naming its line and
// what is wrong, with no model made.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model_writer.hpp"
#include "network_manifest.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using siamtrack_export::buildModel;

// Values repeat every 13 elements and run from -6 to 6 times scale, so 0.05 gives -0.3 to 0.3. The
// remainder becomes an int before 6 is taken off, since the unsigned type would wrap below zero.
std::vector<float> ramp(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = scale * float(int(i % 13) - 6);
    return v;
}

TEST(NetworkManifest, GivesTheModelOfTheSameWriterCalls) {
    // A residual block and a correlation head in miniature: every operator of the manifest.
    const std::vector<float> w = ramp(4 * 3 * 9 + 4 + 4 * 4 * 1 + 4, 0.05f);
    // The last two numbers of a conv line are offsets into w: c1 has 4*3*9 = 108 weights from 0
    // and 4 biases from 108, c2 has 4*4 = 16 weights from 112 and 4 biases from 128, 132 floats in
    // all.
    const std::string manifest =
        "# comment line\n"
        "input x 1 3 9 9\n"
        "input k 1 8 3 3\n"
        "conv c1 x 4 3 3 1 1 1 0 108   # 3x3, relu\n"
        "maxpool p c1 3 1 1\n"
        "conv c2 p 4 4 1 1 0 0 112 128\n"
        "add s c2 c1\n"
        "relu r s\n"
        "slice parts k 1 4 4\n"
        "reshape kk parts_1 4 1 3 3\n"
        "xcorr corr r kk 4 3\n"
        "concat both 1 corr corr\n"
        "output both\n";
    // The calls keep the names and order of the manifest lines, because the two finished models
    // are compared as a whole.
    mnn_engine::ModelWriter mw;
    const int x = mw.input("x", {1, 3, 9, 9});
    const int k = mw.input("k", {1, 8, 3, 3});
    mnn_engine::ConvSpec c;
    c.kernelH = c.kernelW = 3;
    c.padTop = c.padLeft = c.padBottom = c.padRight = 1;
    c.outputCount = 4;
    c.inputCount = 3;
    c.relu = true;
    const int c1 = mw.convolution("c1", x, c, {w.begin(), w.begin() + 108},
                                  {w.begin() + 108, w.begin() + 112});
    mnn_engine::PoolSpec ps;
    ps.kernelH = ps.kernelW = 3;
    ps.strideH = ps.strideW = 1;
    ps.padTop = ps.padLeft = ps.padBottom = ps.padRight = 1;
    const int p = mw.pooling("p", c1, ps);
    mnn_engine::ConvSpec c1x1;
    c1x1.outputCount = 4;
    c1x1.inputCount = 4;
    const int c2 = mw.convolution("c2", p, c1x1, {w.begin() + 112, w.begin() + 128},
                                  {w.begin() + 128, w.begin() + 132});
    const int s = mw.eltwise("s", mnn_engine::EltwiseKind::Sum, {c2, c1});
    const int r = mw.relu("r", s);
    const std::vector<int> parts = mw.slice("parts", k, 1, {4, 4}, 2);
    // Turns the second piece, 1x4x3x3, into four one-channel filters, one for each of the 4 groups
    // of the correlation.
    const int kk = mw.reshape("kk", parts[1], {4, 1, 3, 3});
    mnn_engine::ConvSpec xc;
    xc.kernelH = xc.kernelW = 3;
    const int corr = mw.convolutionDepthwiseInput("corr", r, kk, 4, xc);
    mw.markOutput(mw.concat("both", {corr, corr}, 1));
    EXPECT_EQ(buildModel(manifest, w), mw.finish());

    // Equal models could still both fail to run, so this one is run too. The unpadded 3x3
    // correlation takes 9x9 to 7x7, and joining corr to itself doubles its 4 channels.
    ModelRun run = openModel(buildModel(manifest, w));
    feed(run, "x", ramp(3 * 81, 1.0f));
    feed(run, "k", ramp(8 * 9, 0.5f));
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    EXPECT_EQ(fetch(run, "both").size(), 2u * 4u * 7u * 7u);
}

TEST(NetworkManifest, FaultsNameTheLineAndWhatIsWrong) {
    const std::vector<float> w(20, 0.0f);
    const std::string head = "input x 1 3 4 4\n";
    struct Case {
        std::string manifest, message;
    } cases[] = {
        {head + "pool p x 2 2 0\n", "manifest line 2 (pool): unknown operator"},
        {head + "relu r y\noutput r\n", "manifest line 2 (relu): unknown tensor 'y'"},
        {head + "relu x x\n", "manifest line 2 (relu): duplicate tensor 'x'"},
        {head + "relu r\n", "manifest line 2 (relu): expected 2 fields"},
        {head + "maxpool p x two 2 0\n", "manifest line 2 (maxpool): field 3 'two' is not an integer"},
        {head + "maxpool p x 2 0 0\n", "manifest line 2 (maxpool): field 4 = 0 outside 1..64"},
        {head + "conv c x 2 3 1 1 0 0 0 19\n",
         "manifest line 2 (conv): weights 19+2 beyond the 20 floats of the weights file"},
        {head + "conv c x 2 3 2 1 0 0 0 0\n",
         "manifest line 2 (conv): weights 0+24 beyond the 20 floats of the weights file"},
        {head + "conv c x 2 3 1 1 0 0 -1 0\n", "manifest line 2 (conv): field 9 = -1 outside"},
        {head, "manifest lists no output"},
        {"\n# nothing but a comment\n", "manifest lists no output"},
    };
    for (const Case& c : cases) {
        try {
            buildModel(c.manifest, w);
            ADD_FAILURE() << "accepted:\n" << c.manifest;
        } catch (const std::runtime_error& e) {
            // The message need only be part of the text, so a case may stop early, as the one
            // ending in "outside" does. An exception of another type is not caught here and fails
            // the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << "\nfor:\n" << c.manifest;
        }
    }
}

}  // namespace

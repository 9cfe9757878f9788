// Results a session keeps between runs: the operators that depend on one input alone (or on
// constants alone) are skipped while that input holds the same bytes, and the outputs stay
// bit for bit those of computing everything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "model_writer.hpp"
#include "session/session.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using mnn_engine::ModelWriter;

// A correlation head in small: "feature" (1x2x3x3) through a 3x3 convolution and a reshape
// becomes the depthwise weights applied to "image" (1x2x5x5) after its own convolution; the
// result times "feature" itself plus a ReLU of a constant gives "out", and a ReLU of the
// image's convolution gives "edge". Branches: feature (convolution, reshape), image
// (convolution), constants (ReLU); computed on every run: correlation, product, sum, "edge".
constexpr std::size_t kAllSteps = 8, kFeatureSteps = 2, kImageSteps = 1, kConstantSteps = 1;
constexpr std::size_t kAlwaysSteps = kAllSteps - kFeatureSteps - kImageSteps - kConstantSteps;

std::vector<std::uint8_t> headModel() {
    ModelWriter w;
    int f = w.input("feature", {1, 2, 3, 3});
    mnn_engine::ConvSpec same;
    same.kernelH = same.kernelW = 3;
    same.padTop = same.padLeft = same.padBottom = same.padRight = 1;
    std::vector<float> wf(2 * 2 * 9), wi(2 * 2 * 9);
    for (std::size_t k = 0; k < wf.size(); ++k) {
        wf[k] = 0.125f * static_cast<float>(static_cast<int>(k % 7) - 3);
        wi[k] = 0.25f * static_cast<float>(static_cast<int>(k % 5) - 2);
    }
    int kf = w.convolution("kernel", f, same, wf, {0.5f, -0.25f});
    int kr = w.reshape("kernel_weights", kf, {2, 1, 3, 3});
    int x = w.input("image", {1, 2, 5, 5});
    int xc = w.convolution("search", x, same, wi, {0.0f, 1.0f});
    mnn_engine::ConvSpec valid;
    valid.kernelH = valid.kernelW = 3;
    int corr = w.convolutionDepthwiseInput("corr", xc, kr, 2, valid);
    int prod = w.binary("prod", mnn_engine::BinaryKind::Mul, corr, f);
    int c = w.constant("offset", {1, 2, 1, 1}, {-1.5f, 2.0f});
    int cr = w.relu("offset_relu", c);
    int out = w.binary("out", mnn_engine::BinaryKind::Add, prod, cr);
    int edge = w.relu("edge", xc);
    w.markOutput(out);
    w.markOutput(edge);
    return w.finish();
}

std::vector<float> values(std::size_t n, float scale, float shift) {
    std::vector<float> v(n);
    for (std::size_t k = 0; k < n; ++k) {
        v[k] = scale * static_cast<float>(static_cast<int>(k % 11) - 5) + shift;
    }
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

// Both outputs of a session that computes every operator on every run.
struct Reference {
    ModelRun run;
    explicit Reference(const std::vector<std::uint8_t>& model) : run(openModel(model, 2)) {}
    std::pair<std::vector<float>, std::vector<float>> outputs(const std::vector<float>& feature,
                                                              const std::vector<float>& image) {
        feed(run, "feature", feature);
        feed(run, "image", image);
        const MNN::TensorCallBack pass = [](const std::vector<MNN::Tensor*>&,
                                            const std::string&) { return true; };
        EXPECT_EQ(run.net->runSessionWithCallBack(run.session, pass, pass), MNN::NO_ERROR);
        return {fetch(run, "out"), fetch(run, "edge")};
    }
};

// Writes straight into the session's input memory, as a caller holding Tensor::host() may.
void writeHost(ModelRun& run, const char* name, const std::vector<float>& data) {
    MNN::Tensor* t = run.net->getSessionInput(run.session, name);
    std::memcpy(t->host<float>(), data.data(), data.size() * sizeof(float));
}

TEST(KeptResults, OutputsMatchComputingEverythingAndUnchangedBranchesAreSkipped) {
    const std::vector<std::uint8_t> model = headModel();
    ModelRun run = openModel(model, 2);
    Reference reference(model);
    const std::vector<float> a = values(18, 0.5f, 0.0f), b = values(18, 0.5f, 0.25f);
    const std::vector<float> x = values(50, 0.75f, 0.1f), y = values(50, -0.5f, 0.3f);
    std::vector<float> c = a, cFlipped = a;
    ASSERT_EQ(c[5], 0.0f);
    c[0] = 7.0f;
    cFlipped[0] = 7.0f;
    cFlipped[5] = -0.0f;  // the same value, other bits
    std::vector<float> aNudged = a;
    aNudged[17] = std::nextafter(aNudged[17], 100.0f);

    enum class Write { Upload, Host, Resize };
    struct Case {
        const char* what;
        const std::vector<float>* feature;
        const std::vector<float>* image;
        Write write;
        std::size_t computed;
    };
    // A branch whose input changed is computed without comparing on the run after (the input
    // may be one that changes on every run), so it is skipped again from the second run on
    // which it holds still.
    const Case cases[] = {
        {"first run", &a, &x, Write::Upload, kAllSteps},
        {"nothing changed", &a, &x, Write::Upload, kAlwaysSteps},
        {"again", &a, &x, Write::Upload, kAlwaysSteps},
        {"image changed", &a, &y, Write::Upload, kAlwaysSteps + kImageSteps},
        {"image held, not yet compared", &a, &y, Write::Upload, kAlwaysSteps + kImageSteps},
        {"image held", &a, &y, Write::Upload, kAlwaysSteps},
        {"feature changed", &b, &y, Write::Upload, kAlwaysSteps + kFeatureSteps},
        {"feature changed back", &a, &y, Write::Upload, kAlwaysSteps + kFeatureSteps},
        {"feature held", &a, &y, Write::Upload, kAlwaysSteps},
        {"last feature value one step up", &aNudged, &y, Write::Upload,
         kAlwaysSteps + kFeatureSteps},
        {"feature held, not yet compared", &aNudged, &y, Write::Upload,
         kAlwaysSteps + kFeatureSteps},
        {"feature held again", &aNudged, &y, Write::Upload, kAlwaysSteps},
        {"feature written through host()", &c, &y, Write::Host, kAlwaysSteps + kFeatureSteps},
        {"the same bytes through host()", &c, &y, Write::Host, kAlwaysSteps + kFeatureSteps},
        {"the same bytes through host() again", &c, &y, Write::Host, kAlwaysSteps},
        {"a zero's sign flipped", &cFlipped, &y, Write::Host, kAlwaysSteps + kFeatureSteps},
        {"resized: nothing kept", &cFlipped, &y, Write::Resize, kAllSteps},
        {"held after the resize", &cFlipped, &y, Write::Upload, kAlwaysSteps},
        {"both changed", &a, &x, Write::Upload, kAlwaysSteps + kFeatureSteps + kImageSteps},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.write == Write::Host) {
            writeHost(run, "feature", *k.feature);
            writeHost(run, "image", *k.image);
        } else {
            feed(run, "feature", *k.feature);
            feed(run, "image", *k.image);
        }
        if (k.write == Write::Resize) run.net->resizeSession(run.session);
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        EXPECT_EQ(run.session->stepsComputed(), k.computed);
        const auto want = reference.outputs(*k.feature, *k.image);
        EXPECT_TRUE(sameBits(fetch(run, "out"), want.first));
        EXPECT_TRUE(sameBits(fetch(run, "edge"), want.second));
    }
}

// Runs with callbacks see every operator and keep nothing: a callback may have skipped an
// operator or stopped the run, so the plain run after them computes everything again.
TEST(KeptResults, RunsWithCallBacksComputeEverythingAndKeepNothing) {
    const std::vector<std::uint8_t> model = headModel();
    ModelRun run = openModel(model, 1);
    Reference reference(model);
    const std::vector<float> a = values(18, 0.5f, 0.0f), x = values(50, 0.75f, 0.1f);
    feed(run, "feature", a);
    feed(run, "image", x);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    ASSERT_EQ(run.session->stepsComputed(), kAlwaysSteps);

    std::size_t seen = 0;
    const MNN::TensorCallBack count = [&seen](const std::vector<MNN::Tensor*>&,
                                              const std::string&) {
        ++seen;
        return true;
    };
    const MNN::TensorCallBack pass = [](const std::vector<MNN::Tensor*>&, const std::string&) {
        return true;
    };
    const MNN::TensorCallBack skipKernel = [](const std::vector<MNN::Tensor*>&,
                                              const std::string& op) {
        return op.find("'kernel'") == std::string::npos;
    };
    const MNN::TensorCallBack stop = [](const std::vector<MNN::Tensor*>&, const std::string&) {
        return false;
    };
    struct Case {
        const char* what;
        const MNN::TensorCallBack* before;
        const MNN::TensorCallBack* end;
    };
    const Case cases[] = {
        {"every operator called back", &count, &pass},
        {"one operator skipped", &skipKernel, &pass},
        {"stopped after the first operator", &pass, &stop},
    };
    const auto want = reference.outputs(a, x);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        seen = 0;
        ASSERT_EQ(run.net->runSessionWithCallBack(run.session, *k.before, *k.end), MNN::NO_ERROR);
        if (k.before == &count) {
            EXPECT_EQ(seen, kAllSteps);
        }
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        EXPECT_EQ(run.session->stepsComputed(), kAllSteps);
        EXPECT_TRUE(sameBits(fetch(run, "out"), want.first));
        EXPECT_TRUE(sameBits(fetch(run, "edge"), want.second));
    }
}

// An input that changes on every run is compared less and less often, but once it holds still
// its branch is skipped again within a bounded number of runs.
TEST(KeptResults, AnInputThatKeptChangingIsSkippedAgainOnceItHoldsStill) {
    ModelRun run = openModel(headModel(), 1);
    const std::vector<float> a = values(18, 0.5f, 0.0f);
    feed(run, "feature", a);
    for (int k = 0; k < 40; ++k) {
        feed(run, "image", values(50, 0.75f, 0.01f * static_cast<float>(k)));
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    }
    int runs = 0;
    for (; runs < 40 && run.session->stepsComputed() != kAlwaysSteps; ++runs) {
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    }
    EXPECT_EQ(run.session->stepsComputed(), kAlwaysSteps);
    EXPECT_LE(runs, 17);
}

}  // namespace

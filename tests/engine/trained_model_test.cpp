// The trained model pair in models/ against the outputs PyTorch gave for the same weights and
// inputs (tools/train/check_export.py): the template network on a template patch (fed as NHWC
// bytes, as the tracker fills it) and the search network on PyTorch's template output and a
// search patch, on every kernel set the processor runs, at 1 and 4 threads. Tolerance: 5e-4 of
// the reference's largest magnitude.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel_sets.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;

constexpr double kTolerance = 5e-4;

std::string trainedDir() { return std::string(SIAMTRACK_TRAINED_MODELS) + "/"; }

// A patch stored as bytes (rows, columns, B G R), as floats.
std::vector<float> readBytePatch(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
    return std::vector<float>(bytes.begin(), bytes.end());
}

class TrainedModel : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override {
        set_ = std::make_unique<siamtrack_test::ScopedKernelSet>(std::get<0>(GetParam()));
    }
    void TearDown() override { set_.reset(); }
    int threads() const { return std::get<1>(GetParam()); }

private:
    std::unique_ptr<siamtrack_test::ScopedKernelSet> set_;
};

TEST_P(TrainedModel, TemplateNetworkMatchesPyTorch) {
    const std::vector<float> input = readBytePatch(trainedDir() + "template_input_nhwc.u8");
    ASSERT_EQ(input.size(), 127u * 127u * 3u);
    ModelRun run = openModel(trainedDir() + "template.mnn", threads());
    feed(run, nullptr, input, MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    EXPECT_LE(relativeError(fetch(run, nullptr), readFloats(trainedDir() + "feature.f32")),
              kTolerance);
}

TEST_P(TrainedModel, SearchNetworkMatchesPyTorch) {
    const std::vector<float> input = readBytePatch(trainedDir() + "search_input_nhwc.u8");
    ASSERT_EQ(input.size(), 287u * 287u * 3u);
    ModelRun run = openModel(trainedDir() + "search.mnn", threads());
    feed(run, "input1", readFloats(trainedDir() + "feature.f32"));
    feed(run, "input2", input, MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    const std::vector<float> cls = fetch(run, "cls"), loc = fetch(run, "loc");
    ASSERT_EQ(cls.size(), 4410u);
    ASSERT_EQ(loc.size(), 8820u);
    EXPECT_LE(relativeError(cls, readFloats(trainedDir() + "cls.f32")), kTolerance) << "cls";
    EXPECT_LE(relativeError(loc, readFloats(trainedDir() + "loc.f32")), kTolerance) << "loc";
}

INSTANTIATE_TEST_SUITE_P(KernelSets, TrainedModel,
                         ::testing::Combine(::testing::ValuesIn(siamtrack_test::supportedSetNames()),
                                            ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<TrainedModel::ParamType>& p) {
                             return std::get<0>(p.param) + "_" +
                                    std::to_string(std::get<1>(p.param)) + "_threads";
                         });

}  // namespace

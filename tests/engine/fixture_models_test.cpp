// Every fixture model against the outputs MNN recorded for it: the template network on the
// template patch (fed as NHWC, read as NCHW) and the search network on the recorded feature and
// the search patch, at 4 threads, on every kernel set the processor runs. Tolerance: 5e-4 of
// the reference's largest magnitude. The converter variants (half-float weights and constants,
// quantized weights with float or 16-bit scales, external weights, a static model's Raster
// operators, fully int8-quantized models, an older converter's files) are checked against MNN's
// outputs for those very files; the int8 ones match them bit for bit (the printed errors are 0).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel_sets.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;

constexpr double kTolerance = 5e-4;

// The error of an output against MNN's, printed with FIXTURE_TEST_VERBOSE set (to follow how
// much of the margin a kernel change takes).
void expectClose(const char* what, const std::vector<float>& got, const std::vector<float>& want) {
    const double err = relativeError(got, want);
    if (std::getenv("FIXTURE_TEST_VERBOSE"))
        std::printf("%-60s %-8s %.3g\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), what,
                    err);
    EXPECT_LE(err, kTolerance) << what;
}

// The pairs in tests/fixtures, then the full-size ones where scripts/bench_fixtures.sh has put
// them (they are for benchmarks, so their cases exist only then).
std::vector<std::string> fixturePairs() {
    std::vector<std::string> pairs = {"alexsmall",           "mobile",
                                      "alexsmall-fp16",      "alexsmall-int8",
                                      "alexsmall-int8-asym", "alexsmall-int4-block",
                                      "alexsmall-external",  "mobile-int8",
                                      "alexsmall-old-converter", "mobile-old-converter",
                                      "mobile-fp16",         "mobile-scale16",
                                      "alexsmall-static",    "alexsmall-full-int8",
                                      "mobile-full-int8"};
    for (const char* large : {"alex", "alex-full-int8"}) {
        if (fileExists(fixtureDir(large) + "template.mnn")) pairs.push_back(large);
    }
    return pairs;
}

// (model, kernel set): the sessions are made on the set, for the convolutions and the other
// layers' vector loops alike.
class FixtureModel : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
protected:
    void SetUp() override {
        pair_ = std::get<0>(GetParam());
        dir_ = fixtureDir(pair_);
        ASSERT_TRUE(fileExists(dir_ + "template.mnn")) << "fixture pair missing: " << dir_;
        set_ = std::make_unique<siamtrack_test::ScopedKernelSet>(std::get<1>(GetParam()));
    }
    void TearDown() override { set_.reset(); }
    std::string file(const char* name) const { return fixtureFile(pair_, name); }
    std::string pair_;
    std::string dir_;
    std::unique_ptr<siamtrack_test::ScopedKernelSet> set_;
};

TEST_P(FixtureModel, TemplateNetworkMatchesRecordedFeature) {
    ModelRun run = openModel(dir_ + "template.mnn");
    feed(run, nullptr, readFloats(file("template_input_nhwc.f32")), MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    expectClose("feature", fetch(run, nullptr), readFloats(file("feature.f32")));
}

TEST_P(FixtureModel, SearchNetworkMatchesRecordedMaps) {
    ModelRun run = openModel(dir_ + "search.mnn");
    feed(run, "input1", readFloats(file("feature.f32")));
    feed(run, "input2", readFloats(file("search_input_nhwc.f32")), MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    std::vector<float> cls = fetch(run, "cls");
    std::vector<float> loc = fetch(run, "loc");
    EXPECT_EQ(cls.size(), 4410u);
    EXPECT_EQ(loc.size(), 8820u);
    expectClose("cls", cls, readFloats(file("cls.f32")));
    expectClose("loc", loc, readFloats(file("loc.f32")));
    // A second run on the same inputs gives the same maps.
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    EXPECT_EQ(fetch(run, "cls"), cls);
}

INSTANTIATE_TEST_SUITE_P(Models, FixtureModel,
                         ::testing::Combine(::testing::ValuesIn(fixturePairs()),
                                            ::testing::ValuesIn(siamtrack_test::supportedSetNames())),
                         [](const ::testing::TestParamInfo<FixtureModel::ParamType>& p) {
                             // The fixture's folder name, "-" (not allowed in a name) as "_",
                             // then the kernel set.
                             std::string name = std::get<0>(p.param);
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name + "_" + std::get<1>(p.param);
                         });

}  // namespace

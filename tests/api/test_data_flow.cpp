// The data flow between the caller, the tracker and the two models, shown with probe models
// whose every output value is known: the channel order through the NHWC host tensors, the
// template feature reaching "input1" before every search run, "cls" and "loc" landing in the
// buffers in NCHW order, one template run per track_init, and a second track_init using only
// its own models.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/engine_state.hpp"
#include "api/track_calls.hpp"
#include "probe_models.hpp"
#include "siamtrack.h"
#include "test_support.hpp"

namespace siamtrack::api {
namespace {

using siamtrack_test::expectedCls;
using siamtrack_test::expectedLoc;
using Colour = std::array<float, 3>;

std::vector<float> hostCopy(const MNN::Tensor& tensor) {
    const float* data = tensor.host<float>();
    return std::vector<float>(data, data + tensor.size() / 4);
}

// Every element of clsBuffer and locBuffer has the probe pair's value for a frame of colour.
void expectOutputs(const Colour& colour, const Colour& templateBias, float offset) {
    int clsWrong = 0, locWrong = 0;
    for (int i = 0; i < inference::clsFloats; ++i) {
        clsWrong += engineState.session.clsBuffer()[i] != expectedCls(i, colour, templateBias, offset);
    }
    for (int i = 0; i < inference::locFloats; ++i) {
        locWrong += engineState.session.locBuffer()[i] != expectedLoc(i, colour, offset);
    }
    EXPECT_EQ(clsWrong, 0) << "cls[0] = " << engineState.session.clsBuffer()[0] << ", expected "
                           << expectedCls(0, colour, templateBias, offset);
    EXPECT_EQ(locWrong, 0) << "loc[441] = " << engineState.session.locBuffer()[441] << ", expected "
                           << expectedLoc(441, colour, offset);
}

// The template feature is the template patch in NCHW order plus the template bias: for a frame
// of one colour, channel c holds colour[c] + bias[c] everywhere.
void expectFeature(const Colour& colour, const Colour& bias) {
    ASSERT_NE(engineState.session.templateFeature(), nullptr);
    const std::vector<float> feature = hostCopy(*engineState.session.templateFeature());
    ASSERT_EQ(feature.size(), 3u * 127u * 127u);
    for (int c = 0; c < 3; ++c) {
        int wrong = 0;
        for (int i = 0; i < 127 * 127; ++i) {
            wrong += feature[static_cast<std::size_t>(c * 127 * 127 + i)] != colour[c] + bias[c];
        }
        EXPECT_EQ(wrong, 0) << "channel " << c;
    }
}

TEST(DataFlow, ProbeModelsSeeTheFramesAndFeedTheTracker) {
    const Colour biasA = {1, 2, 3}, biasB = {100, 50, 25};
    const float offsetA = 0.5f, offsetB = -1.25f;
    const auto pairA = siamtrack_test::writeProbePair("flow_a", biasA, offsetA);
    const auto pairB = siamtrack_test::writeProbePair("flow_b", biasB, offsetB);
    // B, G, R of the caller's frames.
    const Colour colourA = {10, 20, 30}, colourB = {200, 120, 40};
    const std::vector<unsigned char> frameA = siamtrack_test::uniformFrame(10, 20, 30);
    const std::vector<unsigned char> frameB = siamtrack_test::uniformFrame(200, 120, 40);

    const float boxA[4] = {600, 300, 80, 120};
    trackInit(pairA[0].c_str(), pairA[1].c_str(), frameA.data(), boxA);
    expectFeature(colourA, biasA);
    const std::vector<float> featureA = hostCopy(*engineState.session.templateFeature());

    float box[4];
    trackRun(frameA.data(), box);
    expectOutputs(colourA, biasA, offsetA);

    // Spoil the session's inputs between frames: the next run must still see the template
    // feature in "input1"; the template model must not run again.
    {
        MNN::Tensor zeros1(engineState.session.searchInput1(), MNN::Tensor::CAFFE, true);
        engineState.session.searchInput1()->copyFromHostTensor(&zeros1);
        MNN::Tensor zerosT(engineState.session.templateInput(), MNN::Tensor::CAFFE, true);
        engineState.session.templateInput()->copyFromHostTensor(&zerosT);
    }
    for (int frame = 0; frame < 3; ++frame) {
        trackRun(frameA.data(), box);
        expectOutputs(colourA, biasA, offsetA);
    }
    EXPECT_EQ(hostCopy(*engineState.session.templateFeature()), featureA);
    {
        // Had the template model run since track_init, its output would now be the bias alone.
        MNN::Tensor output(engineState.session.templateOutput(), MNN::Tensor::CAFFE, true);
        engineState.session.templateOutput()->copyToHostTensor(&output);
        EXPECT_EQ(hostCopy(output), featureA);
    }

    // A second track_init with the other pair, another frame and another box; the first pair's
    // files are gone, so nothing can read them again.
    std::remove(pairA[0].c_str());
    std::remove(pairA[1].c_str());
    const float boxB[4] = {100.7f, 50.2f, 60.9f, 40.1f};
    trackInit(pairB[0].c_str(), pairB[1].c_str(), frameB.data(), boxB);
    EXPECT_EQ(engineState.session.tracker().bbox, cv::Rect2d(100, 50, 60, 40));
    expectFeature(colourB, biasB);
    for (int frame = 0; frame < 2; ++frame) {
        trackRun(frameB.data(), box);
        expectOutputs(colourB, biasB, offsetB);
    }
    // The search patch of the last frame went to "input2" unchanged: one colour, B, G, R.
    ASSERT_EQ(engineState.session.searchPatch().type(), CV_32FC3);
    EXPECT_EQ(engineState.session.searchPatch().at<cv::Vec3f>(143, 143), cv::Vec3f(200, 120, 40));
    std::remove(pairB[0].c_str());
    std::remove(pairB[1].c_str());
}

TEST(DataFlow, ModelsBreakingTheContractAreRejectedNamingFileAndTensor) {
    struct Case {
        siamtrack_test::SearchProbeShape shape;
        const char* tensor;
    };
    const Case cases[] = {
        {{255, 10, true}, "\"input2\""},
        {{287, 11, true}, "\"cls\""},
        {{287, 10, false}, "\"loc\""},
    };
    const std::vector<unsigned char> frame = siamtrack_test::uniformFrame(10, 20, 30);
    const float box[4] = {600, 300, 80, 120};
    int n = 0;
    for (const Case& c : cases) {
        const auto pair = siamtrack_test::writeProbePair("contract_" + std::to_string(n++), {0, 0, 0}, 0,
                                                         c.shape);
        try {
            trackInit(pair[0].c_str(), pair[1].c_str(), frame.data(), box);
            ADD_FAILURE() << "accepted a search model without a proper " << c.tensor;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(pair[1]), std::string::npos) << message;
            EXPECT_NE(message.find(c.tensor), std::string::npos) << message;
        }
        EXPECT_FALSE(isReady(engineState));
        std::remove(pair[0].c_str());
        std::remove(pair[1].c_str());
    }
}

TEST(DataFlow, NonFiniteSearchOutputIsAModelErrorAndTheLastBoxStays) {
    // The offset reaches every element of "cls" and "loc".
    const std::vector<unsigned char> frame = siamtrack_test::uniformFrame(10, 20, 30);
    const float box[4] = {600, 300, 80, 120};
    const float offsets[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    int n = 0;
    for (float offset : offsets) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        const auto good = siamtrack_test::writeProbePair("finite_" + std::to_string(n), {0, 0, 0}, 0);
        const auto bad = siamtrack_test::writeProbePair("broken_" + std::to_string(n++), {0, 0, 0},
                                                        offset);
        trackInit(good[0].c_str(), good[1].c_str(), frame.data(), box);
        float out[4];
        trackRun(frame.data(), out);
        trackInit(bad[0].c_str(), bad[1].c_str(), frame.data(), box);
        const cv::Rect2d lastBox = engineState.session.lastBox();
        const cv::Rect2d bbox = engineState.session.tracker().bbox;
        // Every frame is refused the same way, naming the output; nothing advances.
        for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
            float written[4] = {-1, -1, -1, -1};
            EXPECT_EQ(trackRunChecked(frame.data(), written), SIAMTRACK_ERROR_MODEL);
            EXPECT_NE(std::string(trackLastError()).find("\"cls\""), std::string::npos)
                << trackLastError();
            EXPECT_EQ(written[0], -1.0f);
            EXPECT_EQ(engineState.session.lastBox(), lastBox);
            EXPECT_EQ(engineState.session.tracker().bbox, bbox);
        }
        for (const auto* pair : {&good, &bad}) {
            std::remove((*pair)[0].c_str());
            std::remove((*pair)[1].c_str());
        }
    }
}

TEST(DataFlow, ConfigurationInForce) {
    const auto pair = siamtrack_test::writeProbePair("config", {0, 0, 0}, 0);
    const std::vector<unsigned char> frame = siamtrack_test::uniformFrame(10, 20, 30);
    const float box[4] = {600, 300, 80, 120};
    trackInit(pair[0].c_str(), pair[1].c_str(), frame.data(), box);
    const MNN::ScheduleConfig& schedule = engineState.session.scheduleConfig();
    EXPECT_EQ(schedule.type, MNN_FORWARD_CPU);
    EXPECT_EQ(schedule.numThread, 4);
    EXPECT_EQ(schedule.backupType, MNN_FORWARD_CPU);
    EXPECT_TRUE(schedule.saveTensors.empty());
    EXPECT_TRUE(schedule.path.inputs.empty());
    EXPECT_TRUE(schedule.path.outputs.empty());
    EXPECT_EQ(schedule.path.mode, MNN::ScheduleConfig::Path::Op);
    EXPECT_EQ(schedule.backendConfig, &engineState.session.backendConfig());
    EXPECT_EQ(engineState.session.backendConfig().precision, MNN::BackendConfig::Precision_High);
    EXPECT_EQ(engineState.session.backendConfig().memory, MNN::BackendConfig::Memory_Normal);
    EXPECT_EQ(engineState.session.backendConfig().power, MNN::BackendConfig::Power_Normal);
    EXPECT_EQ(engineState.session.backendConfig().sharedContext, nullptr);
    std::remove(pair[0].c_str());
    std::remove(pair[1].c_str());
}

}  // namespace
}  // namespace siamtrack::api

// Failed calls: each raises its error with a message naming what is wrong, leaves the library
// not ready (or, for a rejected argument, unchanged), and a good track_init recovers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/engine_state.hpp"
#include "api/track_calls.hpp"
#include "test_support.hpp"

namespace siamtrack::api {
namespace {

using siamtrack_test::ModelPair;

constexpr float goodBox[4] = {560.0f, 260.0f, 120.0f, 120.0f};
const char* const notReady = "track_run needs a successful track_init";

class Failures : public ::testing::Test {
protected:
    void SetUp() override {
        if (!siamtrack_test::findFixture("alexsmall", small) ||
            !siamtrack_test::findFixture("mobile", mobile)) {
            GTEST_SKIP() << "fixture pairs alexsmall and mobile not found under "
                         << SIAMTRACK_FIXTURES_DIR;
        }
        frame = siamtrack_test::syntheticFrame(560, 260);
    }

    // The library refuses track_run without touching the box or the state.
    void expectNotReady() {
        EXPECT_FALSE(isReady(engineState));
        float box[4] = {-1, -2, -3, -4};
        const cv::Rect2d lastBox = engineState.session.lastBox();
        try {
            trackRun(frame.data(), box);
            ADD_FAILURE() << "track_run ran without a successful track_init";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), notReady);
        }
        EXPECT_EQ(box[0], -1.0f);
        EXPECT_EQ(box[3], -4.0f);
        EXPECT_EQ(engineState.session.lastBox(), lastBox);
    }

    void expectRecovers() {
        trackInit(small.templatePath.c_str(), small.searchPath.c_str(), frame.data(), goodBox);
        EXPECT_TRUE(isReady(engineState));
        float box[4];
        trackRun(frame.data(), box);
        EXPECT_TRUE(std::isfinite(box[0]) && std::isfinite(box[2]));
    }

    ModelPair small, mobile;
    std::vector<unsigned char> frame;
};

TEST_F(Failures, BadModelFilesAreRuntimeErrorsNamingFileAndTensor) {
    const std::string missing = small.templatePath + ".missing";
    const std::string notAModel = std::string(SIAMTRACK_FIXTURES_DIR) + "/README.md";
    struct Case {
        std::string templatePath, searchPath;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {missing, small.searchPath, {missing}},
        {small.templatePath, missing, {missing}},
        {notAModel, small.searchPath, {notAModel}},
        // The template model's first input is then "input1" of 64 x 6 x 6 floats.
        {small.searchPath, small.searchPath, {small.searchPath, "first input"}},
        // A template model has no "input1".
        {small.templatePath, small.templatePath, {small.templatePath, "\"input1\""}},
        // 64 x 6 x 6 template feature against a search model that wants 128 x 15 x 15.
        {small.templatePath, mobile.searchPath, {mobile.searchPath, "\"input1\"", small.templatePath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templatePath + " + " + c.searchPath);
        expectRecovers();
        try {
            trackInit(c.templatePath.c_str(), c.searchPath.c_str(), frame.data(), goodBox);
            ADD_FAILURE() << "track_init accepted the pair";
        } catch (const std::invalid_argument& e) {
            ADD_FAILURE() << "not a model error: " << e.what();
        } catch (const std::runtime_error& e) {
            for (const std::string& mention : c.mentions) {
                EXPECT_NE(std::string(e.what()).find(mention), std::string::npos)
                    << "\"" << e.what() << "\" does not mention " << mention;
            }
        }
        // The failed attempt and the earlier models are gone.
        EXPECT_EQ(engineState.session.templateNet(), nullptr);
        EXPECT_EQ(engineState.session.searchSession(), nullptr);
        EXPECT_EQ(engineState.session.templateFeature(), nullptr);
        expectNotReady();
    }
    expectRecovers();
}

TEST_F(Failures, ABoxTheTrackerRejectsLeavesTheLibraryNotReady) {
    // Negative or empty sides, a box with no pixel in the frame, and one so large that its
    // context region alone would need tens of gigabytes.
    const float boxes[][4] = {{560, 260, -20, 40},
                              {560, 260, 0, 0},
                              {1280, 260, 40, 40},
                              {-10000, -10000, 20000, 20000}};
    for (const auto& box : boxes) {
        expectRecovers();
        EXPECT_THROW(trackInit(small.templatePath.c_str(), small.searchPath.c_str(), frame.data(), box),
                     std::invalid_argument);
        expectNotReady();
    }
    expectRecovers();
}

TEST_F(Failures, AnUnusableStartBoxChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float boxes[][4] = {{nan, 260, 120, 120}, {560, 260, inf, 120}, {560, 3e9f, 120, 120}};

    // Reference: two frames without the failed call in between.
    const std::vector<unsigned char> next = siamtrack_test::syntheticFrame(566, 263);
    float expected[2][4];
    trackInit(small.templatePath.c_str(), small.searchPath.c_str(), frame.data(), goodBox);
    trackRun(frame.data(), expected[0]);
    trackRun(next.data(), expected[1]);

    for (const auto& bad : boxes) {
        trackInit(small.templatePath.c_str(), small.searchPath.c_str(), frame.data(), goodBox);
        float got[2][4];
        trackRun(frame.data(), got[0]);
        const MNN::Interpreter* net = engineState.session.searchNet();
        const cv::Rect2d bbox = engineState.session.tracker().bbox;
        // Given with the other pair: anything but a rejection up front would show in the state.
        EXPECT_THROW(trackInit(mobile.templatePath.c_str(), mobile.searchPath.c_str(),
                               frame.data(), bad),
                     std::invalid_argument);
        EXPECT_TRUE(isReady(engineState));
        EXPECT_EQ(engineState.session.searchNet(), net);
        EXPECT_EQ(engineState.session.tracker().bbox, bbox);
        trackRun(next.data(), got[1]);
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0);
    }
}

TEST_F(Failures, NullPointersAreInvalidArguments) {
    expectRecovers();
    float box[4];
    EXPECT_THROW(trackRun(nullptr, box), std::invalid_argument);
    EXPECT_THROW(trackRun(frame.data(), nullptr), std::invalid_argument);
    EXPECT_TRUE(isReady(engineState));
    EXPECT_THROW(trackInit(nullptr, small.searchPath.c_str(), frame.data(), goodBox),
                 std::invalid_argument);
    EXPECT_THROW(trackInit(small.templatePath.c_str(), small.searchPath.c_str(), nullptr, goodBox),
                 std::invalid_argument);
    EXPECT_THROW(trackInit(small.templatePath.c_str(), small.searchPath.c_str(), frame.data(), nullptr),
                 std::invalid_argument);
    EXPECT_TRUE(isReady(engineState));
}

}  // namespace
}  // namespace siamtrack::api

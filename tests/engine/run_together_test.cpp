// Sessions of one model run as one batch (mnn_engine::runSessionsTogether): every session's
// outputs are bit for bit those of its own run, whatever the count against the threads (whole
// rounds together, the rest alone), and each keeps the results of its unchanged branches as a
// run of its own does. Calls it cannot run are refused before anything runs.
#include <gtest/gtest.h>

#include <mnn_engine/run_together.hpp>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/session.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;

void put(MNN::Interpreter& net, MNN::Session* session, const char* name,
         const std::vector<float>& data, MNN::Tensor::DimensionType layout) {
    MNN::Tensor* input = net.getSessionInput(session, name);
    MNN::Tensor host(input, layout);
    ASSERT_EQ(static_cast<std::size_t>(host.size()), data.size() * sizeof(float));
    std::memcpy(host.host<float>(), data.data(), data.size() * sizeof(float));
    input->copyFromHostTensor(&host);
}

std::vector<float> take(MNN::Interpreter& net, MNN::Session* session, const char* name) {
    MNN::Tensor* output = net.getSessionOutput(session, name);
    MNN::Tensor host(output, MNN::Tensor::CAFFE);
    output->copyToHostTensor(&host);
    std::vector<float> v(static_cast<std::size_t>(host.elementSize()));
    std::memcpy(v.data(), host.host<float>(), v.size() * sizeof(float));
    return v;
}

// The fixture's inputs, shifted per item so that every session computes something else.
std::vector<float> shifted(const std::vector<float>& v, int item, float step) {
    std::vector<float> s(v);
    for (std::size_t k = 0; k < s.size(); ++k) {
        s[k] += step * static_cast<float>((item * 7 + static_cast<int>(k % 13)) % 5);
    }
    return s;
}

class RunTogether : public ::testing::TestWithParam<std::string> {};

TEST_P(RunTogether, EverySessionGetsTheOutputsOfItsOwnRun) {
    const std::string dir = fixtureDir(GetParam());
    if (!fileExists(dir + "search.mnn")) {
        GTEST_SKIP() << "fixture " << dir << "search.mnn not found";
    }
    const std::vector<float> feature = readFloats(fixtureFile(GetParam(), "feature.f32"));
    const std::vector<float> image = readFloats(fixtureFile(GetParam(), "search_input_nhwc.f32"));
    const std::string search = dir + "search.mnn";
    std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromFile(search.c_str()));
    constexpr int kThreads = 3;
    constexpr int kMost = 7;  // two rounds of three, and one left over
    MNN::ScheduleConfig config;
    config.numThread = kThreads;
    MNN::BackendConfig backend;
    backend.precision = MNN::BackendConfig::Precision_High;
    config.backendConfig = &backend;
    std::vector<MNN::Session*> alone, together;
    for (int i = 0; i < kMost; ++i) {
        alone.push_back(net->createSession(config));
        together.push_back(net->createSession(config));
    }
    // Two runs: the second changes only "input2" for every session and "input1" for every
    // other one, so the template branch of the rest is kept from the first.
    for (int count : {1, 2, 3, 4, kMost}) {
        SCOPED_TRACE(std::to_string(count) + " sessions");
        for (int run = 0; run < 2; ++run) {
            for (int i = 0; i < count; ++i) {
                const std::vector<float> f = shifted(feature, run == 1 && i % 2 ? i + 9 : i, 0.03f);
                const std::vector<float> x = shifted(image, i + 5 * run + count, 1.0f);
                for (MNN::Session* s : {alone[i], together[i]}) {
                    put(*net, s, "input1", f, MNN::Tensor::CAFFE);
                    put(*net, s, "input2", x, MNN::Tensor::TENSORFLOW);
                }
                net->runSession(alone[i]);
            }
            mnn_engine::runSessionsTogether(together.data(), count);
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE("run " + std::to_string(run) + ", session " + std::to_string(i));
                for (const char* output : {"cls", "loc"}) {
                    const std::vector<float> want = take(*net, alone[i], output);
                    const std::vector<float> got = take(*net, together[i], output);
                    ASSERT_EQ(got.size(), want.size());
                    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
                        << output;
                }
                EXPECT_EQ(together[i]->stepsComputed(), alone[i]->stepsComputed());
            }
        }
    }

    // Refusals, before anything runs.
    std::unique_ptr<MNN::Interpreter> other(MNN::Interpreter::createFromFile(search.c_str()));
    MNN::Session* stranger = other->createSession(config);
    const struct {
        const char* name;
        std::vector<MNN::Session*> sessions;
        int count;
        const char* message;
    } refused[] = {
        {"no session", {together[0]}, 0, "no sessions"},
        {"a null session", {together[0], nullptr}, 2, "session 1 is null"},
        {"a repeated session", {together[0], together[1], together[0]}, 3, "sessions 0 and 2"},
        {"another model's session", {together[0], stranger}, 2, "another model"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        try {
            mnn_engine::runSessionsTogether(r.sessions.data(), r.count);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// The fixture pairs the engine runs: the weight encodings and converter options too, whose
// layers take other paths.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RunTogether,
    ::testing::Values("alexsmall", "mobile", "alex", "alexsmall-external", "alexsmall-int4-block",
                      "alexsmall-int8", "alexsmall-int8-asym", "alexsmall-old-converter",
                      "alexsmall-fp16", "mobile-int8", "mobile-old-converter"),
    [](const ::testing::TestParamInfo<std::string>& p) {
        std::string name = p.param;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

}  // namespace

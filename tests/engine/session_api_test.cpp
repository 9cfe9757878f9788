// The MNN API surface of the engine: tensor lookup, host tensors in every layout, sessions,
// threads, runtimes, sessions sharing one model, and model release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <mnn_engine/session_options.hpp>

#include "live_threads.hpp"
#include "model_writer.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using mnn_engine::ModelWriter;

// Inputs "input2" (1x3x5x5) and "input1" (1x3x1x1), output "out" = input2 * input1 (per
// channel) followed by a 3x3 convolution, and "copy" = input2 through a ReLU.
std::vector<std::uint8_t> twoInputModel() {
    ModelWriter w;
    int b = w.input("input2", {1, 3, 5, 5});
    int a = w.input("input1", {1, 3, 1, 1});
    int m = w.binary("mul", mnn_engine::BinaryKind::Mul, b, a);
    mnn_engine::ConvSpec c;
    c.kernelH = c.kernelW = 3;
    c.padTop = c.padLeft = c.padBottom = c.padRight = 1;
    std::vector<float> weights(2 * 3 * 9);
    std::iota(weights.begin(), weights.end(), -20.0f);
    int out = w.convolution("out", m, c, weights, {0.5f, -0.5f});
    int copy = w.relu("copy", b);
    w.markOutput(out);
    w.markOutput(copy);
    w.setBizCode("probe");
    return w.finish();
}

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(SessionApi, LooksUpTensorsByNameOrFirstInNameOrder) {
    ModelRun run = openModel(twoInputModel());
    MNN::Tensor* first = run.net->getSessionInput(run.session, nullptr);
    EXPECT_EQ(first, run.net->getSessionInput(run.session, "input1"));
    EXPECT_EQ(first->shape(), (std::vector<int>{1, 3, 1, 1}));
    EXPECT_EQ(run.net->getSessionInput(run.session, "input2")->shape(),
              (std::vector<int>{1, 3, 5, 5}));
    EXPECT_EQ(run.net->getSessionInput(run.session, "missing"), nullptr);
    EXPECT_EQ(run.net->getSessionOutput(run.session, nullptr),
              run.net->getSessionOutput(run.session, "copy"));
    EXPECT_EQ(run.net->getSessionOutput(run.session, "out")->shape(),
              (std::vector<int>{1, 2, 5, 5}));
    EXPECT_EQ(run.net->getSessionOutputAll(run.session).size(), 2u);
    EXPECT_EQ(run.net->getSessionInputAll(run.session).size(), 2u);
    EXPECT_STREQ(run.net->bizCode(), "probe");
    EXPECT_EQ(run.net->getSessionInput(nullptr, nullptr), nullptr);
}

TEST(SessionApi, HostTensorsConvertBetweenLayouts) {
    ModelRun run = openModel(twoInputModel());
    MNN::Tensor* input = run.net->getSessionInput(run.session, "input2");
    MNN::Tensor nhwc(input, MNN::Tensor::TENSORFLOW);
    EXPECT_EQ(nhwc.shape(), (std::vector<int>{1, 5, 5, 3}));
    EXPECT_EQ(nhwc.size(), 75 * 4);
    EXPECT_EQ(nhwc.elementSize(), 75);
    EXPECT_EQ(nhwc.channel(), 3);
    EXPECT_EQ(nhwc.width(), 5);
    MNN::Tensor c4(input, MNN::Tensor::CAFFE_C4);
    EXPECT_EQ(c4.size(), 4 * 25 * 4);  // channels padded to 4

    // Pixels interleaved as a patch holds them: value = 100 * channel + position.
    for (int s = 0; s < 25; ++s) {
        for (int c = 0; c < 3; ++c) {
            nhwc.host<float>()[s * 3 + c] = 100.0f * c + s;
        }
    }
    ASSERT_TRUE(input->copyFromHostTensor(&nhwc));
    for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < 25; ++s) {
            EXPECT_EQ(input->host<float>()[c * 25 + s], 100.0f * c + s);
        }
    }
    // NC4HW4 host: four channels per position, the fourth zero.
    ASSERT_TRUE(input->copyToHostTensor(&c4));
    for (int s = 0; s < 25; ++s) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(c4.host<float>()[s * 4 + c], c < 3 ? 100.0f * c + s : 0.0f);
        }
    }
    // A host tensor of another shape is refused and changes nothing.
    MNN::Tensor other(run.net->getSessionInput(run.session, "input1"), MNN::Tensor::CAFFE);
    EXPECT_FALSE(input->copyFromHostTensor(&other));
    EXPECT_EQ(input->host<float>()[30], 105.0f);
    EXPECT_FALSE(input->copyFromHostTensor(nullptr));
    MNN::Tensor noMemory(input, MNN::Tensor::CAFFE, false);
    EXPECT_FALSE(input->copyFromHostTensor(&noMemory));

    std::unique_ptr<MNN::Tensor> copy(MNN::Tensor::createHostTensorFromDevice(input, true));
    EXPECT_EQ(std::memcmp(copy->host<float>(), input->host<float>(), 75 * 4), 0);
    std::unique_ptr<MNN::Tensor> made(MNN::Tensor::create<float>({1, 5, 5, 3}, nhwc.host<float>()));
    EXPECT_TRUE(input->copyFromHostTensor(made.get()));
}

// Host tensors of several images and ranks: NHWC data read as NCHW and NC4HW4 and back, each
// element where its indices put it.
TEST(SessionApi, HostCopiesMoveEveryElementOfEveryImage) {
    const std::vector<std::vector<int>> nhwcShapes = {{2, 3, 4, 5}, {2, 7, 3}, {3, 2, 3, 2, 6}};
    for (const std::vector<int>& own : nhwcShapes) {
        SCOPED_TRACE(::testing::PrintToString(own));
        std::vector<float> values(std::accumulate(own.begin(), own.end(), std::size_t(1),
                                                  std::multiplies<std::size_t>()));
        std::iota(values.begin(), values.end(), 1.0f);
        std::unique_ptr<MNN::Tensor> nhwc(
            MNN::Tensor::create<float>(own, values.data(), MNN::Tensor::TENSORFLOW));
        MNN::Tensor nchw(nhwc.get(), MNN::Tensor::CAFFE);
        MNN::Tensor c4(nhwc.get(), MNN::Tensor::CAFFE_C4);
        MNN::Tensor back(nhwc.get(), MNN::Tensor::TENSORFLOW);
        ASSERT_TRUE(nhwc->copyToHostTensor(&nchw));
        ASSERT_TRUE(nchw.copyToHostTensor(&c4));
        ASSERT_TRUE(back.copyFromHostTensor(&c4));
        const int n = own.front(), c = own.back();
        const int s = static_cast<int>(values.size()) / (n * c);
        const int blocks = (c + 3) / 4;
        for (int i = 0; i < n; ++i)
            for (int p = 0; p < s; ++p)
                for (int k = 0; k < c; ++k) {
                    const float want = values[(std::size_t(i) * s + p) * c + k];
                    ASSERT_EQ(nchw.host<float>()[(std::size_t(i) * c + k) * s + p], want);
                    ASSERT_EQ(c4.host<float>()[((std::size_t(i) * blocks + k / 4) * s + p) * 4 + k % 4],
                              want);
                }
        EXPECT_EQ(std::memcmp(back.host<float>(), values.data(), values.size() * 4), 0);
    }
}

TEST(SessionApi, ThreadCountsGiveTheSameResults) {
    std::vector<float> image = ramp(75, -30.0f), gain = {1.0f, -2.0f, 0.5f};
    std::vector<float> reference;
    for (int threads : {1, 2, 4, 7, 0, -3}) {
        SCOPED_TRACE(threads);
        ModelRun run = openModel(twoInputModel(), threads);
        feed(run, "input2", image);
        feed(run, "input1", gain);
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        std::vector<float> out = fetch(run, "out");
        if (reference.empty()) {
            reference = out;
        }
        EXPECT_EQ(out, reference);
    }
}

// The callbacks see every computed operator in model order; `before` returning false skips the
// operator, `end` returning false stops the run; a run without them gives the same outputs.
TEST(SessionApi, RunWithCallBacksNamesEveryOperator) {
    ModelRun run = openModel(twoInputModel(), 3);
    feed(run, "input2", ramp(75, -30.0f));
    feed(run, "input1", {1.0f, -2.0f, 0.5f});
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    const std::vector<float> out = fetch(run, "out");

    std::vector<std::string> before, after;
    auto all = [&](std::vector<std::string>& seen) {
        return [&seen](const std::vector<MNN::Tensor*>&, const std::string& op) {
            seen.push_back(op);
            return true;
        };
    };
    ASSERT_EQ(run.net->runSessionWithCallBack(run.session, all(before), all(after)),
              MNN::NO_ERROR);
    EXPECT_EQ(before, (std::vector<std::string>{"'mul' (BinaryOp)", "'out' (Convolution)",
                                                "'copy' (ReLU)"}));
    EXPECT_EQ(after, before);
    EXPECT_EQ(fetch(run, "out"), out);

    // A skipped operator gets no `end` call and the others still run; stopping after the
    // first operator runs nothing more.
    before.clear();
    after.clear();
    auto skipReLU = [&](const std::vector<MNN::Tensor*>& t, const std::string& op) {
        all(before)(t, op);
        return op != "'copy' (ReLU)";
    };
    run.net->runSessionWithCallBack(run.session, skipReLU, all(after));
    EXPECT_EQ(after, (std::vector<std::string>{"'mul' (BinaryOp)", "'out' (Convolution)"}));
    EXPECT_EQ(fetch(run, "out"), out);
    before.clear();
    run.net->runSessionWithCallBack(
        run.session, all(before),
        [](const std::vector<MNN::Tensor*>&, const std::string&) { return false; });
    EXPECT_EQ(before, (std::vector<std::string>{"'mul' (BinaryOp)"}));
    EXPECT_EQ(run.net->runSessionWithCallBack(nullptr, all(before), all(after)),
              MNN::INVALID_VALUE);
}

#if defined(__linux__)
// A session's workers are made with it and parked between runs: runs neither create nor end
// threads, and releasing the session ends its workers.
TEST(SessionApi, WorkersLiveAsLongAsTheirSession) {
    using namespace siamtrack_test;
    const int before = settledThreads();
    if (before == 0) {
        GTEST_SKIP() << "/proc/self/task cannot be read";
    }
    ModelRun run = openModel(twoInputModel(), 4);
    EXPECT_EQ(liveThreads(), before + 3);
    feed(run, "input2", ramp(75, -30.0f));
    feed(run, "input1", {1.0f, -2.0f, 0.5f});
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
        EXPECT_EQ(liveThreads(), before + 3);
    }
    EXPECT_TRUE(run.net->releaseSession(run.session));
    run.session = nullptr;
    EXPECT_EQ(liveThreadsOnceAt(before), before);
}
#endif

TEST(SessionApi, InputsDeclaredLateKeepTheirData) {
    // Files of older converters declare an input just before its first reader, after operators
    // whose tensors are dead by then: the input's memory must not be shared with theirs.
    ModelWriter w;
    int a = w.input("a", {1, 4, 8, 8});
    int t = w.relu("t", a);
    int u = w.relu("u", t);
    int b = w.input("b", {1, 4, 8, 8});
    int out = w.binary("out", mnn_engine::BinaryKind::Add, u, b);
    w.markOutput(out);
    ModelRun run = openModel(w.finish(), 2);
    std::vector<float> x = ramp(256, -100.0f), y = ramp(256, 1000.0f);
    feed(run, "a", x);
    feed(run, "b", y);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    std::vector<float> got = fetch(run, "out");
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k], std::max(x[k], 0.0f) + y[k]) << k;
    }
}

TEST(SessionApi, SessionsRuntimesAndModelRelease) {
    ModelRun run = openModel(twoInputModel());
    MNN::ScheduleConfig config;
    config.type = MNN_FORWARD_OPENCL;  // runs on the CPU all the same
    MNN::RuntimeInfo runtime = MNN::Interpreter::createRuntime({config});
    EXPECT_NE(runtime.second, nullptr);
    EXPECT_EQ(runtime.first.count(MNN_FORWARD_OPENCL), 1u);

    MNN::Session* second = run.net->createSession(config, runtime);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, run.session);
    // Sessions hold separate tensors.
    EXPECT_NE(run.net->getSessionInput(second, "input2"),
              run.net->getSessionInput(run.session, "input2"));
    EXPECT_TRUE(run.net->releaseSession(second));
    EXPECT_FALSE(run.net->releaseSession(second));
    EXPECT_FALSE(run.net->releaseSession(nullptr));
    EXPECT_EQ(run.net->runSession(nullptr), MNN::INVALID_VALUE);

    run.net->releaseModel();
    EXPECT_EQ(run.net->getModelBuffer().second, 0u);
    EXPECT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);  // existing sessions still run
    EXPECT_THROW(run.net->createSession(config), std::runtime_error);
}

TEST(SessionApi, SessionsOfOneModelRunApartAndAtTheSameTime) {
    // Each session keeps its own tensors over the shared layers: sessions fed different inputs
    // give each its own outputs, run one after another or from two threads at once.
    ModelRun run = openModel(twoInputModel(), 2);
    MNN::ScheduleConfig config;
    config.numThread = 3;
    MNN::Session* other = run.net->createSession(config);
    ASSERT_NE(other, nullptr);
    const std::vector<float> imageA = ramp(75, -30.0f), imageB = ramp(75, 7.0f);
    const std::vector<float> gain = {1.0f, -2.0f, 0.5f};
    MNN::Session* const first = run.session;
    // feed and fetch work on run.session: point it at the session meant.
    auto feedSession = [&](MNN::Session* s, const std::vector<float>& image) {
        run.session = s;
        feed(run, "input2", image);
        feed(run, "input1", gain);
        run.session = first;
    };
    auto outputOf = [&](MNN::Session* s) {
        run.session = s;
        std::vector<float> out = fetch(run, "out");
        run.session = first;
        return out;
    };
    feedSession(run.session, imageA);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    const std::vector<float> wantA = outputOf(run.session);
    feedSession(other, imageB);
    ASSERT_EQ(run.net->runSession(other), MNN::NO_ERROR);
    const std::vector<float> wantB = outputOf(other);
    ASSERT_NE(wantA, wantB);
    EXPECT_EQ(outputOf(run.session), wantA);  // the other session's run left it alone

    for (int round = 0; round < 20; ++round) {
        std::thread a([&] { run.net->runSession(first); });
        std::thread b([&] { run.net->runSession(other); });
        a.join();
        b.join();
        ASSERT_EQ(outputOf(run.session), wantA) << "round " << round;
        ASSERT_EQ(outputOf(other), wantB) << "round " << round;
    }
}

// The kernel set is a session's option: each session computes with the set it was made with
// (sessions on other sets of the same model change nothing in it), the default is the best set,
// and a name no set has, or a set the processor cannot run, is refused with its name.
TEST(SessionApi, EachSessionKeepsTheKernelSetItWasMadeWith) {
    ModelRun run = openModel(twoInputModel(), 2);
    MNN::ScheduleConfig config;
    config.numThread = 2;
    const std::vector<std::string> names = mnn_engine::kernelSetNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "portable");
    MNN::Session* plain = run.net->createSession(config);
    EXPECT_STREQ(mnn_engine::sessionKernelSet(plain), names.front().c_str());
    EXPECT_EQ(mnn_engine::sessionKernelSet(nullptr), nullptr);

    const std::vector<float> image = ramp(75, -30.0f), gain = {1.0f, -2.0f, 0.5f};
    MNN::Session* const first = run.session;
    auto runOn = [&](MNN::Session* s) {
        run.session = s;
        feed(run, "input2", image);
        feed(run, "input1", gain);
        EXPECT_EQ(run.net->runSession(s), MNN::NO_ERROR);
        std::vector<float> out = fetch(run, "out");
        run.session = first;
        return out;
    };
    std::vector<MNN::Session*> sessions;
    std::vector<std::vector<float>> outputs;
    for (const std::string& name : names) {
        mnn_engine::SessionOptions options;
        options.kernels = name;
        sessions.push_back(mnn_engine::createSession(*run.net, config, options));
        EXPECT_STREQ(mnn_engine::sessionKernelSet(sessions.back()), name.c_str());
        outputs.push_back(runOn(sessions.back()));
        EXPECT_LE(relativeError(outputs.back(), outputs.front()), 1e-5) << name;
    }
    for (std::size_t k = 0; k < sessions.size(); ++k) {
        EXPECT_EQ(runOn(sessions[k]), outputs[k]) << names[k];
        EXPECT_STREQ(mnn_engine::sessionKernelSet(sessions[k]), names[k].c_str());
    }

    for (const char* bad : {"avx3", "AVX2", "portable ", "baseline"}) {
        mnn_engine::SessionOptions options;
        options.kernels = bad;
        try {
            mnn_engine::createSession(*run.net, config, options);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""),
                      std::string::npos)
                << e.what();
        }
        EXPECT_THROW(mnn_engine::checkKernelSet(bad), std::runtime_error);
    }
    for (const char* known : {"avx512", "avx2", "portable"}) {
        if (std::find(names.begin(), names.end(), known) != names.end()) {
            EXPECT_NO_THROW(mnn_engine::checkKernelSet(known));
        } else {
            EXPECT_THROW(mnn_engine::checkKernelSet(known), std::runtime_error) << known;
        }
    }
}

}  // namespace

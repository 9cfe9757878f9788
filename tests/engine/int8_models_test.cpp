// Fully int8-quantized models: the int8 operators' arithmetic on hand-computed cases (scales
// powers of two, so every expected level follows from the format's rules alone: input levels
// clamped and rounded half away from zero, exact integer sums, the output clamped to the
// tensor's levels, a fused ReLU clamping at level 0, a depthwise bias truncated to whole levels,
// the x86 int8 max pooling's signed-byte order), and malformed quantization, each refused with
// an error naming the operator and the field. The fixture models check the arithmetic against
// MNN's own outputs bit for bit (fixture_models_test).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <mnn_engine/session_options.hpp>

#include "MNN_generated.h"
#include "kernel_sets.hpp"
#include "model_writer.hpp"
#include "test_support.hpp"

namespace {

using namespace enginetest;
using mnn_engine::ModelWriter;

// x (1 x 1 x 1 x n, scale 0.5) -> 1x1 int8 convolution, one output channel, weight level 2 with
// channel scale `weightScale` (0.25: weight 0.5), bias `bias` -> "out" (scale 0.25, levels
// [lo, hi]).
ModelWriter& pointwiseModel(ModelWriter& w, int n, float bias, bool relu, bool depthwise,
                            float lo = -127, float hi = 127, float weightScale = 0.25f) {
    // The input has one channel, height 1 and width n, so each value meets the single weight on
    // its own and one run checks n independent inputs. MalformedQuantizationIsRefusedByField
    // relies on the order of the calls here: x is operator 0 and tensor 0, the convolution is
    // operator 1 and tensor 1.
    int x = w.input("x", {1, 1, 1, n});
    mnn_engine::ConvSpec c;
    c.relu = relu;
    c.outputCount = 1;
    int y = w.convolutionInt8("out", x, c, {2}, {weightScale}, {bias}, depthwise);
    // With these scales one input level moves the output by 2 x weightScale x 0.5 / 0.25 = 4 x
    // weightScale levels: 1 level for the default 0.25, 2 levels for the 0.5 of the depthwise
    // test.
    w.setQuant(x, 0.5f);
    w.setQuant(y, 0.25f, lo, hi);
    // Hands back the caller's own writer, so that the call can stand directly as the argument of
    // run.
    return w;
}

// Serves models with one input named "x" and one output, which is fetched without a name. Values
// go in and come out as floats, so the quantizing of the input and the scaling back of the output
// are under test together with the operator.
std::vector<float> run(const ModelWriter& w, const std::vector<float>& x) {
    ModelRun r = openModel(w.finish(), 2);
    feed(r, "x", x);
    // An EXPECT, because googletest's ASSERT macros return without a value and cannot stand in a
    // function that returns a vector.
    EXPECT_EQ(r.net->runSession(r.session), MNN::NO_ERROR);
    return fetch(r, nullptr);
}

TEST(Int8Models, ConvolutionRequantizesByTheFormatsRules) {
    // out level = round(x level x 2 x 0.25 x 0.5 / 0.25 + bias / 0.25) = x level + 4 bias,
    // clamped. Inputs: levels 6, -3, 1, 200 (clamped to 127), 0.7 -> 1.4 rounds to 1,
    // 0.75 -> 1.5 rounds away to 2, -0.75 -> -1.5 rounds away to -2.
    const std::vector<float> x = {3.0f, -1.5f, 0.5f, 100.0f, 0.7f, 0.75f, -0.75f};
    // The half-level bias tells two roundings from one. For 0.75 the input level 1.5 is first
    // rounded to 2, then 2 + 0.5 = 2.5 is rounded to 3; a single rounding of 1.5 + 0.5 would give
    // 2. Likewise -0.75 gives -2 + 0.5 = -1.5 and so -2, where a single rounding would give -1.
    const struct {
        const char* label;
        float bias;
        bool relu;
        float lo, hi;
        std::vector<int> levels;
    } cases[] = {
        {"bias 0.25", 0.25f, false, -127, 127, {7, -2, 2, 127, 2, 3, -1}},
        {"no bias", 0.0f, false, -127, 127, {6, -3, 1, 127, 1, 2, -2}},
        {"a half-level bias rounds away from zero", 0.125f, false, -127, 127,
         {7, -3, 2, 127, 2, 3, -2}},
        {"fused ReLU clamps at level 0", 0.0f, true, -127, 127, {6, 0, 1, 127, 1, 2, 0}},
        {"the output tensor's clamps", 0.0f, false, -2, 5, {5, -2, 1, 5, 1, 2, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new writer for each case, since the calls add their tensors and operators to the
        // writer they are given.
        ModelWriter w;
        std::vector<float> got =
            run(pointwiseModel(w, static_cast<int>(x.size()), c.bias, c.relu, false, c.lo, c.hi),
                x);
        // Fatal, because the loop below indexes c.levels by the positions of got.
        ASSERT_EQ(got.size(), c.levels.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Exact comparison is right here: a small whole level times 0.25 has an exact float
            // value, so a difference means a wrong level and not a rounding error.
            EXPECT_EQ(got[k], 0.25f * static_cast<float>(c.levels[k])) << k;
        }
    }
}

TEST(Int8Models, ScalesThatOverflowGiveFiniteLevels) {
    // Input scale 1e30 over output scale 1e-30: the requantization overflows to infinities and
    // NaN; the outputs are still levels of the output (0 for NaN), never undefined behaviour.
    ModelWriter w;
    // The inputs fed below are 0, 1 and -1 levels of this tensor's scale 1e30.
    int x = w.input("x", {1, 1, 1, 3});
    mnn_engine::ConvSpec c;
    c.outputCount = 1;
    int y = w.convolutionInt8("out", x, c, {2}, {0.25f}, {0.25f});
    w.setQuant(x, 1e30f);
    w.setQuant(y, 1e-30f);
    // In float arithmetic 1e30 / 1e-30 lies beyond the largest finite value, about 3.4e38, and
    // becomes infinite. Zero times infinity is NaN, so level 0 reaches the NaN case while levels 1
    // and -1 reach the two infinities.
    for (float v : run(w, {0.0f, 1e30f, -1e30f})) {
        EXPECT_TRUE(std::isfinite(v)) << v;
        // The bound is 127 output levels of 1e-30 each, so an infinity must end at the clamp. The
        // test does not fix which level within the range comes out.
        EXPECT_LE(std::fabs(v), 127e-30f) << v;
    }
}

TEST(Int8Models, DepthwiseBiasIsTruncatedToWholeLevels) {
    // Weight level 2 with scale 0.5 (x scale 0.5, out scale 0.25): out level = 2 x level +
    // trunc(bias / 0.25). A bias of 0.45 (1.8 levels) adds 1 level, -0.45 subtracts 1.
    for (float bias : {0.45f, -0.45f}) {
        ModelWriter w;
        // The inputs 1, 0 and -1 are levels 2, 0 and -2 at scale 0.5, which the weight turns into
        // output levels 4, 0 and -4 before the bias is added.
        std::vector<float> got = run(pointwiseModel(w, 3, bias, false, true, -127, 127, 0.5f),
                                     {1.0f, 0.0f, -1.0f});
        // The expected levels are 5, 1, -3 for the positive bias and 3, -1, -5 for the negative
        // one. Adding the full 1.8 levels and rounding afterwards would give 6, 2, -2 for the
        // positive bias. Rounding the bias down instead of towards zero would show at -0.45, which
        // would then subtract 2.
        const float b = bias > 0 ? 1.0f : -1.0f;
        EXPECT_EQ(got, (std::vector<float>{0.25f * (4 + b), 0.25f * b, 0.25f * (-4 + b)}))
            << bias;
    }
}

TEST(Int8Models, MaxPoolingOrdersLevelsAsTheFormatsX86EngineDoes) {
    // 2x2 windows of levels (scale 1): the largest negative level wins over any non-negative
    // one; without negatives the largest level.
    ModelWriter w;
    // Three channels of 2x2, so each channel is one window and gives one output value.
    int x = w.input("x", {1, 3, 2, 2});
    mnn_engine::PoolSpec p;
    int y = w.pooling("out", x, p);
    // Both tensors get the same scale because an int8 max pooling whose input and output
    // quantizations differ is refused (see the case "max pooling changing the scale" below).
    w.setQuant(x, 1.0f);
    w.setQuant(y, 1.0f);
    std::vector<float> got = run(w, {-3, 5, -1, 2, 0, 5, 3, 1, -7, -2, -100, -127});
    // The expected order is that of the levels' bytes read as unsigned numbers: -1 is 255, -3 is
    // 253 and 5 stays 5, so the first window gives -1 where a signed maximum would give 5. The
    // second window has no negatives and gives 5; in the third -2 (254) beats -7 (249), -100 (156)
    // and -127 (129).
    EXPECT_EQ(got, (std::vector<float>{-1, 5, -2}));
}

TEST(Int8Models, AdditionAndProductRoundTheirOutputLevels) {
    // a: scale 0.5, b: scale 0.25, out: scale 0.5.
    const struct {
        // Operands and wanted results are real values, not levels. The first subtraction shows why
        // the levels cannot be combined directly: 1.0 is level 2 of a and 0.25 is level 1 of b,
        // but the result 0.75 is 1.5 output levels, rounded to 2 and read back as 1.0.
        mnn_engine::BinaryKind op;
        std::vector<float> a, b, want;
    } cases[] = {
        // 1 + 0.25 = 1.25 -> 2.5 levels -> 3; -1 - 0.25 -> -3; 60 + 10 -> clamp 127
        {mnn_engine::BinaryKind::Add, {1.0f, -1.0f, 60.0f}, {0.25f, -0.25f, 10.0f},
         {1.5f, -1.5f, 63.5f}},
        {mnn_engine::BinaryKind::Sub, {1.0f, 0.5f, 0.0f}, {0.25f, 1.0f, 0.0f},
         {1.0f, -0.5f, 0.0f}},
        // 1.5 x 0.75 = 1.125 -> 2.25 levels -> 2
        {mnn_engine::BinaryKind::Mul, {1.5f, -1.5f, 2.0f}, {0.75f, 0.75f, 0.25f},
         {1.0f, -1.0f, 0.5f}},
    };
    for (const auto& c : cases) {
        ModelWriter w;
        int a = w.input("a", {1, 3, 1, 1});
        int b = w.input("b", {1, 3, 1, 1});
        int y = w.binary("out", c.op, a, b);
        // The operands have different scales on purpose, so the operator has to bring them to a
        // common unit before it rounds to the output's levels.
        w.setQuant(a, 0.5f);
        w.setQuant(b, 0.25f);
        w.setQuant(y, 0.5f);
        ModelRun r = openModel(w.finish(), 2);
        feed(r, "a", c.a);
        feed(r, "b", c.b);
        ASSERT_EQ(r.net->runSession(r.session), MNN::NO_ERROR);
        EXPECT_EQ(fetch(r, "out"), c.want) << static_cast<int>(c.op);
    }
}

TEST(Int8Models, TheInt16PathGivesTheRecordedOutputsToo) {
    // The int8 fixture on the kernels of processors without VNNI (int16 products, AVX2 and
    // portable), made on any machine: the same outputs as MNN's, bit for bit.
    const std::string pair = "mobile-full-int8";
    const std::string dir = fixtureDir(pair);
    // Missing fixtures skip the test instead of failing it. Just search.mnn is looked for; the
    // recorded inputs and outputs are expected to lie beside it.
    if (!fileExists(dir + "search.mnn")) {
        GTEST_SKIP() << "fixture models absent (" << dir << "); set SIAMTRACK_FIXTURES";
    }
    // Runs through the kernel sets this machine supports, so how many are checked depends on the
    // processor.
    for (const std::string& set : siamtrack_test::supportedSetNames()) {
        SCOPED_TRACE(set);
        std::unique_ptr<MNN::Interpreter> net(
            MNN::Interpreter::createFromFile((dir + "search.mnn").c_str()));
        MNN::ScheduleConfig config;
        config.numThread = 4;
        mnn_engine::SessionOptions options;
        options.kernels = set;
        options.int8WithoutVnni = true;
        ModelRun r;
        // The session is made from the interpreter before the pointer moves into r. Moving the
        // unique_ptr leaves the interpreter at its address, so the session's link to it stays
        // good.
        r.session = mnn_engine::createSession(*net, config, options);
        r.net = std::move(net);
        feed(r, "input1", readFloats(fixtureFile(pair, "feature.f32")));
        // This recording is in NHWC order, hence the TENSORFLOW dimension type; input1 is fed with
        // feed's default.
        feed(r, "input2", readFloats(fixtureFile(pair, "search_input_nhwc.f32")), MNN::Tensor::TENSORFLOW);
        ASSERT_EQ(r.net->runSession(r.session), MNN::NO_ERROR);
        EXPECT_EQ(fetch(r, "cls"), readFloats(fixtureFile(pair, "cls.f32")));
        EXPECT_EQ(fetch(r, "loc"), readFloats(fixtureFile(pair, "loc.f32")));
    }
}

// Passes only if opening the model throws a std::runtime_error whose message holds both texts:
// what is wrong and where. An exception of another type is not caught here and fails the test.
void expectRefused(const std::vector<std::uint8_t>& bytes, const std::string& what,
                   const std::string& op) {
    try {
        ModelRun r = openModel(bytes, 2);
        ADD_FAILURE() << "accepted; expected an error about '" << what << "'";
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(what), std::string::npos) << m;
        EXPECT_NE(m.find(op), std::string::npos) << m;
    }
}

TEST(Int8Models, MalformedQuantizationIsRefusedByField) {
    ModelWriter w;
    pointwiseModel(w, 4, 0.25f, false, false);
    // These two helpers return raw pointers into the NetT being edited, which keeps ownership.
    // Index 1 is the convolution made by pointwiseModel; k is 0 for the input's description and 1
    // for the output's.
    auto conv = [](MNN::NetT& n) { return n.oplists[1]->main.AsConvolution2D(); };
    auto quant = [](MNN::NetT& n, int k) { return n.extraTensorDescribe[k]->quantInfo.get(); };
    const std::string op = "operator 'out' (Convolution)";
    const struct {
        const char* label;
        std::function<void(MNN::NetT&)> edit;
        const char* message;
    } cases[] = {
        {"input quantization missing", [](MNN::NetT& n) { n.extraTensorDescribe.erase(
                                                             n.extraTensorDescribe.begin()); },
         "(tensor 0).quantInfo is missing"},
        {"output quantization missing",
         [](MNN::NetT& n) { n.extraTensorDescribe[1]->quantInfo.reset(); },
         "(tensor 1).quantInfo is missing"},
        {"zero scale", [&](MNN::NetT& n) { quant(n, 0)->scale = 0.0f; },
         "(tensor 0).quantInfo.scale 0.000000 is not a positive number"},
        {"NaN scale", [&](MNN::NetT& n) { quant(n, 1)->scale = std::nanf(""); },
         "(tensor 1).quantInfo.scale"},
        {"zero point", [&](MNN::NetT& n) { quant(n, 0)->zero = 3.0f; },
         "quantInfo.zero 3.000000: only symmetric quantization"},
        {"clamps out of order",
         [&](MNN::NetT& n) {
             quant(n, 1)->min = 10.0f;
             quant(n, 1)->max = -10.0f;
         },
         "(tensor 1).quantInfo: the clamps min 10.000000 and max -10.000000 are out of order"},
        {"clamps out of the int8 range", [&](MNN::NetT& n) { quant(n, 1)->max = 300.0f; },
         "are out of order or not whole numbers in [-128, 127]"},
        {"quantization of a tensor the model lacks",
         [](MNN::NetT& n) { n.extraTensorDescribe[1]->index = 42; },
         "Net.extraTensorDescribe[1].index 42 names no tensor"},
        {"symmetricQuan clamps out of order",
         [&](MNN::NetT& n) {
             conv(n)->symmetricQuan->clampMin = 5;
             conv(n)->symmetricQuan->clampMax = -5;
         },
         "Convolution2D.symmetricQuan: clampMin 5 is above clampMax -5"},
        {"4-bit activations", [&](MNN::NetT& n) { conv(n)->symmetricQuan->nbits = 4; },
         "only 8-bit symmetric quantization"},
        {"float output", [&](MNN::NetT& n) {
             conv(n)->symmetricQuan->outputDataType = MNN::DataType_DT_FLOAT; },
         "outputDataType DT_FLOAT: only int8 outputs"},
        {"too many channel scales",
         [&](MNN::NetT& n) { conv(n)->quanParameter->alpha = {0.1f, 0.2f}; },
         "alpha holds 2 scales for 1 output channels"},
        {"weights missing", [&](MNN::NetT& n) { conv(n)->quanParameter->buffer.clear(); },
         "an int8 convolution without int8 weights"},
        {"weights of the wrong count",
         [&](MNN::NetT& n) { conv(n)->quanParameter->buffer = {1, 2}; },
         "Convolution2D.quanParameter holds 2 weights, 1 x 1 x 1 x 1 expected"},
        {"asymmetric weights", [&](MNN::NetT& n) { conv(n)->quanParameter->readType = 1; },
         "only symmetric int8 weights"},
        {"non-finite channel scale",
         [&](MNN::NetT& n) { conv(n)->quanParameter->alpha = {INFINITY}; },
         "channel 0 has a scale or bias that is not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A description whose index names no tensor belongs to no operator, so that case expects
        // the model's name "<buffer>" in the message instead of the operator. The choice hangs on
        // the word "lacks" in the case's label: keep it when renaming the label.
        const std::string where =
            std::string(c.label).find("lacks") != std::string::npos ? "<buffer>" : op;
        expectRefused(editedModel(w, c.edit), c.message, where);
    }
}

TEST(Int8Models, OperatorsWhoseInt8FormIsNotReproducedAreRefused) {
    // Both tensors carry valid quantizations in these cases, apart from softmax where the output
    // alone has one, so the refusal comes from the operator or its settings.
    const struct {
        const char* label;
        std::function<void(ModelWriter&)> build;
        const char* message;
        const char* op;
    } cases[] = {
        {"average pooling",
         [](ModelWriter& w) {
             int x = w.input("x", {1, 1, 2, 2});
             mnn_engine::PoolSpec p;
             p.max = false;
             int y = w.pooling("pool", x, p);
             w.setQuant(x, 1.0f);
             w.setQuant(y, 1.0f);
         },
         "operator type Pooling on int8-quantized tensors", "'pool' (Pooling)"},
        {"max pooling with padding",
         [](ModelWriter& w) {
             int x = w.input("x", {1, 1, 2, 2});
             mnn_engine::PoolSpec p;
             // The pooling stays a max pooling; the padding at the top and left is what differs
             // from the accepted model of the pooling test above.
             p.padTop = p.padLeft = 1;
             int y = w.pooling("pool", x, p);
             w.setQuant(x, 1.0f);
             w.setQuant(y, 1.0f);
         },
         "an int8 max pooling with padding", "'pool' (Pooling)"},
        {"max pooling changing the scale",
         [](ModelWriter& w) {
             int x = w.input("x", {1, 1, 2, 2});
             mnn_engine::PoolSpec p;
             int y = w.pooling("pool", x, p);
             // Max pooling picks one of the input's levels. With these scales level 4 means 4.0 in
             // the input but 2.0 in the output, so passing the level on unchanged would halve the
             // value.
             w.setQuant(x, 1.0f);
             w.setQuant(y, 0.5f);
         },
         "input and output quantizations differ", "'pool' (Pooling)"},
        {"division",
         [](ModelWriter& w) {
             int a = w.input("a", {1, 2, 1, 1});
             int y = w.binary("div", mnn_engine::BinaryKind::Div, a, a);
             w.setQuant(a, 1.0f);
             w.setQuant(y, 1.0f);
         },
         "BinaryOp.opType 3 on int8-quantized tensors is not supported", "'div' (BinaryOp)"},
        {"softmax",
         [](ModelWriter& w) {
             int x = w.input("x", {1, 4});
             int y = w.softmax("soft", x, 1);
             // The input has no quantization here: a quantized output is enough for the operator
             // to count as int8.
             w.setQuant(y, 1.0f);
         },
         "operator type Softmax on int8-quantized tensors", "'soft' (Softmax)"},
        {"leaky ReLU",
         [](ModelWriter& w) {
             int x = w.input("x", {1, 4});
             // The slope 0.1 for negative values makes this a leaky ReLU, a separate operator,
             // unlike the ReLU fused into a convolution that the first test accepts.
             int y = w.relu("leaky", x, 0.1f);
             w.setQuant(x, 1.0f);
             w.setQuant(y, 1.0f);
         },
         "operator type ReLU on int8-quantized tensors", "'leaky' (ReLU)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ModelWriter w;
        c.build(w);
        expectRefused(w.finish(), c.message, c.op);
    }
}

}  // namespace

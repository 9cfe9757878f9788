// Writes small model files in MNN's model format (the engine's FlatBuffers schema), for tests,
// probes and hand-designed demonstration networks.
//
// Every operator method adds one operator and returns the index of the tensor it produces;
// the operator's name is also the name of that tensor. Tensors are float unless noted, and
// 4-dimensional data is NCHW (batch 1 for convolutions and pooling). Nothing is checked here:
// the engine's loader is what judges a model, so the writer can also make broken files.
//
//     mnn_engine::ModelWriter w;
//     int x = w.input("input", {1, 3, 127, 127});                 // NCHW float input
//     mnn_engine::ConvSpec c;
//     c.kernelH = c.kernelW = 3; c.padTop = c.padLeft = c.padBottom = c.padRight = 1;
//     c.outputCount = 8; c.relu = true;
//     int y = w.convolution("conv", x, c, weights /* 8*3*3*3, OIHW */, bias /* 8 */);
//     int two = w.constant("two", {}, {2.0f});                    // scalar
//     int z = w.binary("output", mnn_engine::BinaryKind::Mul, y, two);
//     w.markOutput(z);                 // optional: without outputs, unconsumed tensors are outputs
//     w.save("probe.mnn");             // or std::vector<std::uint8_t> bytes = w.finish();
//
// Convolution weights can be stored compressed as the converter's options store them
// (compressWeights with encodeWeights, weight_encoding.hpp), and a model can be written with its
// weights in a separate `<model>.weight` file (finishExternal, saveExternal).
//
// Files from MNN's own converter keep 4-dimensional feature maps in NC4HW4 between convolutions
// and pooling, with ConvertTensor operators at the inputs (NCHW to NC4HW4) and the outputs
// (NC4HW4 to NCHW); a model meant for MNN's own engine too should do the same with
// convertTensor(). The built-in engine accepts either.
//
// Link with target siamtrack_engine_writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "weight_encoding.hpp"

namespace mnn_engine {

// Layouts of the model format (MNN_DATA_FORMAT).
enum class WriterLayout : std::int8_t { NCHW = 0, NHWC = 1, NC4HW4 = 2 };

// BinaryOp operations, values as in the model format.
enum class BinaryKind : int {
    Add = 0, Sub = 1, Mul = 2, Div = 3, Pow = 6, RealDiv = 7, Minimum = 8, Maximum = 9,
    SquaredDifference = 14
};

// Eltwise operations, values as in the model format.
enum class EltwiseKind : std::int8_t { Prod = 0, Sum = 1, Maximum = 2, Sub = 3 };

// UnaryOp operations, values as in the model format (a selection).
enum class UnaryKind : int {
    Abs = 0, Neg = 1, Floor = 2, Ceil = 3, Square = 4, Sqrt = 5, Rsqrt = 6, Exp = 7, Log = 8,
    Sin = 9, Cos = 10, Tan = 11, Reciprocal = 15, Log1p = 16, Sign = 22, Round = 23, Expm1 = 28,
    Sigmoid = 29, Tanh = 30, HardSwish = 31, Gelu = 32
};

// Convolution2DCommon. Pads are explicit (top, left, bottom, right) unless padMode is 1 (VALID)
// or 2 (SAME).
struct ConvSpec {
    int kernelH = 1, kernelW = 1;
    int strideH = 1, strideW = 1;
    int dilationH = 1, dilationW = 1;
    int padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    int padMode = 0;
    int group = 1;
    int outputCount = 0;  // 0: taken from the bias length when there is a bias
    int inputCount = 0;   // 0: worked out from the weights, the output count and the group
    bool relu = false;
    bool relu6 = false;
};

// Pool. padType: 0 CAFFE (explicit pads), 1 VALID, 2 SAME; countType: 0 default, 1 include
// padding, 2 exclude padding.
struct PoolSpec {
    bool max = true;
    bool global = false;
    int kernelH = 2, kernelW = 2;
    int strideH = 2, strideW = 2;
    int padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    int padType = 0;
    bool ceil = false;
    int countType = 0;
};

// One region of a Raster operator: a box of size[0] x size[1] x size[2] elements copied from
// its input (at srcOffset, with strides srcStride) to the output (dstOffset, dstStride).
struct RasterRegion {
    int srcOffset = 0;
    std::vector<int> srcStride;
    int dstOffset = 0;
    std::vector<int> dstStride;
    std::vector<int> size;
};

class ModelWriter {
public:
    ModelWriter();
    ~ModelWriter();
    ModelWriter(const ModelWriter&) = delete;
    ModelWriter& operator=(const ModelWriter&) = delete;

    // Input operator: a float (or int32) tensor the user fills.
    int input(const std::string& name, const std::vector<int>& dims,
              WriterLayout layout = WriterLayout::NCHW, bool int32 = false);

    // Const operators. dims may be empty for a scalar.
    int constant(const std::string& name, const std::vector<int>& dims,
                 const std::vector<float>& values, WriterLayout layout = WriterLayout::NCHW);
    int constantInt(const std::string& name, const std::vector<int>& dims,
                    const std::vector<int>& values);
    // A Const of half floats (DT_HALF, as --fp16 stores constants): `values` rounded to half.
    int constantHalf(const std::string& name, const std::vector<int>& dims,
                     const std::vector<float>& values, WriterLayout layout = WriterLayout::NCHW);

    int convertTensor(const std::string& name, int x, WriterLayout from, WriterLayout to);

    // Convolution with stored weights (OIHW: outC x inC/group x kH x kW) and optional bias.
    int convolution(const std::string& name, int x, const ConvSpec& spec,
                    const std::vector<float>& weights, const std::vector<float>& bias = {});
    // ConvolutionDepthwise with stored weights (C x 1 x kH x kW); group and counts are set to
    // the channel count `channels`.
    int convolutionDepthwise(const std::string& name, int x, int channels, const ConvSpec& spec,
                             const std::vector<float>& weights,
                             const std::vector<float>& bias = {});
    // ConvolutionDepthwise whose weights are the tensor `weights` (C x 1 x kH x kW), as in a
    // correlation head; bias is a tensor of C values or -1.
    int convolutionDepthwiseInput(const std::string& name, int x, int weights, int channels,
                                  const ConvSpec& spec, int bias = -1);

    int pooling(const std::string& name, int x, const PoolSpec& spec);
    int relu(const std::string& name, int x, float slope = 0.0f);
    int relu6(const std::string& name, int x, float minValue = 0.0f, float maxValue = 6.0f);
    int sigmoid(const std::string& name, int x);
    int tanh(const std::string& name, int x);
    int unary(const std::string& name, UnaryKind op, int x);
    // activation: BinaryOp.activationType (0 none, 1 ReLU after the operation).
    int binary(const std::string& name, BinaryKind op, int a, int b, int activation = 0);
    int eltwise(const std::string& name, EltwiseKind op, const std::vector<int>& inputs,
                const std::vector<float>& coeff = {});

    // Reshape to dims (0 keeps the input extent, -1 takes the rest), stored in the operator.
    int reshape(const std::string& name, int x, const std::vector<int>& dims);
    // Reshape to the shape held by tensor `shape` (a constant int32 vector).
    int reshapeTo(const std::string& name, int x, int shape);
    int flatten(const std::string& name, int x, int axis, int endAxis = 0);
    int squeeze(const std::string& name, int x, const std::vector<int>& axes);
    int unsqueeze(const std::string& name, int x, const std::vector<int>& axes);

    int concat(const std::string& name, const std::vector<int>& inputs, int axis);
    // Slice into `outputs` tensors named name_0, name_1, ...; points are sizes (torch style)
    // unless caffePoints, where they are cut positions. Returns the output tensors.
    std::vector<int> slice(const std::string& name, int x, int axis, const std::vector<int>& points,
                           int outputs, bool caffePoints = false);
    // Padding with a pads tensor of (begin, end) pairs per dimension and an optional value
    // tensor (-1 for 0).
    int padding(const std::string& name, int x, int pads, int value = -1);
    int softmax(const std::string& name, int x, int axis);
    int scale(const std::string& name, int x, const std::vector<float>& scale,
              const std::vector<float>& bias);
    int batchNorm(const std::string& name, int x, const std::vector<float>& slope,
                  const std::vector<float>& mean, const std::vector<float>& variance,
                  const std::vector<float>& bias, float epsilon = 0.001f);
    int permute(const std::string& name, int x, const std::vector<int>& dims);
    int transpose(const std::string& name, int x, int perm);

    // Raster, as a static model (--saveStaticModel) writes it: region k copies from
    // inputs[k]; the output's shape `dims`, its layout and the regions go into
    // Net.extraTensorDescribe, and the model is marked static (Net.usage).
    int raster(const std::string& name, const std::vector<int>& inputs,
               const std::vector<RasterRegion>& regions, const std::vector<int>& dims,
               WriterLayout layout = WriterLayout::NCHW);

    // Fully int8-quantized models (as MNN's offline quantization writes them): the quantization
    // of a tensor (Net.extraTensorDescribe quantInfo: value = level x scale, levels clamped to
    // [min, max]), and an int8 Convolution (ConvolutionDepthwise when depthwise: group and
    // counts set to the channels) with int8 weight levels (OIHW) and one scale per output
    // channel (quanParameter, raw int8), float bias and the int8 output's clamps
    // (symmetricQuan). The convolution's input and output need quantizations of their own.
    void setQuant(int tensor, float scale, float min = -127.0f, float max = 127.0f);
    int convolutionInt8(const std::string& name, int x, const ConvSpec& spec,
                        const std::vector<std::int8_t>& levels, const std::vector<float>& scales,
                        const std::vector<float>& bias, bool depthwise = false);

    // Low-level pieces for malformed models: a tensor name with no operator, and an operator of
    // any type number with arbitrary input and output indexes and no parameters.
    int tensor(const std::string& name);
    void rawOp(int opType, const std::string& name, const std::vector<int>& inputs,
               const std::vector<int>& outputs);

    // Stores the weights of the convolution that produces `tensor` compressed (quanParameter)
    // instead of as floats (see weight_encoding.hpp). Throws std::invalid_argument when no
    // convolution produces `tensor`.
    void compressWeights(int tensor, const CompressedWeights& weights);

    // Lists a tensor among the model's outputs (outputName), in call order.
    void markOutput(int tensor);
    void setBizCode(const std::string& code);

    // The model file's bytes; the writer may be used again afterwards for more operators.
    std::vector<std::uint8_t> finish() const;
    // Writes finish() to a file; throws std::runtime_error when it cannot.
    void save(const std::string& path) const;

    // The model with its weights kept in a separate file, as the converter's external-data
    // option writes it: the arrays of every convolution, Scale and Const go, in operator order,
    // into `weights`, and each operator's `external` field holds their offset and lengths.
    struct ExternalModel {
        std::vector<std::uint8_t> model;
        std::vector<std::uint8_t> weights;
    };
    ExternalModel finishExternal() const;
    // Writes finishExternal() to `path` and `path`.weight.
    void saveExternal(const std::string& path) const;

    // Tensor names, by index.
    const std::vector<std::string>& tensorNames() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mnn_engine

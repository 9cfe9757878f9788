// The model writer, on the object API generated from the engine's schema.
#include "model_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "MNN_generated.h"

namespace mnn_engine {

// Holds the model as one object tree that every writer method appends to, and nothing is
// serialized before finish(). A tensor is known by its position in net.tensorName. Names are only
// ever appended, so an index handed out stays valid and can be passed as an input to later calls.
// Operators lie in net.oplists in the order of the calls.
struct ModelWriter::Impl {
    MNN::NetT net;

    // Names are not compared with those already there: adding the same name twice gives two
    // tensors with different indexes.
    int addTensor(const std::string& name) {
        net.tensorName.push_back(name);
        return static_cast<int>(net.tensorName.size()) - 1;
    }

    // Adds an operator producing one new tensor named like the operator.
    template <class Param>
    int op(MNN::OpType type, const std::string& name, const std::vector<int>& inputs,
           std::unique_ptr<Param> param) {
        // The output tensor is registered here and its index returned, which is how calls chain:
        // the result of one is the `x` of the next. Operators with several outputs, or with
        // outputs registered beforehand, cannot use this and build their OpT themselves (slice,
        // rawOp).
        auto o = std::make_unique<MNN::OpT>();
        o->type = type;
        o->name = name;
        o->inputIndexes = inputs;
        int out = addTensor(name);
        o->outputIndexes = {out};
        // Set moves the parameter into the operator's union and tags it with the type of Param, so
        // Param must be the table that readers expect for `type`. Without a parameter the union
        // stays unset.
        if (param) {
            o->main.Set(std::move(*param));
        }
        net.oplists.push_back(std::move(o));
        return out;
    }

    int op(MNN::OpType type, const std::string& name, const std::vector<int>& inputs) {
        // AxisT only gives the template a type to name; the pointer is null, so no parameter is
        // stored.
        return op<MNN::AxisT>(type, name, inputs, nullptr);
    }
};

namespace {

// The number is carried over unchanged, so the enumerators of WriterLayout must keep the values of
// the schema's MNN_DATA_FORMAT. The other enum casts in this writer rest on the same rule.
MNN::MNN_DATA_FORMAT format(WriterLayout l) { return static_cast<MNN::MNN_DATA_FORMAT>(l); }

// Sets the window fields that Convolution2DCommon and Pool name alike (kernel, stride, pads;
// padY and padX repeat the top and left pads for readers of the older fields) from a ConvSpec
// or a PoolSpec.
template <class Param, class Spec>
void setWindow(Param& p, const Spec& s) {
    p.kernelY = s.kernelH;
    p.kernelX = s.kernelW;
    p.strideY = s.strideH;
    p.strideX = s.strideW;
    p.padY = s.padTop;
    p.padX = s.padLeft;
    // The order is top, left, bottom, right: pads of 1, 2, 3 and 4 in that order give {1, 2, 3,
    // 4}, with padY 1 and padX 2. Uneven pads are complete only here, since padY and padX have no
    // room for the bottom and right.
    p.pads = {s.padTop, s.padLeft, s.padBottom, s.padRight};
}

// Copies the spec as it stands. A count of 0 stays 0 here; convolution() and convolutionInt8()
// work out the missing counts.
std::unique_ptr<MNN::Convolution2DCommonT> common(const ConvSpec& s) {
    auto c = std::make_unique<MNN::Convolution2DCommonT>();
    setWindow(*c, s);
    c->dilateY = s.dilationH;
    c->dilateX = s.dilationW;
    c->padMode = static_cast<MNN::PadMode>(s.padMode);
    c->group = s.group;
    c->outputCount = s.outputCount;
    c->inputCount = s.inputCount;
    c->relu = s.relu;
    c->relu6 = s.relu6;
    return c;
}

// A ConvolutionDepthwise parameter for `channels` channels (group and counts set to it), with
// no weights or bias yet.
std::unique_ptr<MNN::Convolution2DT> depthwise(const ConvSpec& spec, int channels) {
    // Works on a copy, so whatever group and counts the caller's spec holds are overridden: 8
    // channels give group 8, 8 inputs and 8 outputs.
    ConvSpec s = spec;
    s.group = s.outputCount = s.inputCount = channels;
    auto p = std::make_unique<MNN::Convolution2DT>();
    p->common = common(s);
    return p;
}

// A Const operator's Blob parameter, without its values.
std::unique_ptr<MNN::BlobT> blob(const std::vector<int>& dims, WriterLayout layout,
                                 MNN::DataType type) {
    // The caller fills the array that goes with `type`: float32s for DT_FLOAT, int32s for
    // DT_INT32, uint8s for DT_HALF. finishExternal() chooses the array to move by dataType, so the
    // two must agree. raster() uses the result as a bare description of shape and layout.
    auto p = std::make_unique<MNN::BlobT>();
    p->dims = dims;
    p->dataFormat = format(layout);
    p->dataType = type;
    return p;
}

// A Reshape parameter with the stored target shape `dims` (empty when an input gives it).
std::unique_ptr<MNN::ReshapeT> reshapeParam(const std::vector<int>& dims) {
    auto p = std::make_unique<MNN::ReshapeT>();
    p->dims = dims;
    p->dimType = MNN::MNN_DATA_FORMAT_NCHW;
    return p;
}

// The parameter of Squeeze and Unsqueeze.
std::unique_ptr<MNN::SqueezeParamT> squeezeParam(const std::vector<int>& axes) {
    auto p = std::make_unique<MNN::SqueezeParamT>();
    p->squeezeDims = axes;
    return p;
}

}  // namespace

ModelWriter::ModelWriter() : impl_(std::make_unique<Impl>()) {
    // Applies to the net as a whole; slice() stores a source type of its own in its parameter.
    impl_->net.sourceType = MNN::NetSource_ONNX;
}

// Defined here, where Impl is a complete type, because the unique_ptr that holds it needs that to
// delete it.
ModelWriter::~ModelWriter() = default;

int ModelWriter::input(const std::string& name, const std::vector<int>& dims, WriterLayout layout,
                       bool int32) {
    auto p = std::make_unique<MNN::InputT>();
    p->dims = dims;
    p->dtype = int32 ? MNN::DataType_DT_INT32 : MNN::DataType_DT_FLOAT;
    p->dformat = format(layout);
    return impl_->op(MNN::OpType_Input, name, {}, std::move(p));
}

int ModelWriter::constant(const std::string& name, const std::vector<int>& dims,
                          const std::vector<float>& values, WriterLayout layout) {
    auto p = blob(dims, layout, MNN::DataType_DT_FLOAT);
    // The values are stored as given, with no comparison of their number with the product of dims.
    p->float32s = values;
    return impl_->op(MNN::OpType_Const, name, {}, std::move(p));
}

int ModelWriter::constantHalf(const std::string& name, const std::vector<int>& dims,
                              const std::vector<float>& values, WriterLayout layout) {
    auto p = blob(dims, layout, MNN::DataType_DT_HALF);
    for (float v : values) {
        const std::uint16_t h = floatToHalf(v);
        // Each value takes two bytes, low byte first whatever the host's byte order: 1.0, which is
        // 0x3c00 as a half, becomes 0x00, 0x3c. So n values fill 2n bytes of uint8s.
        p->uint8s.push_back(static_cast<std::uint8_t>(h & 0xff));
        p->uint8s.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return impl_->op(MNN::OpType_Const, name, {}, std::move(p));
}

int ModelWriter::constantInt(const std::string& name, const std::vector<int>& dims,
                             const std::vector<int>& values) {
    // The layout is fixed to NCHW. The tensor returned can serve where another operator takes its
    // shape, pads or permutation as an input (reshapeTo, padding, transpose).
    auto p = blob(dims, WriterLayout::NCHW, MNN::DataType_DT_INT32);
    p->int32s = values;
    return impl_->op(MNN::OpType_Const, name, {}, std::move(p));
}

int ModelWriter::convertTensor(const std::string& name, int x, WriterLayout from,
                               WriterLayout to) {
    auto p = std::make_unique<MNN::TensorConvertInfoT>();
    p->source = format(from);
    p->dest = format(to);
    return impl_->op(MNN::OpType_ConvertTensor, name, {x}, std::move(p));
}

int ModelWriter::convolution(const std::string& name, int x, const ConvSpec& spec,
                             const std::vector<float>& weights, const std::vector<float>& bias) {
    auto p = std::make_unique<MNN::Convolution2DT>();
    p->common = common(spec);
    // There is one bias value per output channel, so the bias gives the missing output count. With
    // neither a count nor a bias it stays 0, and the input count below then cannot be derived
    // either.
    if (p->common->outputCount == 0 && !bias.empty()) {
        p->common->outputCount = static_cast<int>(bias.size());
    }
    // Weights per input channel of one group, over all outputs. This must come after the output
    // count is settled, since it uses the filled-in value.
    const std::size_t perGroupTaps = static_cast<std::size_t>(p->common->outputCount) *
                                     static_cast<std::size_t>(spec.kernelH * spec.kernelW);
    // The weights number outputs * (inputs / group) * kernelH * kernelW, which is solved for
    // inputs. With 16 outputs, a 3x3 kernel and group 2, perGroupTaps is 144; 576 weights give 576
    // / 144 * 2 = 8 inputs. The test for more than 0 keeps the remainder from dividing by zero,
    // and a weight count that does not divide evenly leaves inputCount at 0.
    if (p->common->inputCount == 0 && perGroupTaps > 0 && spec.group > 0 &&
        weights.size() % perGroupTaps == 0) {
        p->common->inputCount = static_cast<int>(weights.size() / perGroupTaps) * spec.group;
    }
    p->weight = weights;
    p->bias = bias;
    return impl_->op(MNN::OpType_Convolution, name, {x}, std::move(p));
}

int ModelWriter::convolutionDepthwise(const std::string& name, int x, int channels,
                                      const ConvSpec& spec, const std::vector<float>& weights,
                                      const std::vector<float>& bias) {
    // Nothing is deduced from the weights here: `channels` alone sets the group and both counts.
    auto p = depthwise(spec, channels);
    p->weight = weights;
    p->bias = bias;
    return impl_->op(MNN::OpType_ConvolutionDepthwise, name, {x}, std::move(p));
}

int ModelWriter::convolutionDepthwiseInput(const std::string& name, int x, int weights,
                                           int channels, const ConvSpec& spec, int bias) {
    auto p = depthwise(spec, channels);
    // The weights are a tensor of the graph, so the parameter's own weight array stays empty.
    // finishExternal() recognises this form by its having more than one input and leaves it alone.
    std::vector<int> in = {x, weights};
    // 0 is a valid tensor index, so a negative number stands for no bias.
    if (bias >= 0) {
        in.push_back(bias);
    }
    return impl_->op(MNN::OpType_ConvolutionDepthwise, name, in, std::move(p));
}

int ModelWriter::pooling(const std::string& name, int x, const PoolSpec& s) {
    auto p = std::make_unique<MNN::PoolT>();
    p->type = s.max ? MNN::PoolType_MAXPOOL : MNN::PoolType_AVEPOOL;
    p->isGlobal = s.global;
    setWindow(*p, s);
    p->padType = static_cast<MNN::PoolPadType>(s.padType);
    p->ceilModel = s.ceil;
    p->countType = static_cast<MNN::AvgPoolCountType>(s.countType);
    return impl_->op(MNN::OpType_Pooling, name, {x}, std::move(p));
}

int ModelWriter::relu(const std::string& name, int x, float slope) {
    auto p = std::make_unique<MNN::ReluT>();
    p->slope = slope;
    return impl_->op(MNN::OpType_ReLU, name, {x}, std::move(p));
}

int ModelWriter::relu6(const std::string& name, int x, float minValue, float maxValue) {
    auto p = std::make_unique<MNN::Relu6T>();
    p->minValue = minValue;
    p->maxValue = maxValue;
    return impl_->op(MNN::OpType_ReLU6, name, {x}, std::move(p));
}

int ModelWriter::sigmoid(const std::string& name, int x) {
    return impl_->op(MNN::OpType_Sigmoid, name, {x});
}

int ModelWriter::tanh(const std::string& name, int x) {
    return impl_->op(MNN::OpType_TanH, name, {x});
}

int ModelWriter::unary(const std::string& name, UnaryKind op, int x) {
    auto p = std::make_unique<MNN::UnaryOpT>();
    p->opType = static_cast<MNN::UnaryOpOperation>(op);
    return impl_->op(MNN::OpType_UnaryOp, name, {x}, std::move(p));
}

int ModelWriter::binary(const std::string& name, BinaryKind op, int a, int b, int activation) {
    auto p = std::make_unique<MNN::BinaryOpT>();
    // Unlike UnaryOp's field, this one is a plain integer in the generated type, hence the cast to
    // int.
    p->opType = static_cast<int>(op);
    p->activationType = activation;
    return impl_->op(MNN::OpType_BinaryOp, name, {a, b}, std::move(p));
}

int ModelWriter::eltwise(const std::string& name, EltwiseKind op, const std::vector<int>& inputs,
                         const std::vector<float>& coeff) {
    auto p = std::make_unique<MNN::EltwiseT>();
    p->type = static_cast<MNN::EltwiseType>(op);
    p->coeff = coeff;
    return impl_->op(MNN::OpType_Eltwise, name, inputs, std::move(p));
}

int ModelWriter::reshape(const std::string& name, int x, const std::vector<int>& dims) {
    return impl_->op(MNN::OpType_Reshape, name, {x}, reshapeParam(dims));
}

int ModelWriter::reshapeTo(const std::string& name, int x, int shape) {
    // The target shape is read from the second input, so the stored one is left empty. reshape()
    // is the opposite: one input and a stored shape.
    return impl_->op(MNN::OpType_Reshape, name, {x, shape}, reshapeParam({}));
}

int ModelWriter::flatten(const std::string& name, int x, int axis, int endAxis) {
    auto p = std::make_unique<MNN::FlattenT>();
    p->axis = axis;
    p->endAxis = endAxis;
    return impl_->op(MNN::OpType_Flatten, name, {x}, std::move(p));
}

int ModelWriter::squeeze(const std::string& name, int x, const std::vector<int>& axes) {
    return impl_->op(MNN::OpType_Squeeze, name, {x}, squeezeParam(axes));
}

int ModelWriter::unsqueeze(const std::string& name, int x, const std::vector<int>& axes) {
    return impl_->op(MNN::OpType_Unsqueeze, name, {x}, squeezeParam(axes));
}

int ModelWriter::concat(const std::string& name, const std::vector<int>& inputs, int axis) {
    auto p = std::make_unique<MNN::AxisT>();
    p->axis = axis;
    return impl_->op(MNN::OpType_Concat, name, inputs, std::move(p));
}

std::vector<int> ModelWriter::slice(const std::string& name, int x, int axis,
                                    const std::vector<int>& points, int outputs,
                                    bool caffePoints) {
    // Built by hand because Impl::op makes exactly one output, named like the operator. Here the
    // outputs get numbered names: slicing into 3 under the name "s" registers s_0, s_1 and s_2,
    // and no tensor called "s".
    auto o = std::make_unique<MNN::OpT>();
    o->type = MNN::OpType_Slice;
    o->name = name;
    o->inputIndexes = {x};
    std::vector<int> outs;
    for (int k = 0; k < outputs; ++k) {
        outs.push_back(impl_->addTensor(name + "_" + std::to_string(k)));
    }
    o->outputIndexes = outs;
    MNN::SliceT p;
    p.axis = axis;
    p.slicePoints = points;
    // The points are stored the same way in both cases; only this tag tells a reader by which
    // convention to take them.
    p.sourceType = caffePoints ? MNN::NetSource_CAFFE : MNN::NetSource_TORCH;
    o->main.Set(std::move(p));
    impl_->net.oplists.push_back(std::move(o));
    return outs;
}

int ModelWriter::padding(const std::string& name, int x, int pads, int value) {
    std::vector<int> in = {x, pads};
    // As with the bias of convolutionDepthwiseInput, a negative index means the input is absent.
    if (value >= 0) {
        in.push_back(value);
    }
    // An untouched parameter: its fields keep the schema's defaults, and the amounts come from the
    // `pads` tensor.
    auto p = std::make_unique<MNN::PadParamT>();
    return impl_->op(MNN::OpType_Padding, name, in, std::move(p));
}

int ModelWriter::softmax(const std::string& name, int x, int axis) {
    auto p = std::make_unique<MNN::AxisT>();
    p->axis = axis;
    return impl_->op(MNN::OpType_Softmax, name, {x}, std::move(p));
}

int ModelWriter::scale(const std::string& name, int x, const std::vector<float>& scale,
                       const std::vector<float>& bias) {
    auto p = std::make_unique<MNN::ScaleT>();
    // The channel count is the number of scale factors. The bias has no say in it and may be
    // empty.
    p->channels = static_cast<int>(scale.size());
    p->scaleData = scale;
    p->biasData = bias;
    return impl_->op(MNN::OpType_Scale, name, {x}, std::move(p));
}

int ModelWriter::batchNorm(const std::string& name, int x, const std::vector<float>& slope,
                           const std::vector<float>& mean, const std::vector<float>& variance,
                           const std::vector<float>& bias, float epsilon) {
    auto p = std::make_unique<MNN::BatchNormT>();
    // The mean sets the channel count; the other arrays are stored without being compared with it.
    p->channels = static_cast<int>(mean.size());
    p->slopeData = slope;
    p->meanData = mean;
    p->varData = variance;
    p->biasData = bias;
    p->epsilon = epsilon;
    return impl_->op(MNN::OpType_BatchNorm, name, {x}, std::move(p));
}

int ModelWriter::permute(const std::string& name, int x, const std::vector<int>& dims) {
    auto p = std::make_unique<MNN::PermuteT>();
    p->dims = dims;
    return impl_->op(MNN::OpType_Permute, name, {x}, std::move(p));
}

int ModelWriter::transpose(const std::string& name, int x, int perm) {
    auto p = std::make_unique<MNN::TransposeT>();
    // Declares the element type of the `perm` tensor, which therefore has to be int32, as
    // constantInt() makes it. permute() differs in storing the order in its parameter instead of
    // reading it from a tensor.
    p->Tperm = MNN::DataType_DT_INT32;
    return impl_->op(MNN::OpType_Transpose, name, {x, perm}, std::move(p));
}

// Registers a tensor that no operator produces yet, to be named afterwards among the outputs of
// rawOp().
int ModelWriter::tensor(const std::string& name) { return impl_->addTensor(name); }

void ModelWriter::rawOp(int opType, const std::string& name, const std::vector<int>& inputs,
                        const std::vector<int>& outputs) {
    // Registers no tensors and stores no parameter: the output indexes must come from earlier
    // calls, and the type number is cast without a check.
    auto o = std::make_unique<MNN::OpT>();
    o->type = static_cast<MNN::OpType>(opType);
    o->name = name;
    o->inputIndexes = inputs;
    o->outputIndexes = outputs;
    impl_->net.oplists.push_back(std::move(o));
}

void ModelWriter::markOutput(int tensor) {
    // The net lists its outputs by name, not by index. at() throws std::out_of_range for an
    // unknown index, and also for a negative one, which the cast turns into a huge number.
    impl_->net.outputName.push_back(impl_->net.tensorName.at(static_cast<std::size_t>(tensor)));
}

void ModelWriter::setBizCode(const std::string& code) { impl_->net.bizCode = code; }

namespace {

std::vector<std::uint8_t> packNet(const MNN::NetT& net) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(MNN::Net::Pack(fbb, &net));
    // The buffer belongs to the builder and goes away with it, so the bytes are copied out.
    return std::vector<std::uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The file is closed on every way out, the throw included. When fopen fails the pointer is
    // null and the deleter is not called.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        throw std::runtime_error(path + ": cannot write the file");
    }
}

// Moves arrays of one operator into the weight file: `external` gets the offset once, then
// each array's byte length.
class WeightSink {
public:
    // Keeps a reference, so the byte vector must outlive the sink. Bytes are always appended at
    // its end.
    explicit WeightSink(std::vector<std::uint8_t>& file) : file_(file) {}

    // Leaves the array empty. T must be trivially copyable, as its elements are copied as raw
    // bytes in the host's byte order.
    template <class T>
    void move(std::vector<T>& array, std::vector<std::int64_t>& external) {
        // Only the first array's offset is recorded; the others are found by adding up lengths. An
        // operator starting at byte 100 with arrays of 10 and 16 bytes gets {100, 10, 16}, the
        // second lying at 110. So all arrays of one operator must be moved in a row, with no other
        // operator's in between.
        if (external.empty()) {
            external.push_back(static_cast<std::int64_t>(file_.size()));
        }
        const std::size_t bytes = array.size() * sizeof(T);
        const std::size_t at = file_.size();
        file_.resize(at + bytes);
        // An empty array may have a null data pointer, which memcpy must not be given. Its length
        // of 0 is still recorded below, so the later lengths keep their positions.
        if (bytes > 0) {
            std::memcpy(file_.data() + at, array.data(), bytes);
        }
        external.push_back(static_cast<std::int64_t>(bytes));
        array.clear();
    }

private:
    std::vector<std::uint8_t>& file_;
};

}  // namespace

int ModelWriter::raster(const std::string& name, const std::vector<int>& inputs,
                        const std::vector<RasterRegion>& regions, const std::vector<int>& dims,
                        WriterLayout layout) {
    // The operator itself carries no parameter. Its regions go into the net's extraTensorDescribe,
    // tied to the operator by the output tensor's index.
    const int out = impl_->op(MNN::OpType_Raster, name, inputs);
    auto d = std::make_unique<MNN::TensorDescribeT>();
    d->index = out;
    d->name = name;
    d->blob = blob(dims, layout, MNN::DataType_DT_FLOAT);
    for (const RasterRegion& r : regions) {
        auto region = std::make_unique<MNN::RegionT>();
        region->src = std::make_unique<MNN::ViewT>();
        region->src->offset = r.srcOffset;
        region->src->stride = r.srcStride;
        region->dst = std::make_unique<MNN::ViewT>();
        region->dst->offset = r.dstOffset;
        region->dst->stride = r.dstStride;
        region->size = r.size;
        d->regions.push_back(std::move(region));
    }
    impl_->net.extraTensorDescribe.push_back(std::move(d));
    // Set for the whole net as soon as it contains one raster operator.
    impl_->net.usage = MNN::Usage_INFERENCE_STATIC;
    return out;
}

void ModelWriter::setQuant(int tensor, float scale, float min, float max) {
    MNN::TensorDescribeT* d = nullptr;
    // Looks for an existing description first, so that a tensor written by raster() keeps its
    // regions and gains the quantization values in the same entry. Calling this again for a tensor
    // replaces its earlier values.
    for (auto& e : impl_->net.extraTensorDescribe) {
        if (e->index == tensor) {
            d = e.get();
        }
    }
    if (d == nullptr) {
        auto added = std::make_unique<MNN::TensorDescribeT>();
        added->index = tensor;
        // Taken before the move: the unique_ptr changes hands but the object stays at its address,
        // so `d` is still good below.
        d = added.get();
        impl_->net.extraTensorDescribe.push_back(std::move(added));
    }
    d->quantInfo = std::make_unique<MNN::TensorQuantInfoT>();
    d->quantInfo->scale = scale;
    d->quantInfo->min = min;
    d->quantInfo->max = max;
    d->quantInfo->type = MNN::DataType_DT_INT8;
}

int ModelWriter::convolutionInt8(const std::string& name, int x, const ConvSpec& spec,
                                 const std::vector<std::int8_t>& levels,
                                 const std::vector<float>& scales,
                                 const std::vector<float>& bias, bool depthwise) {
    ConvSpec s = spec;
    // There is one scale per output channel, so the scales supply a missing count, as the bias
    // does in convolution().
    if (s.outputCount == 0) {
        s.outputCount = static_cast<int>(scales.size());
    }
    // The qualified name is needed because the bool parameter `depthwise` hides the helper
    // function of that name. In the depthwise case the output count is also the channel count, and
    // the spec's group is overridden.
    auto p = depthwise ? ::mnn_engine::depthwise(s, s.outputCount)
                       : std::make_unique<MNN::Convolution2DT>();
    if (!depthwise) {
        p->common = common(s);
        const int taps = s.kernelH * s.kernelW * s.outputCount;
        if (p->common->inputCount == 0 && taps > 0) {
            // The same derivation as in convolution(), from the number of levels: a 3x3 kernel
            // with 16 outputs has 144 taps, so 288 levels in 2 groups give 288 / 144 * 2 = 4
            // inputs. A group of 0 counts as 1.
            p->common->inputCount =
                static_cast<int>(levels.size()) / taps * std::max(1, s.group);
        }
    }
    p->bias = bias;
    p->quanParameter = std::make_unique<MNN::IDSTQuanT>();
    p->quanParameter->type = 4;
    p->quanParameter->buffer = levels;
    p->quanParameter->alpha = scales;
    p->quanParameter->aMax = 8;
    p->quanParameter->quantScale = 1.0f;
    p->symmetricQuan = std::make_unique<MNN::QuantizedFloatParamT>();
    // The range is symmetric around zero, so -128 is left out.
    p->symmetricQuan->clampMin = -127;
    p->symmetricQuan->clampMax = 127;
    p->symmetricQuan->outputDataType = MNN::DataType_DT_INT8;
    return impl_->op(depthwise ? MNN::OpType_ConvolutionDepthwise : MNN::OpType_Convolution,
                     name, {x}, std::move(p));
}

// Call it after the convolution has been added. That call's counts, window and bias are kept; only
// the form of the weights changes.
void ModelWriter::compressWeights(int tensor, const CompressedWeights& w) {
    for (auto& o : impl_->net.oplists) {
        MNN::Convolution2DT* conv = o->main.AsConvolution2D();
        // The operator must have a convolution parameter, which depthwise ones have too, and
        // `tensor` as its sole output. The first match is changed and the search ends.
        if (conv == nullptr || o->outputIndexes != std::vector<int>{tensor}) {
            continue;
        }
        auto q = std::make_unique<MNN::IDSTQuanT>();
        q->buffer = w.buffer;
        // Both forms of alpha are stored as given; finishExternal() later picks one of them by
        // scaleStorage.
        q->alpha = w.alpha;
        q->alphaFp16 = w.alphaFp16;
        q->scaleStorage = static_cast<MNN::ScaleStorageType>(w.scaleStorage);
        q->type = w.type;
        q->aMin = w.aMin;
        q->aMax = w.aMax;
        q->readType = w.readType;
        q->quantScale = w.quantScale;
        q->has_scaleInt = w.hasScaleInt;
        q->shapeInt32 = w.shapeInt32;
        q->weightSize = w.weightSize;
        q->index = w.index;
        conv->quanParameter = std::move(q);
        // The plain weights go, so that the model does not carry the same weights in two forms.
        conv->weight.clear();
        return;
    }
    throw std::invalid_argument("compressWeights: no convolution produces tensor " +
                                std::to_string(tensor));
}

// Leaves the net as it is, so it can be called repeatedly and the model extended in between.
std::vector<std::uint8_t> ModelWriter::finish() const { return packNet(impl_->net); }

void ModelWriter::save(const std::string& path) const { writeFile(path, finish()); }

ModelWriter::ExternalModel ModelWriter::finishExternal() const {
    std::vector<std::uint8_t> packed = finish();
    // Packing and unpacking gives a deep copy of the net. The arrays are emptied in that copy, so
    // this method can be const and a later finish() still holds all weights.
    std::unique_ptr<MNN::NetT> net(MNN::GetNet(packed.data())->UnPack());
    ExternalModel out;
    WeightSink sink(out.weights);
    for (auto& o : net->oplists) {
        if (MNN::Convolution2DT* c = o->main.AsConvolution2D()) {
            if (o->inputIndexes.size() > 1) {
                continue;  // weights given as an input
            }
            if (MNN::IDSTQuanT* q = c->quanParameter.get()) {
                // The order of the moves is the format: the offset is followed by the byte lengths
                // of buffer, alpha, bias and index. Changing the order here would make readers
                // take one array for another.
                sink.move(q->buffer, c->external);
                if (q->scaleStorage == MNN::ScaleStorageType_FP16) {
                    sink.move(q->alphaFp16, c->external);
                } else {
                    sink.move(q->alpha, c->external);
                }
                sink.move(c->bias, c->external);
                sink.move(q->index, c->external);
            } else {
                // Plain weights give three numbers: offset, weight bytes, bias bytes. 144 floats
                // with 16 biases at the start of the file are recorded as {0, 576, 64}.
                sink.move(c->weight, c->external);
                sink.move(c->bias, c->external);
            }
        } else if (MNN::ScaleT* s = o->main.AsScale()) {
            sink.move(s->scaleData, s->external);
            sink.move(s->biasData, s->external);
        } else if (MNN::BlobT* b = o->main.AsBlob()) {
            // Constants of other data types keep their values inside the model, as do parameters
            // of kinds not handled in this chain, such as BatchNorm's arrays.
            if (b->dataType == MNN::DataType_DT_FLOAT) {
                sink.move(b->float32s, b->external);
            } else if (b->dataType == MNN::DataType_DT_INT32) {
                sink.move(b->int32s, b->external);
            } else if (b->dataType == MNN::DataType_DT_HALF) {
                sink.move(b->uint8s, b->external);
            }
        }
    }
    // Packed only now, when the arrays are empty and the `external` entries filled in.
    out.model = packNet(*net);
    return out;
}

void ModelWriter::saveExternal(const std::string& path) const {
    ExternalModel m = finishExternal();
    writeFile(path, m.model);
    // The weights go beside the model under its full name plus a suffix: "a.mnn" gets
    // "a.mnn.weight". The model is written first, so a failure here throws with the model file
    // already in place.
    writeFile(path + ".weight", m.weights);
}

// The position of a name is its tensor index. The reference is to the live list, which grows as
// operators are added.
const std::vector<std::string>& ModelWriter::tensorNames() const { return impl_->net.tensorName; }

}  // namespace mnn_engine

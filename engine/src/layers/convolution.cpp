// Convolution: 2-D convolution with weights stored in the model (any kernel, stride, dilation,
// pads and groups, optional bias, fused ReLU or ReLU6), on the convolution kernels.
#include <cstdint>
#include <string>
#include <utility>

#include "kernels/conv2d.hpp"
#include "kernels/kernel_set.hpp"
#include "layers/conv_params.hpp"
#include "layers/layer_list.hpp"

namespace mnn_engine {

namespace {

class ConvolutionLayer final : public Layer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        ConvWeights w = loadConvWeights(op, site);
        if (w.weights.empty()) {
            modelError(site, "Convolution2D.weight is empty (weights given as an input are only "
                             "supported by ConvolutionDepthwise)");
        }
        params_ = w.params;
        weights_ = std::move(w.weights);
        bias_ = std::move(w.bias);
        weightField_ = w.weightField;
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 1, 1, site);
        expectOutputs(out, 1, site);
        const Blob& x = *in[0];
        expectSingleImage(x, site);
        const int inC = x.shape[1];
        const int g = params_.group;
        if (params_.inputCount > 0 && params_.inputCount != inC) {
            modelError(site, "Convolution2DCommon.inputCount = " +
                                 std::to_string(params_.inputCount) + " but the input has " +
                                 std::to_string(inC) + " channels");
        }
        if (inC % g != 0) {
            modelError(site, "group " + std::to_string(g) + " does not divide the " +
                                 std::to_string(inC) + " input channels");
        }
        const std::int64_t perOut = std::int64_t(inC / g) * params_.kH * params_.kW;
        int outC = params_.outputCount;
        if (outC == 0 && perOut > 0) {
            outC = static_cast<int>(static_cast<std::int64_t>(weights_.size()) / perOut);
        }
        if (outC <= 0 || outC % g != 0) {
            modelError(site, "output channel count " + std::to_string(outC) +
                                 " is not a positive multiple of group " + std::to_string(g));
        }
        if (static_cast<std::int64_t>(weights_.size()) != perOut * outC) {
            modelError(site, std::string(weightField_) + " holds " +
                                 std::to_string(weights_.size()) + " values, " + std::to_string(outC) + " x " +
                                 std::to_string(inC / g) + " x " + std::to_string(params_.kH) +
                                 " x " + std::to_string(params_.kW) + " expected");
        }
        if (!bias_.empty() && static_cast<int>(bias_.size()) != outC) {
            modelError(site, "Convolution2D.bias holds " + std::to_string(bias_.size()) +
                                 " values for " + std::to_string(outC) + " output channels");
        }
        shape_ = convOutput(params_, x, outC, g, *out[0], site);
    }

    void prepare(const BlobsIn&, const BlobsOut&, PrepareContext& ctx) override {
        kernels::Conv2DOptions options;
        options.kernels = ctx.options.kernels;
        options.scratchOrder = &ctx.scratchOrder;
        options.weightsInRunAlways = ctx.options.winogradWeightsInRun;
        conv_ = std::make_unique<kernels::Conv2D>(shape_, weights_.data(),
                                         bias_.empty() ? nullptr : bias_.data(), options);
        std::vector<float>().swap(weights_);  // the kernel keeps its own packed copy
    }

    // A convolution of the same input, geometry, activation and bias presence: its output
    // channels are appended to this one's, so that one convolution computes both (every row
    // panel of weights over the same transformed input). Only when the convolution with the
    // channels of both takes the algorithm each takes alone, whose values do not depend on the
    // output channels next to them: the values are then bit for bit those of the two apart.
    bool takeSibling(Layer& other, const LayerOptions& options) override {
        auto* o = dynamic_cast<ConvolutionLayer*>(&other);
        if (o == nullptr || o == this || conv_ || o->conv_ || weights_.empty() ||
            o->weights_.empty())
            return false;
        const kernels::Conv2DShape& a = shape_;
        const kernels::Conv2DShape& b = o->shape_;
        const bool sameGeometry =
            a.inC == b.inC && a.inH == b.inH && a.inW == b.inW && a.outH == b.outH &&
            a.outW == b.outW && a.kH == b.kH && a.kW == b.kW && a.strideH == b.strideH &&
            a.strideW == b.strideW && a.dilH == b.dilH && a.dilW == b.dilW &&
            a.padTop == b.padTop && a.padLeft == b.padLeft && a.group == 1 && b.group == 1 &&
            a.act == b.act;
        if (!sameGeometry || bias_.empty() != o->bias_.empty()) return false;
        kernels::Conv2DShape joined = a;
        joined.outC = a.outC + b.outC;
        const kernels::KernelSet& ks = *options.kernels;
        const std::string path = kernels::convPath(a, ks);
        if (path != kernels::convPath(b, ks) || path != kernels::convPath(joined, ks))
            return false;
        weights_.insert(weights_.end(), o->weights_.begin(), o->weights_.end());
        bias_.insert(bias_.end(), o->bias_.begin(), o->bias_.end());
        shape_ = joined;
        std::vector<float>().swap(o->weights_);
        std::vector<float>().swap(o->bias_);
        return true;
    }

    bool takeMaxPooling(const MaxPoolingWork& work) override {
        return conv_->poolOutput(work.geometry, work.relu ? &work.reluSlope : nullptr);
    }

    // A 1x1 convolution of this one's output, computed column panel by column panel with it.
    bool takeNext(Layer& next) override {
        auto* o = dynamic_cast<ConvolutionLayer*>(&next);
        return o != nullptr && o != this && conv_ && o->conv_ && conv_->chainPointwise(o->conv_);
    }

    std::size_t scratchFloats(int threads) const override {
        return conv_ ? conv_->scratchFloats(threads) : 0;  // none when taken over by a sibling
    }

    // With siblings taken, out holds this convolution's output and then theirs, end to end.
    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        conv_->run(in[0]->f(), out[0]->f(), ctx.scratch, ctx.pool);
    }

private:
    ConvParams params_;
    kernels::Conv2DShape shape_;
    std::vector<float> weights_;
    std::vector<float> bias_;
    const char* weightField_ = "Convolution2D.weight";
    std::unique_ptr<kernels::Conv2D> conv_;
};

}  // namespace

std::unique_ptr<Layer> makeConvolutionLayer() { return std::make_unique<ConvolutionLayer>(); }

}  // namespace mnn_engine

// Convolution and ConvolutionDepthwise of an int8-quantized model (Convolution2D.symmetricQuan,
// int8 weight levels with one scale per output channel in quanParameter, the scales of the
// input and output tensors in Net.extraTensorDescribe), in the format's own int8 arithmetic:
//
//   input level   l = quantizeLevel(x, input quantization)
//   sum           s = sum of l * w over the taps (exact, int32; taps outside the image: 0)
//   value         v = (float(s + 128 * W) * alpha) * (inScale / outScale)
//                       + (bias - W * alpha * 128 * inScale) / outScale
//                     (W: the channel's sum of weight levels; the format's engine keeps input
//                     levels offset by 128 and takes the offset back out of the bias; these
//                     are its roundings, operation by operation, left to right)
//                 or  v = float(s + int(bias / (inScale * a))) * (a * (inScale / outScale))
//                     (depthwise; a is alpha, or 1e-6 where alpha is smaller)
//   output level  clamp v to [lo, hi] (lo at least 0 with a fused ReLU or ReLU6, whose upper
//                 bound the format's int8 engine does not apply), round half away from zero
//
// and the output tensor holds level x outScale.
#include <cmath>
#include <cstring>
#include <string>

#include "kernels/int8_conv.hpp"
#include "kernels/int8_loops.hpp"
#include "kernels/kernel_set.hpp"
#include "layers/conv_params.hpp"
#include "layers/parallel.hpp"
#include "layers/quantization.hpp"
#include "model/weights.hpp"

namespace mnn_engine {

namespace {

// Runs a convolution between float blobs in integer arithmetic: forward turns the input into
// 16-bit levels, conv_ adds up the products as 32-bit sums, and the sums are scaled back to floats
// channel by channel. load and loadTensorInfo gather weight levels, scales and tensor
// quantizations, reshape derives per-channel factors and offsets from them, and prepare builds
// conv_ and drops the levels. Each step needs the results of the earlier ones, so the order is
// fixed. Intermediate data lives in the session's scratch memory, in blocks whose sizes alignUp
// rounds to multiples of 64 bytes, 100 becoming 128.
std::size_t alignUp(std::size_t n) { return (n + 63) & ~std::size_t(63); }

// Derives from Layer directly because it needs the kernel set's int8 loops, which its own prepare
// keeps, and not the float loops VectorLayer would keep.
class Int8ConvolutionLayer final : public Layer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::Convolution2D* conv = op.main_as_Convolution2D();
        if (conv == nullptr) {
            modelError(site, "has no Convolution2D parameter");
        }
        depthwiseOp_ = op.type() == MNN::OpType_ConvolutionDepthwise;
        params_ = readConvParams(conv->common(), site);
        const MNN::QuantizedFloatParam& sq = *conv->symmetricQuan();
        if (sq.clampMin() > sq.clampMax()) {
            modelError(site, "Convolution2D.symmetricQuan: clampMin " +
                                 std::to_string(sq.clampMin()) + " is above clampMax " +
                                 std::to_string(sq.clampMax()));
        }
        if (sq.nbits() != 8 || sq.zeroPoint() != 0 || sq.outputZeroPoint() != 0) {
            modelError(site, "Convolution2D.symmetricQuan: nbits " + std::to_string(sq.nbits()) +
                                 ", zeroPoint " + std::to_string(sq.zeroPoint()) +
                                 ", outputZeroPoint " + std::to_string(sq.outputZeroPoint()) +
                                 ": only 8-bit symmetric quantization (8, 0, 0) is supported");
        }
        if (sq.outputDataType() != MNN::DataType_DT_INT8) {
            modelError(site, std::string("Convolution2D.symmetricQuan.outputDataType ") +
                                 MNN::EnumNameDataType(sq.outputDataType()) +
                                 ": only int8 outputs are supported");
        }
        // This also guards loadTensorInfo, which reads input index 0 without testing the list
        // again.
        if (op.inputIndexes() == nullptr || op.inputIndexes()->size() != 1) {
            modelError(site, "an int8 convolution must have exactly one input (its weights are "
                             "stored in the model)");
        }
        Int8ConvWeights w = decodeInt8ConvWeights(*conv, params_.outputCount, site);
        levels_ = std::move(w.levels);
        alpha_ = std::move(w.scales);
        bias_ = std::move(w.bias);
        // The activation is remembered before it is cleared. The shape built from params_ then
        // carries none, and forward applies the lower bound itself when it turns sums into output
        // levels.
        relu_ = params_.act != kernels::Activation::None;
        params_.act = kernels::Activation::None;
    }

    void loadTensorInfo(const TensorInfo& info, const MNN::Op& op,
                        const ModelSite& site) override {
        const auto* outs = op.outputIndexes();
        if (outs == nullptr || outs->size() != 1) {
            modelError(site, "has " + std::to_string(outs ? outs->size() : 0) +
                                 " outputs, expects 1");
        }
        // Both quantizations must be known before reshape, which divides the input scale by the
        // output scale.
        inQ_ = tensorQuant(info, op.inputIndexes()->Get(0), site);
        outQ_ = tensorQuant(info, outs->Get(0), site);
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 1, 1, site);
        expectOutputs(out, 1, site);
        const Blob& x = *in[0];
        expectSingleImage(x, site);
        const int inC = x.shape[1];
        const int outC = params_.outputCount;
        // A depthwise operator uses one group per input channel, whatever its group field says.
        const int g = depthwiseOp_ ? inC : params_.group;
        if (depthwiseOp_ && outC != inC) {
            modelError(site, "ConvolutionDepthwise with " + std::to_string(outC) +
                                 " outputs for " + std::to_string(inC) + " input channels");
        }
        if (params_.inputCount > 0 && params_.inputCount != inC) {
            modelError(site, "Convolution2DCommon.inputCount = " +
                                 std::to_string(params_.inputCount) + " but the input has " +
                                 std::to_string(inC) + " channels");
        }
        // The test for g <= 0 comes first so that the remainders never divide by zero.
        if (g <= 0 || inC % g != 0 || outC <= 0 || outC % g != 0) {
            modelError(site, "group " + std::to_string(g) + " does not divide the " +
                                 std::to_string(inC) + " input and " + std::to_string(outC) +
                                 " output channels");
        }
        // Taps that feed one output value: 64 input channels in one group with a 3x3 kernel give
        // 576. At the limit of 65536 taps, 65536 x 2 x 127 x 128 is 2130706432, just below the
        // int32 maximum of 2147483647.
        const std::int64_t perOut = std::int64_t(inC / g) * params_.kH * params_.kW;
        // Sums of up to 2 x 127 x 128 per tap (with the 128 offset) stay inside 32 bits.
        if (perOut > 65536) {
            modelError(site, "an int8 convolution with " + std::to_string(perOut) +
                                 " taps per output (more than 65536) would overflow its "
                                 "32-bit sums");
        }
        // An exact match here keeps the summing loop below within levels_, which holds perOut
        // consecutive levels for each output channel.
        if (static_cast<std::int64_t>(levels_.size()) != perOut * outC) {
            modelError(site, "Convolution2D.quanParameter holds " +
                                 std::to_string(levels_.size()) + " weights, " +
                                 std::to_string(outC) + " x " + std::to_string(inC / g) + " x " +
                                 std::to_string(params_.kH) + " x " + std::to_string(params_.kW) +
                                 " expected");
        }
        if (!bias_.empty() && static_cast<int>(bias_.size()) != outC) {
            modelError(site, "Convolution2D.bias holds " + std::to_string(bias_.size()) +
                                 " values for " + std::to_string(outC) + " output channels");
        }
        shape_ = convOutput(params_, x, outC, g, *out[0], site);
        // The per-channel requantization, in the format's roundings.
        const bool depthwise = g == inC && g == outC;
        scale_.assign(static_cast<std::size_t>(outC), 0.0f);
        offset_.assign(static_cast<std::size_t>(outC), 0.0f);
        intOffset_.assign(static_cast<std::size_t>(outC), 0);
        const float sIn = inQ_.scale, sOut = outQ_.scale;
        for (int o = 0; o < outC; ++o) {
            const float alpha = alpha_[static_cast<std::size_t>(o)];
            // Keeps the divisor of the bias away from zero. The comparison uses the magnitude, so
            // a negative scale such as -0.01 is kept, while 0 or -1e-7 becomes 1e-6.
            const float a = std::fabs(alpha) < 1e-6f ? 1e-6f : alpha;
            const float b = bias_.empty() ? 0.0f : bias_[static_cast<std::size_t>(o)];
            if (!std::isfinite(alpha) || !std::isfinite(b)) {
                modelError(site, "Convolution2D: channel " + std::to_string(o) +
                                     " has a scale or bias that is not a finite number");
            }
            // Depthwise is decided by the channel and group counts, not by the operator type, so a
            // plain Convolution whose group equals both channel counts takes this path too. Its
            // factor already includes the ratio of input to output scale; otherwise the ratio is
            // applied separately in forward.
            scale_[static_cast<std::size_t>(o)] = depthwise ? a * (sIn / sOut) : alpha;
            if (depthwise) {
                const float ib = b / (sIn * a);
                // Written as a negated comparison so that NaN is rejected as well. The bound of
                // 1e9 lies inside the int32 range, which keeps the cast below well defined.
                if (!(std::fabs(ib) < 1e9f)) {
                    modelError(site, "Convolution2D.bias[" + std::to_string(o) +
                                         "] is too large for the channel's int8 scale");
                }
                // The cast cuts toward zero: a bias of 0.123 with input scale 0.5 and channel
                // scale 0.01 gives 24.6, stored as 24.
                intOffset_[static_cast<std::size_t>(o)] = static_cast<std::int32_t>(ib);
            } else {
                std::int64_t sum = 0;
                for (std::int64_t k = 0; k < perOut; ++k) {
                    sum += levels_[static_cast<std::size_t>(o * perOut + k)];
                }
                // The integer and float offsets cancel apart from rounding. Levels 3 and -1 sum to
                // 2, so 256 is added to the integer sum; with alpha 0.5, input scale 0.1, output
                // scale 0.2 and no bias that contributes 256 x 0.5 x 0.5 = 64, and offset_ is -64.
                // With at most 65536 taps, 128 * sum fits in 32 bits.
                intOffset_[static_cast<std::size_t>(o)] = static_cast<std::int32_t>(128 * sum);
                offset_[static_cast<std::size_t>(o)] =
                    (b - static_cast<float>(sum) * alpha * 128.0f * sIn) / sOut;
            }
        }
        depthwise_ = depthwise;
    }

    void prepare(const BlobsIn&, const BlobsOut&, PrepareContext& ctx) override {
        loops_ = ctx.options.kernels->int8;
        // conv_ must be built before the levels are released, as it reads them through the raw
        // pointer.
        conv_ = std::make_unique<kernels::Int8Conv2D>(shape_, levels_.data(), loops_->isa,
                                                      !ctx.options.int8WithoutVnni);
        // Swapping with an empty vector gives the memory back, which clear() need not do. After
        // this reshape can't run again, since its size check would find no levels.
        std::vector<std::int8_t>().swap(levels_);
    }

    std::size_t scratchFloats(int threads) const override {
        // Rounds up to whole floats, so 130 bytes ask for 33 floats.
        return (scratchBytes(threads) + 3) / 4;
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        const std::int64_t inCount = std::int64_t(shape_.inC) * shape_.inH * shape_.inW;
        const std::int64_t plane = std::int64_t(shape_.outH) * shape_.outW;
        auto* base = reinterpret_cast<unsigned char*>(ctx.scratch);
        auto* levels = reinterpret_cast<std::int16_t*>(base);
        // The sums follow the 2-byte levels, and the kernel's own scratch follows the 4-byte sums.
        // These offsets must agree with scratchBytes: 50 input values and 20 output values put the
        // sums at byte 128 and the kernel scratch at byte 256.
        auto* sums = reinterpret_cast<std::int32_t*>(
            base + alignUp(static_cast<std::size_t>(inCount) * 2));
        void* kernelScratch =
            base + alignUp(static_cast<std::size_t>(inCount) * 2) +
            alignUp(static_cast<std::size_t>(shape_.outC * plane) * 4);
        const float* x = in[0]->f();
        const kernels::LevelRange inQ{inQ_.scale, inQ_.inverse, static_cast<float>(inQ_.lo),
                                      static_cast<float>(inQ_.hi)};
        // Input and levels share the same offset b, so the ranges write separate parts of the
        // buffer and can run in parallel.
        parallelRange(ctx.pool, inCount, [&](std::int64_t b, std::int64_t e) {
            loops_->quantizeLevels(x + b, levels + b, e - b, inQ);
        });
        conv_->run(levels, sums, kernelScratch, ctx.pool);
        float* y = out[0]->f();
        // With an activation, a lower limit of -127 becomes 0, while one that is already positive
        // stays.
        const float lo = relu_ ? std::max(0.0f, static_cast<float>(outQ_.lo))
                               : static_cast<float>(outQ_.lo);
        const float hi = static_cast<float>(outQ_.hi);
        const float ratio = inQ_.scale / outQ_.scale;
        // Each channel counts as a single row, so one call converts its whole plane with that
        // channel's own factors. The ratio is passed as zero for depthwise because scale_ already
        // contains it.
        parallelUnitsRows(ctx.pool, shape_.outC, 1, [&](int o, int, int) {
            const std::size_t c = static_cast<std::size_t>(o);
            const kernels::Requantization r{intOffset_[c], scale_[c], depthwise_ ? 0.0f : ratio,
                                            offset_[c], lo, hi, outQ_.scale};
            loops_->requantizeRow(sums + o * plane, y + o * plane, plane, r);
        });
    }

private:
    std::size_t scratchBytes(int threads) const {
        const std::int64_t inCount = std::int64_t(shape_.inC) * shape_.inH * shape_.inW;
        const std::int64_t outCount = std::int64_t(shape_.outC) * shape_.outH * shape_.outW;
        // Before prepare there is no conv_ and its share counts as zero, so the total is complete
        // only afterwards. The thread count affects the kernel's share alone.
        return alignUp(static_cast<std::size_t>(inCount) * 2) +
               alignUp(static_cast<std::size_t>(outCount) * 4) +
               (conv_ ? conv_->scratchBytes(threads) : 0) + 64;
    }

    bool depthwiseOp_ = false;
    ConvParams params_;
    kernels::Conv2DShape shape_;
    // Filled by load and emptied by prepare; forward must not read it.
    std::vector<std::int8_t> levels_;
    std::vector<float> alpha_;
    std::vector<float> bias_;
    QuantParams inQ_, outQ_;
    bool relu_ = false;
    // Which requantization formula applies, set by reshape; depthwiseOp_ records the operator type
    // and can differ from it.
    bool depthwise_ = false;
    std::vector<float> scale_, offset_;
    std::vector<std::int32_t> intOffset_;
    const kernels::Int8Loops* loops_ = nullptr;
    std::unique_ptr<kernels::Int8Conv2D> conv_;
};

}  // namespace

std::unique_ptr<Layer> makeInt8ConvolutionLayer() {
    return std::make_unique<Int8ConvolutionLayer>();
}

}  // namespace mnn_engine

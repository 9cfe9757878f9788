// BinaryOp ADD, SUB and MUL of an int8-quantized model (every input and the output quantized),
// in the format's own int8 arithmetic: each input quantized to its level (quantizeLevel), the
// operation on the levels' values (level x scale, in float), the result times 1/outScale
// rounded half away from zero and clamped to the output's [lo, hi]. The inputs have the same
// number of elements, or one of them a single element.
#include <cmath>
#include <string>

#include "layers/parallel.hpp"
#include "layers/quantization.hpp"

namespace mnn_engine {

namespace {

class Int8BinaryLayer final : public Layer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::BinaryOp* p = op.main_as_BinaryOp();
        if (p == nullptr) {
            modelError(site, "has no BinaryOp parameter");
        }
        op_ = p->opType();
        if (op_ != MNN::BinaryOpOperation_ADD && op_ != MNN::BinaryOpOperation_SUB &&
            op_ != MNN::BinaryOpOperation_MUL) {
            modelError(site, "BinaryOp.opType " + std::to_string(op_) +
                                 " on int8-quantized tensors is not supported (ADD, SUB and MUL "
                                 "are)");
        }
    }

    void loadTensorInfo(const TensorInfo& info, const MNN::Op& op,
                        const ModelSite& site) override {
        const auto* ins = op.inputIndexes();
        const auto* outs = op.outputIndexes();
        if (ins == nullptr || ins->size() != 2 || outs == nullptr || outs->size() != 1) {
            modelError(site, "an int8 BinaryOp must have two inputs and one output");
        }
        q0_ = tensorQuant(info, ins->Get(0), site);
        q1_ = tensorQuant(info, ins->Get(1), site);
        qOut_ = tensorQuant(info, outs->Get(0), site);
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 2, 2, site);
        expectOutputs(out, 1, site);
        expectFloat(*in[0], "the first input", site);
        expectFloat(*in[1], "the second input", site);
        const Blob& a = *in[0];
        const Blob& b = *in[1];
        if (a.count() != b.count() && a.count() != 1 && b.count() != 1) {
            modelError(site, "int8 inputs " + shapeString(a.shape) + " and " +
                                 shapeString(b.shape) +
                                 ": only equal sizes or a single value are supported");
        }
        const Blob& big = a.count() >= b.count() ? a : b;
        setOutput(*out[0], big.shape, ElemType::Float32, big.layout, site);
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        const float* a = in[0]->f();
        const float* b = in[1]->f();
        const std::int64_t n = out[0]->count();
        const std::int64_t sa = in[0]->count() == n ? 1 : 0;
        const std::int64_t sb = in[1]->count() == n ? 1 : 0;
        float* d = out[0]->f();
        parallelRange(ctx.pool, n, [&](std::int64_t i0, std::int64_t i1) {
            for (std::int64_t i = i0; i < i1; ++i) {
                const float x = levelValue(quantizeLevel(a[i * sa], q0_), q0_);
                const float y = levelValue(quantizeLevel(b[i * sb], q1_), q1_);
                const float v = op_ == MNN::BinaryOpOperation_ADD   ? x + y
                                : op_ == MNN::BinaryOpOperation_SUB ? x - y
                                                                    : x * y;
                float r = std::round(v * qOut_.inverse);
                if (!(r == r)) {
                    r = 0.0f;  // NaN, from scales that overflow
                }
                r = std::min(std::max(r, static_cast<float>(qOut_.lo)),
                             static_cast<float>(qOut_.hi));
                d[i] = levelValue(static_cast<int>(r), qOut_);
            }
        });
    }

private:
    int op_ = MNN::BinaryOpOperation_ADD;
    QuantParams q0_, q1_, qOut_;
};

}  // namespace

std::unique_ptr<Layer> makeInt8BinaryLayer() { return std::make_unique<Int8BinaryLayer>(); }

}  // namespace mnn_engine

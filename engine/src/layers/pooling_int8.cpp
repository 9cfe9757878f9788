// Max pooling of an int8-quantized model (input and output quantized with the same scale), as
// the format's own engine computes it on x86: it keeps int8 levels offset by 128 in bytes and
// takes their maximum as signed bytes, so a window's result is its largest negative level when
// it has one, and its largest level otherwise. In keys k(l) = l + 128 for l < 0 and l - 128 for
// l >= 0 that is the level of the largest key: the layer maps the input to keys, pools them with
// the float max pooling and maps the result back. Windows reaching into padding are refused
// (what the format's engine pads with is not reproduced).
#include <cstring>
#include <string>

#include "kernels/int8_loops.hpp"
#include "kernels/kernel_set.hpp"
#include "layers/layer_list.hpp"
#include "layers/parallel.hpp"
#include "layers/quantization.hpp"

namespace mnn_engine {

namespace {

class Int8PoolingLayer final : public Layer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::Pool* p = op.main_as_Pool();
        if (p == nullptr) {
            modelError(site, "has no Pool parameter");
        }
        const bool padded = (p->pads() != nullptr &&
                             [&] {
                                 for (unsigned k = 0; k < p->pads()->size(); ++k)
                                     if (p->pads()->Get(k) != 0) return true;
                                 return false;
                             }()) ||
                            p->padX() != 0 || p->padY() != 0 ||
                            p->padType() == MNN::PoolPadType_SAME || p->isGlobal();
        if (padded) {
            modelError(site, "Pool: an int8 max pooling with padding or a global window is not "
                             "supported");
        }
        inner_ = createLayer(MNN::OpType_Pooling);
        inner_->load(op, site);
    }

    void loadTensorInfo(const TensorInfo& info, const MNN::Op& op,
                        const ModelSite& site) override {
        const auto* ins = op.inputIndexes();
        const auto* outs = op.outputIndexes();
        if (ins == nullptr || ins->size() != 1 || outs == nullptr || outs->size() != 1) {
            modelError(site, "an int8 Pooling must have one input and one output");
        }
        q_ = tensorQuant(info, ins->Get(0), site);
        const QuantParams out = tensorQuant(info, outs->Get(0), site);
        if (out.scale != q_.scale || out.lo != q_.lo || out.hi != q_.hi) {
            modelError(site, "Net.extraTensorDescribe: the int8 max pooling's input and output "
                             "quantizations differ (scales " +
                                 std::to_string(q_.scale) + " and " + std::to_string(out.scale) +
                                 ")");
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        inner_->reshape(in, out, site);
        keys_ = *in[0];
        keys_.data = nullptr;
        keys_.constant = false;
    }

    void prepare(const BlobsIn& in, const BlobsOut& out, PrepareContext& ctx) override {
        loops_ = ctx.options.kernels->int8;
        inner_->prepare(in, out, ctx);
    }

    std::size_t scratchFloats(int threads) const override {
        return static_cast<std::size_t>(keys_.count()) + inner_->scratchFloats(threads);
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        const float* x = in[0]->f();
        float* keys = ctx.scratch;
        const kernels::LevelRange q{q_.scale, q_.inverse, static_cast<float>(q_.lo),
                                    static_cast<float>(q_.hi)};
        parallelRange(ctx.pool, keys_.count(), [&](std::int64_t b, std::int64_t e) {
            loops_->levelKeys(x + b, keys + b, e - b, q);
        });
        Blob keyBlob = keys_;
        keyBlob.data = keys;
        const BlobsIn keyIn = {&keyBlob};
        inner_->forward(keyIn, out, RunContext{ctx.pool, ctx.scratch + keys_.count()});
        float* y = out[0]->f();
        const float scale = q_.scale;
        parallelRange(ctx.pool, out[0]->count(), [&](std::int64_t b, std::int64_t e) {
            loops_->keyValues(y + b, e - b, scale);
        });
    }

private:
    const kernels::Int8Loops* loops_ = nullptr;
    std::unique_ptr<Layer> inner_;
    QuantParams q_;
    Blob keys_;
};

}  // namespace

std::unique_ptr<Layer> makeInt8PoolingLayer() { return std::make_unique<Int8PoolingLayer>(); }

}  // namespace mnn_engine

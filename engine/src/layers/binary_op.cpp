// BinaryOp: elementwise ADD, SUB, MUL, DIV (and REALDIV), MAXIMUM, MINIMUM, POW and
// SquaredDifference of two float tensors with numpy-style broadcasting.
#include <algorithm>
#include <cmath>

#include "layers/broadcast.hpp"
#include "layers/layers.hpp"
#include "layers/parallel.hpp"

namespace mnn_engine {

namespace {

template <class Op>
void run(const Broadcast& bc, const float* a, const float* b, float* d, ThreadPool& pool, Op op) {
    const std::int64_t rows = broadcastRows(bc);
    const std::int64_t inner = bc.rank == 0 ? 1 : bc.extent[bc.rank - 1];
    parallelRange(
        pool, rows,
        [&](std::int64_t r0, std::int64_t r1) {
            forEachBroadcast(bc, r0, r1, [&](std::int64_t o, std::int64_t ia, std::int64_t ib) {
                d[o] = op(a[ia], b[ib]);
            });
        },
        std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(inner, 1)));
}

class BinaryOpLayer final : public Layer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::BinaryOp* p = op.main_as_BinaryOp();
        if (p == nullptr) {
            modelError(site, "has no BinaryOp parameter");
        }
        type_ = p->opType();
        switch (type_) {
            case MNN::BinaryOpOperation_ADD:
            case MNN::BinaryOpOperation_SUB:
            case MNN::BinaryOpOperation_MUL:
            case MNN::BinaryOpOperation_DIV:
            case MNN::BinaryOpOperation_REALDIV:
            case MNN::BinaryOpOperation_MAXIMUM:
            case MNN::BinaryOpOperation_MINIMUM:
            case MNN::BinaryOpOperation_POW:
            case MNN::BinaryOpOperation_SquaredDifference:
                break;
            default:
                modelError(site, "BinaryOp.opType " + std::to_string(type_) + " is not supported");
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 2, 2, site);
        expectOutputs(out, 1, site);
        expectFloat(*in[0], "the first input", site);
        expectFloat(*in[1], "the second input", site);
        expectOneDimensionOrder(in, site);
        bc_ = broadcastShapes(in[0]->shape, in[1]->shape, site);
        Layout layout = in[0]->shape.size() >= in[1]->shape.size() ? in[0]->layout : in[1]->layout;
        setOutput(*out[0], bc_.shape, ElemType::Float32, layout, site);
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        const float* a = in[0]->f();
        const float* b = in[1]->f();
        float* d = out[0]->f();
        switch (type_) {
            case MNN::BinaryOpOperation_ADD:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return x + y; });
                break;
            case MNN::BinaryOpOperation_SUB:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return x - y; });
                break;
            case MNN::BinaryOpOperation_MUL:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return x * y; });
                break;
            case MNN::BinaryOpOperation_DIV:
            case MNN::BinaryOpOperation_REALDIV:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return x / y; });
                break;
            case MNN::BinaryOpOperation_MAXIMUM:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return std::max(x, y); });
                break;
            case MNN::BinaryOpOperation_MINIMUM:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return std::min(x, y); });
                break;
            case MNN::BinaryOpOperation_POW:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return std::pow(x, y); });
                break;
            default:
                run(bc_, a, b, d, ctx.pool, [](float x, float y) { return (x - y) * (x - y); });
                break;
        }
    }

private:
    int type_ = 0;
    Broadcast bc_;
};

}  // namespace

std::unique_ptr<Layer> makeBinaryOpLayer() { return std::make_unique<BinaryOpLayer>(); }

}  // namespace mnn_engine

// BinaryOp: elementwise ADD, SUB, MUL, DIV (and REALDIV), MAXIMUM, MINIMUM, POW and
// SquaredDifference of two float tensors with numpy-style broadcasting, optionally followed by a
// ReLU (activationType 1, as the converter writes an addition fused with its ReLU).
#include <algorithm>
#include <cmath>

#include "kernels/vector_loops.hpp"
#include "layers/broadcast.hpp"
#include "layers/layer_list.hpp"
#include "layers/parallel.hpp"

namespace mnn_engine {

namespace {

// Applies op one element at a time through forEachBroadcast, taking operand indexes from the
// strides in bc. Work is split by rows of the last dimension, so two ranges never write the same
// element of d. The last argument of parallelRange shrinks as rows grow: rows of 100 elements give
// 163, rows longer than 16384 give 1. The inner max keeps an empty row from causing a division by
// zero.
template <class Op>
void run(const Broadcast& bc, const float* a, const float* b, float* d, kernels::ThreadPool& pool, Op op) {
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

// The operations the vector loops have (all but POW).
void runVector(const kernels::VectorLoops& v, const Broadcast& bc, kernels::BinaryKind kind,
               const float* a, std::int64_t countA, const float* b, std::int64_t countB, float* d,
               kernels::ThreadPool& pool) {
    // An empty shape leaves the product at 1, so two scalars take the flat path below.
    std::int64_t total = 1;
    for (int s : bc.shape) {
        total *= s;
    }
    // Operands of the output's size or single values: one flat loop.
    if ((countA == total || countA == 1) && (countB == total || countB == 1)) {
        // An operand with as many elements as the output can differ from its shape only by leading
        // 1s, so its flat index equals the output's. A single value gets step 0 and is read again
        // for every element.
        const int sa = countA == total ? 1 : 0, sb = countB == total ? 1 : 0;
        parallelRange(pool, total, [&](std::int64_t r0, std::int64_t r1) {
            // Each range moves its operand pointers by r0 times the step, so a single value stays
            // at its first element whatever the range.
            v.binary(kind, a + r0 * sa, sa, b + r0 * sb, sb, d + r0, r1 - r0);
        });
        return;
    }
    // Here at least one operand repeats along some dimensions but not all. For 2x3x4 with 3x1
    // there are 6 rows of 4 elements: row 4 reads the first operand from index 16 with step 1 and
    // the second at index 1 with step 0, writing from output index 16.
    const std::int64_t inner = bc.rank == 0 ? 1 : bc.extent[bc.rank - 1];
    parallelRange(
        pool, broadcastRows(bc),
        [&](std::int64_t r0, std::int64_t r1) {
            forEachBroadcastRow(bc, r0, r1,
                                [&](std::int64_t o, std::int64_t ia, std::int64_t ib,
                                    std::int64_t sa, std::int64_t sb, std::int64_t n) {
                                    v.binary(kind, a + ia, static_cast<int>(sa), b + ib,
                                             static_cast<int>(sb), d + o, n);
                                });
        },
        std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(inner, 1)));
}

// load fixes the operation, reshape works out the broadcast for the current input shapes, and
// forward only reads both. A change of input shape therefore needs a new reshape before the next
// forward.
class BinaryOpLayer final : public VectorLayer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::BinaryOp* p = op.main_as_BinaryOp();
        if (p == nullptr) {
            modelError(site, "has no BinaryOp parameter");
        }
        type_ = p->opType();
        // forward relies on this list: its default branch computes SquaredDifference without
        // checking. A type added here without its own case in forward would silently be computed
        // as a squared difference.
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
        activation_ = p->activationType();
        // Rejecting other values here lets forward test for 1 alone and treat the rest as no
        // activation.
        if (activation_ != 0 && activation_ != 1) {
            modelError(site, "BinaryOp.activationType " + std::to_string(activation_) +
                                 " is not supported");
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 2, 2, site);
        expectOutputs(out, 1, site);
        expectFloat(*in[0], "the first input", site);
        expectFloat(*in[1], "the second input", site);
        // Broadcasting pairs dimensions by position, counted from the last, so both operands have
        // to list them in the same order.
        expectOneDimensionOrder(in, site);
        bc_ = broadcastShapes(in[0]->shape, in[1]->shape, site);
        // The operand of higher rank decides the layout, and the first wins a tie. A scalar plus a
        // 4-dimensional NHWC tensor thus gives NHWC.
        Layout layout = in[0]->shape.size() >= in[1]->shape.size() ? in[0]->layout : in[1]->layout;
        setOutput(*out[0], bc_.shape, ElemType::Float32, layout, site);
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        const float* a = in[0]->f();
        const float* b = in[1]->f();
        float* d = out[0]->f();
        // runVector compares these counts with the output's size to choose between the flat loop
        // and the row loop.
        const std::int64_t na = in[0]->count(), nb = in[1]->count();
        kernels::ThreadPool& pool = ctx.pool;
        using kernels::BinaryKind;
        switch (type_) {
            case MNN::BinaryOpOperation_ADD:
                runVector(loops(), bc_, BinaryKind::Add, a, na, b, nb, d, pool);
                break;
            case MNN::BinaryOpOperation_SUB:
                runVector(loops(), bc_, BinaryKind::Sub, a, na, b, nb, d, pool);
                break;
            case MNN::BinaryOpOperation_MUL:
                runVector(loops(), bc_, BinaryKind::Mul, a, na, b, nb, d, pool);
                break;
            case MNN::BinaryOpOperation_DIV:
            case MNN::BinaryOpOperation_REALDIV:
                runVector(loops(), bc_, BinaryKind::Div, a, na, b, nb, d, pool);
                break;
            case MNN::BinaryOpOperation_MAXIMUM:
                runVector(loops(), bc_, BinaryKind::Max, a, na, b, nb, d, pool);
                break;
            case MNN::BinaryOpOperation_MINIMUM:
                runVector(loops(), bc_, BinaryKind::Min, a, na, b, nb, d, pool);
                break;
            case MNN::BinaryOpOperation_POW:
                // std::pow gives NaN for a negative finite base with a finite non-integer
                // exponent, and 1 for any base with exponent 0.
                run(bc_, a, b, d, pool, [](float x, float y) { return std::pow(x, y); });
                break;
            default:
                // Only SquaredDifference gets here, since load refuses types outside its list.
                runVector(loops(), bc_, BinaryKind::SquaredDifference, a, na, b, nb, d, pool);
                break;
        }
        if (activation_ == 1) {
            const kernels::VectorLoops& v = loops();
            // The ReLU is a second pass over the finished output, in place, with d as both source
            // and destination. It needs no broadcast strides, so it is split by elements instead
            // of rows.
            parallelRange(pool, out[0]->count(), [&](std::int64_t r0, std::int64_t r1) {
                v.relu(d + r0, d + r0, r1 - r0, 0.0f);
            });
        }
    }

private:
    int type_ = 0;
    int activation_ = 0;
    // Written by reshape and read by forward, which is const and cannot refresh it.
    Broadcast bc_;
};

}  // namespace

std::unique_ptr<Layer> makeBinaryOpLayer() { return std::make_unique<BinaryOpLayer>(); }

}  // namespace mnn_engine

// Pooling: max or average pooling over H x W of an NCHW tensor; global, explicit pads, the
// SAME and VALID pad types, floor or ceil rounding of the output size.
//
// Output size (CAFFE pad type): (in + padBefore + padAfter - k) / stride + 1, rounded down, or
// up in ceil mode, where a last window that would start beyond the input and its leading pad is
// dropped. Max pooling ignores padded taps. Average pooling divides by the number of input taps
// (EXCLUDE_PADDING) or by the window clipped to the padded input (DEFAULT, INCLUDE_PADDING).
#include <algorithm>
#include <cstdint>

#include "kernels/vector_loops.hpp"
#include "layers/layer_list.hpp"
#include "layers/parallel.hpp"

namespace mnn_engine {

namespace {

class PoolingLayer final : public VectorLayer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::Pool* p = op.main_as_Pool();
        if (p == nullptr) {
            modelError(site, "has no Pool parameter");
        }
        global_ = p->isGlobal();
        max_ = p->type() == MNN::PoolType_MAXPOOL;
        if (p->type() != MNN::PoolType_MAXPOOL && p->type() != MNN::PoolType_AVEPOOL) {
            modelError(site, "Pool.type " + std::to_string(p->type()) + " is unknown");
        }
        padType_ = p->padType();
        ceil_ = p->ceilModel();
        excludePad_ = p->countType() == MNN::AvgPoolCountType_EXCLUDE_PADDING;
        kH_ = p->kernelY();
        kW_ = p->kernelX();
        sH_ = p->strideY();
        sW_ = p->strideX();
        if (const auto* pads = p->pads(); pads != nullptr && pads->size() >= 4) {
            padT_ = pads->Get(0);
            padL_ = pads->Get(1);
            padB_ = pads->Get(2);
            padR_ = pads->Get(3);
        } else {
            padT_ = padB_ = p->padY();
            padL_ = padR_ = p->padX();
        }
        const int limit = 1 << 14;
        if (!global_) {
            for (int v : {kH_, kW_, sH_, sW_}) {
                if (v <= 0 || v > limit) {
                    modelError(site, "Pool kernel or stride " + std::to_string(v) +
                                         " is out of range");
                }
            }
        }
        for (int v : {padT_, padL_, padB_, padR_}) {
            if (v < 0 || v > limit) {
                modelError(site, "Pool pad " + std::to_string(v) + " is out of range");
            }
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 1, 1, site);
        expectOutputs(out, 1, site);
        const Blob& x = *in[0];
        expectNchwFloat(x, site);
        g_ = Geometry{};
        g_.n = x.shape[0] * x.shape[1];
        g_.inH = x.shape[2];
        g_.inW = x.shape[3];
        if (global_) {
            g_.kH = g_.inH;
            g_.kW = g_.inW;
            g_.sH = g_.sW = 1;
            g_.outH = g_.outW = 1;
        } else {
            g_.kH = kH_;
            g_.kW = kW_;
            g_.sH = sH_;
            g_.sW = sW_;
            g_.outH = extent(g_.inH, padT_, padB_, kH_, sH_, g_.padT, g_.padEndH, "height", site);
            g_.outW = extent(g_.inW, padL_, padR_, kW_, sW_, g_.padL, g_.padEndW, "width", site);
        }
        setOutput(*out[0], {x.shape[0], x.shape[1], g_.outH, g_.outW}, ElemType::Float32,
                  x.layout, site);
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const override {
        const float* src = in[0]->f();
        float* dst = out[0]->f();
        kernels::PoolGeometry pg = g_;
        pg.max = max_;
        pg.excludePad = excludePad_;
        const kernels::VectorLoops& v = loops();
        const std::int64_t inPlane = std::int64_t(g_.inH) * g_.inW;
        const std::int64_t outPlane = std::int64_t(g_.outH) * g_.outW;
        parallelUnitsRows(ctx.pool, static_cast<int>(g_.n), g_.outH, [&](int plane, int r0, int r1) {
            float* rows = dst + plane * outPlane;
            v.poolRows(pg, src + plane * inPlane, rows, r0, r1);
            if (relu_) {
                // While the rows are still in cache.
                float* first = rows + std::int64_t(r0) * g_.outW;
                v.relu(first, first, std::int64_t(r1 - r0) * g_.outW, reluSlope_);
            }
        });
    }

    bool maxPooling(MaxPoolingWork& work) const override {
        if (!max_) return false;
        work.geometry = g_;
        work.geometry.max = true;
        work.geometry.excludePad = excludePad_;
        work.relu = relu_;
        work.reluSlope = reluSlope_;
        return true;
    }

    bool takeReLU(float slope) override {
        relu_ = true;
        reluSlope_ = slope;
        return true;
    }

private:
    // The window layout of one plane, and the planes (batch x channels).
    struct Geometry : kernels::PoolGeometry {
        std::int64_t n = 0;
    };

    int extent(int in, int padBefore, int padAfter, int k, int s, int& padStart, int& padEnd,
               const char* axis, const ModelSite& site) const {
        std::int64_t out = 0;
        if (padType_ == MNN::PoolPadType_SAME) {
            out = (std::int64_t(in) + s - 1) / s;
            std::int64_t need = std::max<std::int64_t>(0, (out - 1) * s + k - in);
            padStart = static_cast<int>(need / 2);
            padEnd = static_cast<int>(need - need / 2);
        } else if (padType_ == MNN::PoolPadType_VALID) {
            out = in >= k ? (std::int64_t(in) - k) / s + 1 : 0;
            padStart = padEnd = 0;
        } else {
            std::int64_t span = std::int64_t(in) + padBefore + padAfter - k;
            if (span >= 0) {
                out = (ceil_ ? (span + s - 1) / s : span / s) + 1;
                if (ceil_ && (out - 1) * s >= std::int64_t(in) + padBefore) {
                    --out;
                }
            }
            padStart = padBefore;
            padEnd = padAfter;
        }
        if (out <= 0) {
            modelError(site, std::string("the pooling window does not fit the input ") + axis +
                                 " of " + std::to_string(in) + ": the output would be empty");
        }
        return static_cast<int>(out);
    }

    bool global_ = false, max_ = true, ceil_ = false, excludePad_ = false;
    bool relu_ = false;  // the ReLU of the layer after this one, taken over
    float reluSlope_ = 0.0f;
    MNN::PoolPadType padType_ = MNN::PoolPadType_CAFFE;
    int kH_ = 1, kW_ = 1, sH_ = 1, sW_ = 1;
    int padT_ = 0, padL_ = 0, padB_ = 0, padR_ = 0;
    Geometry g_;
};

}  // namespace

std::unique_ptr<Layer> makePoolingLayer() { return std::make_unique<PoolingLayer>(); }

}  // namespace mnn_engine

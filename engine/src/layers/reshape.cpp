// Shape-only operators: Reshape (shape from the parameter or a constant second input; 0 keeps
// the input's extent at that index, one -1 takes the rest), Flatten (dimensions axis..endAxis
// merged into one; endAxis 0 means the last), Squeeze and Unsqueeze (squeezeDims; Squeeze
// without dims drops every extent of 1). The data is copied unchanged.
#include <algorithm>
#include <cstring>
#include <utility>

#include "layers/layer_list.hpp"

namespace mnn_engine {

namespace {

// The shape step's start for Reshape, Squeeze and Unsqueeze: checks for the data input, an
// optional constant second input and one output; returns the operator's target shape or axes,
// the values of the second input when there is one (`what` names it in errors), else `stored`.
std::vector<int> targetDims(const BlobsIn& in, const BlobsOut& out, const std::vector<int>& stored,
                            const char* what, const ModelSite& site) {
    expectInputs(in, 1, 2, site);
    expectOutputs(out, 1, site);
    return in.size() == 2 ? constantInts(*in[1], what, site) : stored;
}

// What the shape-only operators share: the output holds the input's data unchanged, with the
// input's element type, under the shape the operator's shape step gives it.
class ShapeOnlyLayer : public Layer {
public:
    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext&) const override {
        if (out[0]->data != in[0]->data) {
            std::memcpy(out[0]->data, in[0]->data, static_cast<std::size_t>(in[0]->count()) * 4);
        }
    }

    bool keepsInputData() const override { return true; }

protected:
    // Sets out's shape to `shape` with x's element type; the layout stays x's when the rank
    // does, NCHW otherwise.
    static void setShape(const Blob& x, Blob& out, std::vector<int> shape, const ModelSite& site) {
        const Layout layout = shape.size() == x.shape.size() ? x.layout : Layout::NCHW;
        setOutput(out, std::move(shape), x.type, layout, site);
    }
};

// Reshape keeps the input's layout whatever the rank. Data in NC4HW4 is reshaped in NCHW
// order; the format's other readings of such data (in NHWC order when the operator's dimType
// says NHWC, or a shape tensor in NHWC order) are refused.
class ReshapeLayer final : public ShapeOnlyLayer {
public:
    void load(const MNN::Op& op, const ModelSite&) override {
        if (const MNN::Reshape* p = op.main_as_Reshape()) {
            if (p->dims() != nullptr) {
                dims_.assign(p->dims()->begin(), p->dims()->end());
            }
            nhwcOrder_ = p->dimType() == MNN::MNN_DATA_FORMAT_NHWC;
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        std::vector<int> dims = targetDims(in, out, dims_, "the shape input", site);
        const Blob& x = *in[0];
        if (x.layout == Layout::NC4HW4 && x.rank() == 4) {
            const bool channelsMove = x.shape[1] > 1 && std::int64_t(x.shape[2]) * x.shape[3] > 1;
            if (nhwcOrder_ && channelsMove) {
                modelError(site, "Reshape.dimType NHWC on NC4HW4 data " + shapeString(x.shape) +
                                     " (a reshape in NHWC order) is not supported");
            }
            if (in.size() == 2 && in[1]->layout == Layout::NHWC && dims.size() == 4) {
                modelError(site, "a shape input in NHWC order for NC4HW4 data is not supported");
            }
        }
        if (dims.size() > static_cast<std::size_t>(kMaxRank)) {
            modelError(site, "target shape of rank " + std::to_string(dims.size()) +
                                 " is not supported");
        }
        std::int64_t known = 1;
        int unknown = -1;
        for (std::size_t k = 0; k < dims.size(); ++k) {
            if (dims[k] == 0) {
                if (k >= x.shape.size()) {
                    modelError(site, "target shape entry 0 at index " + std::to_string(k) +
                                         " has no input extent to keep");
                }
                dims[k] = x.shape[k];
            }
            if (dims[k] == -1) {
                if (unknown >= 0) {
                    modelError(site, "target shape has more than one -1");
                }
                unknown = static_cast<int>(k);
            } else if (dims[k] < 0) {
                modelError(site, "target shape entry " + std::to_string(dims[k]) + " is invalid");
            } else {
                known *= dims[k];
                if (known > kMaxTensorElements) {
                    modelError(site, "target shape is too large");
                }
            }
        }
        const std::int64_t total = x.count();
        if (unknown >= 0) {
            if (known == 0 || total % known != 0) {
                modelError(site, "cannot reshape " + shapeString(x.shape) + " to " +
                                     shapeString(dims));
            }
            dims[unknown] = static_cast<int>(total / known);
            known = total;
        }
        if (known != total) {
            modelError(site, "cannot reshape " + shapeString(x.shape) + " (" +
                                 std::to_string(total) + " elements) to " + shapeString(dims));
        }
        setOutput(*out[0], std::move(dims), x.type, x.layout, site);
    }

private:
    std::vector<int> dims_;
    bool nhwcOrder_ = false;
};

class FlattenLayer final : public ShapeOnlyLayer {
public:
    void load(const MNN::Op& op, const ModelSite&) override {
        if (const MNN::Flatten* p = op.main_as_Flatten()) {
            axis_ = p->axis();
            endAxis_ = p->endAxis();
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 1, 1, site);
        expectOutputs(out, 1, site);
        const Blob& x = *in[0];
        const int r = x.rank();
        if (r == 0) {
            modelError(site, "cannot flatten a scalar");
        }
        int a = normaliseAxis(axis_, r, site);
        int e = endAxis_ == 0 ? r - 1 : normaliseAxis(endAxis_, r, site);
        if (e < a) {
            modelError(site, "Flatten.endAxis lies before Flatten.axis");
        }
        std::vector<int> shape(x.shape.begin(), x.shape.begin() + a);
        int merged = 1;
        for (int k = a; k <= e; ++k) {
            merged *= x.shape[k];
        }
        shape.push_back(merged);
        shape.insert(shape.end(), x.shape.begin() + e + 1, x.shape.end());
        setShape(x, *out[0], shape, site);
    }

private:
    int axis_ = 1, endAxis_ = 0;
};

std::vector<int> squeezeDims(const MNN::Op& op) {
    std::vector<int> d;
    if (const MNN::SqueezeParam* p = op.main_as_SqueezeParam(); p && p->squeezeDims()) {
        d.assign(p->squeezeDims()->begin(), p->squeezeDims()->end());
    }
    return d;
}

class SqueezeLayer final : public ShapeOnlyLayer {
public:
    void load(const MNN::Op& op, const ModelSite&) override { dims_ = squeezeDims(op); }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        std::vector<int> dims = targetDims(in, out, dims_, "the axes input", site);
        const Blob& x = *in[0];
        std::vector<bool> drop(x.shape.size(), false);
        if (dims.empty()) {
            for (std::size_t k = 0; k < x.shape.size(); ++k) {
                drop[k] = x.shape[k] == 1;
            }
        }
        for (int d : dims) {
            int a = normaliseAxis(d, x.rank(), site);
            if (x.shape[a] != 1) {
                modelError(site, "cannot squeeze axis " + std::to_string(d) + " of extent " +
                                     std::to_string(x.shape[a]));
            }
            drop[a] = true;
        }
        std::vector<int> shape;
        for (std::size_t k = 0; k < x.shape.size(); ++k) {
            if (!drop[k]) {
                shape.push_back(x.shape[k]);
            }
        }
        setShape(x, *out[0], shape, site);
    }

private:
    std::vector<int> dims_;
};

class UnsqueezeLayer final : public ShapeOnlyLayer {
public:
    void load(const MNN::Op& op, const ModelSite&) override { dims_ = squeezeDims(op); }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        std::vector<int> dims = targetDims(in, out, dims_, "the axes input", site);
        const Blob& x = *in[0];
        const int r = x.rank() + static_cast<int>(dims.size());
        if (r > kMaxRank) {
            modelError(site, "output of rank " + std::to_string(r) + " is not supported");
        }
        std::vector<bool> added(r, false);
        for (int d : dims) {
            int a = normaliseAxis(d, r, site);
            if (added[a]) {
                modelError(site, "axis " + std::to_string(d) + " given twice");
            }
            added[a] = true;
        }
        std::vector<int> shape;
        std::size_t src = 0;
        for (int k = 0; k < r; ++k) {
            shape.push_back(added[k] ? 1 : x.shape[src++]);
        }
        setShape(x, *out[0], shape, site);
    }

private:
    std::vector<int> dims_;
};

}  // namespace

std::unique_ptr<Layer> makeReshapeLayer() { return std::make_unique<ReshapeLayer>(); }
std::unique_ptr<Layer> makeFlattenLayer() { return std::make_unique<FlattenLayer>(); }
std::unique_ptr<Layer> makeSqueezeLayer() { return std::make_unique<SqueezeLayer>(); }
std::unique_ptr<Layer> makeUnsqueezeLayer() { return std::make_unique<UnsqueezeLayer>(); }

}  // namespace mnn_engine

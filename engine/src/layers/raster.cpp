// Raster: the region copy a static model (one converted with its shapes resolved) uses for every
// reshape, layout change, slice, concatenation and padding. The model records, with the
// operator's output tensor (Net.extraTensorDescribe), the output's shape and layout and one
// region per input: region k copies a box of size[0] x size[1] x size[2] elements of input k,
// starting at src.offset with strides src.stride, to the output at dst.offset with strides
// dst.stride. Offsets and strides count elements of the tensors in their stored order (NC4HW4
// tensors in NCHW order, as the engine keeps them). Output elements no region writes are 0.
//
// Every region is checked once, when the model is opened, to stay inside its input and the
// output; a region that does not is refused, naming the operator and the region. A single
// region that copies a whole input unchanged is no work at all (the output keeps the input's
// memory); regions whose rows are contiguous copy whole rows.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "layers/layer_list.hpp"
#include "model/tensor_info.hpp"

namespace mnn_engine {

namespace {

struct RegionCopy {
    std::int64_t size[3];
    std::int64_t srcOffset, srcStride[3];
    std::int64_t dstOffset, dstStride[3];

    std::int64_t count() const { return size[0] * size[1] * size[2]; }
};

// The lowest and highest element a view reaches over `size` (sizes at least 1).
void reach(std::int64_t offset, const std::int64_t stride[3], const std::int64_t size[3],
           std::int64_t& lo, std::int64_t& hi) {
    lo = hi = offset;
    for (int d = 0; d < 3; ++d) {
        const std::int64_t span = (size[d] - 1) * stride[d];  // |span| < 2^62: int32 factors
        (span < 0 ? lo : hi) += span;
    }
}

class RasterLayer final : public Layer {
public:
    void load(const MNN::Op&, const ModelSite&) override {}

    void loadTensorInfo(const TensorInfo& info, const MNN::Op& op,
                        const ModelSite& site) override {
        const auto* outs = op.outputIndexes();
        if (outs == nullptr || outs->size() != 1) {
            modelError(site, "has " + std::to_string(outs ? outs->size() : 0) +
                                 " outputs, expects 1");
        }
        const int t = outs->Get(0);
        const std::string field = "Net.extraTensorDescribe (tensor " + std::to_string(t) + ")";
        const MNN::TensorDescribe* d = info.of(t);
        if (d == nullptr || d->regions() == nullptr || d->regions()->size() == 0) {
            modelError(site, field + ": the output has no regions to copy (a Raster needs them)");
        }
        const MNN::Blob* blob = d->blob();
        if (blob == nullptr) {
            modelError(site, field + ".blob: the output's shape is missing");
        }
        if (blob->dataType() != MNN::DataType_DT_FLOAT) {
            modelError(site, field + ".blob.dataType " +
                                 std::string(MNN::EnumNameDataType(blob->dataType())) +
                                 ": only float tensors are copied");
        }
        shape_.clear();
        if (blob->dims() != nullptr) {
            shape_.assign(blob->dims()->begin(), blob->dims()->end());
        }
        layout_ = blob->dataFormat() == MNN::MNN_DATA_FORMAT_NHWC     ? Layout::NHWC
                  : blob->dataFormat() == MNN::MNN_DATA_FORMAT_NC4HW4 ? Layout::NC4HW4
                                                                      : Layout::NCHW;
        const auto* regions = d->regions();
        const unsigned inputs = op.inputIndexes() ? op.inputIndexes()->size() : 0;
        if (regions->size() != inputs) {
            modelError(site, field + ".regions: " + std::to_string(regions->size()) +
                                 " regions for " + std::to_string(inputs) +
                                 " inputs (one region per input expected)");
        }
        regions_.clear();
        for (unsigned k = 0; k < regions->size(); ++k) {
            const MNN::Region* r = regions->Get(k);
            const std::string at = field + ".regions[" + std::to_string(k) + "]";
            if (r == nullptr || r->src() == nullptr || r->dst() == nullptr) {
                modelError(site, at + ": the source or destination view is missing");
            }
            RegionCopy c{};
            readVector(r->size(), c.size, at + ".size", site);
            readVector(r->src()->stride(), c.srcStride, at + ".src.stride", site);
            readVector(r->dst()->stride(), c.dstStride, at + ".dst.stride", site);
            for (int dim = 0; dim < 3; ++dim) {
                if (c.size[dim] < 0 || c.size[dim] > kMaxTensorElements) {
                    modelError(site, at + ".size[" + std::to_string(dim) + "] = " +
                                         std::to_string(c.size[dim]) +
                                         (c.size[dim] < 0 ? " is negative"
                                                          : " is larger than any tensor"));
                }
            }
            // At most 2^26 per extent, so the products below stay far inside 64 bits.
            if (c.size[0] * c.size[1] > kMaxTensorElements ||
                c.size[0] * c.size[1] * c.size[2] > kMaxTensorElements) {
                modelError(site, at + ".size: a box of " + std::to_string(c.size[0]) + " x " +
                                     std::to_string(c.size[1]) + " x " +
                                     std::to_string(c.size[2]) + " is larger than any tensor");
            }
            c.srcOffset = r->src()->offset();
            c.dstOffset = r->dst()->offset();
            regions_.push_back(c);
        }
        field_ = field;
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectOutputs(out, 1, site);
        if (in.size() != regions_.size()) {
            modelError(site, field_ + ": the regions were not read");
        }
        setOutput(*out[0], shape_, ElemType::Float32, layout_, site);
        const std::int64_t outCount = out[0]->count();
        for (std::size_t k = 0; k < regions_.size(); ++k) {
            const RegionCopy& c = regions_[k];
            const std::string at = field_ + ".regions[" + std::to_string(k) + "]";
            expectFloat(*in[k], "every input", site);
            if (c.count() == 0) {
                continue;
            }
            checkView(c.srcOffset, c.srcStride, c.size, in[k]->count(),
                      at + ".src", "input " + std::to_string(k) + " " + shapeString(in[k]->shape),
                      site);
            checkView(c.dstOffset, c.dstStride, c.size, outCount, at + ".dst",
                      "the output " + shapeString(out[0]->shape), site);
        }
        // Whether the regions write every output element: else the rest is set to 0 first.
        std::vector<bool> written(static_cast<std::size_t>(outCount), false);
        for (const RegionCopy& c : regions_) {
            for (std::int64_t i = 0; i < c.size[0]; ++i)
                for (std::int64_t j = 0; j < c.size[1]; ++j)
                    for (std::int64_t l = 0; l < c.size[2]; ++l)
                        written[static_cast<std::size_t>(c.dstOffset + i * c.dstStride[0] +
                                                         j * c.dstStride[1] +
                                                         l * c.dstStride[2])] = true;
        }
        zeroFirst_ = std::find(written.begin(), written.end(), false) != written.end();
        // One region copying a whole input to the whole output in order: nothing to do.
        sameData_ = regions_.size() == 1 && !zeroFirst_ && in[0]->count() == outCount &&
                    isInOrder(regions_[0], outCount) && regions_[0].srcOffset == 0 &&
                    regions_[0].dstOffset == 0;
    }

    void forward(const BlobsIn& in, const BlobsOut& out, const RunContext&) const override {
        float* dst = out[0]->f();
        if (sameData_) {
            if (dst != in[0]->f()) {
                std::memcpy(dst, in[0]->f(), static_cast<std::size_t>(out[0]->count()) * 4);
            }
            return;
        }
        if (zeroFirst_) {
            std::fill_n(dst, out[0]->count(), 0.0f);
        }
        for (std::size_t k = 0; k < regions_.size(); ++k) {
            copyRegion(regions_[k], in[k]->f(), dst);
        }
    }

    bool keepsInputData() const override { return sameData_; }

private:
    static void readVector(const flatbuffers::Vector<std::int32_t>* v, std::int64_t out[3],
                           const std::string& field, const ModelSite& site) {
        if (v == nullptr || v->size() != 3) {
            modelError(site, field + " holds " + std::to_string(v ? v->size() : 0) +
                                 " values, 3 expected");
        }
        for (unsigned d = 0; d < 3; ++d) {
            out[d] = v->Get(d);
        }
    }

    // Every element the view reaches lies in [0, count).
    static void checkView(std::int64_t offset, const std::int64_t stride[3],
                          const std::int64_t size[3], std::int64_t count, const std::string& field,
                          const std::string& tensor, const ModelSite& site) {
        std::int64_t lo = 0, hi = 0;
        reach(offset, stride, size, lo, hi);
        if (lo < 0 || hi >= count) {
            modelError(site, field + " reaches elements " + std::to_string(lo) + " to " +
                                 std::to_string(hi) + ", outside " + tensor + " (" +
                                 std::to_string(count) + " elements)");
        }
    }

    // The region's source and destination both walk `count` consecutive elements.
    static bool isInOrder(const RegionCopy& c, std::int64_t count) {
        return c.count() == count && contiguous(c.size, c.srcStride) &&
               contiguous(c.size, c.dstStride);
    }

    // The strides walk the box's elements one after the other (extents of 1 have any stride).
    static bool contiguous(const std::int64_t size[3], const std::int64_t stride[3]) {
        std::int64_t expect = 1;
        for (int d = 2; d >= 0; --d) {
            if (size[d] != 1 && stride[d] != expect) {
                return false;
            }
            expect *= size[d];
        }
        return true;
    }

    static void copyRegion(const RegionCopy& c, const float* src, float* dst) {
        if (c.count() == 0) {
            return;
        }
        src += c.srcOffset;
        dst += c.dstOffset;
        if (contiguous(c.size, c.srcStride) && contiguous(c.size, c.dstStride)) {
            std::memcpy(dst, src, static_cast<std::size_t>(c.count()) * 4);
            return;
        }
        const bool rows = c.srcStride[2] == 1 && c.dstStride[2] == 1;
        for (std::int64_t i = 0; i < c.size[0]; ++i) {
            for (std::int64_t j = 0; j < c.size[1]; ++j) {
                const float* s = src + i * c.srcStride[0] + j * c.srcStride[1];
                float* d = dst + i * c.dstStride[0] + j * c.dstStride[1];
                if (rows) {
                    std::memcpy(d, s, static_cast<std::size_t>(c.size[2]) * 4);
                } else {
                    for (std::int64_t l = 0; l < c.size[2]; ++l) {
                        d[l * c.dstStride[2]] = s[l * c.srcStride[2]];
                    }
                }
            }
        }
    }

    std::vector<int> shape_;
    Layout layout_ = Layout::NCHW;
    std::vector<RegionCopy> regions_;
    std::string field_;
    bool zeroFirst_ = false;
    bool sameData_ = false;
};

}  // namespace

std::unique_ptr<Layer> makeRasterLayer() { return std::make_unique<RasterLayer>(); }

}  // namespace mnn_engine

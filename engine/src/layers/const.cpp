// Const: a tensor stored in the model (float, half float widened to float, or int32; int64
// values are narrowed to int32).
// Data the model keeps in its separate weight file is already in place (model/external_weights).
#include <cstring>
#include <limits>
#include <stdexcept>

#include "layers/layer_list.hpp"
#include "model/weights.hpp"

namespace mnn_engine {

namespace {

class ConstLayer final : public Layer {
public:
    void load(const MNN::Op& op, const ModelSite& site) override {
        const MNN::Blob* b = op.main_as_Blob();
        if (b == nullptr) {
            modelError(site, "has no Blob parameter");
        }
        if (b->dims() != nullptr) {
            for (unsigned k = 0; k < b->dims()->size(); ++k) {
                shape_.push_back(b->dims()->Get(k));
            }
        }
        std::int64_t n = 0;
        try {
            n = elementCount(shape_);
        } catch (const std::invalid_argument& e) {
            modelError(site, std::string("Blob.dims: ") + e.what());
        }
        if (b->dataFormat() == MNN::MNN_DATA_FORMAT_NC4HW4 && shape_.size() >= 3 &&
            shape_[1] > 1) {
            modelError(site, "Blob.dataFormat NC4HW4 for a constant of " +
                                 shapeString(shape_) + " is not supported");
        }
        layout_ = b->dataFormat() == MNN::MNN_DATA_FORMAT_NHWC ? Layout::NHWC : Layout::NCHW;
        switch (b->dataType()) {
            case MNN::DataType_DT_FLOAT:
            {
                type_ = ElemType::Float32;
                const std::vector<float> values = storedFloats(b->float32s());
                expectCount(values.size(), "Blob.float32s", n, site);
                data_.resize(values.size());
                std::memcpy(data_.data(), values.data(), values.size() * sizeof(float));
                break;
            }
            case MNN::DataType_DT_HALF:
            {
                // Half floats (a model converted with --fp16), widened as the weights are.
                type_ = ElemType::Float32;
                const std::vector<float> values =
                    decodeHalfBlob(b->uint8s(), n, "Blob.uint8s", site);
                data_.resize(values.size());
                std::memcpy(data_.data(), values.data(), values.size() * sizeof(float));
                break;
            }
            case MNN::DataType_DT_INT32:
                type_ = ElemType::Int32;
                copyValues(b->int32s(), "Blob.int32s", n, site, [](std::int32_t x) { return x; });
                break;
            case MNN::DataType_DT_INT64:
                type_ = ElemType::Int32;
                copyValues(b->int64s(), "Blob.int64s", n, site, [](std::int64_t x) {
                    if (x > std::numeric_limits<std::int32_t>::max()) {
                        x = std::numeric_limits<std::int32_t>::max();
                    } else if (x < std::numeric_limits<std::int32_t>::min()) {
                        x = std::numeric_limits<std::int32_t>::min();
                    }
                    return static_cast<std::int32_t>(x);
                });
                break;
            default:
                modelError(site, std::string("Blob.dataType ") +
                                     MNN::EnumNameDataType(b->dataType()) +
                                     " is not supported (float, half and int32 are)");
        }
    }

    void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) override {
        expectInputs(in, 0, 0, site);
        expectOutputs(out, 1, site);
        setOutput(*out[0], shape_, type_, layout_, site);
        out[0]->data = data_.data();
        out[0]->constant = true;
    }

    void forward(const BlobsIn&, const BlobsOut&, const RunContext&) const override {}

private:
    // Rejects a Blob field holding `have` values when dims need n.
    void expectCount(std::size_t have, const char* field, std::int64_t n,
                     const ModelSite& site) const {
        if (static_cast<std::int64_t>(have) != n) {
            modelError(site, std::string(field) + " holds " + std::to_string(have) +
                                 " values, dims " + shapeString(shape_) + " need " +
                                 std::to_string(n));
        }
    }

    // Copies the values of the Blob field `field` (v, null when the model leaves it out) into
    // data_, each turned into its 4-byte element by `element`; rejects a count other than n.
    template <class T, class Element>
    void copyValues(const flatbuffers::Vector<T>* v, const char* field, std::int64_t n,
                    const ModelSite& site, Element element) {
        expectCount(v ? v->size() : 0, field, n, site);
        data_.resize(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < n; ++k) {
            data_[k] = element(v->Get(static_cast<unsigned>(k)));
        }
    }

    std::vector<int> shape_;
    ElemType type_ = ElemType::Float32;
    Layout layout_ = Layout::NCHW;
    std::vector<std::int32_t> data_;  // 4-byte elements, float bits or int32
};

}  // namespace

std::unique_ptr<Layer> makeConstLayer() { return std::make_unique<ConstLayer>(); }

}  // namespace mnn_engine

/*
 * Loads a whole model file into memory, verifies it as an MNN FlatBuffers net and condenses its
 * tables into a ModelSummary. The checks run in a fixed order (open, verify, find operators); each
 * failure sets `problem` and returns early, leaving the later fields at their defaults. The tables
 * are walked after verification because FlatBuffers accessors follow offsets without bounds
 * checks. All text is copied out, so the summary does not depend on the file's buffer once it is
 * returned.
 */
#include "model_summary.hpp"

#include <fstream>
#include <iterator>

#include "MNN_generated.h"

namespace siamtrack_cli {
namespace {

/// The converter's version: ExtraInfo.version (the table's third field), a string the
/// converter writes since MNN 2; checked against the buffer before it is read.
std::string converterVersion(const MNN::Net& net, const std::vector<char>& bytes) {
    // Goes through the generic Table, so the field is found by its vtable offset and needs no
    // generated accessor for it.
    const auto* info = reinterpret_cast<const flatbuffers::Table*>(net.extraInfo());
    if (info == nullptr) return {};
    flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
    // A vtable begins with two 16-bit sizes, its own and the table's, hence the 4 before the field
    // entries of 2 bytes each.
    constexpr flatbuffers::voffset_t kVersionField = 8;  // 4 + 2 x field index 2
    // An absent field passes this check and comes back as a null pointer below, so both tests are
    // needed.
    if (!info->VerifyOffset(verifier, kVersionField)) return {};
    const auto* version = info->GetPointer<const flatbuffers::String*>(kVersionField);
    if (version == nullptr || !verifier.VerifyString(version)) return {};
    return version->str();
}

// The first matching test wins, so their order matters. The text becomes a key of weightEncodings:
// convolutions stored alike must get the same wording to be counted together.
std::string describeWeights(const MNN::Convolution2D& conv) {
    // Comes first because the later tests look at data inside the model and could report weights
    // kept elsewhere as "none stored".
    if (conv.external() != nullptr && conv.external()->size() > 0)
        return "stored in the .weight file beside the model";
    if (conv.symmetricQuan() != nullptr) return "integer-quantized operator (int8 activations)";
    const MNN::IDSTQuan* q = conv.quanParameter();
    if (q == nullptr) {
        return conv.weight() != nullptr && conv.weight()->size() > 0
                   ? "floats"
                   : "none stored (weights are an input)";
    }
    if (q->has_scaleInt()) return "integer-quantized operator (int8 activations)";
    // Tested before the buffer, or a sparse record with an empty buffer would read as having no
    // weights.
    if (q->index() != nullptr) return "sparse: nonzero floats and their positions";
    if (q->buffer() == nullptr || q->buffer()->size() == 0)
        return "none stored (weights are an input)";
    // 0 stands for an unknown count; the sign is checked before the cast so that a negative count
    // cannot wrap to a huge one.
    const std::size_t outputs =
        conv.common() != nullptr && conv.common()->outputCount() > 0 ? unsigned(conv.common()->outputCount()) : 0;
    const std::size_t scales = q->alpha() != nullptr ? q->alpha()->size() : 0;
    // With 64 outputs, 64 values in alpha mean a scale each, 128 a minimum and a scale each, and
    // 512 blocks of input channels. An unknown output count falls in the per-channel case, as
    // there is nothing to compare with.
    const std::string grouping = scales == 0 ? "scales not in alpha (as --weightQuantScaleBit 16 writes)"
                                 : outputs == 0 || scales <= outputs ? "a scale per output channel"
                                 : scales == 2 * outputs ? "a minimum and a scale per output channel"
                                                         : "scales per block of input channels";
    switch (q->type()) {
        case 3: return "half floats";
        case 1: return "quantized, " + grouping;
        case 2: return "quantized (sparse form), " + grouping;
        case 4: return "raw int8, " + grouping;
        default: return "unknown encoding (IDSTQuan.type " + std::to_string(q->type()) + ")";
    }
}

std::string typeName(MNN::DataType t) {
    switch (t) {
        case MNN::DataType_DT_FLOAT: return "float32";
        case MNN::DataType_DT_INT32: return "int32";
        case MNN::DataType_DT_UINT8: return "uint8";
        case MNN::DataType_DT_INT8: return "int8";
        case MNN::DataType_DT_HALF: return "float16";
        default: return std::string("type ") + MNN::EnumNameDataType(t);
    }
}

}  // namespace

ModelSummary summariseModel(const std::string& path) {
    ModelSummary s;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        s.problem = "cannot be read (no such file, or no permission)";
        return s;
    }
    // The extra parentheses around the first iterator stop this from being parsed as a function
    // declaration. `net` and all pointers taken from it point into this buffer.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Set before the content is judged: an empty or foreign file is readable, has a size and still
    // gets a problem.
    s.readable = true;
    s.bytes = static_cast<long long>(bytes.size());
    // The last two arguments limit the nesting depth to 64 and the number of tables to 100
    // million; a file beyond either fails verification.
    flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size(), 64, 100000000);
    if (bytes.empty() || !MNN::VerifyNetBuffer(verifier)) {
        s.problem = bytes.empty() ? "is empty" : "is not an MNN model file";
        return s;
    }
    const MNN::Net* net = MNN::GetNet(bytes.data());
    if (net->oplists() == nullptr || net->oplists()->size() == 0) {
        s.problem = "is not an MNN model file (it holds no operators)";
        return s;
    }
    s.isModel = true;
    s.converterVersion = converterVersion(*net, bytes);
    s.source = MNN::EnumNameNetSource(net->sourceType());
    if (net->bizCode() != nullptr) s.bizCode = net->bizCode()->str();
    const auto* names = net->tensorName();
    for (const MNN::Op* op : *net->oplists()) {
        if (op == nullptr) continue;
        const char* typeText = MNN::EnumNameOpType(op->type());
        // A type number without a name in the schema is counted under its number, e.g. "type
        // 9999", instead of under an empty key.
        ++s.operators[typeText != nullptr && *typeText != '\0'
                          ? typeText
                          : "type " + std::to_string(static_cast<int>(op->type()))];
        // Null unless the operator's payload is an Input, so this also serves as the type test.
        if (const MNN::Input* input = op->main_as_Input()) {
            DeclaredInput d;
            // The name is looked up through the first output's tensor index. The sign test
            // precedes the cast, which would turn -1 into 4294967295; if any test fails the name
            // stays empty.
            if (op->outputIndexes() != nullptr && op->outputIndexes()->size() > 0 &&
                names != nullptr && op->outputIndexes()->Get(0) >= 0 &&
                static_cast<flatbuffers::uoffset_t>(op->outputIndexes()->Get(0)) < names->size())
                d.name = names->Get(static_cast<flatbuffers::uoffset_t>(op->outputIndexes()->Get(0)))->str();
            if (input->dims() != nullptr) d.dims.assign(input->dims()->begin(), input->dims()->end());
            d.type = typeName(input->dtype());
            d.format = MNN::EnumNameMNN_DATA_FORMAT(input->dformat());
            s.inputs.push_back(d);
        }
        // Goes by the payload and not by the operator type, so each operator type that carries a
        // Convolution2D is counted.
        if (const MNN::Convolution2D* conv = op->main_as_Convolution2D()) {
            ++s.weightEncodings[describeWeights(*conv)];
        }
    }
    if (net->outputName() != nullptr) {
        for (const flatbuffers::String* name : *net->outputName()) {
            if (name != nullptr) s.outputs.push_back(name->str());
        }
    }
    return s;
}

}  // namespace siamtrack_cli

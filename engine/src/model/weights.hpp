// Weights stored in a model, as float arrays: the one place that knows how the format encodes
// them. Convolution weights come as floats, half floats (IDSTQuan type 3), quantized indexes
// into a table of values with per-channel or per-block scales (type 1, 2 to 8 bits, symmetric
// or asymmetric), a sparse quantized stream (type 2), raw int8 (type 4) or a list of nonzero
// positions and values (IDSTQuan.index); every form is turned back into the float weights the
// format's own engine computes from the same bytes. Data kept in a separate weight file is
// brought into the model by the model reader (resolveExternalWeights) before any layer loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MNN_generated.h"
#include "core/model_error.hpp"

namespace mnn_engine {

// The values of a float vector field (empty when the model leaves it out).
std::vector<float> storedFloats(const flatbuffers::Vector<float>* v);

// A convolution's weights and bias as floats. `weightField` names where the weights came from
// ("Convolution2D.weight" or "Convolution2D.quanParameter"), for the shape step's messages.
struct DecodedConvWeights {
    std::vector<float> weights;  // OIHW; empty when the model stores none (weights as an input)
    std::vector<float> bias;
    const char* weightField = "Convolution2D.weight";
};

// Decodes conv's weights and bias. `outputCount` (0 when the model leaves it open) is the
// number of output channels the scales must cover. Raises modelError naming the field for
// anything malformed, and for encodings whose result the engine cannot reproduce exactly:
// integer-quantized operators (symmetricQuan, see decodeInt8ConvWeights; IDSTQuan.has_scaleInt)
// and unknown types.
DecodedConvWeights decodeConvWeights(const MNN::Convolution2D& conv, int outputCount,
                                     const ModelSite& site);

// The weights of a fully int8-quantized convolution (one with symmetricQuan): the int8 levels
// (OIHW) the integer arithmetic multiplies, one scale per output channel (the float weight is
// level x scale), and the float bias.
struct Int8ConvWeights {
    std::vector<std::int8_t> levels;
    std::vector<float> scales;
    std::vector<float> bias;
};

// Decodes the int8 weights of conv (quanParameter of type 1, 2 or 4, symmetric, one scale per
// output channel). Raises modelError naming the field for anything else.
Int8ConvWeights decodeInt8ConvWeights(const MNN::Convolution2D& conv, int outputCount,
                                      const ModelSite& site);

// IEEE 754 binary16 to float (exact: subnormals, infinities and NaNs included).
float halfToFloat(std::uint16_t h);

// The `count` half floats a Blob of type DT_HALF keeps in its byte field `field` (uint8s),
// little-endian, widened to floats. Raises modelError naming the field when it holds other than
// 2 * count bytes.
std::vector<float> decodeHalfBlob(const flatbuffers::Vector<std::uint8_t>* bytes,
                                  std::int64_t count, const char* field, const ModelSite& site);

// The scales of compressed weights: IDSTQuan.alpha, or IDSTQuan.alphaFp16 widened when
// scaleStorage is FP16 (the converter's 16-bit scales). Raises modelError when the storage is
// unknown or the scales sit in the field the storage does not name.
std::vector<float> storedScales(const MNN::IDSTQuan& q, const ModelSite& site);

}  // namespace mnn_engine

// Compressed convolution weights for the model writer: the encodings MNN's converter writes
// (half floats, weight quantization of 2 to 8 bits per output channel or per block, symmetric
// or asymmetric, the sparse quantized stream, raw int8, a list of nonzero weights), made from
// float weights. The result holds the fields of the format's IDSTQuan table as plain members,
// so a test can also edit them into a malformed file.
//
//     mnn_engine::WeightEncoding e;
//     e.coding = mnn_engine::WeightCoding::Quantized;
//     e.bits = 4; e.blockSize = 32;                       // one scale per 32 weights
//     w.compressWeights(conv, mnn_engine::encodeWeights(weights, outC, e));
#pragma once

#include <cstdint>
#include <vector>

namespace mnn_engine {

// IDSTQuan: see the schema (engine/schema/CaffeOp.fbs) for what each field means.
struct CompressedWeights {
    std::vector<std::int8_t> buffer;
    std::vector<float> alpha;
    std::vector<std::uint16_t> alphaFp16;  // the scales as half floats (scaleStorage 1)
    int scaleStorage = 0;                  // 0: scales in alpha; 1: in alphaFp16
    int type = 0;
    int aMin = 0;
    int aMax = 0;
    int readType = 0;
    float quantScale = 1.0f;
    bool hasScaleInt = false;
    bool shapeInt32 = false;
    std::uint32_t weightSize = 0;
    std::vector<std::uint32_t> index;
};

enum class WeightCoding {
    Half,             // type 3: IEEE half floats
    Quantized,        // type 1: indexes into a table of levels, `bits` bits each
    SparseQuantized,  // type 2: the nonzero levels and the gaps between them (symmetric, one
                      // scale per output channel)
    RawInt8,          // type 4: one int8 level per weight
    NonzeroList,      // index/alpha/weightSize: the position and value of every nonzero weight
};

struct WeightEncoding {
    WeightCoding coding = WeightCoding::Quantized;
    int bits = 8;             // Quantized, SparseQuantized, RawInt8 (8): 2 to 8
    bool asymmetric = false;  // Quantized, RawInt8: a (minimum, scale) pair per run of weights
    int blockSize = 0;        // weights per scale within each output channel; 0: the whole channel
    bool halfScales = false;  // Quantized, SparseQuantized, RawInt8: the scales stored as half
                              // floats (alphaFp16), as the converter's 16-bit scales are
};

// Encodes OIHW float weights of `outputCount` output channels. Levels are round(w / scale)
// (symmetric, scale = max|w| / (2^(bits-1) - 1)) or round((w - min) / scale) - 2^(bits-1)
// (asymmetric, scale = (max - min) / (2^bits - 1)). Throws std::invalid_argument when the
// weights do not split into the channels and blocks asked for.
CompressedWeights encodeWeights(const std::vector<float>& weights, int outputCount,
                                const WeightEncoding& encoding);

// IEEE 754 float to binary16, rounding to nearest even (overflow to infinity).
std::uint16_t floatToHalf(float f);

}  // namespace mnn_engine

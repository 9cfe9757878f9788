// The element loops of int8-quantized models, with the exact roundings of the format's engine
// (each operation rounded to float in turn, never fused): levels from floats, requantized
// convolution sums, and the keys of the int8 max pooling. Each kernel set has its table of them
// (KernelSet::int8); all tables give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mnn_engine {
namespace kernels {

// A tensor's quantization as the loops use it: level = round(clamp(x * inverse, lo, hi)),
// value = level * scale (rounding half away from zero).
struct LevelRange {
    float scale, inverse, lo, hi;
};

// The instruction set of a set's int8 loops and of the int8 convolutions made with it.
enum class Int8Isa { Portable, Avx2, Avx512 };

// The values of a convolution's output channel from its int32 sums s:
//   v = float(s + add) * a * ratio + c   (dense; ratio != 0)   or   float(s + add) * a (ratio 0)
// clamped to [lo, hi], rounded half away from zero, times outScale.
struct Requantization {
    std::int32_t add;
    float a, ratio, c, lo, hi, outScale;
};

struct Int8Loops {
    Int8Isa isa;

    // out[i] = the level of x[i] (NaN gives 0).
    void (*quantizeLevels)(const float* x, std::int16_t* out, std::ptrdiff_t n,
                           const LevelRange& q);

    // out[i] = the requantized value of the sum s[i] (see Requantization).
    void (*requantizeRow)(const std::int32_t* s, float* out, std::ptrdiff_t n,
                          const Requantization& r);

    // The int8 max pooling's keys of x's levels (k = l + 128 for l < 0, l - 128 otherwise),
    // and the values of the levels of pooled keys.
    void (*levelKeys)(const float* x, float* keys, std::ptrdiff_t n, const LevelRange& q);
    void (*keyValues)(float* y, std::ptrdiff_t n, float scale);
};

const Int8Loops& portableInt8Loops();
#if defined(SIAMTRACK_KERNELS_AVX2)
const Int8Loops& avx2Int8Loops();
#endif
#if defined(SIAMTRACK_KERNELS_AVX512)
const Int8Loops& avx512Int8Loops();
#endif

}  // namespace kernels
}  // namespace mnn_engine

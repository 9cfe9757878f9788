// The element loops of int8-quantized models, with the exact roundings of the format's engine
// (each operation rounded to float in turn, never fused), on the active kernel set: levels from
// floats, requantized convolution sums, and the keys of the int8 max pooling.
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

// out[i] = the level of x[i] (NaN gives 0).
void quantizeLevels(const float* x, std::int16_t* out, std::ptrdiff_t n, const LevelRange& q);

// The values of a convolution's output channel from its int32 sums s:
//   v = float(s + add) * a * ratio + c   (dense; ratio != 0)   or   float(s + add) * a (ratio 0)
// clamped to [lo, hi], rounded half away from zero, times outScale.
struct Requantization {
    std::int32_t add;
    float a, ratio, c, lo, hi, outScale;
};
void requantizeRow(const std::int32_t* s, float* out, std::ptrdiff_t n, const Requantization& r);

// The int8 max pooling's keys of x's levels (k = l + 128 for l < 0, l - 128 otherwise), and the
// values of the levels of pooled keys.
void levelKeys(const float* x, float* keys, std::ptrdiff_t n, const LevelRange& q);
void keyValues(float* y, std::ptrdiff_t n, float scale);

}  // namespace kernels
}  // namespace mnn_engine

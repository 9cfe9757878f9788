/*
 * Turns floats into integer levels, convolution sums into output values, and levels into pooling
 * keys and back, in a scalar, an 8-wide AVX2 and a 16-wide AVX-512 form. The vector loops take
 * full vectors and leave the remaining elements to scalar code that applies the same steps in the
 * same order. That order matters: scale first, then clamp, then round by adding a signed half and
 * truncating. Callers reach the loops through the three table functions at the end. The loops keep
 * no state, and their loads and stores are unaligned, so arrays need only their element type's
 * alignment.
 */
#include "int8_loops.hpp"

#include <algorithm>

#if defined(SIAMTRACK_KERNELS_AVX512) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Guards the AVX2 loops as well as the AVX-512 ones, so both depend on the AVX-512 build switch.
#define SIAMTRACK_INT8_LOOPS_X86 1
#endif

// GCC 12 takes the undefined pass-through operand of its AVX-512 intrinsics for an
// uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mnn_engine {
namespace kernels {

namespace {

// Keeps the compiler from fusing the multiplication before it with an addition after it.
inline float unfused(float x) {
#ifdef SIAMTRACK_INT8_LOOPS_X86
    // Emits no instruction, but tells the compiler that x changes here, so the product must exist
    // as a rounded float before anything is added to it.
    __asm__("" : "+x"(x));
#else
    // The volatile round trip through memory forces the same rounding where the asm form is not
    // available.
    volatile float v = x;
    x = v;
#endif
    return x;
}

// f clamped to [lo, hi] (NaN, from scales that overflow, to 0), then rounded half away from
// zero.
inline float clampRound(float f, float lo, float hi) {
    // NaN has to go before the clamp: std::max and std::min would pass it through here, and
    // converting NaN to int is undefined.
    if (!(f == f)) f = 0.0f;
    f = std::min(std::max(f, lo), hi);
    // The cast truncates toward zero, so the half carries the sign of f: 2.5 becomes 3.0 and then
    // 3, -2.5 becomes -3.0 and then -3. Clamping first bounds what reaches the cast, so lo and hi
    // must fit an int.
    return static_cast<float>(static_cast<int>(f + (f < 0.0f ? -0.5f : 0.5f)));
}

inline int levelOf(float x, const LevelRange& q) {
    float f = x * q.inverse;
    if (!(f == f)) f = 0.0f;
    f = std::min(std::max(f, q.lo), q.hi);
    return static_cast<int>(f + (f < 0.0f ? -0.5f : 0.5f));
}

#ifdef SIAMTRACK_INT8_LOOPS_X86
// Compiles single functions for AVX-512 whatever the flags of the file, so they may run only after
// the processor has been checked for these four features.
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// round half away from zero of f (already clamped to int8 range), as a float.
AVX512 inline __m512 roundAway16(__m512 f) {
    const __m512 half = _mm512_set1_ps(0.5f);
    const __mmask16 neg = _mm512_cmp_ps_mask(f, _mm512_setzero_ps(), _CMP_LT_OQ);
    const __m512 h = _mm512_mask_blend_ps(neg, half, _mm512_set1_ps(-0.5f));
    // With no scale bits in the immediate, roundscale keeps no fraction bits, which makes it a
    // plain truncation to whole numbers.
    return _mm512_roundscale_ps(_mm512_add_ps(f, h), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Vector counterpart of levelOf, except that the levels stay floats so that levelKeys512 can go on
// computing with them.
AVX512 inline __m512 levels16(__m512 x, const LevelRange& q) {
    __m512 f = _mm512_mul_ps(x, _mm512_set1_ps(q.inverse));
    // Found before the clamp because _mm512_max_ps returns its second operand for NaN, which would
    // turn the lane into lo instead of 0.
    const __mmask16 nan = _mm512_cmp_ps_mask(f, f, _CMP_UNORD_Q);
    f = _mm512_mask_blend_ps(nan, f, _mm512_setzero_ps());
    f = _mm512_min_ps(_mm512_max_ps(f, _mm512_set1_ps(q.lo)), _mm512_set1_ps(q.hi));
    return roundAway16(f);
}

AVX512 void quantizeLevels512(const float* x, std::int16_t* out, std::ptrdiff_t n,
                              const LevelRange& q) {
    std::ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i l = _mm512_cvttps_epi32(levels16(_mm512_loadu_ps(x + i), q));
        // Keeps the low 16 bits of each level without saturating, like the cast in the tail loop,
        // so lo and hi must lie within int16.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi32_epi16(l));
    }
    for (; i < n; ++i) out[i] = static_cast<std::int16_t>(levelOf(x[i], q));
}

AVX512 void requantizeRow512(const std::int32_t* s, float* out, std::ptrdiff_t n,
                             const Requantization& r) {
    const __m512i add = _mm512_set1_epi32(r.add);
    const __m512 a = _mm512_set1_ps(r.a), ratio = _mm512_set1_ps(r.ratio),
                 c = _mm512_set1_ps(r.c), lo = _mm512_set1_ps(r.lo), hi = _mm512_set1_ps(r.hi),
                 scale = _mm512_set1_ps(r.outScale);
    // A ratio of 0 selects the form without ratio and c; it is a marker, not a factor, and
    // multiplying by it would wipe out the sum.
    const bool dense = r.ratio != 0.0f;
    std::ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 v = _mm512_cvtepi32_ps(
            _mm512_add_epi32(_mm512_loadu_si512(s + i), add));
        // a and ratio stay two separate multiplications, because a single factor a * ratio would
        // be rounded differently and could move a value across a rounding boundary.
        v = _mm512_mul_ps(v, a);
        if (dense) {
            v = _mm512_mul_ps(v, ratio);
            // Vector form of unfused: AVX-512F has fused multiply-add instructions, and without
            // this barrier the compiler could merge the product with the addition of c.
            __asm__("" : "+v"(v));
            v = _mm512_add_ps(v, c);
        }
        v = _mm512_min_ps(_mm512_max_ps(v, lo), hi);
        _mm512_storeu_ps(out + i, _mm512_mul_ps(roundAway16(v), scale));
    }
    for (; i < n; ++i) {
        float v = static_cast<float>(s[i] + r.add) * r.a;
        if (dense) v = unfused(v * r.ratio) + r.c;
        out[i] = clampRound(v, r.lo, r.hi) * r.outScale;
    }
}

AVX512 void levelKeys512(const float* x, float* keys, std::ptrdiff_t n, const LevelRange& q) {
    std::ptrdiff_t i = 0;
    const __m512 c128 = _mm512_set1_ps(128.0f);
    for (; i + 16 <= n; i += 16) {
        const __m512 l = levels16(_mm512_loadu_ps(x + i), q);
        // Levels are whole numbers here, so adding or subtracting 128 is exact. Level 0 counts as
        // non-negative and gets the lowest key, -128.
        const __mmask16 neg = _mm512_cmp_ps_mask(l, _mm512_setzero_ps(), _CMP_LT_OQ);
        _mm512_storeu_ps(keys + i, _mm512_mask_blend_ps(neg, _mm512_sub_ps(l, c128),
                                                        _mm512_add_ps(l, c128)));
    }
    for (; i < n; ++i) {
        const int l = levelOf(x[i], q);
        keys[i] = static_cast<float>(l < 0 ? l + 128 : l - 128);
    }
}

AVX512 void keyValues512(float* y, std::ptrdiff_t n, float scale) {
    std::ptrdiff_t i = 0;
    const __m512 c128 = _mm512_set1_ps(128.0f), s = _mm512_set1_ps(scale);
    for (; i + 16 <= n; i += 16) {
        const __m512 k = _mm512_loadu_ps(y + i);
        const __mmask16 neg = _mm512_cmp_ps_mask(k, _mm512_setzero_ps(), _CMP_LT_OQ);
        // The shift by 128 with the sign test is its own inverse, so this is the same formula as
        // in levelKeys512: key 127 returns to level -1, key -123 to level 5.
        const __m512 l = _mm512_mask_blend_ps(neg, _mm512_sub_ps(k, c128), _mm512_add_ps(k, c128));
        _mm512_storeu_ps(y + i, _mm512_mul_ps(l, s));
    }
    for (; i < n; ++i) {
        const int k = static_cast<int>(y[i]);
        y[i] = static_cast<float>(k >= 0 ? k - 128 : k + 128) * scale;
    }
}
#undef AVX512

// This target does not itself include FMA, but build flags can add it, so requantizeRow256 has its
// barrier too.
#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256 roundAway8(__m256 f) {
    const __m256 neg = _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LT_OQ);
    // blendv chooses by the sign bit of each mask lane, and the comparison sets all bits of a lane
    // that is below 0.
    const __m256 h = _mm256_blendv_ps(_mm256_set1_ps(0.5f), _mm256_set1_ps(-0.5f), neg);
    return _mm256_round_ps(_mm256_add_ps(f, h), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

AVX2 inline __m256 levels8(__m256 x, const LevelRange& q) {
    __m256 f = _mm256_mul_ps(x, _mm256_set1_ps(q.inverse));
    f = _mm256_and_ps(f, _mm256_cmp_ps(f, f, _CMP_ORD_Q));  // NaN to 0
    f = _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(q.lo)), _mm256_set1_ps(q.hi));
    return roundAway8(f);
}

AVX2 void quantizeLevels256(const float* x, std::int16_t* out, std::ptrdiff_t n,
                            const LevelRange& q) {
    std::ptrdiff_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i l = _mm256_cvttps_epi32(levels8(_mm256_loadu_ps(x + i), q));
        // Packing the two 128-bit halves keeps the elements in order; the 256-bit pack works
        // within each half and would interleave them. Values outside int16 would saturate here.
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    for (; i < n; ++i) out[i] = static_cast<std::int16_t>(levelOf(x[i], q));
}

AVX2 void requantizeRow256(const std::int32_t* s, float* out, std::ptrdiff_t n,
                           const Requantization& r) {
    const __m256i add = _mm256_set1_epi32(r.add);
    const __m256 a = _mm256_set1_ps(r.a), ratio = _mm256_set1_ps(r.ratio),
                 c = _mm256_set1_ps(r.c), lo = _mm256_set1_ps(r.lo), hi = _mm256_set1_ps(r.hi),
                 scale = _mm256_set1_ps(r.outScale);
    const bool dense = r.ratio != 0.0f;
    std::ptrdiff_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_cvtepi32_ps(_mm256_add_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), add));
        v = _mm256_mul_ps(v, a);
        if (dense) {
            v = _mm256_mul_ps(v, ratio);
            __asm__("" : "+x"(v));
            v = _mm256_add_ps(v, c);
        }
        v = _mm256_min_ps(_mm256_max_ps(v, lo), hi);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(roundAway8(v), scale));
    }
    for (; i < n; ++i) {
        float v = static_cast<float>(s[i] + r.add) * r.a;
        if (dense) v = unfused(v * r.ratio) + r.c;
        out[i] = clampRound(v, r.lo, r.hi) * r.outScale;
    }
}

AVX2 void levelKeys256(const float* x, float* keys, std::ptrdiff_t n, const LevelRange& q) {
    std::ptrdiff_t i = 0;
    const __m256 c128 = _mm256_set1_ps(128.0f);
    for (; i + 8 <= n; i += 8) {
        const __m256 l = levels8(_mm256_loadu_ps(x + i), q);
        const __m256 neg = _mm256_cmp_ps(l, _mm256_setzero_ps(), _CMP_LT_OQ);
        _mm256_storeu_ps(keys + i, _mm256_blendv_ps(_mm256_sub_ps(l, c128),
                                                    _mm256_add_ps(l, c128), neg));
    }
    for (; i < n; ++i) {
        const int l = levelOf(x[i], q);
        keys[i] = static_cast<float>(l < 0 ? l + 128 : l - 128);
    }
}

AVX2 void keyValues256(float* y, std::ptrdiff_t n, float scale) {
    std::ptrdiff_t i = 0;
    const __m256 c128 = _mm256_set1_ps(128.0f), s = _mm256_set1_ps(scale);
    for (; i + 8 <= n; i += 8) {
        const __m256 k = _mm256_loadu_ps(y + i);
        const __m256 neg = _mm256_cmp_ps(k, _mm256_setzero_ps(), _CMP_LT_OQ);
        const __m256 l = _mm256_blendv_ps(_mm256_sub_ps(k, c128), _mm256_add_ps(k, c128), neg);
        _mm256_storeu_ps(y + i, _mm256_mul_ps(l, s));
    }
    for (; i < n; ++i) {
        const int k = static_cast<int>(y[i]);
        y[i] = static_cast<float>(k >= 0 ? k - 128 : k + 128) * scale;
    }
}
#undef AVX2
#endif

void quantizeLevelsPortable(const float* x, std::int16_t* out, std::ptrdiff_t n,
                            const LevelRange& q) {
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(levelOf(x[i], q));
}

// With s = 1000, add = 24, a = 0.5, ratio = 0.25 and c = 3, v goes 1024, 512, 128, 131; a hi of
// 127 cuts it to 127, and outScale 0.5 gives 63.5.
void requantizeRowPortable(const std::int32_t* s, float* out, std::ptrdiff_t n,
                           const Requantization& r) {
    const bool dense = r.ratio != 0.0f;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // The offset is added in int32, so s[i] + add must not overflow; the conversion then
        // rounds sums beyond 2^24 in magnitude to the nearest float.
        float v = static_cast<float>(s[i] + r.add) * r.a;
        if (dense) v = unfused(v * r.ratio) + r.c;
        out[i] = clampRound(v, r.lo, r.hi) * r.outScale;
    }
}

// Negative levels get keys 0 to 127 and the others -128 to -1, so a maximum over keys prefers
// level -1 (key 127) to level 5 (key -123).
void levelKeysPortable(const float* x, float* keys, std::ptrdiff_t n, const LevelRange& q) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const int l = levelOf(x[i], q);
        keys[i] = static_cast<float>(l < 0 ? l + 128 : l - 128);
    }
}

// Works in place: y holds pooled keys on entry and values on return. Keys are whole numbers, so
// the cast to int loses nothing.
void keyValuesPortable(float* y, std::ptrdiff_t n, float scale) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const int k = static_cast<int>(y[i]);
        y[i] = static_cast<float>(k >= 0 ? k - 128 : k + 128) * scale;
    }
}

}  // namespace

const Int8Loops& portableInt8Loops() {
    static const Int8Loops loops = {Int8Isa::Portable, quantizeLevelsPortable,
                                    requantizeRowPortable, levelKeysPortable, keyValuesPortable};
    return loops;
}

#if defined(SIAMTRACK_KERNELS_AVX2)
const Int8Loops& avx2Int8Loops() {
#ifdef SIAMTRACK_INT8_LOOPS_X86
    static const Int8Loops loops = {Int8Isa::Avx2, quantizeLevels256, requantizeRow256,
                                    levelKeys256, keyValues256};
    return loops;
#else
    // The table returned here reports Int8Isa::Portable, so code that reads isa sees the loops it
    // really gets.
    return portableInt8Loops();
#endif
}
#endif

#if defined(SIAMTRACK_KERNELS_AVX512)
const Int8Loops& avx512Int8Loops() {
#ifdef SIAMTRACK_INT8_LOOPS_X86
    static const Int8Loops loops = {Int8Isa::Avx512, quantizeLevels512, requantizeRow512,
                                    levelKeys512, keyValues512};
    return loops;
#else
    return portableInt8Loops();
#endif
}
#endif

}  // namespace kernels
}  // namespace mnn_engine

// Bilinear resampling of the context square into the float patch, with the 8-bit arithmetic of
// OpenCV's INTER_LINEAR resize:
//
// - Coefficients. Output column d samples the square at fx = (float)((d + 0.5) * scale - 0.5),
//   scale = 1 / (patchSide / cropSide) in double; sx = floor(fx) and the weights of columns sx
//   and sx + 1 are round((1 - f) * 2048) and round(f * 2048) with f = fx - sx (11-bit fixed
//   point, ties to even). Columns before the first or past the last take that edge column
//   alone (weights 2048 and 0); from the first output column whose sx + 1 reaches past the
//   last column on, the sum is that column times 2048. Rows use the same formula without the
//   edge handling of the weights: the row index is clamped and the weights stay as computed.
// - Horizontal pass: each channel of a row, sum of the two weighted samples, exact in 32 bits.
// - Vertical pass: (((h0 >> 4) * b0 >> 16) + ((h1 >> 4) * b1 >> 16) + 2) >> 2 for the sums h0, h1
//   of the two rows and their weights b0, b1: the arithmetic of the library's vector loop,
//   which its loop over the samples left after the last whole vector repeats, so every sample
//   of a row is computed alike (no result exceeds 255).
// - Exact halving (cropSide = 2 * patchSide) is an area average in the library, and equal
//   sides a plain copy; neither is reproduced here.
//
// Once per process the result is compared with cv::resize on a fixed pseudo-random image; an
// image library that computes otherwise gets every call back.
#include "tracker/float_patch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SIAMTRACK_FLOAT_PATCH_SSE2 1
#else
#define SIAMTRACK_FLOAT_PATCH_SSE2 0
#endif
// AVX2 and AVX-512 loops beside them, built for a processor that may lack them and used only
// where FloatPatchLoops found the processor has them.
#if SIAMTRACK_FLOAT_PATCH_SSE2 && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
// GCC 12 reports the undefined inputs of the AVX-512 intrinsics' unmasked forms as maybe
// uninitialised, at their definitions: silenced for the header only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define SIAMTRACK_FLOAT_PATCH_AVX2 1
#else
#define SIAMTRACK_FLOAT_PATCH_AVX2 0
#endif

namespace siamtrack::tracker {

namespace {

constexpr int coefBits = 11;
constexpr int coefOne = 1 << coefBits;  // 2048
constexpr int channels = 3;

// Sample positions and weights along one axis.
struct AxisPlan {
    int* index;      // per output position: first source index (clamped along x)
    short* weight;   // per output position: the two weights
    int exactUntil;  // x only: output positions from here on take the last column alone
};

void planAxis(int srcSide, int dstSide, bool clampWeights, AxisPlan& plan) {
    const double scale = 1.0 / (static_cast<double>(dstSide) / static_cast<double>(srcSide));
    plan.exactUntil = dstSide;
    for (int d = 0; d < dstSide; ++d) {
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int s = cvFloor(f);
        f -= static_cast<float>(s);
        if (clampWeights) {
            if (s < 0) {
                f = 0.0f;
                s = 0;
            }
            if (s + 1 >= srcSide) {
                plan.exactUntil = std::min(plan.exactUntil, d);
                if (s >= srcSide - 1) {
                    f = 0.0f;
                    s = srcSide - 1;
                }
            }
        }
        plan.index[d] = s;
        plan.weight[2 * d] = cv::saturate_cast<short>((1.0f - f) * static_cast<float>(coefOne));
        plan.weight[2 * d + 1] = cv::saturate_cast<short>(f * static_cast<float>(coefOne));
    }
}

// Where the square's rows come from: the frame, with the fill colour outside it.
struct SquareSource {
    const cv::Mat* frame;
    int x, y, side;
    unsigned char fill[channels];
};

// One square row: its side * 3 bytes, and how many bytes may be read from its start (at
// least that many; more where the memory after it belongs to the same image or buffer).
struct RowBytes {
    const unsigned char* data;
    std::size_t readable;
};

// Bytes the vector loops may read past a row's last sample; the assembled rows carry them.
constexpr std::size_t rowSlack = 8;

// Square row v. A row that leaves the frame sideways is assembled in `row`, whose fill parts
// the caller writes once; a row wholly outside the frame is `fillRow`.
RowBytes squareRow(const SquareSource& src, int v, unsigned char* row,
                   const unsigned char* fillRow) {
    const cv::Mat& f = *src.frame;
    const std::size_t rowBytes = static_cast<std::size_t>(src.side) * channels;
    const long long fy = static_cast<long long>(src.y) + v;
    if (fy < 0 || fy >= f.rows) return {fillRow, rowBytes + rowSlack};
    const unsigned char* line = f.ptr(static_cast<int>(fy));
    if (src.x >= 0 && static_cast<long long>(src.x) + src.side <= f.cols) {
        const unsigned char* start = line + static_cast<std::size_t>(src.x) * channels;
        return {start, static_cast<std::size_t>(f.dataend - start)};
    }
    const long long x0 = std::max<long long>(src.x, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(src.x) + src.side, f.cols);
    if (x1 > x0) {
        std::memcpy(row + static_cast<std::size_t>(x0 - src.x) * channels,
                    line + static_cast<std::size_t>(x0) * channels,
                    static_cast<std::size_t>(x1 - x0) * channels);
    }
    return {row, rowBytes + rowSlack};
}

// Output pixels up to which the vector loops' 8-byte loads of a row stay within its readable
// bytes.
int vectorPixels(const RowBytes& src, const AxisPlan& xs) {
    int end = xs.exactUntil;
    while (end > 0 && static_cast<std::size_t>(xs.index[end - 1]) * channels + 8 > src.readable) {
        --end;
    }
    return end;
}

// Horizontal pass of one square row into sums (patchSide * 3 of them, and up to four more that
// are overwritten), from output pixel `from` on.
void horizontalPass(const RowBytes& src, const AxisPlan& xs, int dstSide, int* sums,
                    int from = 0) {
    const unsigned char* s = src.data;
    // Local copies: the stores to sums could otherwise change the plan's pointers, as far as
    // the compiler knows, and would make it load them again for every pixel.
    const int* const index = xs.index;
    const short* const weight = xs.weight;
    const int exact = xs.exactUntil;
    int d = from;
#if SIAMTRACK_FLOAT_PATCH_SSE2
    // Pixels whose 8-byte load stays within the readable bytes: the two pixels' channels are
    // interleaved as (B0, B1, G0, G1, R0, R1) and multiplied pairwise by (a0, a1). Each store
    // also writes the next pixel's first sum, which that pixel then overwrites.
    const int vectorEnd = vectorPixels(src, xs);
    const __m128i zero = _mm_setzero_si128();
    const auto pixelSums = [&](int at) {
        const unsigned char* p = s + static_cast<std::size_t>(index[at]) * channels;
        const __m128i px =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        int w;  // the pixel's two weights, a0 in the low half
        std::memcpy(&w, weight + 2 * at, sizeof w);
        return _mm_madd_epi16(_mm_unpacklo_epi16(px, _mm_srli_si128(px, 6)), _mm_set1_epi32(w));
    };
    for (; d + 2 <= vectorEnd; d += 2) {
        const __m128i first = pixelSums(d), second = pixelSums(d + 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 3 * d), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 3 * d + 3), second);
    }
    for (; d < vectorEnd; ++d) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 3 * d), pixelSums(d));
    }
#endif
    for (; d < exact; ++d) {
        const unsigned char* p = s + static_cast<std::size_t>(index[d]) * channels;
        const int a0 = weight[2 * d], a1 = weight[2 * d + 1];
        int* o = sums + 3 * d;
        o[0] = p[0] * a0 + p[3] * a1;
        o[1] = p[1] * a0 + p[4] * a1;
        o[2] = p[2] * a0 + p[5] * a1;
    }
    for (; d < dstSide; ++d) {
        const unsigned char* p = s + static_cast<std::size_t>(index[d]) * channels;
        int* o = sums + 3 * d;
        o[0] = p[0] * coefOne;
        o[1] = p[1] * coefOne;
        o[2] = p[2] * coefOne;
    }
}

// Vertical pass of one output row from the sums of its two square rows, from sample `from` on.
void verticalPass(const int* h0, const int* h1, int b0, int b1, int width, float* out,
                  int from = 0) {
    int j = from;
#if SIAMTRACK_FLOAT_PATCH_SSE2
    // Eight samples at a time in 16-bit lanes, as the image library's vector loop does.
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(b0));
    const __m128i w1 = _mm_set1_epi16(static_cast<short>(b1));
    const __m128i two = _mm_set1_epi16(2);
    const __m128i zero = _mm_setzero_si128();
    for (; j + 8 <= width; j += 8) {
        const __m128i s0 = _mm_packs_epi32(
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + j)), 4),
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + j + 4)), 4));
        const __m128i s1 = _mm_packs_epi32(
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + j)), 4),
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + j + 4)), 4));
        __m128i t = _mm_adds_epi16(_mm_mulhi_epi16(s0, w0), _mm_mulhi_epi16(s1, w1));
        t = _mm_srai_epi16(_mm_adds_epi16(t, two), 2);
        t = _mm_min_epi16(_mm_max_epi16(t, zero), _mm_set1_epi16(255));
        _mm_storeu_ps(out + j, _mm_cvtepi32_ps(_mm_unpacklo_epi16(t, zero)));
        _mm_storeu_ps(out + j + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(t, zero)));
    }
#endif
    for (; j < width; ++j) {
        const int t = (((h0[j] >> 4) * b0) >> 16) + (((h1[j] >> 4) * b1) >> 16);
        out[j] = static_cast<float>((t + 2) >> 2);
    }
}

#if SIAMTRACK_FLOAT_PATCH_AVX2
// The horizontal pass two pixels at a time: the same products and sums as the loop above, one
// pixel in each 128-bit half; the six sums of the pair are stored together.
__attribute__((target("avx2"))) void horizontalPassAvx2(const RowBytes& src, const AxisPlan& xs,
                                                        int dstSide, int* sums) {
    const unsigned char* s = src.data;
    const int* const index = xs.index;
    const short* const weight = xs.weight;
    const int vectorEnd = vectorPixels(src, xs);
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    int d = 0;
    for (; d + 2 <= vectorEnd; d += 2) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
            s + static_cast<std::size_t>(index[d]) * channels));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
            s + static_cast<std::size_t>(index[d + 1]) * channels));
        const __m256i px = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
        const __m256i pairs = _mm256_unpacklo_epi16(px, _mm256_srli_si256(px, 6));
        // Both pixels' weight pairs, each over its half.
        const __m256i w = _mm256_permutevar8x32_epi32(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weight + 2 * d))),
            spread);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 3 * d),
                            _mm256_permutevar8x32_epi32(_mm256_madd_epi16(pairs, w), gather));
    }
    horizontalPass(src, xs, dstSide, sums, d);
}

// The vertical pass sixteen samples at a time with the same 16-bit arithmetic; the packing
// and unpacking work within each 128-bit half, so the samples come out in order.
__attribute__((target("avx2"))) void verticalPassAvx2(const int* h0, const int* h1, int b0,
                                                      int b1, int width, float* out) {
    const __m256i w0 = _mm256_set1_epi16(static_cast<short>(b0));
    const __m256i w1 = _mm256_set1_epi16(static_cast<short>(b1));
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(255);
    int j = 0;
    for (; j + 16 <= width; j += 16) {
        const __m256i s0 = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + j)), 4),
            _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + j + 8)), 4));
        const __m256i s1 = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + j)), 4),
            _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + j + 8)), 4));
        __m256i t = _mm256_adds_epi16(_mm256_mulhi_epi16(s0, w0), _mm256_mulhi_epi16(s1, w1));
        t = _mm256_srai_epi16(_mm256_adds_epi16(t, two), 2);
        t = _mm256_min_epi16(_mm256_max_epi16(t, zero), top);
        _mm256_storeu_ps(out + j, _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(t, zero)));
        _mm256_storeu_ps(out + j + 8, _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(t, zero)));
    }
    verticalPass(h0, h1, b0, b1, width, out, j);
}

// The two passes with AVX-512: four pixels, or thirty-two samples, at a time (one pixel, or
// four pairs of sums, in each 128-bit quarter), with the same arithmetic again.
__attribute__((target("avx512f,avx512bw"))) void horizontalPassAvx512(const RowBytes& src,
                                                                     const AxisPlan& xs,
                                                                     int dstSide, int* sums) {
    const unsigned char* s = src.data;
    const int* const index = xs.index;
    const short* const weight = xs.weight;
    const int vectorEnd = vectorPixels(src, xs);
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i gather =
        _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15);
    const auto pixel = [s, index](int at) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
            s + static_cast<std::size_t>(index[at]) * channels));
    };
    int d = 0;
    for (; d + 4 <= vectorEnd; d += 4) {
        const __m256i four = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_unpacklo_epi64(pixel(d), pixel(d + 1))),
            _mm_unpacklo_epi64(pixel(d + 2), pixel(d + 3)), 1);
        const __m512i px = _mm512_cvtepu8_epi16(four);
        const __m512i pairs = _mm512_unpacklo_epi16(px, _mm512_bsrli_epi128(px, 6));
        const __m512i w = _mm512_permutexvar_epi32(
            spread, _mm512_castsi128_si512(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + 2 * d))));
        _mm512_storeu_si512(sums + 3 * d,
                            _mm512_permutexvar_epi32(gather, _mm512_madd_epi16(pairs, w)));
    }
    horizontalPass(src, xs, dstSide, sums, d);
}

__attribute__((target("avx512f,avx512bw"))) void verticalPassAvx512(const int* h0, const int* h1,
                                                                   int b0, int b1, int width,
                                                                   float* out) {
    const __m512i w0 = _mm512_set1_epi16(static_cast<short>(b0));
    const __m512i w1 = _mm512_set1_epi16(static_cast<short>(b1));
    const __m512i two = _mm512_set1_epi16(2);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i top = _mm512_set1_epi16(255);
    int j = 0;
    for (; j + 32 <= width; j += 32) {
        const __m512i s0 = _mm512_packs_epi32(_mm512_srai_epi32(_mm512_loadu_si512(h0 + j), 4),
                                              _mm512_srai_epi32(_mm512_loadu_si512(h0 + j + 16), 4));
        const __m512i s1 = _mm512_packs_epi32(_mm512_srai_epi32(_mm512_loadu_si512(h1 + j), 4),
                                              _mm512_srai_epi32(_mm512_loadu_si512(h1 + j + 16), 4));
        __m512i t = _mm512_adds_epi16(_mm512_mulhi_epi16(s0, w0), _mm512_mulhi_epi16(s1, w1));
        t = _mm512_srai_epi16(_mm512_adds_epi16(t, two), 2);
        t = _mm512_min_epi16(_mm512_max_epi16(t, zero), top);
        _mm512_storeu_ps(out + j, _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(t, zero)));
        _mm512_storeu_ps(out + j + 16, _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(t, zero)));
    }
    verticalPassAvx2(h0 + j, h1 + j, b0, b1, width - j, out + j);
}
#endif

// The loops' instruction sets in the order of FloatPatchLoops, each with its name and whether
// this processor has it (read once per process).
struct LoopSet {
    FloatPatchLoops::Set set;
    const char* name;
    bool supported;
};

const std::vector<LoopSet>& loopSets() {
    static const std::vector<LoopSet> sets = [] {
        std::vector<LoopSet> all;
#if SIAMTRACK_FLOAT_PATCH_AVX2
        // The processor's features are read here even if this runs before the compiler's own
        // start-up code has read them (from another library's initialisation, say).
        __builtin_cpu_init();
        all.push_back({FloatPatchLoops::Set::avx512, "avx512",
                       __builtin_cpu_supports("avx512f") != 0 &&
                           __builtin_cpu_supports("avx512bw") != 0});
        all.push_back({FloatPatchLoops::Set::avx2, "avx2", __builtin_cpu_supports("avx2") != 0});
#endif
        all.push_back({FloatPatchLoops::Set::portable, "portable", true});
        return all;
    }();
    return sets;
}

// Output rows [dyBegin, dyEnd) of the patch.
void resampleRows(const SquareSource& src, const AxisPlan& xs, const AxisPlan& ys,
                  int dstSide, int dyBegin, int dyEnd, FloatPatchLoops loops, cv::Mat& out) {
    const int width = dstSide * channels;
    const std::size_t rowBytes = static_cast<std::size_t>(src.side) * channels;
    // Two rows of sums, the square row they hold, and two assembled square rows.
    cv::AutoBuffer<int, 2 * (3 * 320 + 4)> sumBuf(static_cast<std::size_t>(2 * (width + 4)));
    cv::AutoBuffer<unsigned char, 2 * (3 * 640 + rowSlack)> rowBuf(2 * (rowBytes + rowSlack));
    int* sums[2] = {sumBuf.data(), sumBuf.data() + width + 4};
    int held[2] = {-1, -1};
    unsigned char* row = rowBuf.data();
    unsigned char* fillRow = rowBuf.data() + rowBytes + rowSlack;
    std::memset(row, 0, 2 * (rowBytes + rowSlack));
    for (std::size_t i = 0; i < rowBytes; i += channels) {
        std::memcpy(row + i, src.fill, channels);
        std::memcpy(fillRow + i, src.fill, channels);
    }
    const int last = src.side - 1;
    const FloatPatchLoops::Set set = loops.set();
    const auto horizontal = [&](int v, int* sumsOut) {
        const RowBytes bytes = squareRow(src, v, row, fillRow);
#if SIAMTRACK_FLOAT_PATCH_AVX2
        if (set == FloatPatchLoops::Set::avx512) {
            horizontalPassAvx512(bytes, xs, dstSide, sumsOut);
            return;
        }
        if (set == FloatPatchLoops::Set::avx2) {
            horizontalPassAvx2(bytes, xs, dstSide, sumsOut);
            return;
        }
#endif
        horizontalPass(bytes, xs, dstSide, sumsOut);
    };
    for (int dy = dyBegin; dy < dyEnd; ++dy) {
        const int sy = ys.index[dy];
        const int want[2] = {std::min(std::max(sy, 0), last), std::min(std::max(sy + 1, 0), last)};
        // Each tap's row of sums: reused when held, else computed into the slot the other
        // tap does not need.
        int slot0 = held[0] == want[0] ? 0 : (held[1] == want[0] ? 1 : -1);
        if (slot0 < 0) {
            slot0 = held[0] == want[1] ? 1 : 0;
            horizontal(want[0], sums[slot0]);
            held[slot0] = want[0];
        }
        int slot1 = held[slot0] == want[1] ? slot0 : (held[1 - slot0] == want[1] ? 1 - slot0 : -1);
        if (slot1 < 0) {
            slot1 = 1 - slot0;
            horizontal(want[1], sums[slot1]);
            held[slot1] = want[1];
        }
#if SIAMTRACK_FLOAT_PATCH_AVX2
        if (set == FloatPatchLoops::Set::avx512) {
            verticalPassAvx512(sums[slot0], sums[slot1], ys.weight[2 * dy], ys.weight[2 * dy + 1],
                               width, out.ptr<float>(dy));
            continue;
        }
        if (set == FloatPatchLoops::Set::avx2) {
            verticalPassAvx2(sums[slot0], sums[slot1], ys.weight[2 * dy], ys.weight[2 * dy + 1],
                             width, out.ptr<float>(dy));
            continue;
        }
#endif
        verticalPass(sums[slot0], sums[slot1], ys.weight[2 * dy], ys.weight[2 * dy + 1],
                     width, out.ptr<float>(dy));
    }
}

bool resampleWith(const SquareSource& src, int patchSide, FloatPatchLoops loops, cv::Mat& out) {
    const int side = src.side;
    if (side < 1 || patchSide < 1 || side == patchSide || side == 2 * patchSide ||
        patchSide == 2 * side) {
        return false;
    }
    cv::AutoBuffer<int, 4 * 320> ofs(static_cast<std::size_t>(2 * patchSide));
    cv::AutoBuffer<short, 4 * 320> coef(static_cast<std::size_t>(4 * patchSide));
    AxisPlan xs{ofs.data(), coef.data(), patchSide};
    AxisPlan ys{ofs.data() + patchSide, coef.data() + 2 * patchSide, patchSide};
    planAxis(side, patchSide, true, xs);
    planAxis(side, patchSide, false, ys);

    out.create(patchSide, patchSide, CV_32FC3);
    // About 16 output rows a task at least, and up to four tasks a thread, so that threads that
    // wake late find work left.
    const int tasks = std::max(1, std::min(4 * cv::getNumThreads(), patchSide / 16));
    const auto body = [&](const cv::Range& r) {
        for (int t = r.start; t < r.end; ++t) {
            const int begin = static_cast<int>(static_cast<long long>(patchSide) * t / tasks);
            const int end = static_cast<int>(static_cast<long long>(patchSide) * (t + 1) / tasks);
            resampleRows(src, xs, ys, patchSide, begin, end, loops, out);
        }
    };
    if (tasks == 1) {
        body(cv::Range(0, 1));
    } else {
        cv::parallel_for_(cv::Range(0, tasks), body, tasks);
    }
    return true;
}

// Compares the resampling with cv::resize and convertTo on a fixed pseudo-random image, for
// shrinking and enlarging to odd and even sides.
bool matchesImageLibrary() {
    cv::Mat image(301, 301, CV_8UC3);
    std::uint32_t state = 12345u;
    for (int r = 0; r < image.rows; ++r) {
        unsigned char* p = image.ptr(r);
        for (int i = 0; i < image.cols * channels; ++i) {
            state = state * 1664525u + 1013904223u;
            p[i] = static_cast<unsigned char>(state >> 24);
        }
    }
    const cv::Size sides[] = {{301, 287}, {200, 127}, {97, 287}, {301, 45}, {150, 151}};
    for (const cv::Size& s : sides) {
        const cv::Mat square = image(cv::Rect(0, 0, s.width, s.width));
        cv::Mat resized, expected, got;
        cv::resize(square, resized, cv::Size(s.height, s.height), 0, 0, cv::INTER_LINEAR);
        resized.convertTo(expected, CV_32FC3);
        if (!resampleWith(SquareSource{&square, 0, 0, s.width, {0, 0, 0}}, s.height,
                          FloatPatchLoops(), got) ||
            cv::norm(expected, got, cv::NORM_INF) != 0.0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> floatPatchLoopSets() {
    std::vector<std::string> names;
    for (const LoopSet& set : loopSets()) {
        if (set.supported) names.emplace_back(set.name);
    }
    return names;
}

FloatPatchLoops::FloatPatchLoops() {
    static const Set best = [] {
        for (const LoopSet& set : loopSets()) {
            if (set.supported) return set.set;
        }
        return Set::portable;
    }();
    set_ = best;
}

FloatPatchLoops::FloatPatchLoops(const std::string& name) {
    for (const LoopSet& set : loopSets()) {
        if (name != set.name) continue;
        if (!set.supported) {
            throw std::invalid_argument("float patch loops \"" + name +
                                        "\": this processor lacks their instruction set");
        }
        set_ = set.set;
        return;
    }
    std::string builtIn;
    for (const LoopSet& set : loopSets()) {
        builtIn += (builtIn.empty() ? "" : ", ") + std::string(set.name);
    }
    throw std::invalid_argument("float patch loops \"" + name + "\" are unknown (built in: " +
                                builtIn + ")");
}

const char* FloatPatchLoops::name() const {
    for (const LoopSet& set : loopSets()) {
        if (set.set == set_) return set.name;
    }
    return "portable";
}

bool reproducesImageLibrary() {
    static const bool same = matchesImageLibrary();
    return same;
}

bool resampleToFloatPatch(const cv::Mat& frame, int x, int y, int cropSide,
                          const cv::Scalar& fill, int patchSide, FloatPatchLoops loops,
                          cv::Mat& out) {
    if (frame.type() != CV_8UC3 || frame.empty() || !reproducesImageLibrary()) return false;
    SquareSource src{&frame, x, y, cropSide, {}};
    for (int c = 0; c < channels; ++c) src.fill[c] = cv::saturate_cast<unsigned char>(fill[c]);
    return resampleWith(src, patchSide, loops, out);
}

}  // namespace siamtrack::tracker

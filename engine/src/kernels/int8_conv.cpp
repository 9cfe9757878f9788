/*
 * Computes the raw int32 sums of a 2-D convolution of int16 input levels with int8 weights; no
 * bias or rescaling is applied. The constructor lays the weights out once and picks a kernel, and
 * run cuts the output plane into tiles and hands tile and group pairs to the thread pool. Each
 * such task gathers the inputs its columns read into its thread's slice of the caller's scratch,
 * then multiplies them by the group's weight rows. The byte kernels also need the input repacked
 * into shared words, which must be complete before a tile starts. Depthwise shapes bypass packing
 * and scratch and run a direct loop.
 */
#include "int8_conv.hpp"

#include <algorithm>
#include <cstring>

#include "thread_pool.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Needs GCC or Clang because the kernels rely on per-function target attributes and
// __builtin_cpu_supports; other builds keep gemmPortable and the depthwise loop.
#define SIAMTRACK_INT8_X86 1
#endif

namespace mnn_engine {
namespace kernels {

namespace {

#ifdef SIAMTRACK_INT8_X86
// AVX-VNNI (CPUID leaf 7, subleaf 1, EAX bit 4); the AVX2 kernel set runs only where the
// system saves the AVX registers.
bool hasAvxVnni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 when the processor has no leaf 7, so older CPUs report false
    // instead of testing a meaningless register.
    return __get_cpuid_count(7, 1, &a, &b, &c, &d) != 0 && (a >> 4 & 1u) != 0;
}
#endif

// Columns of the output plane one task packs and multiplies at a time.
constexpr int kTileColumns = 64;

// sums[o][n] for the channels [0, rows) of a group: weights `w` (rows x pairs int32 words of
// two int16), packed columns `cols` (pairs x kTileColumns words of two int16: taps 2p, 2p + 1
// of column n), `count` columns written at sums + o * stride.
void gemmPortable(const std::int32_t* w, int rows, int pairs, const std::int16_t* cols,
                  int count, std::int32_t* sums, std::ptrdiff_t stride) {
    // Accumulates a full tile whatever `count` is, which keeps the inner loop at a fixed length;
    // the caller must therefore have filled the columns past `count` too.
    std::int32_t acc[kTileColumns];
    for (int o = 0; o < rows; ++o) {
        std::fill(acc, acc + kTileColumns, 0);
        const std::int32_t* wr = w + static_cast<std::ptrdiff_t>(o) * pairs;
        for (int p = 0; p < pairs; ++p) {
            std::int32_t word = wr[p];
            std::int16_t w0, w1;
            // The halves are taken by memory position, not by shifting, to mirror how the
            // constructor wrote them. memcpy also avoids reading an int32 object through an int16
            // pointer.
            std::memcpy(&w0, &word, 2);
            std::memcpy(&w1, reinterpret_cast<const char*>(&word) + 2, 2);
            const std::int16_t* c = cols + static_cast<std::ptrdiff_t>(p) * kTileColumns * 2;
            for (int n = 0; n < kTileColumns; ++n) {
                // With taps 3 and -2 against weights 5 and 7, this adds 15 - 14 = 1 to the column.
                acc[n] += std::int32_t(c[2 * n]) * w0 + std::int32_t(c[2 * n + 1]) * w1;
            }
        }
        // `stride` counts int32 elements, while the copy length is in bytes. Stopping at `count`
        // keeps the neighbouring tile's sums intact.
        std::memcpy(sums + o * stride, acc, static_cast<std::size_t>(count) * 4);
    }
}

#ifdef SIAMTRACK_INT8_X86
__attribute__((target("avx2"))) void gemmAvx2(const std::int32_t* w, int rows, int pairs,
                                               const std::int16_t* cols, int count,
                                               std::int32_t* sums, std::ptrdiff_t stride) {
    // Four rows by 16 columns take eight accumulators, which with two inputs and one broadcast
    // weight fit the 16 ymm registers.
    for (int o = 0; o < rows; o += 4) {
        const int nr = std::min(4, rows - o);
        const std::int32_t* wr[4];
        for (int r = 0; r < 4; ++r) {
            // A short last block repeats its final row so the inner loops can stay at four. With
            // rows = 6 and o = 4, nr is 2 and the pointers are rows 4, 5, 5, 5; the repeats are
            // computed but not stored.
            wr[r] = w + static_cast<std::ptrdiff_t>(o + std::min(r, nr - 1)) * pairs;
        }
        // kTileColumns must stay a multiple of 16 here, and of 32 in gemmVnni, or the whole-vector
        // loads would run past a tap pair's row of the tile.
        for (int n = 0; n < kTileColumns; n += 16) {
            // For count = 40 the blocks have 16, 16 and 8 columns left, and the fourth gets -8 and
            // ends the loop.
            const int left = std::min(16, count - n);
            if (left <= 0) {
                break;
            }
            __m256i a[4][2];
            for (int r = 0; r < 4; ++r) {
                a[r][0] = _mm256_setzero_si256();
                a[r][1] = _mm256_setzero_si256();
            }
            for (int p = 0; p < pairs; ++p) {
                // A column takes two int16 per pair, so one 256-bit load covers 8 columns and c +
                // 16 starts the next 8.
                const std::int16_t* c =
                    cols + (static_cast<std::ptrdiff_t>(p) * kTileColumns + n) * 2;
                const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
                const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16));
                for (int r = 0; r < 4; ++r) {
                    const __m256i b = _mm256_set1_epi32(wr[r][p]);
                    // madd multiplies the int16 halves and adds each neighbouring pair into one
                    // int32. Weights come from int8, so a pair is at most 2 * 32768 * 128 =
                    // 8388608 in magnitude and cannot overflow.
                    a[r][0] = _mm256_add_epi32(a[r][0], _mm256_madd_epi16(v0, b));
                    a[r][1] = _mm256_add_epi32(a[r][1], _mm256_madd_epi16(v1, b));
                }
            }
            // Goes through a buffer because a direct 16-column store would write past `left`, into
            // sums that belong to another row or to a tile another thread may be writing.
            alignas(32) std::int32_t tmp[16];
            for (int r = 0; r < nr; ++r) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), a[r][0]);
                _mm256_store_si256(reinterpret_cast<__m256i*>(tmp + 8), a[r][1]);
                std::memcpy(sums + (o + r) * stride + n, tmp, static_cast<std::size_t>(left) * 4);
            }
        }
    }
}

// The u8 x s8 form: cols holds quads x kTileColumns x 4 bytes (input level + 128 of taps
// 4q .. 4q + 3 of each column), w rows of quads int32 words; each row's sum minus 128 times
// its weight sum (offsets[r]) is the exact sum of level times weight.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void gemmVnni(
    const std::int32_t* w, const std::int32_t* offsets, int rows, int quads,
    const std::uint8_t* cols, int count, std::int32_t* sums, std::ptrdiff_t stride) {
    // Same four-row scheme as gemmAvx2, with 32 columns per block since a 512-bit vector holds 16
    // column words.
    for (int o = 0; o < rows; o += 4) {
        const int nr = std::min(4, rows - o);
        const std::int32_t* wr[4];
        for (int r = 0; r < 4; ++r) {
            wr[r] = w + static_cast<std::ptrdiff_t>(o + std::min(r, nr - 1)) * quads;
        }
        for (int n = 0; n < kTileColumns; n += 32) {
            const int left = std::min(32, count - n);
            if (left <= 0) {
                break;
            }
            __m512i a[4][2];
            for (int r = 0; r < 4; ++r) {
                a[r][0] = _mm512_setzero_si512();
                a[r][1] = _mm512_setzero_si512();
            }
            for (int q = 0; q < quads; ++q) {
                const std::uint8_t* c =
                    cols + (static_cast<std::ptrdiff_t>(q) * kTileColumns + n) * 4;
                const __m512i v0 = _mm512_loadu_si512(c);
                const __m512i v1 = _mm512_loadu_si512(c + 64);
                for (int r = 0; r < 4; ++r) {
                    const __m512i b = _mm512_set1_epi32(wr[r][q]);
                    // dpbusd takes unsigned bytes from the input and signed bytes from the
                    // weights, which is why levels are stored with 128 added. It adds the four
                    // products to the int32 lane without saturating.
                    a[r][0] = _mm512_dpbusd_epi32(a[r][0], v0, b);
                    a[r][1] = _mm512_dpbusd_epi32(a[r][1], v1, b);
                }
            }
            // One mask bit per column: left = 20 gives m0 = 0xffff and m1 = 0x000f. The full case
            // is split off because shifting 1u by 32 would be undefined.
            const __mmask16 m0 = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
            const __mmask16 m1 = left >= 32   ? __mmask16(0xffff)
                                 : left > 16 ? __mmask16((1u << (left - 16)) - 1)
                                             : __mmask16(0);
            for (int r = 0; r < nr; ++r) {
                // Removes the bias of the +128 input. Level -3 with weight 5 is accumulated as 125
                // * 5 = 625, and 625 - 128 * 5 = -15.
                const __m512i off = _mm512_set1_epi32(offsets[o + r]);
                // Masked-off lanes are not written, so no bounce buffer is needed even at the end
                // of the plane.
                _mm512_mask_storeu_epi32(sums + (o + r) * stride + n, m0,
                                         _mm512_sub_epi32(a[r][0], off));
                _mm512_mask_storeu_epi32(sums + (o + r) * stride + n + 16, m1,
                                         _mm512_sub_epi32(a[r][1], off));
            }
        }
    }
}

// The same with 256-bit AVX-VNNI (processors with AVX2 and VNNI but not AVX-512).
__attribute__((target("avx2,avxvnni"))) void gemmVnni256(const std::int32_t* w,
                                                         const std::int32_t* offsets, int rows,
                                                         int quads, const std::uint8_t* cols,
                                                         int count, std::int32_t* sums,
                                                         std::ptrdiff_t stride) {
    // Takes the same packed weights, offsets and columns as gemmVnni, so the two are
    // interchangeable; the block is 16 columns wide because a vector holds 8.
    for (int o = 0; o < rows; o += 4) {
        const int nr = std::min(4, rows - o);
        const std::int32_t* wr[4];
        for (int r = 0; r < 4; ++r) {
            wr[r] = w + static_cast<std::ptrdiff_t>(o + std::min(r, nr - 1)) * quads;
        }
        for (int n = 0; n < kTileColumns; n += 16) {
            const int left = std::min(16, count - n);
            if (left <= 0) {
                break;
            }
            __m256i a[4][2];
            for (int r = 0; r < 4; ++r) {
                a[r][0] = _mm256_setzero_si256();
                a[r][1] = _mm256_setzero_si256();
            }
            for (int q = 0; q < quads; ++q) {
                const std::uint8_t* c =
                    cols + (static_cast<std::ptrdiff_t>(q) * kTileColumns + n) * 4;
                const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
                const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32));
                for (int r = 0; r < 4; ++r) {
                    const __m256i b = _mm256_set1_epi32(wr[r][q]);
                    // The _avx_ form is the VEX-encoded instruction, which runs without AVX-512.
                    a[r][0] = _mm256_dpbusd_avx_epi32(a[r][0], v0, b);
                    a[r][1] = _mm256_dpbusd_avx_epi32(a[r][1], v1, b);
                }
            }
            // AVX2 code has no such mask registers, so the partial block is trimmed by memcpy as
            // in gemmAvx2.
            alignas(32) std::int32_t tmp[16];
            for (int r = 0; r < nr; ++r) {
                const __m256i off = _mm256_set1_epi32(offsets[o + r]);
                _mm256_store_si256(reinterpret_cast<__m256i*>(tmp),
                                   _mm256_sub_epi32(a[r][0], off));
                _mm256_store_si256(reinterpret_cast<__m256i*>(tmp + 8),
                                   _mm256_sub_epi32(a[r][1], off));
                std::memcpy(sums + (o + r) * stride + n, tmp, static_cast<std::size_t>(left) * 4);
            }
        }
    }
}
#endif

}  // namespace

// `levels` holds outC rows of k_ weights, ordered by input channel, then kernel row, then kernel
// column. They are copied into the object's own layouts, so the caller's array is not needed
// afterwards.
Int8Conv2D::Int8Conv2D(const Conv2DShape& shape, const std::int8_t* levels, Int8Isa isa,
                       bool vnni)
    : s_(shape) {
    // The group count must be nonzero and divide both channel counts; integer division would
    // silently drop a remainder.
    const int icg = s_.inC / s_.group;
    const int ocg = s_.outC / s_.group;
    k_ = icg * s_.kH * s_.kW;
    depthwise_ = s_.group == s_.inC && s_.group == s_.outC;
    if (depthwise_) {
        plain_.assign(levels, levels + static_cast<std::ptrdiff_t>(s_.outC) * k_);
    } else {
        // Rounds up, so 27 taps become 14 pairs. The zero fill below supplies the missing second
        // half of the last pair.
        pairs_ = (k_ + 1) / 2;
        packed_.assign(static_cast<std::size_t>(s_.outC) * pairs_, 0);
        for (int o = 0; o < s_.outC; ++o) {
            for (int k = 0; k < k_; ++k) {
                // Widened to int16 with its sign, as madd expects. Tap k = 5 lands in word 2 at
                // byte offset 2.
                const std::int16_t v = levels[static_cast<std::ptrdiff_t>(o) * k_ + k];
                std::memcpy(reinterpret_cast<char*>(&packed_[static_cast<std::size_t>(o) * pairs_ +
                                                             k / 2]) +
                                2 * (k % 2),
                            &v, 2);
            }
        }
    }
    (void)ocg;
    if (!depthwise_) {
        // Quads join four input channels at the same kernel position, not four successive taps.
        // With icg = 6 and a 3x3 kernel there are 2 channel quads and 18 words per row; bytes of
        // absent channels stay 0.
        channelQuads_ = (icg + 3) / 4;
        quads_ = channelQuads_ * s_.kH * s_.kW;
        packedQuads_.assign(static_cast<std::size_t>(s_.outC) * quads_, 0);
        weightSums_.assign(static_cast<std::size_t>(s_.outC), 0);
        const int taps = s_.kH * s_.kW;
        for (int o = 0; o < s_.outC; ++o) {
            std::int32_t sum = 0;
            for (int c = 0; c < icg; ++c) {
                for (int t = 0; t < taps; ++t) {
                    const std::int8_t v =
                        levels[(static_cast<std::ptrdiff_t>(o) * icg + c) * taps + t];
                    sum += v;
                    // Must match the (c4, ky, kx) order in which runGroupBytes packs columns.
                    // Channel 5, tap 2 of a 3x3 kernel goes to word 1 * 9 + 2 = 11, byte 1.
                    const int q = (c / 4) * taps + t;
                    std::memcpy(reinterpret_cast<char*>(
                                    &packedQuads_[static_cast<std::size_t>(o) * quads_ + q]) +
                                    c % 4,
                                &v, 1);
                }
            }
            // Stored already multiplied by 128, ready for the kernels to subtract from the row's
            // sum.
            weightSums_[static_cast<std::size_t>(o)] = 128 * sum;
        }
    }
#ifdef SIAMTRACK_INT8_X86
    // 2: bytes with AVX-512 VNNI, 3: bytes with AVX-VNNI, 1: int16 pairs with AVX2.
    const bool avx512 = isa == Int8Isa::Avx512, avx2 = avx512 || isa == Int8Isa::Avx2;
    // First match wins. The caller's isa vouches for the base instruction set and only VNNI is
    // probed here; passing vnni = false forces the int16 path, and Avx512 without VNNI falls back
    // to the AVX2 kernel.
    isa_ = vnni && avx512 && __builtin_cpu_supports("avx512vnni") ? 2
           : vnni && avx2 && hasAvxVnni()                         ? 3
           : avx2                                                 ? 1
                                                                  : 0;
#else
    (void)isa;
    (void)vnni;
#endif
}

// Size of the buffer run expects. `threads` must exceed the highest thread index the pool passes
// to a task, since each index owns one tile slice; the extra 64 bytes cover rounding the base up
// to a 64-byte boundary.
std::size_t Int8Conv2D::scratchBytes(int threads) const {
    if (depthwise_) {
        return 0;
    }
    return (isa_ >= 2 ? inputBytes() : 0) + static_cast<std::size_t>(threads) * tileBytes() + 64;
}

// Handles output positions [n0, n1) of one group, at most kTileColumns of them because of the
// stack arrays below. Different tile and group pairs write disjoint parts of sums.
void Int8Conv2D::runGroup(int g, const std::int16_t* input, std::int32_t* sums, void* scratch,
                          int n0, int n1) const {
    const int icg = s_.inC / s_.group;
    const int ocg = s_.outC / s_.group;
    const int count = n1 - n0;
    // Pack the tile's columns, tap by tap (each tap's row of the tile written in order): tap k
    // of column j at cols[(k / 2) * T * 2 + j * 2 + k % 2].
    auto* cols = static_cast<std::int16_t*>(scratch);
    // An odd k_ leaves half of the last pair unwritten, and a short tile leaves its tail columns
    // unwritten. The kernels read both, and scratch may still hold an earlier tile.
    if (k_ % 2 != 0 || count < kTileColumns) {
        std::fill(cols, cols + static_cast<std::ptrdiff_t>(pairs_) * kTileColumns * 2,
                  std::int16_t(0));
    }
    const std::int64_t plane = std::int64_t(s_.inH) * s_.inW;
    int rowOf[kTileColumns], colOf[kTileColumns];
    for (int j = 0; j < count; ++j) {
        // Input position of the kernel's first tap, negative when it lies in the padding. With
        // outW = 32, stride 2 and padding 1, output 70 is row 2, column 6 and gives rowOf 3, colOf
        // 11.
        rowOf[j] = ((n0 + j) / s_.outW) * s_.strideH - s_.padTop;
        colOf[j] = ((n0 + j) % s_.outW) * s_.strideW - s_.padLeft;
    }
    // True when no output of the entire plane reads outside the image, judged by the last output's
    // last tap. Three output rows at stride 2 with kH = 3 reach input row 2 * 2 + 2 = 6, so inH
    // must be at least 7.
    const bool inside = s_.padTop == 0 && s_.padLeft == 0 &&
                        (s_.outH - 1) * s_.strideH + (s_.kH - 1) * s_.dilH < s_.inH &&
                        (s_.outW - 1) * s_.strideW + (s_.kW - 1) * s_.dilW < s_.inW;
    int k = 0;
    for (int c = 0; c < icg; ++c) {
        const std::int16_t* src = input + (std::int64_t(g) * icg + c) * plane;
        for (int ky = 0; ky < s_.kH; ++ky) {
            for (int kx = 0; kx < s_.kW; ++kx, ++k) {
                const int dy = ky * s_.dilH, dx = kx * s_.dilW;
                // Even taps start at offset 0 and odd taps at 1; stepping by two then interleaves
                // them into the pairs the kernels multiply.
                std::int16_t* dst = cols + static_cast<std::ptrdiff_t>(k / 2) * kTileColumns * 2 +
                                    k % 2;
                if (inside) {
                    for (int j = 0; j < count; ++j) {
                        dst[2 * j] = src[std::int64_t(rowOf[j] + dy) * s_.inW + colOf[j] + dx];
                    }
                } else {
                    for (int j = 0; j < count; ++j) {
                        const int iy = rowOf[j] + dy, ix = colOf[j] + dx;
                        // Padding reads as level 0, so those taps add nothing to the sum.
                        dst[2 * j] = iy >= 0 && iy < s_.inH && ix >= 0 && ix < s_.inW
                                         ? src[std::int64_t(iy) * s_.inW + ix]
                                         : std::int16_t(0);
                    }
                }
            }
        }
    }
    // Weight rows are stored for all output channels in sequence, so a group's rows begin at g *
    // ocg.
    const std::int32_t* w = packed_.data() + static_cast<std::ptrdiff_t>(g) * ocg * pairs_;
    // One output channel's plane; sums is laid out channel, row, column, and this is the distance
    // between rows of the kernel's result.
    const std::ptrdiff_t stride = std::ptrdiff_t(s_.outH) * s_.outW;
    std::int32_t* dst = sums + std::ptrdiff_t(g) * ocg * stride + n0;
#ifdef SIAMTRACK_INT8_X86
    if (isa_ == 1) {
        gemmAvx2(w, ocg, pairs_, cols, count, dst, stride);
        return;
    }
#endif
    gemmPortable(w, ocg, pairs_, cols, count, dst, stride);
}

void Int8Conv2D::runGroupBytes(int g, const std::uint32_t* input, std::int32_t* sums,
                               std::uint32_t* cols, int n0, int n1) const {
#ifdef SIAMTRACK_INT8_X86
    // Column j of quad q = (c4, ky, kx) at cols[q * T + j]: the four channels' bytes of the
    // input word it reads (runs of a row's columns copied whole at stride 1), 0x80808080
    // (level 0) outside the image.
    const int count = n1 - n0;
    // `input` here is the word array built by run, with channelQuads_ planes per group, not the
    // int16 levels.
    const int ocg = s_.outC / s_.group;
    // Fills the tail columns that whole-vector loads will read. Full tiles need no fill, since the
    // loops below write every word, padding included.
    if (count < kTileColumns) {
        std::fill(cols, cols + static_cast<std::ptrdiff_t>(quads_) * kTileColumns, 0x80808080u);
    }
    const std::int64_t plane = std::int64_t(s_.inH) * s_.inW;
    int q = 0;
    for (int c4 = 0; c4 < channelQuads_; ++c4) {
        const std::uint32_t* src = input + (std::int64_t(g) * channelQuads_ + c4) * plane;
        for (int ky = 0; ky < s_.kH; ++ky) {
            for (int kx = 0; kx < s_.kW; ++kx, ++q) {
                std::uint32_t* dst = cols + static_cast<std::ptrdiff_t>(q) * kTileColumns;
                int j = 0;
                while (j < count) {
                    const int n = n0 + j;
                    const int oy = n / s_.outW, ox = n % s_.outW;
                    // A run ends with the output row, so all its columns share one input row. With
                    // outW = 40, n0 = 64 and 64 columns, the runs are 16, 40 and 8.
                    const int run = std::min(count - j, s_.outW - ox);
                    const int iy = oy * s_.strideH - s_.padTop + ky * s_.dilH;
                    const int ix0 = ox * s_.strideW - s_.padLeft + kx * s_.dilW;
                    const int ixEnd = ix0 + (run - 1) * s_.strideW;
                    // The kernel row lies above or below the image, so the entire run is padding.
                    if (iy < 0 || iy >= s_.inH) {
                        std::fill(dst + j, dst + j + run, 0x80808080u);
                    } else if (s_.strideW == 1 && ix0 >= 0 && ixEnd < s_.inW) {
                        std::memcpy(dst + j, src + std::int64_t(iy) * s_.inW + ix0,
                                    static_cast<std::size_t>(run) * 4);
                    } else {
                        // Strided runs, and runs that touch the left or right edge, are checked
                        // column by column.
                        for (int r = 0; r < run; ++r) {
                            const int ix = ix0 + r * s_.strideW;
                            dst[j + r] = ix >= 0 && ix < s_.inW
                                             ? src[std::int64_t(iy) * s_.inW + ix]
                                             : 0x80808080u;
                        }
                    }
                    j += run;
                }
            }
        }
    }
    // The weight rows and their offsets below must start at the same output channel, or sums would
    // be corrected with another channel's bias.
    const std::ptrdiff_t stride = std::ptrdiff_t(s_.outH) * s_.outW;
    (isa_ == 2 ? gemmVnni : gemmVnni256)(
        packedQuads_.data() + static_cast<std::ptrdiff_t>(g) * ocg * quads_,
        weightSums_.data() + static_cast<std::ptrdiff_t>(g) * ocg, ocg, quads_,
        reinterpret_cast<const std::uint8_t*>(cols), count,
        sums + std::ptrdiff_t(g) * ocg * stride + n0, stride);
#else
    (void)g, (void)input, (void)sums, (void)cols, (void)n0, (void)n1;
#endif
}

// `input` holds inC planes of inH x inW levels and sums receives outC planes of outH x outW. In
// the byte modes levels must lie in -128..127, because 128 is added and the low byte kept. Scratch
// must be at least scratchBytes long, except for depthwise shapes, which do not touch it.
void Int8Conv2D::run(const std::int16_t* input, std::int32_t* sums, void* scratch,
                     ThreadPool& pool) const {
    const int n = s_.outH * s_.outW;
    if (depthwise_) {
        // One task per channel, each writing its own output plane, so the tasks share no output.
        pool.parallelFor(s_.outC, [&](int c, int) {
            const std::int16_t* src = input + std::int64_t(c) * s_.inH * s_.inW;
            const std::int8_t* w = plain_.data() + std::int64_t(c) * k_;
            std::int32_t* dst = sums + std::int64_t(c) * n;
            for (int oy = 0; oy < s_.outH; ++oy) {
                for (int ox = 0; ox < s_.outW; ++ox) {
                    std::int32_t acc = 0;
                    for (int ky = 0; ky < s_.kH; ++ky) {
                        const int iy = oy * s_.strideH - s_.padTop + ky * s_.dilH;
                        // Skipping a tap outside the image equals multiplying it by the level 0 of
                        // the packed paths.
                        if (iy < 0 || iy >= s_.inH) continue;
                        for (int kx = 0; kx < s_.kW; ++kx) {
                            const int ix = ox * s_.strideW - s_.padLeft + kx * s_.dilW;
                            if (ix < 0 || ix >= s_.inW) continue;
                            acc += std::int32_t(src[iy * s_.inW + ix]) * w[ky * s_.kW + kx];
                        }
                    }
                    dst[oy * s_.outW + ox] = acc;
                }
            }
        });
        return;
    }
    // Rounds up: 150 positions make 3 tiles, the last with 22 columns.
    const int tiles = (n + kTileColumns - 1) / kTileColumns;
    const std::size_t perThread = tileBytes();
    // Rounds up to a 64-byte boundary, for example 0x1010 to 0x1040, using at most 63 of the spare
    // bytes in scratchBytes.
    auto* base = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(scratch) + 63) & ~std::uintptr_t(63));
    if (isa_ >= 2) {
        // The input as words of four channels' bytes (level + 128), channels in quads.
        auto* words = reinterpret_cast<std::uint32_t*>(base);
        const int icg = s_.inC / s_.group;
        const std::int64_t plane = std::int64_t(s_.inH) * s_.inW;
        // Each task fills one plane of words, for one channel quad of one group.
        pool.parallelFor(s_.group * channelQuads_, [&](int task, int) {
            const int g = task / channelQuads_, c4 = task % channelQuads_;
            std::uint32_t* dst = words + std::int64_t(task) * plane;
            const std::int16_t* src[4];
            for (int ci = 0; ci < 4; ++ci) {
                const int c = c4 * 4 + ci;
                // Null marks a channel past the end of the group when icg is not a multiple of 4.
                // Its byte becomes 0x80, which meets a zero weight.
                src[ci] = c < icg ? input + (std::int64_t(g) * icg + c) * plane : nullptr;
            }
            for (std::int64_t i = 0; i < plane; ++i) {
                std::uint32_t w = 0;
                for (int ci = 0; ci < 4; ++ci) {
                    // Maps -128 to 0, 0 to 0x80 and 127 to 0xff, so dpbusd can treat the level as
                    // unsigned.
                    const std::uint32_t b =
                        src[ci] ? static_cast<std::uint32_t>(src[ci][i] + 128) & 0xffu : 0x80u;
                    // Channel ci takes bits 8 * ci, which on little-endian x86 is byte ci in
                    // memory, the same place the constructor gives its weight.
                    w |= b << (8 * ci);
                }
                dst[i] = w;
            }
        });
        // The shared words come first and the per-thread tile slices follow, matching the sum in
        // scratchBytes.
        unsigned char* tileBase = base + inputBytes();
        // Tiles of a group are consecutive: with 3 tiles, task 7 is tile 1 of group 2. The slice
        // is chosen by thread index, so two tasks running at once must never get the same index.
        pool.parallelFor(tiles * s_.group, [&](int task, int thread) {
            const int t = task % tiles, g = task / tiles;
            const int n0 = t * kTileColumns, n1 = std::min(n, n0 + kTileColumns);
            runGroupBytes(g, words, sums,
                          reinterpret_cast<std::uint32_t*>(
                              tileBase + perThread * static_cast<std::size_t>(thread)),
                          n0, n1);
        });
        return;
    }
    // The int16 modes read the input directly, so the tile slices start at the aligned base with
    // no word area before them.
    pool.parallelFor(tiles * s_.group, [&](int task, int thread) {
        const int g = task / tiles, t = task % tiles;
        const int n0 = t * kTileColumns, n1 = std::min(n, n0 + kTileColumns);
        runGroup(g, input, sums, base + perThread * static_cast<std::size_t>(thread), n0, n1);
    });
}

}  // namespace kernels
}  // namespace mnn_engine

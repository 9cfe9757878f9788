// Integer convolution for int8-quantized models: int16 input levels times int8 weight levels,
// summed exactly in int32 (no rounding anywhere: the sums are the integers themselves), on NCHW
// data, batch 1. The layer turns the sums into output levels (the format's requantization).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "conv2d.hpp"
#include "int8_loops.hpp"

namespace mnn_engine {
namespace kernels {

class ThreadPool;

// A convolution of int16 levels (inC x inH x inW) by int8 weight levels (OIHW) into int32 sums
// (outC x outH x outW); taps outside the image count as level 0. Any group count; the
// activation of `shape` is ignored (the caller applies it after requantization).
//
// The products are computed with the instruction set `isa` (that of the kernel set's int8
// loops): as bytes with AVX-512 VNNI (Avx512, where the processor has it) or AVX-VNNI (Avx2 or
// Avx512, where the processor has it but not the former), as int16 pairs otherwise. With `vnni`
// false the int16 pairs are used even where the processor has VNNI (a test hook: the path of
// processors without it). Every path gives the same sums.
class Int8Conv2D {
public:
    Int8Conv2D(const Conv2DShape& shape, const std::int8_t* levels, Int8Isa isa, bool vnni);

    // Bytes of scratch memory run() needs with `threads` threads.
    std::size_t scratchBytes(int threads) const;

    void run(const std::int16_t* input, std::int32_t* sums, void* scratch,
             ThreadPool& pool) const;

private:
    std::size_t tileBytes() const {
        const std::size_t a = static_cast<std::size_t>(pairs_) * 64 * 2 * sizeof(std::int16_t);
        const std::size_t b = static_cast<std::size_t>(quads_) * 64 * 4;
        return ((a > b ? a : b) + 63) / 64 * 64;
    }
    void runGroup(int g, const std::int16_t* input, std::int32_t* sums, void* cols, int n0,
                  int n1) const;
    void runGroupBytes(int g, const std::uint32_t* input, std::int32_t* sums,
                       std::uint32_t* cols, int n0, int n1) const;
    std::size_t inputBytes() const {
        return (static_cast<std::size_t>(s_.group) * channelQuads_ * s_.inH * s_.inW * 4 + 63) /
               64 * 64;
    }

    Conv2DShape s_;
    int k_ = 0;      // weights per output channel: inC / group x kH x kW
    int pairs_ = 0;  // k_ rounded up to pairs
    // Per group, outC / group rows of pairs_ int32 words, each two int16 weights (k, k + 1).
    std::vector<std::int32_t> packed_;
    // With AVX-512 VNNI: per group, rows of quads_ int32 words, each four int8 weights
    // (k .. k + 3), multiplied with the input levels offset by 128 as unsigned bytes; each
    // row's sum of weights takes the offset back out.
    // Taps in quads of four input channels (c4, ky, kx): quads_ = ceil(icg / 4) x kH x kW; the
    // run converts the input to bytes in that channel order first.
    int channelQuads_ = 0;
    int quads_ = 0;
    std::vector<std::int32_t> packedQuads_;
    std::vector<std::int32_t> weightSums_;
    bool depthwise_ = false;
    std::vector<std::int8_t> plain_;  // depthwise: C x kH x kW
    int isa_ = 0;  // 0 portable, 1 int16 pairs (AVX2), 2 bytes (AVX-512 VNNI), 3 bytes (AVX-VNNI)
};

}  // namespace kernels
}  // namespace mnn_engine

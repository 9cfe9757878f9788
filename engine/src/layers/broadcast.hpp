// Numpy-style broadcasting of two shapes, aligned at their last dimension, and the element
// strides that read each operand over the broadcast shape.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/model_error.hpp"

namespace mnn_engine {

struct Broadcast {
    int rank = 0;
    std::array<std::int64_t, 6> extent{};
    std::array<std::int64_t, 6> strideA{};
    std::array<std::int64_t, 6> strideB{};
    std::vector<int> shape;  // the broadcast shape
};

// Raises modelError when an extent pair is neither equal nor has a 1.
Broadcast broadcastShapes(const std::vector<int>& a, const std::vector<int>& b,
                          const ModelSite& site);

// Calls f(out, ia, ib, sa, sb, n) for every row in [rowBegin, rowEnd) of the broadcast shape's
// last dimension: the row's n elements are out + k, ia + k * sa and ib + k * sb (flat output
// and operand indexes) for k in [0, n); sa and sb are 0 or 1.
template <class F>
void forEachBroadcastRow(const Broadcast& bc, std::int64_t rowBegin, std::int64_t rowEnd, F&& f) {
    const int r = bc.rank;
    if (r == 0) {
        if (rowBegin == 0 && rowEnd > 0) {
            f(std::int64_t(0), std::int64_t(0), std::int64_t(0), std::int64_t(0), std::int64_t(0),
              std::int64_t(1));
        }
        return;
    }
    const std::int64_t inner = bc.extent[r - 1];
    const std::int64_t sa = bc.strideA[r - 1], sb = bc.strideB[r - 1];
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        std::int64_t rem = row, ia = 0, ib = 0;
        for (int d = r - 2; d >= 0; --d) {
            std::int64_t c = rem % bc.extent[d];
            rem /= bc.extent[d];
            ia += c * bc.strideA[d];
            ib += c * bc.strideB[d];
        }
        f(row * inner, ia, ib, sa, sb, inner);
    }
}

// Calls f(out, ia, ib) for every element of the broadcast shape in rows [rowBegin, rowEnd) of
// its last dimension; out is the flat output index, ia and ib the operands' flat indexes.
template <class F>
void forEachBroadcast(const Broadcast& bc, std::int64_t rowBegin, std::int64_t rowEnd, F&& f) {
    forEachBroadcastRow(bc, rowBegin, rowEnd,
                        [&](std::int64_t o, std::int64_t ia, std::int64_t ib, std::int64_t sa,
                            std::int64_t sb, std::int64_t n) {
                            for (std::int64_t k = 0; k < n; ++k) {
                                f(o + k, ia + k * sa, ib + k * sb);
                            }
                        });
}

// Rows (products of all extents but the last) of the broadcast shape.
inline std::int64_t broadcastRows(const Broadcast& bc) {
    std::int64_t rows = 1;
    for (int d = 0; d + 1 < bc.rank; ++d) {
        rows *= bc.extent[d];
    }
    return bc.rank == 0 ? 1 : rows;
}

}  // namespace mnn_engine

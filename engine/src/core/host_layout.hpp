// Layout conversions between NCHW, NHWC and NC4HW4 data, used by the host-tensor copies of
// MNN::Tensor and by ConvertTensor.
//
// A tensor's canonical shape is its shape in NCHW terms: N, C, then the spatial extents. An NHWC
// tensor of rank r >= 3 has its own shape N, spatial..., C; tensors of rank below 3 are the same
// in every layout. NC4HW4 data stores the channels in blocks of four: element (n, c, s) lies at
// ((n * ceil(C/4) + c/4) * S + s) * 4 + c % 4, the padding channels of the last block zero.
#pragma once

#include <cstdint>
#include <vector>

#include "core/blob.hpp"

namespace mnn_engine {

// A shape of up to kMaxRank extents held without allocation, for the per-run copies.
struct Extents {
    int rank = 0;
    int d[kMaxRank] = {};

    bool operator==(const Extents& o) const;
    bool operator!=(const Extents& o) const { return !(*this == o); }
};

// NCHW-order shape of a tensor whose own shape in layout `l` is own[0, rank), rank <= kMaxRank.
Extents canonicalExtents(const int* own, int rank, Layout l);

// NCHW-order shape of a tensor whose own shape in layout `l` is `own`.
std::vector<int> canonicalShape(const std::vector<int>& own, Layout l);

// The own shape in layout `l` of a tensor with NCHW-order shape `canonical`.
std::vector<int> ownShape(const std::vector<int>& canonical, Layout l);

// Elements the data of a tensor of this canonical shape takes in layout `l` (the NC4HW4
// padding included).
std::int64_t storageElements(const Extents& canonical, Layout l);
std::int64_t storageElements(const std::vector<int>& canonical, Layout l);

// Copies a tensor of canonical shape `canonical` from src (in layout srcLayout) to dst (in
// dstLayout); elements are elemBytes wide. The NC4HW4 padding of dst is zeroed. Allocates
// nothing.
void convertLayout(const void* src, Layout srcLayout, void* dst, Layout dstLayout,
                   const Extents& canonical, int elemBytes);
void convertLayout(const void* src, Layout srcLayout, void* dst, Layout dstLayout,
                   const std::vector<int>& canonical, int elemBytes);

}  // namespace mnn_engine

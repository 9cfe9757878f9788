// Two 1x1 convolutions computed as one (Conv2D::chainPointwise): the first one's output column
// panel by column panel in a thread's scratch, multiplied by the second one's weights while it
// is in cache.
#include <algorithm>

#include "conv2d_impl.hpp"

namespace mnn_engine {
namespace kernels {

bool Conv2D::chainPointwise(std::unique_ptr<Conv2D>& next) {
    Impl& d = *impl_;
    if (!next || next.get() == this) return false;
    const Impl& n = *next->impl_;
    const bool pointwise = d.path == Path::Gemm && d.pointwise && d.s.group == 1 &&
                           n.path == Path::Gemm && n.pointwise && n.s.group == 1;
    if (!pointwise || d.next || n.next || d.pooled || n.pooled || n.set != d.set ||
        n.s.inC != d.s.outC || n.N != d.N)
        return false;
    d.next = std::move(next);
    return true;
}

// Tasks: a column panel each. A task computes the panel of this convolution's output for every
// row panel (its columns packed K block by K block as the other paths pack them, the K blocks
// outermost) into its thread's scratch with a row stride of one panel, which is the layout of
// next's packed columns [k][nr], then next's rows of that panel from it. The products of both
// are those of the two convolutions run apart: the same tiles over the same K blocks.
void Conv2D::Impl::runPointwiseChain(const float* input, float* output, float* scratch,
                                     ThreadPool& pool) const {
    const KernelSet& ks = *set;
    const Impl& n = *next->impl_;
    const int panels = ceilDiv(N, nr);
    const kernels::Im2colGeometry geo = im2col(input, 0);
    const std::size_t perThread = static_cast<std::size_t>(KC) * nr + chainPanelFloats();
    const int lastFlags = actFlags(s.act), nextFlags = actFlags(n.s.act);
    pool.parallelFor(panels, [&](int p, int thread) {
        float* cols = scratch + perThread * static_cast<std::size_t>(thread);
        float* mid = cols + static_cast<std::size_t>(KC) * nr;
        const int n0 = p * nr, ncols = std::min(nr, N - n0);
        for (int k0 = 0; k0 < K; k0 += KC) {
            const int kc = std::min(KC, K - k0);
            ks.packIm2col(geo, k0, kc, n0, ncols, cols);
            const int flags =
                (k0 > 0 ? kernels::kAccumulate : 0) | (k0 + kc == K ? lastFlags : 0);
            for (int mp = 0; mp < mPanels; ++mp)
                ks.gemmTile(kc, packed.data() + (static_cast<std::size_t>(mp) * K + k0) * mr,
                            cols, mid + static_cast<std::size_t>(mp) * mr * nr, nr,
                            std::min(mr, M - mp * mr), ncols, flags,
                            bias.empty() ? nullptr : bias.data() + mp * mr);
        }
        // Columns past the last one zero, as packing leaves them.
        if (ncols < nr)
            for (int k = 0; k < M; ++k)
                std::fill(mid + static_cast<std::size_t>(k) * nr + ncols,
                          mid + static_cast<std::size_t>(k + 1) * nr, 0.f);
        for (int k0 = 0; k0 < n.K; k0 += n.KC) {
            const int kc = std::min(n.KC, n.K - k0);
            const int flags =
                (k0 > 0 ? kernels::kAccumulate : 0) | (k0 + kc == n.K ? nextFlags : 0);
            for (int mp = 0; mp < n.mPanels; ++mp)
                ks.gemmTile(kc, n.packed.data() + (static_cast<std::size_t>(mp) * n.K + k0) * mr,
                            mid + static_cast<std::size_t>(k0) * nr,
                            output + static_cast<std::size_t>(mp) * mr * N + n0, N,
                            std::min(mr, n.M - mp * mr), ncols, flags,
                            n.bias.empty() ? nullptr : n.bias.data() + mp * mr);
        }
    });
}

}  // namespace kernels
}  // namespace mnn_engine

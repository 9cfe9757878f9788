// The matrix-product path of the convolution: the weights packed in row panels once, the
// im2col matrix packed block by block per task (a plain copy for 1x1 stride-1 convolutions), or
// once for all threads when it has few columns; bias and activation applied in the register
// tile.
#include <algorithm>
#include <cstdint>

#include "conv2d_impl.hpp"

namespace mnn_engine {
namespace kernels {

void Conv2D::Impl::buildGemm(Impl& d, const float* weights, bool pack) {
    const int mr = d.mr, nr = d.nr;
    const Conv2DShape& s = d.s;
    const int cg = s.inC / s.group;
    d.M = s.outC / s.group;
    d.K = cg * s.kH * s.kW;
    d.N = s.outH * s.outW;
    d.mPanels = ceilDiv(d.M, mr);
    // K blocks of whole kernel rows where possible, so packing copies rows of taps at once.
    const int kBlocks = ceilDiv(d.K, 256);
    d.KC = std::min(d.K, roundUp(ceilDiv(d.K, kBlocks), s.kW));
    d.NC = std::max(nr, std::min(512, 65536 / d.KC) / nr * nr);
    d.NC = std::min(d.NC, roundUp(d.N, nr));
    d.nBlocks = ceilDiv(d.N, d.NC);
    d.pointwise = isPointwise(s);
    d.packed.assign(static_cast<std::size_t>(s.group) * d.mPanels * d.K * mr, 0.f);
    for (int g = 0; g < (pack ? s.group : 0); ++g)
        for (int o = 0; o < d.M; ++o) {
            const float* w = weights + (static_cast<std::size_t>(g) * d.M + o) * d.K;
            float* dst = d.packed.data() +
                         (static_cast<std::size_t>(g) * d.mPanels + o / mr) * d.K * mr + o % mr;
            for (int k = 0; k < d.K; ++k) dst[static_cast<std::size_t>(k) * mr] = w[k];
        }
}

kernels::Im2colGeometry Conv2D::Impl::im2col(const float* input, int g) const {
    kernels::Im2colGeometry geo;
    geo.input = input + static_cast<std::size_t>(g) * (s.inC / s.group) * s.inH * s.inW;
    geo.inH = s.inH;
    geo.inW = s.inW;
    geo.outW = s.outW;
    geo.kH = s.kH;
    geo.kW = s.kW;
    geo.strideH = s.strideH;
    geo.strideW = s.strideW;
    geo.dilH = s.dilH;
    geo.dilW = s.dilW;
    geo.padTop = s.padTop;
    geo.padLeft = s.padLeft;
    geo.pointwise = pointwise;
    return geo;
}

// Few columns: pack the whole im2col matrix once, K block by K block (layout [kBlock][panel]
// [k][nr]), then split the rows across the threads; each task walks the K blocks outermost
// so a block's columns stay in cache for all its rows.
void Conv2D::Impl::runGemmSharedColumns(const float* input, float* output, float* scratch,
                                        ThreadPool& pool) const {
    const KernelSet& ks = *set;
    const int threads = pool.threads();
    const int panels = ceilDiv(N, nr);
    const int kBlocks = ceilDiv(K, KC);
    const kernels::Im2colGeometry geo = im2col(input, 0);
    auto blockAt = [&](int kb) {
        return scratch + static_cast<std::size_t>(kb) * KC * panels * nr;
    };
    pool.parallelFor(kBlocks * panels, [&](int task, int) {
        const int kb = task / panels, p = task % panels;
        const int k0 = kb * KC, kc = std::min(KC, K - k0);
        ks.packIm2col(geo, k0, kc, p * nr, std::min(nr, N - p * nr),
                      blockAt(kb) + static_cast<std::size_t>(p) * kc * nr);
    });
    // Tasks: groups of row panels x groups of column panels, so that layers with few output
    // channels (a head's last 1x1 convolution) still give every thread work. Up to
    // kSharedColumnsChunks groups of row panels per thread, mostly single row panels, so that
    // the threads finish together.
    const int chunks = std::min(mPanels, kSharedColumnsChunks * threads);
    const int nGroups = std::min(panels, std::max(1, ceilDiv(4 * threads, chunks)));
    const int lastFlags = actFlags(s.act);
    pool.parallelFor(chunks * nGroups, [&](int task, int) {
        const int chunk = task / nGroups, ng = task % nGroups;
        const int mp0 = static_cast<int>(std::int64_t(mPanels) * chunk / chunks);
        const int mp1 = static_cast<int>(std::int64_t(mPanels) * (chunk + 1) / chunks);
        const int p0 = static_cast<int>(std::int64_t(panels) * ng / nGroups);
        const int p1 = static_cast<int>(std::int64_t(panels) * (ng + 1) / nGroups);
        for (int kb = 0; kb < kBlocks; ++kb) {
            const int k0 = kb * KC, kc = std::min(KC, K - k0);
            const int flags = (k0 > 0 ? kernels::kAccumulate : 0) | (k0 + kc == K ? lastFlags : 0);
            const float* b = blockAt(kb);
            for (int mp = mp0; mp < mp1; ++mp) {
                const int rows = std::min(mr, M - mp * mr);
                const float* a = packed.data() + (static_cast<std::size_t>(mp) * K + k0) * mr;
                const float* bias0 = bias.empty() ? nullptr : bias.data() + mp * mr;
                float* c = output + static_cast<std::size_t>(mp) * mr * N;
                for (int p = p0; p < p1; ++p)
                    ks.gemmTile(kc, a, b + static_cast<std::size_t>(p) * kc * nr, c + p * nr, N,
                                rows, std::min(nr, N - p * nr), flags, bias0);
            }
        }
    });
}

void Conv2D::Impl::runGemm(const float* input, float* output, float* scratch,
                           ThreadPool& pool) const {
    const KernelSet& ks = *set;
    const int threads = pool.threads();
    // Enough tasks to keep every thread busy: split the rows when the columns do not suffice.
    const int mChunks =
        std::min(mPanels, std::max(1, ceilDiv(2 * threads, s.group * nBlocks)));
    const int panelsPerChunk = ceilDiv(mPanels, mChunks);
    const int tasks = s.group * nBlocks * mChunks;
    const int lastFlags = actFlags(s.act);
    const std::size_t perThread = static_cast<std::size_t>(KC) * NC;
    pool.parallelFor(tasks, [&](int task, int thread) {
        const int g = task / (nBlocks * mChunks);
        const int nb = (task / mChunks) % nBlocks;
        const int mc = task % mChunks;
        const int n0 = nb * NC;
        const int ncols = std::min(NC, N - n0);
        const int mp0 = mc * panelsPerChunk;
        const int mp1 = std::min(mPanels, mp0 + panelsPerChunk);
        if (mp0 >= mp1) return;
        float* buf = scratch + perThread * static_cast<std::size_t>(thread);
        const kernels::Im2colGeometry geo = im2col(input, g);
        for (int k0 = 0; k0 < K; k0 += KC) {
            const int kc = std::min(KC, K - k0);
            ks.packIm2col(geo, k0, kc, n0, ncols, buf);
            const int flags =
                (k0 > 0 ? kernels::kAccumulate : 0) | (k0 + kc == K ? lastFlags : 0);
            for (int mp = mp0; mp < mp1; ++mp) {
                const int row0 = g * M + mp * mr;
                const int rows = std::min(mr, M - mp * mr);
                const float* a =
                    packed.data() +
                    ((static_cast<std::size_t>(g) * mPanels + mp) * K + k0) * mr;
                const float* b = bias.empty() ? nullptr : bias.data() + row0;
                float* c = output + static_cast<std::size_t>(row0) * N + n0;
                for (int p = 0; p * nr < ncols; ++p) {
                    ks.gemmTile(kc, a, buf + static_cast<std::size_t>(p) * kc * nr, c + p * nr,
                                N, rows, std::min(nr, ncols - p * nr), flags, b);
                }
            }
        }
    });
}

}  // namespace kernels
}  // namespace mnn_engine

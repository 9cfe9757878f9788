// A Winograd convolution followed by a max pooling that alone reads its output, computed in
// bands of whole output rows: each task computes a band of the convolution's rows for a group
// of output channels into its own thread's scratch and pools them while they are still in the
// core's cache, so the convolution's output is never written out whole and read back.
//
// A pooling window that reaches into two bands is pooled from the rows next to the band edge,
// which both bands copy aside, by whichever of the two tasks finishes second. Every pooled value is computed by the
// same pooling loop from the same convolution values as the two layers one after the other, so
// the results are bit for bit theirs. How the work is cut (rows per band, channel groups) only
// decides which thread computes what, and follows the thread count alone.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel_set.hpp"
#include "vector_loops.hpp"

namespace mnn_engine {
namespace kernels {

class ThreadPool;

// What the band loops need of a Winograd plan.
struct PooledWinogradConv {
    const KernelSet* set = nullptr;
    WinogradGeometry geo{};         // the whole stride-1 convolution (geo.output is not used)
    const float* weights = nullptr; // transformed: [xi][row panel][inC][mr]
    const float* bias = nullptr;    // outC values or null
    Activation act = Activation::None;
};

// Modelled work of a Winograd task per tile (lane of a column panel), in multiply-adds of the
// matrix tile: the products and the output transform of each row panel of mr output channels,
// and the input transform of the tile, once per task that takes it.
struct WinogradTileCosts {
    double perRowPanel = 0.0, input = 0.0;
};
WinogradTileCosts winogradTileCosts(const WinogradGeometry& conv, int mr);

// Runs of row panels that split each of `tail` column panels left after the last whole round
// of `threads` threads (each run transforming its panel's input again), so that the slowest
// thread finishes first; among equals the fewest.
int winogradTailRuns(const WinogradGeometry& conv, int mr, int tail, int threads);

// The products of one column panel of `cols` tiles with row panels [g0, g1): for each of the
// a2 tile positions xi, the panel's transformed input (vt + xi * vStride: inC x nr) times the
// row panel's transformed weights (weights: [xi][row panel of mPanels][inC][mr]), into
// mt[((mp - g0) * a2 + xi) * mr * nr], the layout winogradOutput reads per row panel.
void winogradPanelProducts(const KernelSet& ks, const float* weights, int inC, int mPanels,
                           int a2, int mr, int nr, const float* vt, std::size_t vStride, int g0,
                           int g1, int cols, float* mt);

class PooledWinograd {
public:
    // True when the band loops compute this pooling of this convolution's output exactly: a
    // max pooling of an input of the convolution's output size whose every window holds at
    // least one row and column of the input, and an output of at least two rows of tiles or
    // one band.
    static bool handles(const WinogradGeometry& conv, const PoolGeometry& pool);

    // mr, nr: the register tile of the kernel set the convolution is bound to; vStride:
    // floats between the tile positions of a column panel's transformed input; reluSlope, when
    // not null: the ReLU applied to the pooled rows as they are written (with the ReLU loop).
    PooledWinograd(const WinogradGeometry& conv, const PoolGeometry& pool, int mr, int nr,
                   std::size_t vStride, const float* reluSlope, bool alwaysBands = false);

    // Floats of scratch memory run() needs with `threads` threads.
    std::size_t scratchFloats(int threads) const;

    // Writes the pooled output (outC x pool.outH x pool.outW) of c with c.geo.input as input.
    void run(const PooledWinogradConv& c, float* pooled, float* scratch, ThreadPool& pool) const;

    // Floats of the whole convolution output, and its pooling by the pooling loop alone (in
    // parallel over the channels), for thread counts whose cut takes no bands.
    std::size_t wholeOutputFloats() const;
    void poolWhole(const VectorLoops& loops, const float* whole, float* pooled,
                   ThreadPool& pool) const;
    // The pooling (and ReLU) of channels [c0, c1) from their whole planes, planes[ch - c0],
    // into `pooled`.
    void poolPlanes(const VectorLoops& loops, const float* planes, float* pooled, int c0,
                    int c1) const;

    // The cut for `threads` threads: output tile rows per band and groups of row panels; no
    // groups where bands would cost more than the convolution's own loops and then the
    // pooling of the whole output.
    struct Cut {
        int bandTileRows = 1, groups = 1;
    };
    Cut cut(int threads) const;

private:
    Cut chooseCut(int threads) const;
    // Rows of pooled output whose windows lie inside output rows [y0, y1).
    // The pooled rows [r0, r1) of channel ch from `src`, a plane of the rows `view` describes,
    // and their ReLU.
    void poolChannel(const VectorLoops& loops, const PoolGeometry& view, const float* src,
                     float* pooled, int ch, int r0, int r1) const;
    // The bands of a run on `threads` threads, in the order the tasks take them: bands of
    // c.bandTileRows tile rows, then, with more than one thread, as many bands of a pooling
    // window's rows as threads (narrowBands), so that the threads end the job on short tasks
    // and wait less for each other (the slowest thread's last task decides when a job ends);
    // band b takes tile rows [tr0, tr1).
    int narrowTileRows() const;
    int narrowBands(const Cut& c, int threads) const;
    int bandCount(const Cut& c, int threads) const;
    void bandTiles(const Cut& c, int threads, int b, int& tr0, int& tr1) const;
    // Most output rows that the windows across one edge between bands read.
    int edgeRows(const Cut& c, int threads) const;
    int firstRowFrom(int y0) const;
    int endRowUpTo(int y1) const;
    // Input rows [ya, yb) pooled by output row r.
    int windowBegin(int r) const;
    int windowEnd(int r) const;

    WinogradGeometry conv_;
    PoolGeometry pool_;
    int mr_ = 0, nr_ = 0, a2_ = 0;
    std::size_t vStride_ = 0;
    bool relu_ = false;
    float reluSlope_ = 0.0f;
    bool alwaysBands_ = false;
    int tileRows_ = 0;
    // Cuts already chosen, per thread count (0: not yet): bandTileRows | groups << 16.
    mutable std::array<std::atomic<std::uint32_t>, 65> cuts_{};
};

}  // namespace kernels
}  // namespace mnn_engine

#include "winograd_pooled.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "thread_pool.hpp"

namespace mnn_engine {
namespace kernels {

namespace {

int ceilDiv(int a, int b) { return (a + b - 1) / b; }
std::size_t roundUp16(std::size_t n) { return (n + 15) / 16 * 16; }

// The counters of the band edges a run pools live in its scratch memory, one float's room each.
using EdgeCounter = std::atomic<int>;
static_assert(sizeof(EdgeCounter) <= sizeof(float) && alignof(EdgeCounter) <= alignof(float),
              "an edge counter takes one float of scratch");

// Row panels of a task multiplied together while a column panel's transformed input for one
// tile position is in the first-level cache, as the convolution's own loops do.
constexpr int kGroupPanels = 4;
// Largest band (bytes) a thread keeps for pooling: with the transformed input and the products
// it stays within a core's second-level cache.
constexpr std::size_t kBandBytes = std::size_t(512) << 10;
// Outputs up to this size mostly stay in the shared cache between the convolution and the
// pooling of its whole output.
constexpr std::size_t kCachedOutputBytes = std::size_t(4) << 20;
// Cost weights of the cut, in multiply-adds of the matrix tile per tile: the output and input
// transforms run at a lower rate than the matrix tile.
constexpr double kTransformCost = 1.5;

// A half-wide panel's matrix tile costs this share of a whole one's: it does half the
// multiply-adds for as many weight loads.
constexpr double kHalfPanelCost = 0.75;
// Cost of a float of the rows a band keeps aside for the windows across its edges and of
// pooling them in the second step (copies and short pooling calls).
constexpr double kEdgeFloatCost = 8.0;

// Lanes the matrix tile is charged for `tiles` tiles: whole panels, the last one half wide when
// it can be.
double chargedLanes(int tiles, int nr) {
    const int rest = tiles % nr;
    return tiles - rest + (rest == 0 ? 0.0 : rest <= nr / 2 ? kHalfPanelCost * nr : nr);
}

}  // namespace

WinogradTileCosts winogradTileCosts(const WinogradGeometry& conv, int mr) {
    const double a2 = double(conv.alpha) * conv.alpha, m = conv.m;
    WinogradTileCosts c;
    c.perRowPanel = a2 * conv.inC * mr + kTransformCost * mr * (a2 * m + m * m * conv.alpha);
    c.input = kTransformCost * conv.inC * 2.0 * a2 * conv.alpha;
    return c;
}

void winogradPanelProducts(const KernelSet& ks, const float* weights, int inC, int mPanels,
                           int a2, int mr, int nr, const float* vt, std::size_t vStride, int g0,
                           int g1, int cols, float* mt) {
    for (int xi = 0; xi < a2; ++xi) {
        const float* b = vt + xi * vStride;
        for (int mp = g0; mp < g1; ++mp)
            ks.gemmTile(inC, weights + (std::size_t(xi) * mPanels + mp) * inC * mr, b,
                        mt + (std::size_t(mp - g0) * a2 + xi) * mr * nr, nr, mr, cols, 0,
                        nullptr);
    }
}

int winogradTailRuns(const WinogradGeometry& conv, int mr, int tail, int threads) {
    if (tail <= 0) return 1;
    const int mPanels = ceilDiv(conv.outC, mr);
    const WinogradTileCosts c = winogradTileCosts(conv, mr);
    int best = 1;
    double bestTime = -1.0;
    for (int runs = 1; runs <= mPanels; ++runs) {
        // The tasks of a round start together: the slowest thread takes the most rounds of
        // the largest run.
        const double rounds = ceilDiv(tail * runs, threads);
        const double time = rounds * (ceilDiv(mPanels, runs) * c.perRowPanel + c.input);
        if (bestTime < 0 || time < bestTime * 0.999) {
            best = runs;
            bestTime = time;
        }
    }
    return best;
}

bool PooledWinograd::handles(const WinogradGeometry& conv, const PoolGeometry& pool) {
    if (!pool.max || pool.inH != conv.outH || pool.inW != conv.outW || pool.outH <= 0 ||
        pool.outW <= 0 || pool.kH <= 0 || pool.sH <= 0 || pool.padT < 0 || pool.padEndH < 0)
        return false;
    if (conv.tilesX <= 0 || conv.tiles % conv.tilesX != 0) return false;
    // Every window must read a row of the input (rows pooled from nothing are left to the
    // pooling layer itself).
    for (int r = 0; r < pool.outH; ++r) {
        const int y0 = r * pool.sH - pool.padT;
        if (std::max(y0, 0) >= std::min(y0 + pool.kH, pool.inH)) return false;
    }
    return true;
}

PooledWinograd::PooledWinograd(const WinogradGeometry& conv, const PoolGeometry& pool, int mr,
                               int nr, std::size_t vStride, const float* reluSlope,
                               bool alwaysBands)
    : conv_(conv), pool_(pool), mr_(mr), nr_(nr), a2_(conv.alpha * conv.alpha),
      vStride_(vStride), relu_(reluSlope != nullptr), reluSlope_(reluSlope ? *reluSlope : 0.f),
      alwaysBands_(alwaysBands),
      tileRows_(conv.tiles / conv.tilesX) {
    for (auto& c : cuts_) c.store(0, std::memory_order_relaxed);
}

int PooledWinograd::windowBegin(int r) const { return std::max(r * pool_.sH - pool_.padT, 0); }
int PooledWinograd::windowEnd(int r) const {
    return std::min(r * pool_.sH - pool_.padT + pool_.kH, pool_.inH);
}

int PooledWinograd::firstRowFrom(int y0) const {
    if (y0 <= 0) return 0;
    return std::min(pool_.outH, ceilDiv(y0 + pool_.padT, pool_.sH));
}

int PooledWinograd::endRowUpTo(int y1) const {
    if (y1 >= pool_.inH) return pool_.outH;
    const int last = y1 + pool_.padT - pool_.kH;
    if (last < 0) return 0;
    return std::min(pool_.outH, last / pool_.sH + 1);
}

PooledWinograd::Cut PooledWinograd::cut(int threads) const {
    threads = std::clamp(threads, 1, static_cast<int>(cuts_.size()) - 1);
    std::uint32_t v = cuts_[threads].load(std::memory_order_relaxed);
    if (v == 0) {
        const Cut c = chooseCut(threads);
        v = static_cast<std::uint32_t>(c.bandTileRows) |
            (static_cast<std::uint32_t>(c.groups) << 16);
        cuts_[threads].store(v, std::memory_order_relaxed);
    }
    return {static_cast<int>(v & 0xFFFF), static_cast<int>(v >> 16)};
}

// The cut whose slowest thread finishes first when the threads take the tasks in order (as
// the pool hands them out), each task costing its products and transforms over the lanes it
// computes; among equals the one of fewer tasks. Bands hold at least a pooling window's rows
// (so that a window reaches into two bands at most) and fit kBandBytes.
PooledWinograd::Cut PooledWinograd::chooseCut(int threads) const {
    const int m = conv_.m, outC = conv_.outC;
    const int mPanels = ceilDiv(outC, mr_);
    const WinogradTileCosts costs = winogradTileCosts(conv_, mr_);
    const double input = costs.input;
    double free[64];
    Cut best;
    double bestTime = -1.0;
    int bestTasks = 0;
    const int narrowest = std::min(tileRows_, ceilDiv(pool_.kH, m));
    for (int b = 1; b <= tileRows_; ++b) {
        const int bands = ceilDiv(tileRows_, b);
        if (bands > 1 && b * m < pool_.kH) continue;
        for (int groups = 1; groups <= mPanels; ++groups) {
            const int perGroup = ceilDiv(mPanels, groups);
            if (groups > 1 && perGroup == ceilDiv(mPanels, groups - 1)) continue;
            const std::size_t bandBytes = sizeof(float) * std::size_t(perGroup) * mr_ *
                                          std::min(b * m, conv_.outH) * conv_.outW;
            // The narrowest bands of single row panels are allowed whatever their size.
            if (bandBytes > kBandBytes && !(b == narrowest && groups == mPanels)) continue;
            const int t = std::min(threads, bands * groups);
            std::fill(free, free + t, 0.0);
            for (int band = 0; band < bands; ++band) {
                const int rows = std::min(b, tileRows_ - band * b);
                const double lanes = chargedLanes(rows * conv_.tilesX, nr_);
                for (int g = 0; g < groups; ++g) {
                    const int panels = (mPanels * (g + 1)) / groups - (mPanels * g) / groups;
                    double* k = std::min_element(free, free + t);
                    *k += lanes * (panels * costs.perRowPanel + input);
                    // The rows kept for the edges above and below the band.
                    if (bands > 1)
                        *k += (band == 0 || band == bands - 1 ? 1 : 2) * kEdgeFloatCost *
                              panels * mr_ * pool_.kH * conv_.outW;
                }
            }
            const double time = *std::max_element(free, free + t);
            const int tasks = bands * groups;
            if (bestTime < 0 || time < bestTime * 0.999 ||
                (time <= bestTime * 1.001 && tasks < bestTasks)) {
                best = {b, groups};
                bestTime = time;
                bestTasks = tasks;
            }
        }
    }
    // The convolution's own loops: a column panel with every row panel per task, the last
    // round's panels split into runs of row panels.
    const int panels = ceilDiv(conv_.tiles, nr_);
    const double perPanel = nr_ * (mPanels * costs.perRowPanel + input);
    double plain = chargedLanes(conv_.tiles, nr_) / nr_ * perPanel / threads;
    if (panels >= threads) {
        const int tail = panels % threads;
        const int runs = winogradTailRuns(conv_, mr_, tail, threads);
        plain = double(panels / threads) * perPanel +
                (tail == 0 ? 0.0
                           : std::ceil(double(tail * runs) / threads) * nr_ *
                                 (ceilDiv(mPanels, runs) * costs.perRowPanel + input));
    }
    // What pooling the whole output afterwards adds: reading it back from memory (in a run of
    // the alex search network, where the other layers leave the caches full, a fifth to a
    // quarter of its first layer's time at 1 to 4 threads), unless the output stays in the
    // caches (the template network's 1.3 MB, not the search network's 7.4 MB); there bands
    // must win clearly, as their edges and the second step cost what the model leaves out.
    const std::size_t outBytes = sizeof(float) * std::size_t(outC) * conv_.outH * conv_.outW;
    const bool cached = outBytes <= std::max(std::size_t(threads) * kBandBytes, kCachedOutputBytes);
    const double readBack = cached ? -0.05 : 0.25;
    if (!alwaysBands_ && bestTime > plain * (1.0 + readBack)) best.groups = 0;
    return best;
}

void PooledWinograd::poolChannel(const VectorLoops& loops, const PoolGeometry& view,
                                 const float* src, float* pooled, int ch, int r0, int r1) const {
    float* dst = pooled + std::ptrdiff_t(ch) * pool_.outH * pool_.outW;
    loops.poolRows(view, src, dst, r0, r1);
    if (relu_) {
        float* first = dst + std::ptrdiff_t(r0) * pool_.outW;
        loops.relu(first, first, std::int64_t(r1 - r0) * pool_.outW, reluSlope_);
    }
}

std::size_t PooledWinograd::wholeOutputFloats() const {
    return roundUp16(std::size_t(conv_.outC) * conv_.outH * conv_.outW);
}

void PooledWinograd::poolWhole(const VectorLoops& loops, const float* whole, float* pooled,
                               ThreadPool& pool) const {
    const int chunks = std::min(conv_.outC, 4 * pool.threads());
    const std::ptrdiff_t plane = std::ptrdiff_t(conv_.outH) * conv_.outW;
    pool.parallelFor(chunks, [&](int task, int) {
        const int c0 = conv_.outC * task / chunks, c1 = conv_.outC * (task + 1) / chunks;
        poolPlanes(loops, whole + c0 * plane, pooled, c0, c1);
    });
}

void PooledWinograd::poolPlanes(const VectorLoops& loops, const float* planes, float* pooled,
                                int c0, int c1) const {
    const std::ptrdiff_t plane = std::ptrdiff_t(conv_.outH) * conv_.outW;
    for (int ch = c0; ch < c1; ++ch)
        poolChannel(loops, pool_, planes + (ch - c0) * plane, pooled, ch, 0, pool_.outH);
}

int PooledWinograd::narrowTileRows() const { return ceilDiv(pool_.kH, conv_.m); }

int PooledWinograd::narrowBands(const Cut& c, int threads) const {
    const int narrow = narrowTileRows();
    if (threads < 2 || narrow >= c.bandTileRows) return 0;
    // At least one band of the cut's width is left.
    return threads * narrow < tileRows_ - c.bandTileRows ? threads : 0;
}

int PooledWinograd::bandCount(const Cut& c, int threads) const {
    const int n = narrowBands(c, threads);
    return ceilDiv(tileRows_ - n * narrowTileRows(), c.bandTileRows) + n;
}

void PooledWinograd::bandTiles(const Cut& c, int threads, int b, int& tr0, int& tr1) const {
    const int narrow = narrowTileRows();
    const int wideRows = tileRows_ - narrowBands(c, threads) * narrow;
    const int wide = ceilDiv(wideRows, c.bandTileRows);
    if (b < wide) {
        tr0 = b * c.bandTileRows;
        tr1 = std::min(wideRows, tr0 + c.bandTileRows);
    } else {
        tr0 = wideRows + (b - wide) * narrow;
        tr1 = tr0 + narrow;
    }
}

int PooledWinograd::edgeRows(const Cut& c, int threads) const {
    int most = 0;
    const int bands = bandCount(c, threads);
    for (int b = 0; b + 1 < bands; ++b) {
        int tr0, tr1;
        bandTiles(c, threads, b, tr0, tr1);
        const int y = tr1 * conv_.m;
        if (y >= conv_.outH) break;
        const int r0 = endRowUpTo(y), r1 = firstRowFrom(y);
        if (r0 < r1) most = std::max(most, windowEnd(r1 - 1) - windowBegin(r0));
    }
    return most;
}

std::size_t PooledWinograd::scratchFloats(int threads) const {
    const Cut c = cut(threads);
    const int bands = bandCount(c, threads);
    const int mPanels = ceilDiv(conv_.outC, mr_);
    const std::size_t edges = roundUp16(std::size_t(std::max(bands - 1, 0)) * conv_.outC *
                                        edgeRows(c, threads) * conv_.outW) +
                              roundUp16(std::size_t(std::max(bands - 1, 0)) * c.groups);
    const std::size_t band = roundUp16(std::size_t(ceilDiv(mPanels, c.groups)) * mr_ *
                                       std::min(c.bandTileRows * conv_.m, conv_.outH) *
                                       conv_.outW);
    const std::size_t perThread = roundUp16(a2_ * vStride_) +
                                  roundUp16(std::size_t(kGroupPanels) * a2_ * mr_ * nr_) + band;
    return edges + std::size_t(std::max(threads, 1)) * perThread;
}

void PooledWinograd::run(const PooledWinogradConv& c, float* pooled, float* scratch,
                         ThreadPool& pool) const {
    const KernelSet& ks = *c.set;
    const VectorLoops& loops = *ks.vectors;
    const WinogradGeometry& geo = c.geo;
    const int threads = pool.threads();
    const Cut cutNow = cut(threads);
    const int B = cutNow.bandTileRows, groups = cutNow.groups;
    const int bands = bandCount(cutNow, threads);
    const int m = geo.m, outW = geo.outW, outC = geo.outC;
    const int mPanels = ceilDiv(outC, mr_);
    // Rows next to each band edge, for the windows that reach into two bands: edge e (between
    // bands e and e + 1) holds, per channel, rows [edgeBegin, edgeEnd) of the output. The two
    // tasks of an edge and a group of channels count themselves in once they have kept their
    // rows there; the second one pools the windows across the edge, from the rows of both,
    // while its own are still in its core's cache, so that no step after the bands waits for
    // the slowest band.
    const int rowsPerEdge = edgeRows(cutNow, threads);
    float* edges = scratch;
    const std::size_t edgeRowFloats = roundUp16(std::size_t(std::max(bands - 1, 0)) * outC *
                                                rowsPerEdge * outW);
    const int counters = std::max(bands - 1, 0) * groups;
    EdgeCounter* arrived = reinterpret_cast<EdgeCounter*>(scratch + edgeRowFloats);
    for (int i = 0; i < counters; ++i) new (arrived + i) EdgeCounter(0);
    const std::size_t edgeFloats = edgeRowFloats + roundUp16(std::size_t(counters));
    auto edgeAt = [&](int e, int ch) {
        return edges + (std::size_t(e) * outC + ch) * rowsPerEdge * outW;
    };
    // Output rows [y0, y1) of band b.
    auto bandRows = [&](int b, int& y0, int& y1) {
        int tr0, tr1;
        bandTiles(cutNow, threads, b, tr0, tr1);
        y0 = tr0 * m;
        y1 = std::min(geo.outH, tr1 * m);
    };
    // Pooled rows [r0, r1) whose windows reach across the edge at output row y, and the rows
    // [e0, e1) they read.
    auto straddling = [&](int y, int& r0, int& r1, int& e0, int& e1) {
        r0 = endRowUpTo(y);
        r1 = firstRowFrom(y);
        e0 = r0 < r1 ? windowBegin(r0) : y;
        e1 = r0 < r1 ? windowEnd(r1 - 1) : y;
    };
    // The pooling over rows [y0, y1) held from `rows` on: the same windows, counted from y0.
    auto viewOf = [&](int y0, int y1) {
        PoolGeometry v = pool_;
        v.inH = y1 - y0;
        v.padT = pool_.padT + y0;
        v.padEndH = y1 == pool_.inH ? pool_.padEndH : 0;
        return v;
    };

    const std::size_t vFloats = roundUp16(a2_ * vStride_);
    const std::size_t mtFloats = roundUp16(std::size_t(kGroupPanels) * a2_ * mr_ * nr_);
    const std::size_t bandFloats = roundUp16(std::size_t(ceilDiv(mPanels, groups)) * mr_ *
                                             std::min(B * m, geo.outH) * outW);
    const std::size_t perThread = vFloats + mtFloats + bandFloats;
    float* threadBase = scratch + edgeFloats;

    pool.parallelFor(bands * groups, [&](int task, int thread) {
        const int b = task / groups, g = task % groups;
        const int mp0 = mPanels * g / groups, mp1 = mPanels * (g + 1) / groups;
        const int c0 = mp0 * mr_, c1 = std::min(outC, mp1 * mr_);
        float* vt = threadBase + perThread * std::size_t(thread);
        float* mt = vt + vFloats;
        float* band = mt + mtFloats;
        int y0, y1;
        bandRows(b, y0, y1);
        const int rows = y1 - y0;
        int tr0, tr1;
        bandTiles(cutNow, threads, b, tr0, tr1);
        const int t0 = tr0 * geo.tilesX, t1 = tr1 * geo.tilesX;
        // The input transform reads the whole image and stops at the band's last tile; the
        // output transform writes the band's rows of channels [c0, c1) into `band`.
        WinogradGeometry in = geo;
        in.tiles = t1;
        WinogradGeometry out = geo;
        out.output = band;
        out.outC = c1 - c0;
        out.outH = rows;
        out.tiles = t1 - t0;
        const float* bias = c.bias ? c.bias + c0 : nullptr;
        for (int tile0 = t0; tile0 < t1; tile0 += nr_) {
            const int cols = std::min(nr_, t1 - tile0);
            ks.winogradInput(in, tile0, 0, geo.inC, vt, vStride_);
            for (int g0 = mp0; g0 < mp1; g0 += kGroupPanels) {
                const int g1 = std::min(mp1, g0 + kGroupPanels);
                winogradPanelProducts(ks, c.weights, geo.inC, mPanels, a2_, mr_, nr_, vt, vStride_,
                                      g0, g1, cols, mt);
                for (int mp = g0; mp < g1; ++mp)
                    ks.winogradOutput(out, tile0 - t0, (mp - mp0) * mr_,
                                      std::min(mr_, outC - mp * mr_),
                                      mt + std::size_t(mp - g0) * a2_ * mr_ * nr_, bias, c.act);
            }
        }
        // The windows inside the band, from the band itself.
        const std::ptrdiff_t plane = std::ptrdiff_t(rows) * outW;
        const int ra = firstRowFrom(y0), rb = endRowUpTo(y1);
        const PoolGeometry inside = viewOf(y0, y1);
        for (int ch = c0; ch < c1 && ra < rb; ++ch)
            poolChannel(loops, inside, band + (ch - c0) * plane, pooled, ch, ra, rb);
        // The band's rows that windows across its edges read.
        auto keep = [&](int e, int e0, int from, int to) {
            if (from >= to) return;
            for (int ch = c0; ch < c1; ++ch)
                std::memcpy(edgeAt(e, ch) + std::ptrdiff_t(from - e0) * outW,
                            band + (ch - c0) * plane + std::ptrdiff_t(from - y0) * outW,
                            sizeof(float) * std::size_t(to - from) * outW);
        };
        // Edge e's windows from the rows kept aside, once both of its bands have kept theirs.
        auto across = [&](int e, int r0, int r1, int e0, int e1) {
            if (r0 >= r1) return;
            if (arrived[e * groups + g].fetch_add(1, std::memory_order_acq_rel) != 1) return;
            const PoolGeometry view = viewOf(e0, e1);
            for (int ch = c0; ch < c1; ++ch)
                poolChannel(loops, view, edgeAt(e, ch), pooled, ch, r0, r1);
        };
        int r0, r1, e0, e1;
        if (b > 0) {
            straddling(y0, r0, r1, e0, e1);
            keep(b - 1, e0, y0, std::min(e1, y1));
            across(b - 1, r0, r1, e0, e1);
        }
        if (b + 1 < bands) {
            straddling(y1, r0, r1, e0, e1);
            keep(b, e0, std::max(e0, y0), y1);
            across(b, r0, r1, e0, e1);
        }
    });
}

}  // namespace kernels
}  // namespace mnn_engine

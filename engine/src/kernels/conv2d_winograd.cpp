// The Winograd path of the convolution: input tiles transformed into column panels, one matrix
// product per tile position against the transformed weights, transformed back with bias and
// activation (F(2x2) to F(7x7) for 3x3 kernels, F(4x4) to F(6x6) for 5x5 ones, and over the
// phase planes of a stride-2 first layer, conv2d_first_layer.cpp).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "conv2d_impl.hpp"

namespace mnn_engine {
namespace kernels {
namespace conv {

WinogradTables makeWinograd(int m, int r) {
    WinogradTables t;
    t.m = m;
    t.r = r;
    t.alpha = m + r - 1;
    t.G.assign(static_cast<std::size_t>(t.alpha) * r, 0.0);
    kernels::fillWinogradG(t.alpha, r, t.G.data());
    return t;
}

int winogradTaskTiles(int a2, int mr, int nr) {
    const std::size_t tile = sizeof(float) * static_cast<std::size_t>(a2) * mr * nr;
    return std::max(kWinogradGroupPanels, static_cast<int>(kWinogradTaskProductBytes / tile));
}

WinogradCut winogradCut(int mPanels, int panels, int threads, int maxGroup, int maxTiles,
                        double tileProducts, double perRun, double perGroup) {
    WinogradCut best;
    double bestCost = -1.0;
    for (int groups = ceilDiv(mPanels, std::max(1, maxGroup)); groups <= mPanels; ++groups) {
        const int rows = ceilDiv(mPanels, groups);
        if (groups > 1 && rows == ceilDiv(mPanels, groups - 1)) continue;  // the same largest task
        for (int runs = 1; runs <= panels; ++runs) {
            const int cols = ceilDiv(panels, runs);
            if (rows * cols > maxTiles || (runs > 1 && cols == ceilDiv(panels, runs - 1)))
                continue;
            // The last round ends with a largest task, the others take tasks of the average
            // size.
            const int tasks = groups * runs;
            const double average = double(mPanels) * panels / tasks;
            const double slowest = (taskRounds(tasks, threads) - 1) * average + rows * cols;
            const double cost = slowest * tileProducts + perRun * runs + perGroup * groups;
            if (bestCost < 0 || cost < bestCost) {
                best = {groups, runs};
                bestCost = cost;
            }
        }
    }
    return best;
}

WinogradCut withSingles(const WinogradCut& cut, int mPanels, int singles) {
    const int rows = ceilDiv(mPanels, cut.groups);
    if (singles <= 0 || singles > mPanels - rows) return cut;
    WinogradCut c = cut;
    c.singles = singles;
    c.groups = ceilDiv(mPanels - singles, rows);
    return c;
}

int winogradSingles(const WinogradCut& cut, int mPanels, int panels, int threads,
                    double tileProducts, double perGroup) {
    constexpr int kMostThreads = 64;
    const int t = std::clamp(threads, 1, kMostThreads);
    int best = 0;
    double bestCost = -1.0;
    double free[kMostThreads];
    for (int singles = 0; singles <= 2 * t; ++singles) {
        const WinogradCut c = withSingles(cut, mPanels, singles);
        if (c.singles != singles) break;
        std::fill(free, free + t, 0.0);
        for (int task = 0; task < c.tasks(); ++task) {
            int mp0, mp1, p0, p1;
            c.task(task, mPanels, panels, mp0, mp1, p0, p1);
            *std::min_element(free, free + t) += double(mp1 - mp0) * (p1 - p0) * tileProducts;
        }
        const double cost = *std::max_element(free, free + t) + perGroup * (c.groups + singles);
        if (bestCost < 0 || cost < bestCost) {
            best = singles;
            bestCost = cost;
        }
    }
    return best;
}

double kernelTransformTaps(int alpha) {
    const int inner = (alpha - 1) % 2 == 1 ? (alpha - 2) / 2 : alpha - 2;
    return (12.0 + 9.0 * inner) / (double(alpha) * alpha);
}

}  // namespace conv

// Column panels per chunk at most for the row-panel-major layout of the transformed weights.
constexpr int kPanelMajorMaxPanels = 2;

void Conv2D::Impl::makePanelMajor(Impl& d) {
    if (!d.kernels3.empty() || d.phases || d.packed.size() * sizeof(float) <= kCachedWinogradWeights ||
        ceilDiv(std::min(d.tiles, d.chunkTiles), d.nr) > kPanelMajorMaxPanels)
        return;
    const int a2 = d.wino.alpha * d.wino.alpha;
    const std::size_t panelFloats = static_cast<std::size_t>(d.ws.inC) * d.mr;
    std::vector<float, kernels::LargePageAllocator<float>> byPanel(d.packed.size());
    for (int mp = 0; mp < d.mPanels; ++mp)
        for (int xi = 0; xi < a2; ++xi) {
            const float* from = d.winogradWeights(xi, mp);
            std::copy(from, from + panelFloats,
                      byPanel.data() + (static_cast<std::size_t>(mp) * a2 + xi) * panelFloats);
        }
    d.packed.swap(byPanel);
    d.panelMajor = true;
}

void Conv2D::Impl::buildWinograd(Impl& d, const Plan& plan, const float* weights, bool pack,
                                 WinogradScratchOrder* order, bool weightsInRunAlways) {
    const int mr = d.mr, nr = d.nr;
    const Conv2DShape& s = d.s;
    d.phases = s.strideH != 1;
    d.ws = winogradShape(s);
    std::vector<float> phased;
    const float* wsrc = weights;
    if (d.phases && pack) {
        phased = phaseWeights(s, d.ws.inC, weights);
        wsrc = phased.data();
    }
    const Conv2DShape& w = d.ws;
    const int m = plan.m;
    const int tiles = ceilDiv(w.outH, m) * ceilDiv(w.outW, m);
    d.wino = makeWinograd(m, w.kH);
    d.inputAfterProducts = order != nullptr && (order->layers++ & 1u) != 0;
    if (!kernels::winogradSupported(d.wino.alpha, m))
        throw std::logic_error("Conv2D: no Winograd loops for " + std::to_string(d.wino.alpha) +
                               " x " + std::to_string(d.wino.alpha) + " tiles");
    d.tilesX = ceilDiv(w.outW, m);
    d.tiles = tiles;
    const int a2 = d.wino.alpha * d.wino.alpha;
    // Keep the transformed input of a chunk of tiles around 4 MB.
    const int budget = (4 << 20) / 4;
    d.chunkTiles = std::max(nr, budget / (a2 * w.inC) / nr * nr);
    d.chunkTiles = std::min(d.chunkTiles, roundUp(tiles, nr));
    d.mPanels = ceilDiv(w.outC, mr);
    d.packed.assign(static_cast<std::size_t>(a2) * d.mPanels * w.inC * mr, 0.f);
    const int r = w.kH, alpha = d.wino.alpha;
    if (r == 3 && !d.phases) {
        // The kernels in row panels, tap by tap ([tap][mPanel][inC][mr], zero past outC),
        // transformed a tile row (or a pair +-p) at a time by the kernel set, the same loop
        // a run uses on this copy when it transforms them as it goes; the copy is kept only
        // where that may be cheaper than reading the transformed weights.
        const std::size_t panelFloats = static_cast<std::size_t>(w.inC) * mr;
        const std::size_t tapFloats = panelFloats * d.mPanels;
        std::vector<float, kernels::LargePageAllocator<float>> k3(9 * tapFloats, 0.f);
        for (int o = 0; o < (pack ? w.outC : 0); ++o)
            for (int c = 0; c < w.inC; ++c)
                for (int t = 0; t < 9; ++t)
                    k3[t * tapFloats + (o / mr) * panelFloats + std::size_t(c) * mr + o % mr] =
                        wsrc[(static_cast<std::size_t>(o) * w.inC + c) * 9 + t];
        for (int row = 0; row < (pack ? alpha : 0);)
            row += d.set->winogradKernels3(alpha, row, k3.data(), tapFloats, tapFloats,
                                           d.packed.data() + row * alpha * tapFloats,
                                           tapFloats);
        d.alwaysInRun = weightsInRunAlways;
        if (d.alwaysInRun || (d.packed.size() * sizeof(float) > kCachedWinogradWeights &&
                              alpha * alpha >= kInRunMinWeightRatio * 9))
            d.kernels3.swap(k3);
        makePanelMajor(d);
    return;
    }
    const std::vector<double>& G = d.wino.G;
    std::vector<double> gw(static_cast<std::size_t>(alpha) * r);
    for (int o = 0; o < (pack ? w.outC : 0); ++o) {
        for (int c = 0; c < w.inC; ++c) {
            const float* wk = wsrc + (static_cast<std::size_t>(o) * w.inC + c) * r * r;
            // gw = G * w (alpha x r), then u = gw * G^T (alpha x alpha).
            for (int i = 0; i < alpha; ++i)
                for (int kx = 0; kx < r; ++kx) {
                    double acc = 0.0;
                    for (int ky = 0; ky < r; ++ky) acc += G[i * r + ky] * wk[ky * r + kx];
                    gw[i * r + kx] = acc;
                }
            for (int i = 0; i < alpha; ++i)
                for (int j = 0; j < alpha; ++j) {
                    double acc = 0.0;
                    for (int kx = 0; kx < r; ++kx) acc += gw[i * r + kx] * G[j * r + kx];
                    const std::size_t xi = static_cast<std::size_t>(i) * alpha + j;
                    const std::size_t at =
                        ((xi * d.mPanels + o / mr) * w.inC + c) * mr + o % mr;
                    d.packed[at] = static_cast<float>(acc);
                }
        }
    }
    makePanelMajor(d);
}

kernels::WinogradGeometry Conv2D::Impl::winogradGeometry(const float* input,
                                                         float* output) const {
    const Conv2DShape& w = ws;
    kernels::WinogradGeometry geo;
    geo.alpha = wino.alpha;
    geo.m = wino.m;
    geo.input = input;
    geo.inC = w.inC;
    geo.inH = w.inH;
    geo.inW = w.inW;
    geo.padTop = w.padTop;
    geo.padLeft = w.padLeft;
    geo.output = output;
    geo.outC = w.outC;
    geo.outH = w.outH;
    geo.outW = w.outW;
    geo.tilesX = tilesX;
    geo.tiles = tiles;
    return geo;
}

bool Conv2D::poolOutput(const kernels::PoolGeometry& pool, const float* reluSlope,
                        bool alwaysBands) {
    Impl& d = *impl_;
    // The band loops stream every row panel's transformed weights once per column panel, as
    // the loops that keep them in cache do.
    // Where they do not stay in cache, only convolutions of one column panel take the
    // pooling, their tasks pooling the channels they compute (poolsInTasks). With several
    // column panels a task's output has left its core's caches by the time the rows across its
    // panel's edges are pooled, and most rows cross one.
    if (d.path != Path::Winograd) return false;
    const bool bands = d.packed.size() * sizeof(float) <= kCachedWinogradWeights;
    if (!bands && (ceilDiv(d.tiles, d.nr) != 1 || d.chunkTiles < d.tiles)) return false;
    const kernels::WinogradGeometry geo = d.winogradGeometry(nullptr, nullptr);
    if (!kernels::PooledWinograd::handles(geo, pool)) return false;
    d.pooled = std::make_unique<kernels::PooledWinograd>(
        geo, pool, d.mr, d.nr, winogradXiStride(static_cast<std::size_t>(d.ws.inC) * d.nr),
        reluSlope, alwaysBands);
    d.pooledBands = bands;
    return true;
}

bool Conv2D::poolsBands(int threads) const {
    return impl_->pooled && impl_->pooledBands && impl_->pooled->cut(threads).groups > 0;
}

std::size_t Conv2D::Impl::winogradTilesFloats(int threads) const {
    const std::size_t t = static_cast<std::size_t>(std::max(threads, 1));
    const std::size_t a2 = static_cast<std::size_t>(wino.alpha) * wino.alpha;
    const std::size_t products = winogradTaskTiles(static_cast<int>(a2), mr, nr) * a2 * mr * nr;
    const std::size_t inRun = weightsInRun(threads) ? inRunWeightFloats() : 0;
    if (localWinogradInput(threads))
        return t * (a2 * winogradXiStride(std::size_t(ws.inC) * nr) + products) +
               kSharedTaskFloats * localWinogradTasks(threads);
    return a2 * winogradXiStride(std::size_t(ws.inC) * chunkTiles) + t * (products + inRun) +
           kSharedTaskFloats * sharedProductTasks();
}

WinogradCut Conv2D::Impl::streamedWeightsCut(int panels, int threads) const {
    const int a2 = wino.alpha * wino.alpha;
    const std::size_t xiStride = winogradXiStride(static_cast<std::size_t>(panels) * ws.inC * nr);
    return winogradCut(mPanels, panels, threads, kWinogradGroupPanels,
                       winogradTaskTiles(a2, mr, nr), double(a2) * ws.inC * mr * nr,
                       kWinogradWeightByteCost * double(packed.size() * sizeof(float)),
                       kWinogradInputByteCost * double(xiStride * a2 * sizeof(float)));
}

WinogradCut Conv2D::Impl::inRunCut(int panels, int threads, double tileProducts,
                                   double perGroup) const {
    const int taskTiles = winogradTaskTiles(wino.alpha * wino.alpha, mr, nr);
    const WinogradCut cut =
        winogradCut(mPanels, panels, threads, kInRunGroupPanels, taskTiles, tileProducts,
                    kKernelTransformCost * double(packed.size()) / threads, perGroup);
    const bool whole = panels == ceilDiv(std::min(chunkTiles, tiles), nr);
    if (!whole || threads >= static_cast<int>(inRunSingles.size()))
        return withSingles(
            cut, mPanels, winogradSingles(cut, mPanels, panels, threads, tileProducts, perGroup));
    int kept = inRunSingles[threads].load(std::memory_order_relaxed);
    if (kept == 0) {
        kept = 1 + winogradSingles(cut, mPanels, panels, threads, tileProducts, perGroup);
        inRunSingles[threads].store(kept, std::memory_order_relaxed);
    }
    return withSingles(cut, mPanels, kept - 1);
}

bool Conv2D::Impl::poolsInTasks(int threads) const {
    // One column panel, whose row panels the loops that share one transformed input and
    // stream the weights cut into groups (those that transform the weights as they go or keep
    // them in cache take runs of column panels instead).
    const int panels = ceilDiv(tiles, nr);
    if (panels != 1 || chunkTiles < tiles || localWinogradInput(threads) ||
        weightsInRun(threads) || packed.size() * sizeof(float) <= kCachedWinogradWeights)
        return false;
    return streamedWeightsCut(panels, threads).runs == 1;
}

void Conv2D::Impl::runWinograd(const float* input, float* output, float* scratch,
                               ThreadPool& pool) const {
    const int threads = pool.threads();
    const Conv2DShape& w = ws;
    input = phasePlanes(input, scratch, pool);
    const kernels::WinogradGeometry geo = winogradGeometry(input, output);
    if (pooled) {
        if (pooledBands && pooled->cut(threads).groups > 0) {
            kernels::PooledWinogradConv c;
            c.set = set;
            c.geo = geo;
            c.weights = packed.data();
            c.bias = biasPtr();
            c.act = w.act;
            pooled->run(c, output, scratch, pool);
            return;
        }
        if (poolsInTasks(threads)) {
            runWinogradTiles(geo, scratch, pool, scratch + winogradTilesFloats(threads));
            return;
        }
        // Bands would cost more than pooling the whole output afterwards (at this thread
        // count the output stays in the cores' caches anyway).
        float* whole = scratch;
        kernels::WinogradGeometry into = geo;
        into.output = whole;
        runWinogradTiles(into, scratch + pooled->wholeOutputFloats(), pool);
        pooled->poolWhole(*set->vectors, whole, output, pool);
        return;
    }
    runWinogradTiles(geo, scratch, pool);
}

// What every part of one run of the Winograd loops shares: the set, the geometry, the scratch
// and where in it the shared transformed input (v) and the threads' products lie.
struct Conv2D::Impl::WinogradRun {
    const KernelSet& ks;
    const kernels::WinogradGeometry& geo;
    ThreadPool& pool;
    float* scratch;
    float* poolPlanes;
    int threads, a2;
    std::size_t mtFloats, taskFloats, sharedFloats, productFloats;
    bool inRun;
    float* v;
    float* mtBase;
};

// One chunk of tiles of a run sharing one transformed input: tiles [t0, chunkEnd), `panels`
// column panels.
struct Conv2D::Impl::WinogradChunk {
    int t0, panels, chunkEnd;
    std::size_t xiStride;
    double tileProducts, inputReadCost;
};

// The product of the transformed weights of tile position xi and row panel mp with column
// panel p of the chunk's transformed input; the last panel's lanes past the tiles are not
// computed.
void Conv2D::Impl::winogradProduct(const WinogradRun& r, const WinogradChunk& c, int xi, int mp,
                                   int p, float* mtOut) const {
    const Conv2DShape& w = ws;
    const float* a = winogradWeights(xi, mp);
    const float* b = r.v + xi * c.xiStride + static_cast<std::size_t>(p) * w.inC * nr;
    r.ks.gemmTile(w.inC, a, b, mtOut, nr, mr, std::min(nr, c.chunkEnd - (c.t0 + p * nr)), 0,
                  nullptr);
}

void Conv2D::Impl::runWinogradLocalInput(const WinogradRun& r) const {
    const KernelSet& ks = r.ks;
    const kernels::WinogradGeometry& geo = r.geo;
    ThreadPool& pool = r.pool;
    float* scratch = r.scratch;
    const int threads = r.threads;
    const Conv2DShape& w = ws;
    const int a2 = r.a2;
    const std::size_t mtFloats = r.mtFloats;
    // Tasks: a column panel with every row panel, each transforming its panel's input.
    // The panels past the last whole round of the threads are split into runs of row
    // panels, each run transforming its panel's input again, so that the last round keeps
    // every thread busy. Within a task, groups of kWinogradGroupPanels row panels multiply
    // the panel's transformed input for one tile position while it is in the first-level
    // cache (xi outermost); the weights stream through once per task.
    // Once every task has started, a thread that has finished its own takes groups of row
    // panels left in the others' (SharedTask). Only which thread computes a group changes.
    const int panels = ceilDiv(tiles, nr);
    const int tail = panels % threads, whole = panels - tail;
    const int tailRuns = kernels::winogradTailRuns(geo, mr, tail, threads);
    const int tasks = whole + tail * tailRuns;
    const std::size_t vStride = winogradXiStride(static_cast<std::size_t>(w.inC) * nr);
    const std::size_t vFloats = a2 * vStride;
    const std::size_t perThread = vFloats + mtFloats;
    SharedTask* queues =
        startSharedTasks(scratch + perThread * static_cast<std::size_t>(threads), tasks);
    auto queue = [&](int task) -> SharedTask& { return sharedTask(queues, task); };
    std::atomic<int> started{0};
    // Task `task`'s column panel, its row panels [mp0, mp1) and its groups of them.
    auto taskPanels = [&](int task, int& p, int& mp0, int& mp1) {
        const bool split = task >= whole;
        p = split ? whole + (task - whole) % tail : task;
        const int run = split ? (task - whole) / tail : 0, runs = split ? tailRuns : 1;
        mp0 = static_cast<int>(std::int64_t(mPanels) * run / runs);
        mp1 = static_cast<int>(std::int64_t(mPanels) * (run + 1) / runs);
        return ceilDiv(mp1 - mp0, kWinogradGroupPanels);
    };
    // Takes and computes task `task`'s groups until none is left, with products in mt.
    auto drain = [&](int task, float* mt) {
        int p, mp0, mp1;
        const int groups = taskPanels(task, p, mp0, mp1);
        SharedTask& q = queue(task);
        const float* vt =
            scratch + perThread * static_cast<std::size_t>(q.owner.load(std::memory_order_acquire));
        const int tile0 = p * nr;
        const int cols = std::min(nr, tiles - tile0);
        for (int g; (g = q.next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
            const int g0 = mp0 + g * kWinogradGroupPanels;
            const int g1 = std::min(mp1, g0 + kWinogradGroupPanels);
            kernels::winogradPanelProducts(ks, packed.data(), w.inC, mPanels, a2, mr, nr, vt,
                                           vStride, g0, g1, cols, mt);
            for (int mp = g0; mp < g1; ++mp)
                ks.winogradOutput(geo, tile0, mp * mr, std::min(mr, w.outC - mp * mr),
                                  mt + static_cast<std::size_t>(mp - g0) * a2 * mr * nr,
                                  biasPtr(), w.act);
        }
    };
    pool.parallelFor(tasks, [&](int task, int thread) {
        started.fetch_add(1, std::memory_order_acq_rel);
        float* vt = scratch + perThread * static_cast<std::size_t>(thread);
        float* mt = vt + vFloats;
        int p, mp0, mp1;
        taskPanels(task, p, mp0, mp1);
        ks.winogradInput(geo, p * nr, 0, w.inC, vt, vStride);
        queue(task).owner.store(thread, std::memory_order_release);
        drain(task, mt);
        // Once every task has started no thread transforms into its scratch again in this
        // job, so the others' transformed inputs stay until the job ends.
        if (threads > 1 && started.load(std::memory_order_acquire) == tasks)
            for (int k = 1; k < tasks; ++k) {
                const int other = (task + k) % tasks;
                if (queue(other).owner.load(std::memory_order_acquire) >= 0)
                    drain(other, mt);
            }
    });
}

void Conv2D::Impl::runWinogradInRun(const WinogradRun& r, const WinogradChunk& c) const {
    const KernelSet& ks = r.ks;
    const kernels::WinogradGeometry& geo = r.geo;
    ThreadPool& pool = r.pool;
    const int threads = r.threads;
    const Conv2DShape& w = ws;
    const int a2 = r.a2;
    const std::size_t mtFloats = r.mtFloats;
    const std::size_t taskFloats = r.taskFloats;
    float* v = r.v;
    float* mtBase = r.mtBase;
    const int t0 = c.t0;
    const int panels = c.panels;
    const std::size_t xiStride = c.xiStride;
    const int chunkEnd = c.chunkEnd;
    const double tileProducts = c.tileProducts;
    const double inputReadCost = c.inputReadCost;
    const std::size_t panelFloats = static_cast<std::size_t>(w.inC) * mr;
    // Tasks of a group of row panels and a run of column panels, cut as below. A task
    // takes the input channels block by block, and within a block the tile rows one
    // (or a pair +-p) at a time: for each row panel it transforms the block's kernels
    // for those tile positions into its thread's buffer and adds their products with
    // every column panel of the run to the task's products at once, while the buffer
    // and the transformed input of those positions are in the core's cache. The sums
    // run over the channels in the same order as in one product, so the values do not
    // depend on the blocks. A run of column panels costs the transform of every kernel
    // once more.
    const int alpha = wino.alpha;
    const WinogradCut cut = inRunCut(panels, threads, tileProducts, inputReadCost);
    const int perGroup = ceilDiv(mPanels - cut.singles, cut.groups);
    const int block = inRunBlock();
    pool.parallelFor(cut.tasks(), [&](int task, int thread) {
        int mp0, mp1, p0, p1;
        cut.task(task, mPanels, panels, mp0, mp1, p0, p1);
        float* mt = mtBase + taskFloats * static_cast<std::size_t>(thread);
        float* u = mt + mtFloats;
        auto tile = [&](int mp, int p) {
            return mt + static_cast<std::size_t>((p - p0) * perGroup + (mp - mp0)) * a2 *
                            mr * nr;
        };
        for (int c0 = 0; c0 < w.inC; c0 += block) {
            const int kc = std::min(block, w.inC - c0);
            const int flags = c0 > 0 ? kernels::kAccumulate : 0;
            const std::size_t blockFloats = static_cast<std::size_t>(kc) * mr;
            for (int row = 0, rows = 0; row < alpha; row += rows)
                for (int mp = mp0; mp < mp1; ++mp) {
                    // u[xi - row * alpha][c - c0][mr] for the positions of the tile
                    // rows done.
                    rows = ks.winogradKernels3(
                        alpha, row, kernels3.data() + mp * panelFloats + c0 * mr,
                        mPanels * panelFloats, blockFloats, u, blockFloats);
                    for (int j = 0; j < rows * alpha; ++j) {
                        const int xi = row * alpha + j;
                        for (int p = p0; p < p1; ++p)
                            ks.gemmTile(kc, u + j * blockFloats,
                                        v + xi * xiStride +
                                            static_cast<std::size_t>(p) * w.inC * nr +
                                            static_cast<std::size_t>(c0) * nr,
                                        tile(mp, p) + static_cast<std::size_t>(xi) * mr * nr,
                                        nr, mr, std::min(nr, chunkEnd - (t0 + p * nr)),
                                        flags, nullptr);
                    }
                }
        }
        for (int p = p0; p < p1; ++p)
            for (int mp = mp0; mp < mp1; ++mp)
                ks.winogradOutput(geo, t0 + p * nr, mp * mr, std::min(mr, w.outC - mp * mr),
                                  tile(mp, p), biasPtr(), w.act);
    });
}

void Conv2D::Impl::runWinogradCached(const WinogradRun& r, const WinogradChunk& c) const {
    const KernelSet& ks = r.ks;
    const kernels::WinogradGeometry& geo = r.geo;
    ThreadPool& pool = r.pool;
    const int threads = r.threads;
    const Conv2DShape& w = ws;
    const int a2 = r.a2;
    const std::size_t taskFloats = r.taskFloats;
    float* mtBase = r.mtBase;
    const int t0 = c.t0;
    const int panels = c.panels;
    auto product = [&](int xi, int mp, int p, float* mtOut) {
        winogradProduct(r, c, xi, mp, p, mtOut);
    };
    // Few weights and fewer column panels than threads: each column panel in turn with
    // every row panel, which keeps the panel's transformed input in cache, the weights
    // staying there too. A task takes a run of neighbouring panels, so that tasks seldom
    // write the same cache lines of the output.
    const int runs = std::min(panels, threads);
    pool.parallelFor(runs, [&](int run, int thread) {
        float* mt = mtBase + taskFloats * static_cast<std::size_t>(thread);
        const int p0 = static_cast<int>(std::int64_t(panels) * run / runs);
        const int p1 = static_cast<int>(std::int64_t(panels) * (run + 1) / runs);
        for (int p = p0; p < p1; ++p)
            for (int mp = 0; mp < mPanels; ++mp) {
                for (int xi = 0; xi < a2; ++xi)
                    product(xi, mp, p, mt + static_cast<std::size_t>(xi) * mr * nr);
                ks.winogradOutput(geo, t0 + p * nr, mp * mr,
                                  std::min(mr, w.outC - mp * mr), mt, biasPtr(), w.act);
            }
    });
}

void Conv2D::Impl::runWinogradStreamed(const WinogradRun& r, const WinogradChunk& c) const {
    const KernelSet& ks = r.ks;
    const kernels::WinogradGeometry& geo = r.geo;
    ThreadPool& pool = r.pool;
    float* scratch = r.scratch;
    float* poolPlanes = r.poolPlanes;
    const int threads = r.threads;
    const Conv2DShape& w = ws;
    const int a2 = r.a2;
    const std::size_t taskFloats = r.taskFloats;
    const std::size_t sharedFloats = r.sharedFloats;
    const std::size_t productFloats = r.productFloats;
    float* mtBase = r.mtBase;
    const int t0 = c.t0;
    const int panels = c.panels;
    auto product = [&](int xi, int mp, int p, float* mtOut) {
        winogradProduct(r, c, xi, mp, p, mtOut);
    };
    // Products and output transform: tasks of a group of up to kWinogradGroupPanels row
    // panels and a run of column panels, as many as the task's products allow. Within a task
    // each column panel's transformed input for one tile position stays in the first-level
    // cache while every row panel of the group multiplies it, and the group's weights for
    // that position stay there for the next column panel (xi outermost): the transformed
    // input is read once per group of row panels, the weights once per run of column
    // panels. Groups and runs are sized by winogradCut, which weighs those reads against
    // keeping every thread busy.
    const WinogradCut cut = streamedWeightsCut(panels, threads);
    const int perGroup = ceilDiv(mPanels, cut.groups);
    // A task's units (SharedTask) are its row panels where the weights lie row panel by
    // row panel (each unit along its panel's weights, every tile position), else its tile
    // positions (each unit every row panel of the group, the transformed input of that
    // position read once): once every task has started, a thread that has finished its own
    // computes units left in the others' into their threads' products, and each task's
    // thread transforms its products back once all of its units are done. Only which
    // thread computes a product changes.
    const int tasks = cut.groups * cut.runs;
    SharedTask* queues = startSharedTasks(scratch + sharedFloats + productFloats, tasks);
    std::atomic<int> started{0};
    auto taskUnits = [&](int mp0, int mp1) { return panelMajor ? mp1 - mp0 : a2; };
    // Takes and computes units of task `task` until none is left.
    auto takeUnits = [&](int task) {
        int mp0, mp1, p0, p1;
        cut.task(task, mPanels, panels, mp0, mp1, p0, p1);
        SharedTask& q = sharedTask(queues, task);
        float* mt = mtBase + taskFloats * static_cast<std::size_t>(
                                              q.owner.load(std::memory_order_acquire));
        auto compute = [&](int xi, int mp, int p) {
            product(xi, mp, p,
                    mt + (static_cast<std::size_t>((p - p0) * perGroup + (mp - mp0)) * a2 +
                          xi) * mr * nr);
        };
        const int units = taskUnits(mp0, mp1);
        for (int u; (u = q.next.fetch_add(1, std::memory_order_relaxed)) < units;) {
            if (panelMajor) {
                for (int xi = 0; xi < a2; ++xi)
                    for (int p = p0; p < p1; ++p) compute(xi, mp0 + u, p);
            } else {
                for (int p = p0; p < p1; ++p)
                    for (int mp = mp0; mp < mp1; ++mp) compute(u, mp, p);
            }
            q.done.fetch_add(1, std::memory_order_acq_rel);
        }
    };
    // Neighbouring tasks take other row panels (other output channels), so that tasks
    // running at once seldom write the same cache lines of the output.
    pool.parallelFor(tasks, [&](int task, int thread) {
        started.fetch_add(1, std::memory_order_acq_rel);
        int mp0, mp1, p0, p1;
        cut.task(task, mPanels, panels, mp0, mp1, p0, p1);
        float* mt = mtBase + taskFloats * static_cast<std::size_t>(thread);
        auto tile = [&](int mp, int p) {
            return mt + static_cast<std::size_t>((p - p0) * perGroup + (mp - mp0)) * a2 *
                            mr * nr;
        };
        SharedTask& own = sharedTask(queues, task);
        own.owner.store(thread, std::memory_order_release);
        takeUnits(task);
        if (threads > 1 && started.load(std::memory_order_acquire) == tasks)
            for (int k = 1; k < tasks; ++k) {
                const int other = (task + k) % tasks;
                if (sharedTask(queues, other).owner.load(std::memory_order_acquire) >= 0)
                    takeUnits(other);
            }
        while (own.done.load(std::memory_order_acquire) < taskUnits(mp0, mp1)) spinPause();
        // With poolPlanes (one column panel, see poolsInTasks) the task's channels
        // [c0, c1) go to its thread's planes, which it then pools into geo.output.
        const int c0 = mp0 * mr, c1 = std::min(w.outC, mp1 * mr);
        kernels::WinogradGeometry into = geo;
        const float* taskBias = biasPtr();
        int o0 = 0;
        if (poolPlanes) {
            into.output = poolPlanes + winogradPoolPlanesFloats() * std::size_t(thread);
            into.outC = c1 - c0;
            o0 = c0;
            if (taskBias) taskBias += c0;
        }
        for (int p = p0; p < p1; ++p)
            for (int mp = mp0; mp < mp1; ++mp)
                ks.winogradOutput(into, t0 + p * nr, mp * mr - o0,
                                  std::min(mr, w.outC - mp * mr), tile(mp, p), taskBias, w.act);
        if (poolPlanes) pooled->poolPlanes(*ks.vectors, into.output, geo.output, c0, c1);
    });
}
void Conv2D::Impl::runWinogradTiles(const kernels::WinogradGeometry& geo, float* scratch,
                                    ThreadPool& pool, float* poolPlanes) const {
    const KernelSet& ks = *set;
    const int threads = pool.threads();
    const Conv2DShape& w = ws;
    const int a2 = wino.alpha * wino.alpha;
    const int taskTiles = winogradTaskTiles(a2, mr, nr);
    const std::size_t mtFloats = static_cast<std::size_t>(taskTiles) * a2 * mr * nr;
    const bool inRun = weightsInRun(threads);
    // A thread's products, then with inRun its buffer of transformed weights.
    const std::size_t taskFloats = mtFloats + (inRun ? inRunWeightFloats() : 0);
    // The shared transformed input v and the threads' products, in either order.
    const std::size_t sharedFloats =
        a2 * winogradXiStride(static_cast<std::size_t>(w.inC) * chunkTiles);
    const std::size_t productFloats = taskFloats * static_cast<std::size_t>(threads);
    const bool after = inputAfterProducts && !inRun;
    float* v = after ? scratch + productFloats : scratch;
    float* mtBase = after ? scratch : scratch + sharedFloats;
    const WinogradRun r{ks, geo, pool, scratch, poolPlanes, threads, a2, mtFloats, taskFloats,
                        sharedFloats, productFloats, inRun, v, mtBase};
    if (localWinogradInput(threads)) {
        runWinogradLocalInput(r);
        return;
    }
    for (int t0 = 0; t0 < tiles; t0 += chunkTiles) {
        const int panels = ceilDiv(std::min(chunkTiles, tiles - t0), nr);
        const std::size_t xiStride =
            winogradXiStride(static_cast<std::size_t>(panels) * w.inC * nr);
        // Input transform: panels x channel chunks.
        const int cChunks = std::min(w.inC, std::max(1, ceilDiv(4 * threads, panels)));
        pool.parallelFor(panels * cChunks, [&](int task, int) {
            const int p = task / cChunks, cc = task % cChunks;
            const int c0 = static_cast<int>(std::int64_t(w.inC) * cc / cChunks);
            const int c1 = static_cast<int>(std::int64_t(w.inC) * (cc + 1) / cChunks);
            ks.winogradInput(geo, t0 + p * nr, c0, c1,
                             v + static_cast<std::size_t>(p) * w.inC * nr, xiStride);
        });
        const int chunkEnd = std::min(tiles, t0 + chunkTiles);
        const double tileProducts = double(a2) * w.inC * mr * nr;
        const double inputReadCost = kWinogradInputByteCost * double(xiStride * a2 * sizeof(float));
        const WinogradChunk c{t0, panels, chunkEnd, xiStride, tileProducts, inputReadCost};
        if (inRun)
            runWinogradInRun(r, c);
        else if (packed.size() * sizeof(float) <= kCachedWinogradWeights)
            runWinogradCached(r, c);
        else
            runWinogradStreamed(r, c);
    }
}

}  // namespace kernels
}  // namespace mnn_engine

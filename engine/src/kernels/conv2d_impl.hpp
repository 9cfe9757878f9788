// The state of a convolution and the parts its paths share, internal to the convolution: the
// planner (conv2d_plan.hpp), the matrix product (conv2d_gemm.cpp), the chain of two 1x1
// convolutions (conv2d_pointwise_chain.cpp), Winograd (conv2d_winograd.cpp), the phase planes
// of a stride-2 first layer (conv2d_first_layer.cpp) and depthwise (conv2d_depthwise.cpp).
// The inner loops are the kernel set's (kernel_set.hpp), one build per instruction set; a
// convolution keeps the set it was created with, and its weights follow that set's register
// tile (mr x nr).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "conv2d.hpp"
#include "conv2d_plan.hpp"
#include "kernel_set.hpp"
#include "large_pages.hpp"
#include "thread_pool.hpp"
#include "winograd_points.hpp"
#include "winograd_pooled.hpp"

namespace mnn_engine {
namespace kernels {
namespace conv {

// Winograd F(m, r) weight transform G (alpha x r): it evaluates the kernel at the points of
// winograd_points.hpp, divided by each point's Lagrange denominator; the last row takes the
// kernel's leading coefficient (the point at infinity). The kernel sets hold BT and AT.
struct WinogradTables {
    int alpha = 0, m = 0, r = 0;
    std::vector<double> G;
};

WinogradTables makeWinograd(int m, int r);

// Row panels of a Winograd task, sharing each column panel's transformed input.
constexpr int kWinogradGroupPanels = 4;
// Products (bytes) a Winograd task keeps for its output transform, within a core's
// second-level cache beside the blocks it multiplies.
constexpr std::size_t kWinogradTaskProductBytes = std::size_t(512) << 10;

// Register tiles (row panel x column panel, every tile position) whose products one Winograd
// task keeps: at least a group of row panels.
int winogradTaskTiles(int a2, int mr, int nr);
// How the Winograd loops weigh a way of cutting the products into tasks, in multiply-adds of
// the register tile: a byte of transformed weights read (from memory: a network's weights do
// not stay in the shared cache from one run to the next) and a byte of transformed input read
// (from the shared cache, where the input transform has just written it).
constexpr double kWinogradWeightByteCost = 2.0;
constexpr double kWinogradInputByteCost = 1.0;

// Rounds of `tasks` tasks on `threads` threads, which take the tasks in turn.
inline double taskRounds(int tasks, int threads) { return ceilDiv(tasks, std::max(threads, 1)); }

// A cut of a Winograd chunk's products into tasks: the row panels split evenly into `groups`
// groups and the column panels into `runs` runs, a task taking one group and one run; with
// `singles`, the last row panels are left out of the groups and taken one per task with each
// run after all the groups' tasks, so that the threads, which take the tasks in turn, end on
// short ones. It changes only which thread computes a value, not how.
struct WinogradCut {
    int groups = 1, runs = 1, singles = 0;
    int tasks() const { return (groups + singles) * runs; }
    // Task `task`'s row panels [mp0, mp1) and column panels [p0, p1); neighbouring tasks take
    // other groups.
    void task(int task, int mPanels, int panels, int& mp0, int& mp1, int& p0, int& p1) const {
        const int grouped = mPanels - singles;
        int r;
        if (task < groups * runs) {
            const int g = task % groups;
            r = task / groups;
            mp0 = static_cast<int>(std::int64_t(grouped) * g / groups);
            mp1 = static_cast<int>(std::int64_t(grouped) * (g + 1) / groups);
        } else {
            const int single = task - groups * runs;
            r = single / singles;
            mp0 = grouped + single % singles;
            mp1 = mp0 + 1;
        }
        p0 = static_cast<int>(std::int64_t(panels) * r / runs);
        p1 = static_cast<int>(std::int64_t(panels) * (r + 1) / runs);
    }
};

// The cut of `mPanels` row panels x `panels` column panels whose slowest thread finishes
// first: its products (tileProducts each register tile), plus
// `perRun` for each run of column panels and `perGroup` for each group of row panels (what
// they read). A task takes at most maxGroup row panels and maxTiles register tiles.
WinogradCut winogradCut(int mPanels, int panels, int threads, int maxGroup, int maxTiles,
                        double tileProducts, double perRun, double perGroup);
// `cut` with its last `singles` row panels taken one per task and the others in groups of at
// most as many row panels as before; `cut` itself where that cannot be.
WinogradCut withSingles(const WinogradCut& cut, int mPanels, int singles);
// Singles (see WinogradCut) for `cut` of groups of several row panels, so that the slowest
// thread finishes first where the threads take the tasks in turn at one speed, each task
// costing its products (tileProducts each register tile) and each group or single `perGroup`
// more (what it reads); 0 where none do better. Up to twice as many as threads.
int winogradSingles(const WinogradCut& cut, int mPanels, int panels, int threads,
                    double tileProducts, double perGroup);

// Transformed weights (bytes) small enough to stay in a core's cache next to a column panel's
// transformed input.
constexpr std::size_t kCachedWinogradWeights = std::size_t(512) << 10;
// 3x3 Winograd layers whose transformed weights do not stay in cache may instead transform
// their kernels during the run, each task those of its row panels, from a compact copy of the
// kernels (9 / alpha^2 of the transformed weights' size). The model, in multiply-adds of the
// register tile, for F transformed floats (B = 4 F bytes), their products P = F * lanes (the
// lanes of a tile position's column panels) and T threads: reading the transformed weights
// takes max(P / T, S * B), the products overlapping the weights' stream from memory, whose
// bandwidth the threads share (S per byte for a register tile of 32 columns, in proportion to
// the columns for others: a wider tile computes faster against the same memory); transforming
// takes max((P + X * F) / T, S * B * 9 / alpha^2), X per transformed float: kKernelTransformCost
// and kKernelTapCost per tap the transform loads for each value it makes (the first step runs
// once per tile row, or per pair of rows +-p). Never at 1 thread, where the products cover the
// stream. The constants reproduce the choices measured on the alex networks (README, "Tuning
// measurements"). Only tiles whose transformed weights are at least kInRunMinWeightRatio times
// the kernels keep the copy (not F(2x2, 3x3), 16 / 9). 5x5 kernels keep none either: such a
// layer is bound by its products, not by the transformed weights it streams, and the rows of G
// of 9 x 9 tiles pair up in no +-p, which makes their transform dear.
constexpr int kInRunMinWeightRatio = 4;
constexpr double kStreamedWeightByteCost = 1.5;
constexpr double kKernelTransformCost = 4.0;
constexpr double kKernelTapCost = 4.0;

// Taps the kernel transform loads per value it makes for alpha x alpha tiles: 6 for the rows
// of the points 0 and infinity, 9 for each other row or pair of rows +-p (the points pair up
// where there is an odd number of finite points).
double kernelTransformTaps(int alpha);

// Row panels a task that transforms takes at most (its tasks read the transformed input once
// per group), and the transformed input and weights (bytes) of one block of input channels a
// task keeps in a core's second-level cache beside its products: the chunk's column panels
// for a tile row of positions and a row panel's weights for two tile rows.
constexpr int kInRunGroupPanels = 2;
constexpr std::size_t kInRunBlockBytes = std::size_t(384) << 10;

// Floats between the transformed inputs of neighbouring tile positions, for `floats` floats
// each: one cache line more than they need, so that the input transform's stores to the
// alpha^2 positions (often a multiple of 4 KB apart) do not all fall into the same sets of the
// first-level cache.
inline std::size_t winogradXiStride(std::size_t floats) { return floats + 16; }
// A task of the Winograd loops as the other threads see it, so that threads that have run out
// of tasks can take over the work left in the others' and a slower core does not hold up the
// end of a job (on a shared machine the cores of one run can be up to twice as fast as
// each other): the next unit of the task to take (a group of row panels, or a tile position),
// the units finished, and the thread whose scratch holds the task's transformed input or
// products (-1 until it is there). Each takes a cache line's room in the run's scratch.
struct SharedTask {
    std::atomic<int> next, done, owner;
};
constexpr std::size_t kSharedTaskFloats = 16;
static_assert(sizeof(SharedTask) <= kSharedTaskFloats * sizeof(float) &&
                  alignof(SharedTask) <= alignof(float),
              "a shared task takes a cache line of scratch");

// `count` shared tasks at `at` (scratch), none of their units taken.
inline SharedTask* startSharedTasks(float* at, int count) {
    for (int t = 0; t < count; ++t) {
        SharedTask* q = new (at + kSharedTaskFloats * t) SharedTask;
        q->next.store(0, std::memory_order_relaxed);
        q->done.store(0, std::memory_order_relaxed);
        q->owner.store(-1, std::memory_order_relaxed);
    }
    return reinterpret_cast<SharedTask*>(at);
}
inline SharedTask& sharedTask(SharedTask* first, int task) {
    return *reinterpret_cast<SharedTask*>(reinterpret_cast<float*>(first) +
                                          kSharedTaskFloats * task);
}

// Largest im2col matrix (floats) packed once for all threads when it has few columns, and the
// most groups of row panels per thread its products are cut into.
constexpr std::size_t kSharedColumnsLimit = std::size_t(4) << 20;
constexpr int kSharedColumnsChunks = 16;

}  // namespace conv

using conv::Path;
using conv::Plan;
using namespace conv;

struct Conv2D::Impl {
    Conv2DShape s;
    Path path = Path::Gemm;
    int winogradM = 0;  // Winograd output tile side
    // The kernel set of the options, and its register tile, which the packed weights follow.
    const KernelSet* set = nullptr;
    int mr = 0, nr = 0;
    // Gemm: [group][mPanel][K][mr]; Winograd: [xi][mPanel][inC][mr]. Every run streams it
    // from end to end: in huge pages where the system gives them.
    std::vector<float, kernels::LargePageAllocator<float>> packed;
    // 3x3 Winograd whose transformed weights do not stay in cache: the kernels in row panels,
    // tap by tap ([tap][mPanel][inC][mr]), which runs transform as they go where the cost model
    // prefers it to streaming the transformed weights (weightsInRun); else empty.
    std::vector<float, kernels::LargePageAllocator<float>> kernels3;
    bool alwaysInRun = false;  // test hook: weightsInRun at every thread count
    std::vector<float> bias;    // outC values, or empty
    std::vector<float> weights;  // Depthwise: outC x kH x kW
    WinogradTables wino;
    // Where runs that share one transformed input keep it: after the threads' products
    // instead of before (see WinogradScratchOrder). Not where the run transforms the kernels as
    // it goes, whose products and weight buffers would then take the lines the layer before
    // shared.
    bool inputAfterProducts = false;
    // Winograd whose chunks of tiles make few column panels and whose transformed weights do
    // not stay in cache (late layers on small maps): the transformed weights row panel by row
    // panel ([mPanel][xi][inC][mr]) instead of tile position by tile position, so that a task,
    // which takes a run of neighbouring row panels, reads one contiguous stretch of them.
    bool panelMajor = false;
    // The transformed weights of tile position xi and row panel mp.
    const float* winogradWeights(int xi, int mp) const {
        const std::size_t panelFloats = static_cast<std::size_t>(ws.inC) * mr;
        const int a2 = wino.alpha * wino.alpha;
        return packed.data() + (panelMajor ? static_cast<std::size_t>(mp) * a2 + xi
                                           : static_cast<std::size_t>(xi) * mPanels + mp) *
                                   panelFloats;
    }

    // Matrix product plan (per group): M x K weights times K x N im2col columns.
    int M = 0, K = 0, N = 0, mPanels = 0, KC = 0, NC = 0, nBlocks = 0;
    bool pointwise = false;
    // Winograd plan: ws is the convolution the Winograd path computes, s itself or, with
    // phases, the stride-1 convolution over the 2x2 phase planes of the input.
    Conv2DShape ws;
    bool phases = false;
    int tilesX = 0, tiles = 0, chunkTiles = 0;

    const float* biasPtr() const { return bias.empty() ? nullptr : bias.data(); }
    void runGemm(const float* input, float* output, float* scratch, ThreadPool& pool) const;
    void runGemmSharedColumns(const float* input, float* output, float* scratch,
                              ThreadPool& pool) const;
    // A 1x1 convolution of this one's output computed panel by panel with it
    // (Conv2D::chainPointwise), and the floats of its column panel per thread.
    std::unique_ptr<Conv2D> next;
    std::size_t chainPanelFloats() const { return static_cast<std::size_t>(mPanels) * mr * nr; }
    void runPointwiseChain(const float* input, float* output, float* scratch,
                           ThreadPool& pool) const;
    bool sharedColumns(int threads) const {
        return s.group == 1 && nBlocks < 2 * threads &&
               static_cast<std::size_t>(K) * roundUp(N, nr) <= kSharedColumnsLimit;
    }
    kernels::Im2colGeometry im2col(const float* input, int g) const;
    // Winograd with a column panel of tiles for every thread: each task transforms the input
    // of its own column panel into its thread's scratch (within a core's cache) and multiplies
    // it by the weights of its row panels, instead of sharing one transformed input among all
    // tasks, which a core would mostly read from the other cores' caches. The two orders
    // compute the same values. Where the transformed weights do not stay in cache, only where
    // a task's products leave no room for a second column panel per group of row panels, so
    // that sharing the transformed input would not save weight reads either.
    bool localWinogradInput(int threads) const {
        const int a2 = wino.alpha * wino.alpha;
        return !weightsInRun(threads) && !panelMajor && ceilDiv(tiles, nr) >= threads &&
               (packed.size() * sizeof(float) <= kCachedWinogradWeights ||
                winogradTaskTiles(a2, mr, nr) < 2 * kWinogradGroupPanels);
    }
    // Tasks of the loops above: a column panel each, the panels past the last whole round of
    // the threads split into runs of row panels.
    int localWinogradTasks(int threads) const {
        const int panels = ceilDiv(tiles, nr);
        const int tail = panels % std::max(threads, 1);
        return panels - tail +
               tail * kernels::winogradTailRuns(winogradGeometry(nullptr, nullptr), mr, tail,
                                                threads);
    }
    // Most tasks of the products of one chunk of tiles sharing its transformed input: a row
    // panel and a column panel each.
    int sharedProductTasks() const { return mPanels * ceilDiv(std::min(chunkTiles, tiles), nr); }
    // Whether runs on `threads` threads transform the kernels as they go (see kernels3).
    bool weightsInRun(int threads) const {
        if (kernels3.empty()) return false;
        if (alwaysInRun) return true;
        // Per chunk of tiles: both ways read or make every transformed weight at least once.
        const int a2 = wino.alpha * wino.alpha;
        const double products = paddedLanes(std::min(tiles, chunkTiles), nr);  // per float
        const double transform =
            kKernelTransformCost + kKernelTapCost * kernelTransformTaps(wino.alpha);
        const double stream = kStreamedWeightByteCost * nr / 32.0 * sizeof(float);
        const double stored = std::max(products / threads, stream);
        const double inRun = std::max((products + transform) / threads, stream * 9 / a2);
        return inRun < stored;
    }
    // Input channels a task transforming the kernels as it goes takes at once: the transformed
    // input of a chunk's column panels for a tile row of positions and one row panel's
    // transformed weights stay within kInRunBlockBytes.
    int inRunBlock() const {
        const int panels = ceilDiv(chunkTiles, nr);
        const std::size_t perChannel =
            sizeof(float) * wino.alpha * (static_cast<std::size_t>(panels) * nr + mr);
        const int blocks = static_cast<int>(std::max<std::size_t>(
            1, (perChannel * ws.inC + kInRunBlockBytes - 1) / kInRunBlockBytes));
        return ceilDiv(ws.inC, std::min(blocks, ws.inC));
    }
    // Floats of a thread's buffer for two tile rows of a row panel's transformed weights.
    std::size_t inRunWeightFloats() const {
        return 2 * static_cast<std::size_t>(wino.alpha) * inRunBlock() * mr;
    }
    void runWinograd(const float* input, float* output, float* scratch, ThreadPool& pool) const;
    // The Winograd loops from the transformed input to geo.output. With poolPlanes (runs where
    // poolsInTasks holds), each task writes its channels into its thread's planes there
    // instead (winogradPoolPlanesFloats apiece) and pools them into geo.output.
    void runWinogradTiles(const kernels::WinogradGeometry& geo, float* scratch, ThreadPool& pool,
                          float* poolPlanes = nullptr) const;
    // The parts of runWinogradTiles (conv2d_winograd.cpp): a column panel of tiles per task,
    // each transforming its own input (localWinogradInput), else per chunk of tiles sharing one
    // transformed input: the weights transformed as the run goes (weightsInRun), kept in cache,
    // or streamed from memory.
    struct WinogradRun;
    struct WinogradChunk;
    void runWinogradLocalInput(const WinogradRun& r) const;
    void runWinogradInRun(const WinogradRun& r, const WinogradChunk& c) const;
    void runWinogradCached(const WinogradRun& r, const WinogradChunk& c) const;
    void runWinogradStreamed(const WinogradRun& r, const WinogradChunk& c) const;
    void winogradProduct(const WinogradRun& r, const WinogradChunk& c, int xi, int mp, int p,
                         float* mtOut) const;
    // Floats of scratch runWinogradTiles needs on `threads` threads (the pooling planes apart).
    std::size_t winogradTilesFloats(int threads) const;
    // The cut of the products into tasks where the transformed weights do not stay in cache
    // and the run reads them as they were transformed at creation (see runWinogradTiles).
    WinogradCut streamedWeightsCut(int panels, int threads) const;
    // The cut of a chunk of `panels` column panels where the run transforms the kernels as it
    // goes (see runWinogradTiles): groups of row panels, then single row panels at the end
    // where they keep every thread busy to the end of the job. inRunSingles keeps the singles
    // of whole chunks per thread count (+1; 0 until first chosen).
    WinogradCut inRunCut(int panels, int threads, double tileProducts, double perGroup) const;
    mutable std::array<std::atomic<int>, 65> inRunSingles{};
    // Winograd with the output max-pooled (set by Conv2D::poolOutput): band by band where
    // pooledBands allows it, else by the tasks that compute every tile of their channels
    // (poolsInTasks), else over the whole output afterwards.
    std::unique_ptr<kernels::PooledWinograd> pooled;
    bool pooledBands = false;
    // True when every task of a run on `threads` threads computes every output tile of the
    // channels it takes (all of them in one column panel), so that it can pool those
    // channels itself while their planes are in its core's cache.
    bool poolsInTasks(int threads) const;
    // A thread's planes of the channels of one task that pools them (poolsInTasks): a group
    // of row panels at most.
    std::size_t winogradPoolPlanesFloats() const {
        return roundUp(kWinogradGroupPanels * mr * ws.outH * ws.outW, 16);
    }
    // The input's 2x2 phase planes, in scratch, for a Winograd plan over them (else the input);
    // moves scratch past them.
    const float* phasePlanes(const float* input, float*& scratch, ThreadPool& pool) const;
    kernels::WinogradGeometry winogradGeometry(const float* input, float* output) const;
    void run(const float* input, float* output, float* scratch, ThreadPool& pool) const;
    std::size_t scratchFloats(int threads) const;

    // Lays out the weights for `plan` (only sizes the buffers when `pack` is false, for timing):
    // build takes the path's own step, buildWinograd (conv2d_winograd.cpp) or buildGemm
    // (conv2d_gemm.cpp).
    static void build(Impl& d, const Plan& plan, const float* weights, bool pack,
                      WinogradScratchOrder* order, bool weightsInRunAlways);
    static void buildWinograd(Impl& d, const Plan& plan, const float* weights, bool pack,
                              WinogradScratchOrder* order, bool weightsInRunAlways);
    static void buildGemm(Impl& d, const float* weights, bool pack);
    // Reorders the transformed weights row panel by row panel where that suits (panelMajor).
    static void makePanelMajor(Impl& d);

    // The plan for a shape on a kernel set and thread count: by rule for small convolutions,
    // else the fastest candidate when it clearly beats the rule's, timed once per process for
    // each shape, set and thread count.
    static Plan timedPlan(const Conv2DShape& s, const KernelSet& set, int threads,
                          WinogradScratchOrder* order);
};

}  // namespace kernels
}  // namespace mnn_engine

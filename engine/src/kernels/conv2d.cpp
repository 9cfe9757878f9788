// Convolution planning: which path a shape takes, how its weights are laid out, how the work is
// cut into tasks for the pool. The inner loops are in kernel_loops.inc and the files it
// includes, one build per kernel set; a convolution keeps the set it was created with, and its
// weights follow that set's register tile (mr x nr).
//
// Paths:
// - depthwise (group == inC == outC): direct loops per channel;
// - Winograd F(2x2, 3x3), F(3x3, 3x3), F(4x4, 3x3), F(6x6, 3x3), F(7x7, 3x3), F(4x4, 5x5),
//   F(5x5, 5x5) and F(6x6, 5x5) for stride-1, undilated, ungrouped 3x3 and 5x5 convolutions,
//   and F(3x3, 6x6) or F(4x4, 5x5) over the 2x2 phase planes of stride-2 convolutions with
//   9- to 12-tap kernels: input tiles transformed into column panels, one matrix product per
//   tile position against the transformed weights, transformed back with bias and activation;
// - matrix product for everything else: the weights packed in row panels once, the im2col
//   matrix packed block by block per task (a plain copy for 1x1 stride-1 convolutions), or
//   once for all threads when it has few columns; bias and activation applied in the register
//   tile.
// Small convolutions take a path by rule; large ones weigh the paths they admit by a cost
// model (products and weight reads), or on request by timing them (ConvPlanning::Timed).
#include "conv2d.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_set.hpp"
#include "large_pages.hpp"
#include "thread_pool.hpp"
#include "winograd_points.hpp"
#include "winograd_pooled.hpp"

namespace mnn_engine {

using kernels::KernelSet;

namespace {

enum class Path { Gemm, Winograd, Depthwise };

int ceilDiv(int a, int b) { return (a + b - 1) / b; }
int roundUp(int a, int b) { return ceilDiv(a, b) * b; }

void checkShape(const Conv2DShape& s, const char* what) {
    auto fail = [&](const std::string& msg) {
        throw std::invalid_argument(std::string(what) + ": " + msg);
    };
    if (s.inC <= 0 || s.inH <= 0 || s.inW <= 0) fail("input dimensions must be positive");
    if (s.outC <= 0 || s.outH <= 0 || s.outW <= 0) fail("output dimensions must be positive");
    if (s.kH <= 0 || s.kW <= 0) fail("kernel size must be positive");
    if (s.strideH <= 0 || s.strideW <= 0) fail("stride must be positive");
    if (s.dilH <= 0 || s.dilW <= 0) fail("dilation must be positive");
    if (s.group <= 0 || s.inC % s.group != 0 || s.outC % s.group != 0)
        fail("group " + std::to_string(s.group) + " does not divide the channels " +
             std::to_string(s.inC) + " -> " + std::to_string(s.outC));
    const std::int64_t limit = std::int64_t(1) << 30;
    const std::int64_t in = std::int64_t(s.inC) * s.inH * s.inW;
    const std::int64_t out = std::int64_t(s.outC) * s.outH * s.outW;
    const std::int64_t k = std::int64_t(s.inC / s.group) * s.kH * s.kW;
    const std::int64_t w = k * s.outC;
    if (in > limit || out > limit || w > limit || std::int64_t(s.outH) * s.outW > limit ||
        std::int64_t(s.padTop) * s.padTop > limit || std::int64_t(s.padLeft) * s.padLeft > limit ||
        std::int64_t(s.kH) * s.dilH > limit || std::int64_t(s.kW) * s.dilW > limit ||
        std::int64_t(s.outH) * s.strideH > limit || std::int64_t(s.outW) * s.strideW > limit)
        fail("dimensions too large");
}

int actFlags(Activation act) {
    return act == Activation::ReLU ? kernels::kReLU
           : act == Activation::ReLU6 ? kernels::kReLU6
                                      : 0;
}

// Winograd F(m, r) weight transform G (alpha x r): it evaluates the kernel at the points of
// winograd_points.hpp, divided by each point's Lagrange denominator; the last row takes the
// kernel's leading coefficient (the point at infinity). The kernel sets hold BT and AT.
struct WinogradTables {
    int alpha = 0, m = 0, r = 0;
    std::vector<double> G;
};

WinogradTables makeWinograd(int m, int r) {
    WinogradTables t;
    t.m = m;
    t.r = r;
    t.alpha = m + r - 1;
    t.G.assign(static_cast<std::size_t>(t.alpha) * r, 0.0);
    kernels::fillWinogradG(t.alpha, r, t.G.data());
    return t;
}

constexpr int kWinogradTile = 4;
// Row panels of a Winograd task, sharing each column panel's transformed input.
constexpr int kWinogradGroupPanels = 4;
// Products (bytes) a Winograd task keeps for its output transform, within a core's
// second-level cache beside the blocks it multiplies.
constexpr std::size_t kWinogradTaskProductBytes = std::size_t(512) << 10;

// Register tiles (row panel x column panel, every tile position) whose products one Winograd
// task keeps: at least a group of row panels.
int winogradTaskTiles(int a2, int mr, int nr) {
    const std::size_t tile = sizeof(float) * static_cast<std::size_t>(a2) * mr * nr;
    return std::max(kWinogradGroupPanels, static_cast<int>(kWinogradTaskProductBytes / tile));
}
// How the Winograd loops weigh a way of cutting the products into tasks, in multiply-adds of
// the register tile: a byte of transformed weights read (from memory: a network's weights do
// not stay in the shared cache from one run to the next) and a byte of transformed input read
// (from the shared cache, where the input transform has just written it).
constexpr double kWinogradWeightByteCost = 2.0;
constexpr double kWinogradInputByteCost = 1.0;

// Rounds of `tasks` tasks on `threads` threads, which take the tasks in turn.
double taskRounds(int tasks, int threads) { return ceilDiv(tasks, std::max(threads, 1)); }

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

// `cut` with its last `singles` row panels taken one per task and the others in groups of at
// most as many row panels as before; `cut` itself where that cannot be.
WinogradCut withSingles(const WinogradCut& cut, int mPanels, int singles) {
    const int rows = ceilDiv(mPanels, cut.groups);
    if (singles <= 0 || singles > mPanels - rows) return cut;
    WinogradCut c = cut;
    c.singles = singles;
    c.groups = ceilDiv(mPanels - singles, rows);
    return c;
}

// Singles (see WinogradCut) for `cut` of groups of several row panels, so that the slowest
// thread finishes first where the threads take the tasks in turn at one speed, each task
// costing its products (tileProducts each register tile) and each group or single `perGroup`
// more (what it reads); 0 where none do better. Up to twice as many as threads.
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
// stream. Measured at 4 threads on AVX-512 inside the alex networks (the weights in memory):
// transforming made the search heads' 3x3 convolutions (F(6x6), a half-wide column panel) 12%
// faster, the backbone's (F(6x6), one whole panel) 0 to 9% slower and the template network's
// (F(2x2), half or whole panels) 10 to 20% slower; on AVX2 (F(7x7) and F(6x6), one panel of 16)
// the heads as fast and the others slower. The constants reproduce those choices; from 7
// threads on (not measured on as many cores) the model transforms the backbone's too.
// Only tiles whose transformed weights are at least kInRunMinWeightRatio times the kernels keep
// the copy: F(2x2, 3x3) (16 / 9) was slower transforming at every thread count measured.
// 5x5 kernels keep none either: transforming F(5x5, 5x5) weights (81 / 25 of the kernels)
// during the run was slower on the alex template network's 5x5 layer (96 -> 256 channels,
// 25 x 25 outputs, one column panel), run cold as a tracker runs it. Medians of 5 alternated
// rounds on AVX-512 at 4 threads: 0.60 ms reading the weights transformed at creation, 0.83 ms
// transforming them task by task as above, 0.54 ms for those loops with the transform left out
// in all tasks but the first (and so the kernels' stream): the layer is bound by its products
// there, not by the 8 MB of transformed weights it streams. At 1 thread 1.27, 2.32 and 1.33 ms;
// AVX2 at 4 threads 0.86, 1.21 and 0.72 ms. The rows of G of 9 x 9 tiles pair up in no +-p,
// and their transform of 5x5 kernels took 0.5 ns a value on one core (F(6x6, 3x3) 0.08,
// F(6x6, 5x5) 0.16).
constexpr int kInRunMinWeightRatio = 4;
constexpr double kStreamedWeightByteCost = 1.5;
constexpr double kKernelTransformCost = 4.0;
constexpr double kKernelTapCost = 4.0;

// Taps the kernel transform loads per value it makes for alpha x alpha tiles: 6 for the rows
// of the points 0 and infinity, 9 for each other row or pair of rows +-p (the points pair up
// where there is an odd number of finite points).
double kernelTransformTaps(int alpha) {
    const int inner = (alpha - 1) % 2 == 1 ? (alpha - 2) / 2 : alpha - 2;
    return (12.0 + 9.0 * inner) / (double(alpha) * alpha);
}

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
std::size_t winogradXiStride(std::size_t floats) { return floats + 16; }
// A task of the Winograd loops as the other threads see it, so that threads that have run out
// of tasks can take over the work left in the others' and a slower core does not hold up the
// end of a job (on a shared machine the cores of one run were measured up to twice as fast as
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
SharedTask* startSharedTasks(float* at, int count) {
    for (int t = 0; t < count; ++t) {
        SharedTask* q = new (at + kSharedTaskFloats * t) SharedTask;
        q->next.store(0, std::memory_order_relaxed);
        q->done.store(0, std::memory_order_relaxed);
        q->owner.store(-1, std::memory_order_relaxed);
    }
    return reinterpret_cast<SharedTask*>(at);
}
SharedTask& sharedTask(SharedTask* first, int task) {
    return *reinterpret_cast<SharedTask*>(reinterpret_cast<float*>(first) +
                                          kSharedTaskFloats * task);
}

// Largest im2col matrix (floats) packed once for all threads when it has few columns, and the
// most groups of row panels per thread its products are cut into.
constexpr std::size_t kSharedColumnsLimit = std::size_t(4) << 20;
constexpr int kSharedColumnsChunks = 16;

// Stride-2 convolutions with large kernels, as a network's first layer: the input splits into
// its four 2x2 phase planes (even/odd rows and columns), which turns the convolution into a
// stride-1 one with four times the channels and a kernel of half the size, for Winograd.
int phasedKernel(const Conv2DShape& s) { return (s.kH + 1) / 2; }

// Shapes the phase planes handle, and the output tile side they take.
bool phasedShape(const Conv2DShape& s) {
    if (s.strideH != 2 || s.strideW != 2 || s.dilH != 1 || s.dilW != 1 || s.group != 1 ||
        s.kH != s.kW || s.padTop != 0 || s.padLeft != 0 || s.outC < 8)
        return false;
    const int k = phasedKernel(s);
    return k == 5 || k == 6;
}
int phasedTile(const Conv2DShape& s) { return phasedKernel(s) == 6 ? 3 : 4; }

bool phasedWinograd(const Conv2DShape& s) {
    if (!phasedShape(s)) return false;
    const int m = phasedTile(s);
    return ceilDiv(s.outH, m) * ceilDiv(s.outW, m) >= 24;
}

// The stride-1 convolution a Winograd plan computes: s itself, or for stride 2 the one over
// the input's 2x2 phase planes (four times the channels, half the kernel).
Conv2DShape winogradShape(const Conv2DShape& s) {
    Conv2DShape w = s;
    if (s.strideH == 1) return w;
    const int k = phasedKernel(s);
    w.inC = 4 * s.inC;
    w.inH = ceilDiv(s.inH, 2);
    w.inW = ceilDiv(s.inW, 2);
    w.kH = w.kW = k;
    w.strideH = w.strideW = 1;
    return w;
}

Path choosePath(const Conv2DShape& s) {
    if (s.group > 1 && s.group == s.inC && s.group == s.outC) return Path::Depthwise;
    const bool square = s.kH == s.kW && (s.kH == 3 || s.kH == 5);
    if (square && s.strideH == 1 && s.strideW == 1 && s.dilH == 1 && s.dilW == 1 &&
        s.group == 1 && s.inC >= 8 && s.outC >= 8) {
        const int tiles = ceilDiv(s.outH, kWinogradTile) * ceilDiv(s.outW, kWinogradTile);
        // With few tiles the transformed weights (alpha^2 / r^2 times the plain ones) cost
        // more to read than the products they save.
        if (tiles >= 24) return Path::Winograd;
    }
    if (phasedWinograd(s)) return Path::Winograd;
    return Path::Gemm;
}

// Lanes the matrix kernel computes for `tiles` tiles: full panels, the last one half wide when
// it can be.
int paddedLanes(int tiles, int nr) {
    const int rest = tiles % nr;
    return tiles - rest + (rest == 0 ? 0 : rest <= nr / 2 ? nr / 2 : nr);
}

// Output tile side of a Winograd convolution: F(4x4, 5x5) for 5x5 kernels, F(3x3, 6x6) for
// 6x6 ones (from phase planes); for 3x3 kernels
// F(6x6, 3x3) where its products (alpha^2 per tile, counted over padded panels) are clearly
// fewer than F(4x4, 3x3)'s, as on images that split into 6x6 tiles evenly.
int winogradTile(const Conv2DShape& s, int nr) {
    if (s.kH == 5) return 4;
    if (s.kH == 6) return 3;
    auto products = [&](int m) {
        const int alpha = m + 2;
        return alpha * alpha * paddedLanes(ceilDiv(s.outH, m) * ceilDiv(s.outW, m), nr);
    };
    return products(6) * 20 < products(4) * 17 ? 6 : 4;
}

bool isPointwise(const Conv2DShape& s) {
    return s.kH == 1 && s.kW == 1 && s.strideH == 1 && s.strideW == 1 && s.padTop == 0 &&
           s.padLeft == 0 && s.outH == s.inH && s.outW == s.inW;
}

// An algorithm for one convolution: the path, and for Winograd the output tile side.
struct Plan {
    Path path;
    int m;
};

// The plan by rule, which small convolutions always take.
Plan rulePlan(const Conv2DShape& s, int nr) {
    const Path path = choosePath(s);
    if (path != Path::Winograd) return {path, 0};
    return {path, phasedWinograd(s) ? phasedTile(s) : winogradTile(s, nr)};
}

const char* pathName(const Conv2DShape& s, const Plan& plan) {
    switch (plan.path) {
        case Path::Depthwise:
            return "depthwise";
        case Path::Winograd:
            if (s.strideH != 1) return "winograd-phases";
            return plan.m == 7   ? "winograd7"
                   : plan.m == 6 ? "winograd6"
                   : plan.m == 5 ? "winograd5"
                   : plan.m == 4 ? "winograd4"
                   : plan.m == 3 ? "winograd3"
                                 : "winograd2";
        case Path::Gemm:
            break;
    }
    return isPointwise(s) ? "pointwise" : "gemm";
}

std::int64_t directMultiplyAdds(const Conv2DShape& s) {
    return std::int64_t(s.outC) * s.outH * s.outW * (s.inC / s.group) * s.kH * s.kW;
}

// Products the matrix kernel computes for a plan, counted over whole register tiles.
std::int64_t tileProducts(const Conv2DShape& s, const Plan& plan, int mr, int nr) {
    if (plan.path == Path::Winograd) {
        const Conv2DShape w = winogradShape(s);
        const int alpha = plan.m + w.kH - 1;
        const int tiles = ceilDiv(w.outH, plan.m) * ceilDiv(w.outW, plan.m);
        return std::int64_t(alpha) * alpha * roundUp(w.outC, mr) * w.inC * paddedLanes(tiles, nr);
    }
    const std::int64_t k = std::int64_t(s.inC / s.group) * s.kH * s.kW;
    return std::int64_t(s.group) * roundUp(s.outC / s.group, mr) * k *
           roundUp(s.outH * s.outW, nr);
}

// Convolutions of at least this many multiply-adds weigh their candidate plans (by the cost
// model below, or by timing them); a timed plan other than the rule's must take at most
// kClearWin of the rule's time.
constexpr std::int64_t kWeighedMultiplyAdds = std::int64_t(30) << 20;
constexpr double kClearWin = 0.75;
// Cost of reading a packed weight from memory, in multiply-adds of the register tile: the
// transformed weights of a Winograd plan (alpha^2 / r^2 times the plain ones) are mostly read
// once per column-panel group, straight from memory, while the tile computes. Measured on the
// alex search network's 3x3 layers (30x30 to 24x24 outputs), F(6x6, 3x3) with 1.8 times the
// weights of F(4x4, 3x3) and 11% fewer products is as fast at one thread and faster at four
// on both AVX-512 and AVX2, which a cost of 8 reproduces.
constexpr std::int64_t kWeightReadCost = 8;
// Column panels the model counts per read of the transformed weights. The plans it chooses fix
// a session's rounding, so it stays as tuned even where the loops below read differently.
constexpr int kModelledPanelsPerWeightRead = 4;

// The plans worth timing for a shape, the rule's first: every Winograd tile the shape admits
// and the matrix product, leaving out (but for the rule's) those with more than twice the
// fewest products.
std::vector<Plan> candidatePlans(const Conv2DShape& s, int mr, int nr);

// Modelled cost of a plan: the register tiles' multiply-adds and the reads of packed weights.
std::int64_t modelledCost(const Conv2DShape& s, const Plan& plan, int mr, int nr) {
    std::int64_t weights = 0, reads = 1;
    if (plan.path == Path::Winograd) {
        const Conv2DShape w = winogradShape(s);
        const int alpha = plan.m + w.kH - 1;
        const int tiles = ceilDiv(w.outH, plan.m) * ceilDiv(w.outW, plan.m);
        weights = std::int64_t(alpha) * alpha * roundUp(w.outC, mr) * w.inC;
        reads = ceilDiv(ceilDiv(paddedLanes(tiles, nr), nr), kModelledPanelsPerWeightRead);
    } else {
        weights = std::int64_t(s.group) * roundUp(s.outC / s.group, mr) * (s.inC / s.group) *
                  s.kH * s.kW;
    }
    return tileProducts(s, plan, mr, nr) + kWeightReadCost * weights * reads;
}

// The plan of least modelled cost (the rule's for small convolutions, and on ties).
Plan modelledPlan(const Conv2DShape& s, int mr, int nr) {
    const std::vector<Plan> candidates = candidatePlans(s, mr, nr);
    Plan best = candidates.front();
    if (directMultiplyAdds(s) < kWeighedMultiplyAdds) return best;
    std::int64_t bestCost = modelledCost(s, best, mr, nr);
    for (const Plan& p : candidates) {
        const std::int64_t cost = modelledCost(s, p, mr, nr);
        if (cost < bestCost) {
            best = p;
            bestCost = cost;
        }
    }
    return best;
}

std::vector<Plan> candidatePlans(const Conv2DShape& s, int mr, int nr) {
    std::vector<Plan> all{rulePlan(s, nr)};
    if (all[0].path == Path::Depthwise) return all;
    const bool stride1 = s.strideH == 1 && s.strideW == 1 && s.dilH == 1 && s.dilW == 1 &&
                         s.group == 1 && s.inC >= 8 && s.outC >= 8 && s.kH == s.kW;
    if (stride1 && s.kH == 3) {
        // F(7x7, 3x3) (9 x 9 tiles) only where its last column panel is not half wide. Its
        // weights are 81/64 of F(6x6, 3x3)'s, and the 3x3 layers read theirs from memory; a
        // half panel of products takes the matrix tile more than half a panel's time. Measured on
        // the alex search network's 30x30 to 28x28 and 28x28 to 26x26 layers (16 tiles of 7x7
        // against 25 of 6x6): one 16-wide panel instead of two cut AVX2's time by a third at 1
        // and 4 threads; half a 32-wide panel instead of a whole one saved nothing on AVX-512
        // at 1 thread and was slower at 4.
        const int tiles7 = ceilDiv(s.outH, 7) * ceilDiv(s.outW, 7);
        if (tiles7 % nr == 0 || tiles7 % nr > nr / 2) all.push_back({Path::Winograd, 7});
        for (int m : {6, 4}) all.push_back({Path::Winograd, m});
        // F(3x3, 3x3) (5 x 5 tiles) likewise: on small maps it fills the column panels that
        // F(2x2, 3x3) leaves part empty (10 x 10 outputs: 16 tiles instead of 25), with 25/16
        // of its weights. Measured on the alex template network's 256 -> 384 layer (10 x 10
        // outputs): one 16-wide panel instead of two cut AVX2's time by about a third at 1 and
        // 4 threads on the layer alone, by a fifth inside the network (1.04 -> 0.85 ms at 1
        // thread, 0.40 -> 0.31 ms at 4). Half a 32-wide panel instead of a whole one was
        // slower on AVX-512, 0.69 -> 0.90 ms at 1 thread and 0.28 -> 0.33 ms at 4: the
        // half-wide tile uses each weight for half the lanes and so waits on their stream
        // (11 to 15 GB/s on one core, as for the template's half-wide F(2x2) layers on 8 x 8
        // and 6 x 6 outputs; about 30 GB/s for 4 cores on this shared host). So were half-wide
        // panels of F(3x3) on the 6 x 6 outputs of the 384 -> 256 layer on AVX2 (0.57 -> 0.71
        // ms at 1 thread).
        const int tiles3 = ceilDiv(s.outH, 3) * ceilDiv(s.outW, 3);
        if (tiles3 % nr == 0 || tiles3 % nr > nr / 2) all.push_back({Path::Winograd, 3});
        all.push_back({Path::Winograd, 2});
    } else if (stride1 && s.kH == 5) {
        for (int m : {6, 5, 4}) all.push_back({Path::Winograd, m});
    } else if (phasedShape(s)) {
        all.push_back({Path::Winograd, phasedTile(s)});
    }
    all.push_back({Path::Gemm, 0});
    std::int64_t fewest = tileProducts(s, all[0], mr, nr);
    for (const Plan& p : all) fewest = std::min(fewest, tileProducts(s, p, mr, nr));
    std::vector<Plan> kept;
    for (const Plan& p : all) {
        bool seen = false;
        for (const Plan& k : kept) seen = seen || (k.path == p.path && k.m == p.m);
        if (!seen && (kept.empty() || tileProducts(s, p, mr, nr) <= 2 * fewest))
            kept.push_back(p);
    }
    return kept;
}

}  // namespace

const char* kernels::convPath(const Conv2DShape& s, const KernelSet& set) {
    return pathName(s, modelledPlan(s, set.mr, set.nr));
}

struct Conv2D::Impl {
    Conv2DShape s;
    Path path = Path::Gemm;
    int winogradM = 0;  // Winograd output tile side
    // The kernel set bound at creation, and its register tile, which the packed weights follow.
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
    // it goes: the heads' 3x3 convolutions measured slower so (their products and weight
    // buffers then take the lines the layer before shared).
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
    // Floats of scratch runWinogradTiles needs on `threads` threads (the pooling planes apart).
    std::size_t winogradTilesFloats(int threads) const;
    // The cut of the products into tasks where the transformed weights do not stay in cache
    // and the run reads them as they were transformed at creation (see runWinogradTiles).
    WinogradCut streamedWeightsCut(int panels, int threads) const;
    // The cut of a chunk of `panels` column panels where the run transforms the kernels as it
    // goes (see runWinogradTiles): groups of row panels, then single row panels at the end
    // where they keep every thread busy to the end of the job. The alex search heads' pair of
    // 3x3 convolutions at 4 threads on AVX-512, 43 row panels: 21 groups of two (one of one)
    // and 2 singles, the slowest thread's share 11 row panels instead of 12 in 22 groups;
    // 4% faster over interleaved runs. inRunSingles keeps the singles of whole chunks per
    // thread count (+1; 0 until first chosen).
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

    // Lays out the weights for `plan` (only sizes the buffers when `pack` is false, for timing).
    static void build(Impl& d, const Plan& plan, const float* weights, bool pack,
                      WinogradScratchOrder* order, bool weightsInRunAlways);
    // Reorders the transformed weights row panel by row panel where that suits (panelMajor).
    static void makePanelMajor(Impl& d);

    // The plan for a shape on a kernel set and thread count: by rule for small convolutions,
    // else the fastest candidate when it clearly beats the rule's, timed once per process for
    // each shape, set and thread count.
    static Plan timedPlan(const Conv2DShape& s, const KernelSet& set, int threads,
                          WinogradScratchOrder* order);
};

Plan Conv2D::Impl::timedPlan(const Conv2DShape& s, const KernelSet& set, int threads,
                             WinogradScratchOrder* order) {
    const std::vector<Plan> candidates = candidatePlans(s, set.mr, set.nr);
    if (candidates.size() < 2 || directMultiplyAdds(s) < kWeighedMultiplyAdds)
        return candidates.front();
    static std::mutex mutex;
    static std::map<std::pair<const KernelSet*, std::vector<int>>, Plan> chosen;
    const std::pair<const KernelSet*, std::vector<int>> key = {
        &set,
        {s.inC, s.inH, s.inW, s.outC, s.outH, s.outW, s.kH, s.kW, s.strideH, s.strideW, s.dilH,
         s.dilW, s.padTop, s.padLeft, s.group, static_cast<int>(s.act), threads}};
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = chosen.find(key);
    if (found != chosen.end()) return found->second;
    // Timing does not depend on the values: zero weights (not transformed) and a zero input.
    ThreadPool pool(threads);
    ThreadPool::Batch batch(pool);  // as a session run does
    std::vector<float> in(static_cast<std::size_t>(s.inC) * s.inH * s.inW, 0.f);
    std::vector<float> out(static_cast<std::size_t>(s.outC) * s.outH * s.outW);
    std::size_t best = 0;
    double ruleTime = 0.0, bestTime = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Impl trial;
        trial.s = s;
        trial.set = &set;
        trial.mr = set.mr;
        trial.nr = set.nr;
        build(trial, candidates[i], nullptr, false, order, false);
        std::vector<float> scratch(trial.scratchFloats(threads));
        double fastest = 0.0;
        for (int rep = 0; rep < 4; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            trial.run(in.data(), out.data(), scratch.data(), pool);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                                 .count();
            if (rep == 1 || (rep > 1 && t < fastest)) fastest = t;  // the first run warms up
        }
        if (i == 0) ruleTime = fastest;
        if (i == 0 || fastest < bestTime) {
            best = i;
            bestTime = fastest;
        }
    }
    // Plans differ in their rounding, so the choice must not follow timing noise: another plan
    // replaces the rule's only when it wins by a wide margin. Sessions then compute the same
    // outputs from run to run and from process to process.
    if (bestTime > kClearWin * ruleTime) best = 0;
    const Plan plan = candidates[best];
    chosen.emplace(key, plan);
    return plan;
}

Conv2D::Conv2D(const Conv2DShape& shape, const float* weights, const float* bias,
               const Conv2DOptions& options)
    : impl_(new Impl) {
    checkShape(shape, "Conv2D");
    if (!weights) throw std::invalid_argument("Conv2D: weights are missing");
    Impl& d = *impl_;
    d.s = shape;
    d.set = options.kernels != nullptr ? options.kernels : &kernels::bestKernels();
    d.mr = d.set->mr;
    d.nr = d.set->nr;
    if (bias) d.bias.assign(bias, bias + shape.outC);
    const Plan plan =
        options.planning == ConvPlanning::Timed
            ? Impl::timedPlan(shape, *d.set, std::max(options.threads, 1), options.scratchOrder)
            : modelledPlan(shape, d.mr, d.nr);
    Impl::build(d, plan, weights, true, options.scratchOrder, options.weightsInRunAlways);
}

Conv2D::Conv2D(const Conv2DShape& shape, const float* weights, const float* bias, int threads,
               ConvPlanning planning)
    : Conv2D(shape, weights, bias, [&] {
          Conv2DOptions o;
          o.threads = threads;
          o.planning = planning;
          return o;
      }()) {}

const char* Conv2D::path() const { return pathName(impl_->s, {impl_->path, impl_->winogradM}); }

std::size_t Conv2D::weightBytes(int threads) const {
    const Impl& d = *impl_;
    return sizeof(float) * (d.path == Path::Depthwise ? d.weights.size()
                            : d.weightsInRun(threads) ? d.kernels3.size()
                                                      : d.packed.size()) +
           (d.next ? d.next->weightBytes(threads) : 0);
}

bool Conv2D::weightsInRun(int threads) const { return impl_->weightsInRun(threads); }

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

void Conv2D::Impl::build(Impl& d, const Plan& plan, const float* weights, bool pack,
                         WinogradScratchOrder* order, bool weightsInRunAlways) {
    const int mr = d.mr, nr = d.nr;
    const Conv2DShape& s = d.s;
    const int cg = s.inC / s.group;
    d.path = plan.path;
    d.winogradM = plan.m;
    if (d.path == Path::Depthwise) {
        d.weights.assign(weights, weights + static_cast<std::size_t>(s.outC) * s.kH * s.kW);
        return;
    }

    if (d.path == Path::Winograd) {
        d.phases = s.strideH != 1;
        d.ws = winogradShape(s);
        std::vector<float> phased;
        const float* wsrc = weights;
        if (d.phases && pack) {
            // Phase (py, px) of channel c becomes channel (c * 2 + py) * 2 + px; its kernel
            // holds the taps at even (py = 0) or odd (py = 1) offsets.
            const int k = phasedKernel(s);
            phased.assign(static_cast<std::size_t>(s.outC) * d.ws.inC * k * k, 0.f);
            for (int o = 0; o < s.outC; ++o)
                for (int c = 0; c < s.inC; ++c)
                    for (int ky = 0; ky < s.kH; ++ky)
                        for (int kx = 0; kx < s.kW; ++kx) {
                            const int pc = (c * 2 + ky % 2) * 2 + kx % 2;
                            phased[((static_cast<std::size_t>(o) * d.ws.inC + pc) * k + ky / 2) *
                                       k +
                                   kx / 2] =
                                weights[((static_cast<std::size_t>(o) * s.inC + c) * s.kH + ky) *
                                            s.kW +
                                        kx];
                        }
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
        return;
    }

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

Conv2D::~Conv2D() = default;

std::size_t Conv2D::scratchFloats(int threads) const { return impl_->scratchFloats(threads); }

void Conv2D::run(const float* input, float* output, float* scratch, ThreadPool& pool) const {
    impl_->run(input, output, scratch, pool);
}

std::size_t Conv2D::Impl::scratchFloats(int threads) const {
    const Impl& d = *this;
    const std::size_t t = static_cast<std::size_t>(std::max(threads, 1));
    switch (d.path) {
        case Path::Depthwise:
            return 0;
        case Path::Winograd: {
            const int threadCount = static_cast<int>(t);
            const std::size_t planes =
                d.phases ? static_cast<std::size_t>(d.ws.inC) * d.ws.inH * d.ws.inW : 0;
            const std::size_t tilesScratch = d.winogradTilesFloats(threadCount);
            if (d.pooled && d.pooledBands && d.pooled->cut(threadCount).groups > 0)
                return planes + d.pooled->scratchFloats(threadCount);
            if (d.pooled && d.poolsInTasks(threadCount))
                return planes + tilesScratch + t * d.winogradPoolPlanesFloats();
            if (d.pooled) return planes + d.pooled->wholeOutputFloats() + tilesScratch;
            return planes + tilesScratch;
        }
        case Path::Gemm:
            break;
    }
    if (d.next) return t * (static_cast<std::size_t>(d.KC) * d.nr + d.chainPanelFloats());
    if (d.sharedColumns(static_cast<int>(t)))
        return static_cast<std::size_t>(d.K) * roundUp(d.N, d.nr);
    return t * static_cast<std::size_t>(d.KC) * d.NC;
}

void Conv2D::Impl::run(const float* input, float* output, float* scratch,
                       ThreadPool& pool) const {
    const Impl& d = *this;
    switch (d.path) {
        case Path::Depthwise: {
            const KernelSet& ks = *d.set;
            const int chunks = std::min(d.s.outC, pool.threads() * 4);
            pool.parallelFor(chunks, [&](int task, int) {
                const int c0 = static_cast<int>(std::int64_t(d.s.outC) * task / chunks);
                const int c1 = static_cast<int>(std::int64_t(d.s.outC) * (task + 1) / chunks);
                ks.depthwise(d.s, input, d.weights.data(), d.biasPtr(), output, c0, c1);
            });
            return;
        }
        case Path::Winograd:
            d.runWinograd(input, output, scratch, pool);
            return;
        case Path::Gemm:
            if (d.next)
                d.runPointwiseChain(input, output, scratch, pool);
            else if (d.sharedColumns(pool.threads()))
                d.runGemmSharedColumns(input, output, scratch, pool);
            else
                d.runGemm(input, output, scratch, pool);
            return;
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
    // the threads finish together: the alex search network's pair of 3x3 convolutions of the
    // template feature (43 row panels, one column panel on AVX-512) at 4 threads, in groups of
    // two or three 0.18 ms, of one 0.15 ms (runs of the network, interleaved).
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

const float* Conv2D::Impl::phasePlanes(const float* input, float*& scratch,
                                       ThreadPool& pool) const {
    if (!phases) return input;
    const Conv2DShape& w = ws;
    // Plane (c * 2 + py) * 2 + px holds input(c, 2i + py, 2j + px), zero past the edge.
    float* planes = scratch;
    const std::size_t plane = static_cast<std::size_t>(w.inH) * w.inW;
    scratch += plane * w.inC;
    // A task fills a run of rows of both column phases of one channel and row phase, so that
    // it reads each of its input rows once. Columns j with 2j + 1 inside the row fill both;
    // the loop over them has no test, so that the compiler turns it into vector loads and
    // shuffles.
    constexpr int kRowRuns = 2;
    pool.parallelFor(s.inC * 2 * kRowRuns, [&](int task, int) {
        const int c = task / (2 * kRowRuns), py = (task / kRowRuns) % 2, run = task % kRowRuns;
        const float* src = input + static_cast<std::size_t>(c) * s.inH * s.inW;
        float* even = planes + plane * ((c * 2 + py) * 2);
        float* odd = even + plane;
        const int pairs = s.inW / 2, evens = (s.inW + 1) / 2;
        for (int i = w.inH * run / kRowRuns; i < w.inH * (run + 1) / kRowRuns; ++i) {
            const int y = 2 * i + py;
            float* e = even + static_cast<std::size_t>(i) * w.inW;
            float* o = odd + static_cast<std::size_t>(i) * w.inW;
            int j = 0, k = 0;
            if (y < s.inH) {
                const float* row = src + static_cast<std::size_t>(y) * s.inW;
                for (; j < pairs; ++j) {
                    e[j] = row[2 * j];
                    o[j] = row[2 * j + 1];
                }
                k = j;
                for (; j < evens; ++j) e[j] = row[2 * j];
            }
            for (; j < w.inW; ++j) e[j] = 0.f;
            for (; k < w.inW; ++k) o[k] = 0.f;
        }
    });
    return planes;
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
    // pooling, their tasks pooling the channels they compute (poolsInTasks). Tried for the
    // alex search network's 5x5 layer (ten column panels on AVX-512): the thread that finished
    // the last column panel a pooled row reads pooling that row of a row panel's channels at
    // once, from the whole output in scratch. The same values, but over interleaved runs no
    // faster at 4 threads than the pooling step after it and 0.5 ms slower at 1 thread on
    // AVX-512 (slower on AVX2 too): a task's output has left its core's caches by the time the
    // rows across its panel's edges are pooled, and most rows cross one (17 tiles a row, 32 a
    // panel).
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
    if (localWinogradInput(threads)) {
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
        const std::size_t panelFloats = static_cast<std::size_t>(w.inC) * mr;
        // The last panel's lanes past the tiles are not computed.
        auto product = [&](int xi, int mp, int p, float* mtOut) {
            const float* a = winogradWeights(xi, mp);
            const float* b = v + xi * xiStride + static_cast<std::size_t>(p) * w.inC * nr;
            ks.gemmTile(w.inC, a, b, mtOut, nr, mr, std::min(nr, chunkEnd - (t0 + p * nr)), 0,
                        nullptr);
        };
        const double tileProducts = double(a2) * w.inC * mr * nr;
        const double inputReadCost = kWinogradInputByteCost * double(xiStride * a2 * sizeof(float));
        if (inRun) {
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
            continue;
        }
        if (packed.size() * sizeof(float) <= kCachedWinogradWeights) {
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
            continue;
        }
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
}

void depthwiseConv2D(const kernels::KernelSet& ks, const Conv2DShape& shape, const float* input,
                     const float* weights, const float* bias, float* output, ThreadPool& pool) {
    checkShape(shape, "depthwiseConv2D");
    if (shape.group != shape.inC || shape.group != shape.outC)
        throw std::invalid_argument("depthwiseConv2D: group " + std::to_string(shape.group) +
                                    " must equal the channels " + std::to_string(shape.inC) +
                                    " -> " + std::to_string(shape.outC));
    const int chunks = std::min(shape.outC, pool.threads() * 4);
    pool.parallelFor(chunks, [&](int task, int) {
        const int c0 = static_cast<int>(std::int64_t(shape.outC) * task / chunks);
        const int c1 = static_cast<int>(std::int64_t(shape.outC) * (task + 1) / chunks);
        ks.depthwise(shape, input, weights, bias, output, c0, c1);
    });
}

}  // namespace mnn_engine

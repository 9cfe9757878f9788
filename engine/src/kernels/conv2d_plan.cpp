// The planner of the convolution (conv2d_plan.hpp).
#include "conv2d_plan.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace mnn_engine {
namespace kernels {
namespace conv {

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

namespace {

// The tile side by which choosePath counts a shape's tiles.
constexpr int kWinogradTile = 4;

}  // namespace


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

// Cost of reading a packed weight from memory, in multiply-adds of the register tile: the
// transformed weights of a Winograd plan (alpha^2 / r^2 times the plain ones) are mostly read
// once per column-panel group, straight from memory, while the tile computes. A cost of 8
// reproduces the choice between F(6x6, 3x3) and F(4x4, 3x3) measured on the alex search
// network's 3x3 layers (README, "Tuning measurements").
constexpr std::int64_t kWeightReadCost = 8;
// Column panels the model counts per read of the transformed weights. The plans it chooses fix
// a session's rounding, so it stays as tuned even where the loops below read differently.
constexpr int kModelledPanelsPerWeightRead = 4;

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
        // half panel of products takes the matrix tile more than half a panel's time.
        const int tiles7 = ceilDiv(s.outH, 7) * ceilDiv(s.outW, 7);
        if (tiles7 % nr == 0 || tiles7 % nr > nr / 2) all.push_back({Path::Winograd, 7});
        for (int m : {6, 4}) all.push_back({Path::Winograd, m});
        // F(3x3, 3x3) (5 x 5 tiles) likewise: on small maps it fills the column panels that
        // F(2x2, 3x3) leaves part empty (10 x 10 outputs: 16 tiles instead of 25), with 25/16
        // of its weights. Not where it leaves half a panel: the half-wide tile uses each weight
        // for half the lanes and so waits on their stream.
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

}  // namespace conv

const char* convPath(const Conv2DShape& s, const KernelSet& set) {
    return conv::pathName(s, conv::modelledPlan(s, set.mr, set.nr));
}

}  // namespace kernels
}  // namespace mnn_engine

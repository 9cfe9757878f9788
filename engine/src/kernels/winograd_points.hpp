// The interpolation points of the Winograd transforms and the two transform matrices built
// from them, and the weight transform G, shared by the planner and the kernel sets (which build
// the matrices into their loops as constants).
//
// An alpha x alpha tile uses the first alpha - 1 points of its list and the point at infinity.
// BT (alpha x alpha) holds the coefficients of the Lagrange numerators: row j < alpha - 1 those
// of the product over the other finite points l of (x - p_l), the last row those of the product
// over all of them. AT (m x alpha) evaluates at the points: AT[i][j] = p_j^i, and the last
// column is 1 in the last row only.
//
// Points 2q + 1 and 2q + 2 are +p and -p, which the transforms use to halve their products; an
// odd alpha (9) leaves its last finite point without a partner. The fp32 rounding of a tile
// grows quickly with alpha and depends much on the points. Tiles up to 8 x 8 take 0, +-1, +-2
// and +-1/2. The 9 x 9 and 10 x 10 tiles take points of their own, all exact in binary:
// simulated in fp32 on non-negative inputs, 0, +-2, +-3/4, +-5/4, +-1/2 rounded least of the
// sets of small fractions and integers tried for F(6x6, 5x5) (much less than with +-1), and its
// first eight points about as well as any for F(5x5, 5x5).
#pragma once

namespace mnn_engine {
namespace kernels {

constexpr int kWinogradMaxAlpha = 10;

// The Winograd tiles every kernel set builds: alpha x alpha input tiles, m x m output tiles
// (kernels of alpha - m + 1 taps a side), in the order the loops test for them. A plan takes no
// other; a new tile is one more entry here.
struct WinogradTile {
    int alpha, m;
};
constexpr WinogradTile kWinogradTiles[] = {{6, 4}, {8, 4}, {8, 6}, {8, 3}, {4, 2},
                                           {10, 6}, {9, 5}, {9, 7}, {5, 3}};
constexpr int kWinogradTileCount = sizeof(kWinogradTiles) / sizeof(kWinogradTiles[0]);

constexpr bool winogradSupported(int alpha, int m) {
    for (const WinogradTile& t : kWinogradTiles)
        if (t.alpha == alpha && t.m == m) return true;
    return false;
}
constexpr double kWinogradPoints[7] = {0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5};
constexpr double kWinogradLargePoints[kWinogradMaxAlpha - 1] = {0.0,   2.0,  -2.0,  0.75, -0.75,
                                                                1.25, -1.25, 0.5,  -0.5};

// The finite points of an alpha x alpha tile (alpha <= kWinogradMaxAlpha).
constexpr const double* winogradPoints(int alpha) {
    return alpha <= 8 ? kWinogradPoints : kWinogradLargePoints;
}

// bt: alpha * alpha floats, row-major.
constexpr void fillWinogradBT(int alpha, float* bt) {
    const double* points = winogradPoints(alpha);
    const int n = alpha - 1;
    for (int j = 0; j <= n; ++j) {
        double c[kWinogradMaxAlpha + 1] = {1.0};
        int degree = 0;
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            // c *= (x - p_l)
            for (int e = degree + 1; e > 0; --e) c[e] = c[e - 1] - points[l] * c[e];
            c[0] = -points[l] * c[0];
            ++degree;
        }
        for (int e = 0; e < alpha; ++e) bt[j * alpha + e] = static_cast<float>(c[e]);
    }
}

// at: m * alpha floats, row-major.
constexpr void fillWinogradAT(int m, int alpha, float* at) {
    const double* points = winogradPoints(alpha);
    const int n = alpha - 1;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double p = 1.0;
            for (int e = 0; e < i; ++e) p *= points[j];
            at[i * alpha + j] = static_cast<float>(p);
        }
        at[i * alpha + n] = i == m - 1 ? 1.f : 0.f;
    }
}

// g: alpha * r values, row-major: the weight transform G of F(alpha - r + 1, r). Row j < alpha - 1
// evaluates a kernel at point j divided by the point's Lagrange denominator (g[j][k] = p_j^k /
// prod over l != j of (p_j - p_l)); the last row takes the kernel's leading coefficient (the
// point at infinity). With the points in pairs +-p and an odd number of finite points, the rows
// of a pair differ only in the sign of their odd terms.
constexpr void fillWinogradG(int alpha, int r, double* g) {
    const double* points = winogradPoints(alpha);
    const int n = alpha - 1;
    for (int i = 0; i < alpha * r; ++i) g[i] = 0.0;
    for (int j = 0; j < n; ++j) {
        double f = 1.0;
        for (int l = 0; l < n; ++l)
            if (l != j) f *= points[j] - points[l];
        double p = 1.0;
        for (int k = 0; k < r; ++k) {
            g[j * r + k] = p / f;
            p *= points[j];
        }
    }
    g[n * r + r - 1] = 1.0;
}

}  // namespace kernels
}  // namespace mnn_engine

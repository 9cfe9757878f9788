// The interpolation points of the Winograd transforms and the two transform matrices built
// from them, shared by the planner (which transforms the weights) and the kernel sets (which
// build the matrices into their loops as constants).
//
// An alpha x alpha tile uses the first alpha - 1 points and the point at infinity. BT (alpha x
// alpha) holds the coefficients of the Lagrange numerators: row j < alpha - 1 those of the
// product over the other finite points l of (x - p_l), the last row those of the product over
// all of them. AT (m x alpha) evaluates at the points: AT[i][j] = p_j^i, and the last column
// is 1 in the last row only.
#pragma once

namespace mnn_engine {
namespace kernels {

constexpr int kWinogradMaxAlpha = 8;
constexpr double kWinogradPoints[kWinogradMaxAlpha - 1] = {0.0, 1.0, -1.0, 2.0,
                                                           -2.0, 0.5, -0.5};

// bt: alpha * alpha floats, row-major.
constexpr void fillWinogradBT(int alpha, float* bt) {
    const int n = alpha - 1;
    for (int j = 0; j <= n; ++j) {
        double c[kWinogradMaxAlpha + 1] = {1.0};
        int degree = 0;
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            // c *= (x - p_l)
            for (int e = degree + 1; e > 0; --e) c[e] = c[e - 1] - kWinogradPoints[l] * c[e];
            c[0] = -kWinogradPoints[l] * c[0];
            ++degree;
        }
        for (int e = 0; e < alpha; ++e) bt[j * alpha + e] = static_cast<float>(c[e]);
    }
}

// at: m * alpha floats, row-major.
constexpr void fillWinogradAT(int m, int alpha, float* at) {
    const int n = alpha - 1;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double p = 1.0;
            for (int e = 0; e < i; ++e) p *= kWinogradPoints[j];
            at[i * alpha + j] = static_cast<float>(p);
        }
        at[i * alpha + n] = i == m - 1 ? 1.f : 0.f;
    }
}

}  // namespace kernels
}  // namespace mnn_engine

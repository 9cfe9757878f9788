// Splitting the loops of the layers outside the convolution kernels across the run's threads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/thread_pool.hpp"

namespace mnn_engine {

// Calls f(begin, end) on disjoint chunks covering [0, n), in parallel when n is large enough
// to pay for it. f must not allocate.
template <class F>
void parallelRange(kernels::ThreadPool& pool, std::int64_t n, F&& f, std::int64_t grain = 16384) {
    if (n <= 0) {
        return;
    }
    std::int64_t chunks = std::min<std::int64_t>((n + grain - 1) / grain, pool.threads() * 4);
    if (chunks <= 1) {
        f(std::int64_t(0), n);
        return;
    }
    std::int64_t step = (n + chunks - 1) / chunks;
    pool.parallelFor(static_cast<int>(chunks), [&](int task, int) {
        std::int64_t b = task * step;
        std::int64_t e = std::min(n, b + step);
        if (b < e) {
            f(b, e);
        }
    });
}

// Calls f(unit, row0, row1) for every unit in [0, units) (a channel, a plane) over blocks of
// its rows [0, rows) covering them: each unit splits into as many row blocks as it takes to
// give every thread about four tasks, so that small late maps still keep all threads busy.
// With more units than that, a task takes a run of neighbouring whole units instead of one,
// which spares the handing out of many tiny tasks.
template <class F>
void parallelUnitsRows(kernels::ThreadPool& pool, int units, int rows, F&& f) {
    if (units <= 0 || rows <= 0) {
        return;
    }
    const int target = 4 * pool.threads();
    if (units > target) {
        pool.parallelFor(target, [&](int task, int) {
            const int u0 = static_cast<int>(std::int64_t(units) * task / target);
            const int u1 = static_cast<int>(std::int64_t(units) * (task + 1) / target);
            for (int unit = u0; unit < u1; ++unit) {
                f(unit, 0, rows);
            }
        });
        return;
    }
    const int blocks = pool.threads() == 1 ? 1 : std::max(1, std::min(rows, (target + units - 1) / units));
    pool.parallelFor(units * blocks, [&](int task, int) {
        const int unit = task / blocks, b = task % blocks;
        const int r0 = static_cast<int>(std::int64_t(rows) * b / blocks);
        const int r1 = static_cast<int>(std::int64_t(rows) * (b + 1) / blocks);
        if (r0 < r1) {
            f(unit, r0, r1);
        }
    });
}

// Sets d[k] = f(s[k]) for every k in [0, n), split across the run's threads as parallelRange
// does. s and d may be the same array. f must not allocate.
template <class F>
void mapElements(kernels::ThreadPool& pool, const float* s, float* d, std::int64_t n, F f) {
    parallelRange(pool, n, [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t k = b; k < e; ++k) {
            d[k] = f(s[k]);
        }
    });
}

}  // namespace mnn_engine

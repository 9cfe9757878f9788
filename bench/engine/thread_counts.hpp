// The thread counts the machine-limit benchmarks run at (1, 2, 4 and 8 threads of the pool, the
// argument named "threads"), timed in milliseconds of real time.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

inline benchmark::internal::Benchmark* overThreadCounts(benchmark::internal::Benchmark* b) {
    return b->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace bench

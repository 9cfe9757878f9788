// The process's resident memory, as the benchmarks of the handle interface report it.
#pragma once

#include <cstdio>

namespace siamtrack_bench {

// Resident set size in MiB, from /proc/self/statm (0 where it cannot be read).
inline double residentMb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace siamtrack_bench

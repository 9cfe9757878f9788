// Test main of the engine's tests: SIAMTRACK_KERNELS ("avx512", "avx2", "portable") forces the
// kernel set the tests start on, so that a machine with AVX-512 runs the whole suite on the
// other paths too. Tests that go through the sets one by one restore the automatic choice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kernel_set.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* name = std::getenv("SIAMTRACK_KERNELS")) {
        if (*name) {
            try {
                mnn_engine::kernels::forceKernels(name);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "SIAMTRACK_KERNELS: %s\n", e.what());
                return 2;
            }
        }
    }
    return RUN_ALL_TESTS();
}

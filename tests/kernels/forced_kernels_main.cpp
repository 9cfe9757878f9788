// Test main of the engine's tests: SIAMTRACK_KERNELS ("avx512", "avx2", "portable") names the
// kernel set the tests compute with where they pick none (kernel_sets.hpp), so that a machine
// with AVX-512 runs the whole suite on the other paths too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kernel_sets.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* name = std::getenv("SIAMTRACK_KERNELS")) {
        if (*name) {
            try {
                siamtrack_test::currentKernelsSlot() = &mnn_engine::kernels::kernelSetNamed(name);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "SIAMTRACK_KERNELS: %s\n", e.what());
                return 2;
            }
        }
    }
    return RUN_ALL_TESTS();
}

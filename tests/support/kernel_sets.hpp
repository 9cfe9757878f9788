// Kernel tests that run once per kernel set this processor runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_set.hpp"

namespace siamtrack_test {

// Names of the kernel sets this processor runs, best first.
inline std::vector<std::string> supportedSetNames() {
    std::vector<std::string> names;
    for (const mnn_engine::kernels::KernelSet* set : mnn_engine::kernels::supportedKernelSets())
        names.push_back(set->name);
    return names;
}

// A suite whose parameter is a kernel set's name: the set is forced before each test (so the
// convolutions a test creates bind to it) and the default choice restored after.
class ForcedKernelSet : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { mnn_engine::kernels::forceKernels(GetParam().c_str()); }
    void TearDown() override { mnn_engine::kernels::forceKernels(nullptr); }
};

// The test name suffix: the set's name.
inline std::string setNameOf(const ::testing::TestParamInfo<std::string>& p) { return p.param; }

}  // namespace siamtrack_test

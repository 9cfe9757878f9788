// The kernel set a test program's tests compute with, and suites that run once per set this
// processor runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conv2d.hpp"
#include "kernel_set.hpp"

namespace siamtrack_test {

// The set the tests' convolutions and sessions use: the one a ForcedKernelSet suite runs on, or
// the program's (SIAMTRACK_KERNELS in forced_kernels_main.cpp), else the best.
inline const mnn_engine::kernels::KernelSet*& currentKernelsSlot() {
    static const mnn_engine::kernels::KernelSet* set = nullptr;
    return set;
}
inline const mnn_engine::kernels::KernelSet& testKernels() {
    const mnn_engine::kernels::KernelSet* set = currentKernelsSlot();
    return set != nullptr ? *set : mnn_engine::kernels::bestKernels();
}

// Test hook of the sessions and convolutions the tests make (SessionOptions::winogradWeightsInRun).
inline bool& winogradWeightsInRunSlot() {
    static bool on = false;
    return on;
}

// Options of a convolution on testKernels().
inline mnn_engine::kernels::Conv2DOptions convOptions(
    int threads = 1, mnn_engine::kernels::ConvPlanning planning = mnn_engine::kernels::ConvPlanning::Model) {
    mnn_engine::kernels::Conv2DOptions o;
    o.kernels = &testKernels();
    o.threads = threads;
    o.planning = planning;
    o.weightsInRunAlways = winogradWeightsInRunSlot();
    return o;
}

// Names of the kernel sets this processor runs, best first.
inline std::vector<std::string> supportedSetNames() {
    std::vector<std::string> names;
    for (const mnn_engine::kernels::KernelSet* set : mnn_engine::kernels::supportedKernelSets())
        names.push_back(set->name);
    return names;
}

// testKernels() is `name` while the object lives.
class ScopedKernelSet {
public:
    explicit ScopedKernelSet(const std::string& name) : saved_(currentKernelsSlot()) {
        currentKernelsSlot() = &mnn_engine::kernels::kernelSetNamed(name.c_str());
    }
    ~ScopedKernelSet() { currentKernelsSlot() = saved_; }
    ScopedKernelSet(const ScopedKernelSet&) = delete;
    ScopedKernelSet& operator=(const ScopedKernelSet&) = delete;

private:
    const mnn_engine::kernels::KernelSet* saved_;
};

// A suite whose parameter is a kernel set's name: the tests' convolutions and sessions use that
// set (testKernels()), the program's again after each test.
class ForcedKernelSet : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        saved_ = currentKernelsSlot();
        currentKernelsSlot() = &mnn_engine::kernels::kernelSetNamed(GetParam().c_str());
    }
    void TearDown() override { currentKernelsSlot() = saved_; }

private:
    const mnn_engine::kernels::KernelSet* saved_ = nullptr;
};

// The test name suffix: the set's name.
inline std::string setNameOf(const ::testing::TestParamInfo<std::string>& p) { return p.param; }

}  // namespace siamtrack_test

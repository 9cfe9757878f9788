// The full-size alex fixture for the engine benchmarks: its recorded inputs, and its networks
// run through the engine's MNN API as the tracker runs them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <MNN/Interpreter.hpp>
#include <MNN/Tensor.hpp>

#include "conv2d.hpp"
#include "kernel_set.hpp"

namespace bench {

// The kernel set the benchmarks' sessions and convolutions use: SIAMTRACK_KERNELS (read by
// main through useKernels), else the best this processor runs.
const mnn_engine::kernels::KernelSet& benchKernels();
// Makes benchKernels() the set `name`; throws std::runtime_error as kernelSetNamed.
void useKernels(const char* name);
// A session of `net` on benchKernels().
MNN::Session* createSession(MNN::Interpreter& net, const MNN::ScheduleConfig& config);
// Options of a convolution on benchKernels().
mnn_engine::kernels::Conv2DOptions convOptions(int threads);

extern const std::string kAlex;  // folder of the fixture, ending in '/'

using Clock = std::chrono::steady_clock;
double millisSince(Clock::time_point t0);
double median(std::vector<double> v);

// Reads `count` floats; false when the file is missing or short.
bool readFloats(const std::string& path, std::vector<float>& out, std::size_t count);

// The fixture inputs: the template feature (NCHW) and the two patches (NHWC, as recorded).
struct AlexInputs {
    std::vector<float> feature, searchNhwc, templateNhwc;
    bool ok = false;
};
const AlexInputs& alexInputs();

// The instruction sets the sessions use: the convolution kernels' and the other layers' loops'.
std::string instructionSets();

// One network of the pair in a session of `threads` threads, fed the fixture inputs.
struct EngineNet {
    std::unique_ptr<MNN::Interpreter> net;
    MNN::Session* session = nullptr;
    bool search = false;
    std::unique_ptr<MNN::Tensor> hostFeature, hostPatch, hostCls, hostLoc, hostOut;
    // The recorded patch with its first value moved to the next float: runs feed the two in
    // turn, as a tracker feeds a new patch on every run of either network (the search network
    // every frame, the template network at every initialisation), so that the engine computes
    // what depends on the patch on every run. The template feature stays the same, as it does
    // while an object is tracked.
    std::unique_ptr<MNN::Tensor> hostPatchNudged;
    unsigned runs = 0;

    EngineNet(bool searchNet, int threads);
    ~EngineNet();
    EngineNet(const EngineNet&) = delete;
    EngineNet& operator=(const EngineNet&) = delete;

    // One tracker step's worth of work: inputs in, run, outputs out; with the callbacks of
    // Interpreter::runSessionWithCallBack when given.
    void run(const MNN::TensorCallBack* before = nullptr,
             const MNN::TensorCallBack* after = nullptr);
};

// The time of every operator of the runs made with its callbacks (EngineNet::run(&before,
// &after)): the operators in the order of the first run, each one's times, and the operators'
// sum in the current round (the caller resets roundMs).
struct OperatorClock {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> ms;
    double roundMs = 0.0;
    MNN::TensorCallBack before, after;

    OperatorClock();
    OperatorClock(const OperatorClock&) = delete;
    OperatorClock& operator=(const OperatorClock&) = delete;

private:
    Clock::time_point start_;
};

}  // namespace bench

// Session options of the built-in engine that MNN's ScheduleConfig does not carry. Only for
// programs built on the built-in engine: its target defines SIAMTRACK_ENGINE_BUILT_IN for the
// code that links it, and an installed MNN has neither this header nor these functions.
//
//     mnn_engine::SessionOptions options;
//     options.kernels = "avx2";
//     MNN::Session* session = mnn_engine::createSession(*net, config, options);
#pragma once

#include <string>
#include <vector>

#include <MNN/Interpreter.hpp>

namespace mnn_engine {

struct SessionOptions {
    // The kernel set every layer of the session computes with, for the whole session: "avx512",
    // "avx2" or "portable"; empty for the best set this processor runs (the one
    // Interpreter::createSession takes).
    std::string kernels;
    // Test hook: the 3x3 Winograd convolutions transform their weights as the runs go, at every
    // thread count, wherever their path can (same values, other memory traffic).
    bool winogradWeightsInRun = false;
    // Test hook: the convolutions of int8-quantized models multiply int16 levels even where the
    // processor has VNNI (the path of processors without it; the same values).
    bool int8WithoutVnni = false;
};

// The names of the kernel sets built in that this processor runs, best first ("portable" last).
std::vector<std::string> kernelSetNames();

// Throws std::runtime_error naming `name` when no set has that name or this processor cannot
// run it.
void checkKernelSet(const std::string& name);

// Interpreter::createSession(config) with `options`. The layers of a model are prepared once per
// kernel set and shared by its sessions on that set. Throws std::runtime_error on a bad set name
// (as checkKernelSet) and wherever createSession throws; nothing is created then.
MNN::Session* createSession(MNN::Interpreter& net, const MNN::ScheduleConfig& config,
                            const SessionOptions& options);

// The name of the kernel set a session computes with; null for a null session.
const char* sessionKernelSet(const MNN::Session* session);

}  // namespace mnn_engine

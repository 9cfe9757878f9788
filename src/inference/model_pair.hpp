// A loaded pair of models (template branch, search branch): the interpreters, and so the
// weights, that any number of tracking sessions share.
#pragma once

#include <MNN/Interpreter.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace siamtrack::inference {

class SearchSession;

struct ModelPair {
    ModelPair();
    ~ModelPair();  // the spare search sessions first, then the interpreters
    ModelPair(const ModelPair&) = delete;
    ModelPair& operator=(const ModelPair&) = delete;

    std::string templatePath;
    std::string searchPath;
    std::unique_ptr<MNN::Interpreter> templateNet;
    std::unique_ptr<MNN::Interpreter> searchNet;
    int threads = 4;  // threads of every network run of the sessions made from the pair
    // The kernel set of every session made from the pair (the built-in engine's names, see
    // mnn_engine::kernelSetNames), empty for the best one this processor runs.
    std::string kernels;
    // Held while a session is created on, or released from, the interpreters: those calls
    // must not overlap. Runs of different sessions need no lock.
    std::mutex sessionsLock;
    // Search sessions that batched runs borrow for patches beyond the trackers' own sessions
    // (runSearchPatches): made when a run needs more than are free, so there are as many as
    // the most borrowed at once, and kept for later runs. Guarded by sparesLock.
    std::vector<std::unique_ptr<SearchSession>> spareSearchSessions;
    std::mutex sparesLock;
};

// Opens both model files (the template model first). threads: threads per network run, at
// least 1; kernels: the kernel set of the pair's sessions (empty: the best). Throws
// std::runtime_error naming the file when a model cannot be read or naming the kernel set when
// this build or processor has none of that name, and std::invalid_argument for a thread count
// below 1.
std::shared_ptr<ModelPair> loadModelPair(const std::string& templatePath,
                                         const std::string& searchPath, int threads,
                                         const std::string& kernels = std::string());

// A session of net (one of the pair's interpreters) with config, on the pair's kernel set.
// Null when the engine makes none. The caller holds sessionsLock.
MNN::Session* createPairSession(const ModelPair& models, MNN::Interpreter& net,
                                const MNN::ScheduleConfig& config,
                                const MNN::RuntimeInfo& runtime);

}  // namespace siamtrack::inference

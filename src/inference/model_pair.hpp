// A loaded pair of models (template branch, search branch): the interpreters, and so the
// weights, that any number of tracking sessions share.
#pragma once

#include <MNN/Interpreter.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace siamtrack::inference {

struct ModelPair {
    std::string templatePath;
    std::string searchPath;
    std::unique_ptr<MNN::Interpreter> templateNet;
    std::unique_ptr<MNN::Interpreter> searchNet;
    int threads = 4;  // threads of every network run of the sessions made from the pair
    // Held while a session is created on, or released from, the interpreters: those calls
    // must not overlap. Runs of different sessions need no lock.
    std::mutex sessionsLock;
};

// Opens both model files (the template model first). threads: threads per network run, at
// least 1. Throws std::runtime_error naming the file when a model cannot be read, and
// std::invalid_argument for a thread count below 1.
std::shared_ptr<ModelPair> loadModelPair(const std::string& templatePath,
                                         const std::string& searchPath, int threads);

}  // namespace siamtrack::inference

// libFuzzer target on the model loader: any bytes are read as a model file through
// MNN::Interpreter::createFromBuffer and a session is made; small models are also run. The only
// acceptable failure is a std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <MNN/Interpreter.hpp>

#include "kernels/kernel_set.hpp"
#include "model/model_reader.hpp"
#include "session/graph.hpp"

namespace {

// Models whose every tensor is this small are run as well (the fuzzer's seeds from the model
// writer); larger ones stop after session creation to keep executions fast.
constexpr std::int64_t kRunLimit = 1 << 16;

bool smallEnoughToRun(const std::uint8_t* data, std::size_t size) {
    mnn_engine::Model model = mnn_engine::readModelBuffer(data, size, "");
    mnn_engine::LayerOptions options;
    options.kernels = &mnn_engine::kernels::bestKernels();
    mnn_engine::Graph graph = mnn_engine::buildGraph(model, options);
    for (const mnn_engine::Blob& b : graph.blobs) {
        if (b.count() > kRunLimit) {
            return false;
        }
    }
    return size < (1 << 18);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromBuffer(data, size));
        bool run = smallEnoughToRun(data, size);
        MNN::ScheduleConfig config;
        config.numThread = 2;
        MNN::Session* session = net->createSession(config);
        if (run) {
            for (const auto& in : net->getSessionInputAll(session)) {
                MNN::Tensor* t = in.second;
                if (t->host<void>() != nullptr) {
                    std::memset(t->host<void>(), 0, static_cast<std::size_t>(t->size()));
                }
            }
            net->runSession(session);
            for (const auto& out : net->getSessionOutputAll(session)) {
                MNN::Tensor host(out.second, MNN::Tensor::TENSORFLOW);
                out.second->copyToHostTensor(&host);
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}

// MNN::Interpreter of the built-in engine: a verified model and the sessions made from it.
#include <MNN/Interpreter.hpp>

#include <algorithm>
#include <stdexcept>

#include <mnn_engine/session_options.hpp>

#include "kernels/kernel_set.hpp"
#include "model/model_reader.hpp"
#include "session/graph.hpp"
#include "session/session.hpp"

namespace MNN {

// Runtime information carries no state in the built-in engine: sessions take their thread
// count from their own ScheduleConfig.
class Runtime {};

struct Content {
    mnn_engine::Model model;
    // The layers with their prepared weights, one graph per kernel set sessions asked for (the
    // best set's first, built when the model is opened), shared by the sessions on that set.
    std::vector<std::shared_ptr<const mnn_engine::Graph>> graphs;
    bool released = false;
    std::string bizCode;
    std::vector<std::unique_ptr<Session>> sessions;
};

namespace {

Content* open(mnn_engine::Model model) {
    // Every operator is loaded, every shape inferred and every kernel prepared once here, so
    // that a model the engine cannot run is rejected when it is opened; the sessions share it.
    mnn_engine::LayerOptions options;
    options.kernels = &mnn_engine::kernels::bestKernels();
    auto graph =
        std::make_shared<const mnn_engine::Graph>(mnn_engine::buildGraph(model, options));
    auto content = std::make_unique<Content>();
    content->graphs.push_back(std::move(graph));
    content->model = std::move(model);
    if (const auto* biz = content->model.net->bizCode()) {
        content->bizCode = biz->str();
    }
    return content.release();
}

}  // namespace

Interpreter* Interpreter::createFromBufferInternal(Content* net) { return new Interpreter(net); }

Interpreter::Interpreter(Content* net) : mNet(net) {}

Interpreter::~Interpreter() { delete mNet; }

Interpreter* Interpreter::createFromFile(const char* file) {
    if (file == nullptr) {
        throw std::runtime_error("<null>: no model file name given");
    }
    return createFromBufferInternal(open(mnn_engine::readModelFile(file)));
}

Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size) {
    return createFromBufferInternal(open(mnn_engine::readModelBuffer(buffer, size, "")));
}

void Interpreter::setSessionMode(SessionMode) {}

RuntimeInfo Interpreter::createRuntime(const std::vector<ScheduleConfig>& configs) {
    RuntimeInfo info;
    auto cpu = std::make_shared<Runtime>();
    for (const ScheduleConfig& c : configs) {
        info.first.emplace(c.type, cpu);
    }
    info.first.emplace(MNN_FORWARD_CPU, cpu);
    info.second = cpu;
    return info;
}

Session* Interpreter::createSession(const ScheduleConfig& config) {
    return mnn_engine::createSession(*this, config, mnn_engine::SessionOptions());
}

Session* Interpreter::createSession(const ScheduleConfig& config, const RuntimeInfo&) {
    return createSession(config);
}

bool Interpreter::releaseSession(Session* session) {
    auto& s = mNet->sessions;
    auto it = std::find_if(s.begin(), s.end(), [session](const std::unique_ptr<Session>& p) {
        return p.get() == session;
    });
    if (session == nullptr || it == s.end()) {
        return false;
    }
    s.erase(it);
    return true;
}

// Shapes are fixed when a session is created, so a resize changes nothing but what the session
// kept from its last run, which it forgets.
void Interpreter::resizeSession(Session* session) {
    if (session != nullptr) {
        session->forgetKeptResults();
    }
}

void Interpreter::releaseModel() {
    mNet->released = true;
    std::vector<std::uint8_t>().swap(mNet->model.buffer);
    mNet->model.net = nullptr;
}

std::pair<const void*, size_t> Interpreter::getModelBuffer() const {
    if (mNet->released) {
        return {nullptr, 0};
    }
    return {mNet->model.buffer.data(), mNet->model.buffer.size()};
}

ErrorCode Interpreter::runSession(Session* session) const {
    if (session == nullptr) {
        return INVALID_VALUE;
    }
    session->run();
    return NO_ERROR;
}

ErrorCode Interpreter::runSessionWithCallBack(const Session* session, const TensorCallBack& before,
                                              const TensorCallBack& end, bool) const {
    if (session == nullptr) {
        return INVALID_VALUE;
    }
    // Running changes only the session's tensors, which MNN's signature leaves to the caller.
    const_cast<Session*>(session)->run(&before, &end);
    return NO_ERROR;
}

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
    return session == nullptr ? nullptr : session->input(name);
}

Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
    return session == nullptr ? nullptr : session->output(name);
}

const std::map<std::string, Tensor*>& Interpreter::getSessionOutputAll(const Session* session) const {
    static const std::map<std::string, Tensor*> none;
    return session == nullptr ? none : session->outputs();
}

const std::map<std::string, Tensor*>& Interpreter::getSessionInputAll(const Session* session) const {
    static const std::map<std::string, Tensor*> none;
    return session == nullptr ? none : session->inputs();
}

const char* Interpreter::bizCode() const { return mNet->bizCode.c_str(); }

}  // namespace MNN

namespace mnn_engine {

struct InterpreterAccess {
    static MNN::Content& content(MNN::Interpreter& net) { return *net.mNet; }
};

std::vector<std::string> kernelSetNames() {
    std::vector<std::string> names;
    for (const kernels::KernelSet* set : kernels::supportedKernelSets()) names.push_back(set->name);
    return names;
}

void checkKernelSet(const std::string& name) { kernels::kernelSetNamed(name.c_str()); }

MNN::Session* createSession(MNN::Interpreter& net, const MNN::ScheduleConfig& config,
                            const SessionOptions& options) {
    MNN::Content& c = InterpreterAccess::content(net);
    if (c.released) {
        const std::string& f = c.model.file;
        throw std::runtime_error((f.empty() ? std::string("<buffer>") : f) +
                                 ": no new session after releaseModel");
    }
    LayerOptions layerOptions;
    layerOptions.kernels = options.kernels.empty() ? &kernels::bestKernels()
                                                   : &kernels::kernelSetNamed(options.kernels.c_str());
    layerOptions.winogradWeightsInRun = options.winogradWeightsInRun;
    layerOptions.int8WithoutVnni = options.int8WithoutVnni;
    std::shared_ptr<const Graph> graph;
    for (const auto& g : c.graphs)
        if (g->options.kernels == layerOptions.kernels &&
            g->options.winogradWeightsInRun == layerOptions.winogradWeightsInRun &&
            g->options.int8WithoutVnni == layerOptions.int8WithoutVnni)
            graph = g;
    if (!graph) {
        graph = std::make_shared<const Graph>(buildGraph(c.model, layerOptions));
        c.graphs.push_back(graph);
    }
    c.sessions.push_back(
        std::make_unique<MNN::Session>(std::move(graph), c.model.tensorNames, config.numThread));
    return c.sessions.back().get();
}

const char* sessionKernelSet(const MNN::Session* session) {
    return session == nullptr ? nullptr : session->kernelSetName();
}

}  // namespace mnn_engine

#include "session/session.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/model_error.hpp"
#include "core/tensor_utils.hpp"
#include "kernels/thread_pool.hpp"
#include "kernels/vector_loops.hpp"
#include "session/memory_plan.hpp"

namespace MNN {

namespace {

constexpr std::size_t kAlignFloats = 16;  // 64-byte alignment of every tensor in the arena

Tensor* lookup(const std::map<std::string, Tensor*>& m, const char* name) {
    if (m.empty()) {
        return nullptr;
    }
    if (name == nullptr) {
        return m.begin()->second;
    }
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

}  // namespace

Session::Session(const mnn_engine::Model& model, int threads)
    : graph_(mnn_engine::buildGraph(model)),
      pool_(threads) {
    // One arena for every computed tensor, planned once; tensors that are never alive at the
    // same time share memory. Inputs and outputs stay alive for good (the user reads and writes
    // them between runs); constants keep their own storage.
    constexpr int kForever = 1 << 30;
    const std::size_t nb = graph_.blobs.size();
    std::vector<int> first(nb, -1), last(nb, -1);
    for (std::size_t s = 0; s < graph_.steps.size(); ++s) {
        for (const mnn_engine::Blob* b : graph_.steps[s].out) {
            std::size_t k = static_cast<std::size_t>(b - graph_.blobs.data());
            first[k] = last[k] = static_cast<int>(s);
        }
        for (const mnn_engine::Blob* b : graph_.steps[s].in) {
            std::size_t k = static_cast<std::size_t>(b - graph_.blobs.data());
            last[k] = std::max(last[k], static_cast<int>(s));
        }
    }
    // The user fills the inputs before the run, so an input is alive from the first step on,
    // wherever its Input operator stands in the model's order.
    for (int t : graph_.inputs) {
        first[t] = 0;
        last[t] = kForever;
    }
    for (int t : graph_.outputs) {
        last[t] = kForever;
    }
    std::vector<mnn_engine::ArenaRequest> requests;
    std::vector<std::size_t> blobOf;
    for (std::size_t k = 0; k < nb; ++k) {
        if (first[k] >= 0 && !graph_.blobs[k].constant) {
            requests.push_back({static_cast<std::size_t>(graph_.blobs[k].count()), first[k], last[k]});
            blobOf.push_back(k);
        }
    }
    mnn_engine::ArenaPlan plan = mnn_engine::planArena(requests, kAlignFloats);
    arena_.assign(plan.total + kAlignFloats, 0.0f);
    float* base = arena_.data();
    std::size_t misalign = (reinterpret_cast<std::uintptr_t>(base) / sizeof(float)) % kAlignFloats;
    if (misalign != 0) {
        base += kAlignFloats - misalign;
    }
    for (std::size_t r = 0; r < requests.size(); ++r) {
        graph_.blobs[blobOf[r]].data = base + plan.offset[r];
    }
    try {
        mnn_engine::kernels::activeVectorLoops();  // a bad SIAMTRACK_KERNELS fails here
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
    std::size_t scratch = 0;
    for (mnn_engine::Step& step : graph_.steps) {
        try {
            scratch = std::max(scratch, step.layer->prepare(step.in, step.out, pool_.threads()));
        } catch (const std::logic_error& e) {
            // A kernel refusing its parameters: the model asks for something the engine
            // cannot run.
            mnn_engine::modelError(step.site, std::string("cannot prepare the kernel: ") + e.what());
        }
    }
    scratch_.assign(scratch, 0.0f);

    const auto& names = model.tensorNames;
    for (int t : graph_.inputs) {
        views_.push_back(TensorUtils::sessionTensor(graph_.blobs[t]));
        inputMap_.emplace(names[t], views_.back().get());
    }
    for (int t : graph_.outputs) {
        views_.push_back(TensorUtils::sessionTensor(graph_.blobs[t]));
        outputMap_.emplace(names[t], views_.back().get());
    }
}

Session::~Session() = default;

void Session::run() { run(nullptr, nullptr); }

void Session::run(const TensorCallBack* before, const TensorCallBack* end) {
    const std::vector<Tensor*> none;
    mnn_engine::ThreadPool::Batch batch(pool_);
    mnn_engine::RunContext ctx{pool_, scratch_.data()};
    for (const mnn_engine::Step& step : graph_.steps) {
        if (!step.compute) {
            continue;
        }
        if (before && *before && !(*before)(none, step.site.op)) {
            continue;
        }
        step.layer->forward(step.in, step.out, ctx);
        if (end && *end && !(*end)(none, step.site.op)) {
            return;
        }
    }
}

Tensor* Session::input(const char* name) const { return lookup(inputMap_, name); }
Tensor* Session::output(const char* name) const { return lookup(outputMap_, name); }

}  // namespace MNN

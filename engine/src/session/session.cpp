#include "session/session.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/model_error.hpp"
#include "core/tensor_utils.hpp"
#include "kernels/kernel_set.hpp"
#include "kernels/thread_pool.hpp"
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
    // A scan of the few inputs or outputs, comparing in place: find() would make a string of
    // the name (an allocation for long names) on every call of every run.
    for (const auto& entry : m) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    return nullptr;
}

}  // namespace

Session::Session(std::shared_ptr<const mnn_engine::Graph> graph,
                 const std::vector<std::string>& tensorNames, int threads)
    : graph_(std::move(graph)), blobs_(graph_->blobs), pool_(threads) {
    const mnn_engine::Graph& g = *graph_;
    const std::size_t nb = blobs_.size();
    auto indexOf = [&g](const mnn_engine::Blob* b) {
        return static_cast<std::size_t>(b - g.blobs.data());
    };
    in_.reserve(g.steps.size());
    out_.reserve(g.steps.size());
    for (const mnn_engine::Step& step : g.steps) {
        mnn_engine::BlobsIn in;
        for (const mnn_engine::Blob* b : step.in) {
            in.push_back(&blobs_[indexOf(b)]);
        }
        mnn_engine::BlobsOut out;
        for (const mnn_engine::Blob* b : step.out) {
            out.push_back(&blobs_[indexOf(b)]);
        }
        in_.push_back(std::move(in));
        out_.push_back(std::move(out));
    }

    const mnn_engine::InputBranches found = mnn_engine::findInputBranches(g);
    branchOf_ = found.branchOf;
    branches_ = mnn_engine::BranchCache(found, blobs_);
    const mnn_engine::TensorMemory memory = mnn_engine::planTensorMemory(g, found.kept, kAlignFloats);
    arena_.assign(memory.total + kAlignFloats, 0.0f);
    float* base = arena_.data();
    std::size_t misalign = (reinterpret_cast<std::uintptr_t>(base) / sizeof(float)) % kAlignFloats;
    if (misalign != 0) {
        base += kAlignFloats - misalign;
    }
    for (std::size_t k = 0; k < nb; ++k) {
        if (memory.placed[k]) blobs_[k].data = base + memory.offset[k];
    }
    std::size_t scratch = 0;
    for (const mnn_engine::Step& step : g.steps) {
        scratch = std::max({scratch, step.layer->scratchFloats(pool_.threads()),
                            step.layer->scratchFloats(1)});
    }
    scratch_.assign(scratch, 0.0f);

    for (int t : g.inputs) {
        views_.push_back(TensorUtils::sessionTensor(blobs_[t]));
        inputMap_.emplace(tensorNames[t], views_.back().get());
    }
    for (int t : g.outputs) {
        views_.push_back(TensorUtils::sessionTensor(blobs_[t]));
        outputMap_.emplace(tensorNames[t], views_.back().get());
    }
}

Session::~Session() = default;

void Session::run() { run(nullptr, nullptr); }

void Session::run(const TensorCallBack* before, const TensorCallBack* end) {
    const bool callbacks = (before && *before) || (end && *end);
    // A run that fails part way leaves the branches it was computing invalid (beginRun), so
    // the next run computes them again. A run with callbacks computes everything and keeps
    // nothing: a callback may skip an operator or stop the run.
    if (callbacks) {
        branches_.invalidate();
    } else {
        branches_.beginRun(blobs_);
    }
    stepsComputed_ = 0;
    const std::vector<Tensor*> none;
    mnn_engine::kernels::ThreadPool::Batch batch(pool_);
    mnn_engine::RunContext ctx{pool_, scratch_.data()};
    const std::vector<mnn_engine::Step>& steps = graph_->steps;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const mnn_engine::Step& step = steps[s];
        if (!step.compute || branches_.skips(branchOf_[s])) {
            continue;
        }
        if (before && *before && !(*before)(none, step.site.op)) {
            continue;
        }
        step.layer->forward(in_[s], out_[s], ctx);
        ++stepsComputed_;
        if (end && *end && !(*end)(none, step.site.op)) {
            return;
        }
    }
    if (!callbacks) {
        branches_.endRun(blobs_);
    }
}

const char* Session::kernelSetName() const { return graph_->options.kernels->name; }

void Session::runTogether(Session* const* sessions, int count) {
    if (count < 1 || sessions == nullptr) {
        throw std::invalid_argument("runSessionsTogether: no sessions to run");
    }
    for (int i = 0; i < count; ++i) {
        if (sessions[i] == nullptr) {
            throw std::invalid_argument("runSessionsTogether: session " + std::to_string(i) +
                                        " is null");
        }
        if (sessions[i]->graph_ != sessions[0]->graph_) {
            throw std::invalid_argument("runSessionsTogether: session " + std::to_string(i) +
                                        " belongs to another model or kernel set than session 0");
        }
        for (int j = 0; j < i; ++j) {
            if (sessions[j] == sessions[i]) {
                throw std::invalid_argument("runSessionsTogether: sessions " + std::to_string(j) +
                                            " and " + std::to_string(i) + " are the same");
            }
        }
    }
    mnn_engine::kernels::ThreadPool& pool = sessions[0]->pool_;
    const int threads = pool.threads();
    // Whole rounds together; the sessions left over, fewer than the threads, run one after
    // another on all of them, which keeps every thread busy.
    const int together = threads > 1 ? count / threads * threads : 0;
    for (int i = together; i < count; ++i) {
        sessions[i]->run();
    }
    if (together == 0) {
        return;
    }
    // Each session of the rounds runs whole on the thread that takes it: its tensors stay in
    // that core's cache from one operator to the next, and no thread waits for the others
    // between operators.
    mnn_engine::kernels::ThreadPool::Batch batch(pool);
    pool.parallelFor(together, [sessions](int i, int) { sessions[i]->runAlone(); });
}

void Session::runAlone() {
    branches_.beginRun(blobs_);
    stepsComputed_ = 0;
    const mnn_engine::RunContext ctx{solo_, scratch_.data()};
    const std::vector<mnn_engine::Step>& steps = graph_->steps;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const mnn_engine::Step& step = steps[s];
        if (!step.compute || branches_.skips(branchOf_[s])) {
            continue;
        }
        step.layer->forward(in_[s], out_[s], ctx);
        ++stepsComputed_;
    }
    branches_.endRun(blobs_);
}

Tensor* Session::input(const char* name) const { return lookup(inputMap_, name); }
Tensor* Session::output(const char* name) const { return lookup(outputMap_, name); }

}  // namespace MNN

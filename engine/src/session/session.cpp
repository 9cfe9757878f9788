#include "session/session.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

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

    // One arena for every computed tensor, planned once; tensors that are never alive at the
    // same time share memory. Inputs and outputs stay alive for good (the user reads and writes
    // them between runs); constants keep the graph's storage.
    constexpr int kForever = 1 << 30;
    std::vector<int> first(nb, -1), last(nb, -1);
    for (std::size_t s = 0; s < g.steps.size(); ++s) {
        for (const mnn_engine::Blob* b : g.steps[s].out) {
            std::size_t k = indexOf(b);
            first[k] = last[k] = static_cast<int>(s);
        }
        for (const mnn_engine::Blob* b : g.steps[s].in) {
            std::size_t k = indexOf(b);
            last[k] = std::max(last[k], static_cast<int>(s));
        }
    }
    // The user fills the inputs before the run, so an input is alive from the first step on,
    // wherever its Input operator stands in the model's order.
    for (int t : g.inputs) {
        first[t] = 0;
        last[t] = kForever;
    }
    for (int t : g.outputs) {
        last[t] = kForever;
    }
    // A result kept between runs holds, from the start of a run that skips its branch, what the
    // last run that computed it left there.
    const mnn_engine::InputBranches found = mnn_engine::findInputBranches(g);
    for (std::size_t k = 0; k < nb; ++k) {
        if (found.kept[k]) {
            first[k] = 0;
            last[k] = kForever;
        }
    }
    branchOf_ = found.branchOf;
    branches_ = mnn_engine::BranchCache(found, blobs_);
    // Tensors placed in the memory of another (at an offset) instead of memory of their own.
    std::vector<std::size_t> sharedWith(nb, nb);  // nb: memory of its own
    std::vector<std::size_t> offset(nb, 0);       // floats from the start of sharedWith's memory
    std::vector<std::size_t> floats(nb, 0);       // of the tensors with memory of their own
    for (std::size_t k = 0; k < nb; ++k) floats[k] = static_cast<std::size_t>(blobs_[k].count());
    auto owner = [&sharedWith, &offset, nb](std::size_t k, std::size_t* at = nullptr) {
        std::size_t o = 0;
        while (sharedWith[k] != nb) {
            o += offset[k];
            k = sharedWith[k];
        }
        if (at != nullptr) *at = o;
        return k;
    };
    // The outputs of a step that writes them as one block (sibling layers computed as one)
    // lie end to end in the memory of the first, which lives as long as any of them.
    for (const mnn_engine::Step& step : g.steps) {
        if (!step.compute || !step.joinedOutputs) continue;
        const std::size_t head = indexOf(step.out[0]);
        for (std::size_t m = 1; m < step.out.size(); ++m) {
            const std::size_t k = indexOf(step.out[m]);
            sharedWith[k] = head;
            offset[k] = floats[head];
            floats[head] += floats[k];
            first[head] = std::min(first[head], first[k]);
            last[head] = std::max(last[head], last[k]);
        }
    }
    // The output of a step that keeps its input's data (a reshape, most layout changes) shares
    // the memory of that input, whose lifetime then runs to the output's last reader: no copy.
    // Not for the user's inputs and outputs, whose memory is the user's to read and write. (An
    // input shared so would save its copy, but the many threads of the first convolution would
    // then read it where they now read the copy, and the user's next write into it costs more
    // than the copy saves: on the alex search network, 0.17 ms lost against 0.03 ms saved.)
    std::vector<bool> userTensor(nb, false);
    for (int t : g.inputs) userTensor[t] = true;
    for (int t : g.outputs) userTensor[t] = true;
    for (const mnn_engine::Step& step : g.steps) {
        if (!step.compute || step.in.empty() || step.out.size() != 1 ||
            !step.layer->keepsInputData())
            continue;
        std::size_t src = indexOf(step.in[0]);
        const std::size_t dst = indexOf(step.out[0]);
        if (src == dst || userTensor[src] || userTensor[dst] || blobs_[src].constant ||
            blobs_[dst].constant || first[src] < 0 || sharedWith[dst] != nb)
            continue;
        std::size_t at = 0;
        src = owner(src, &at);
        if (src == dst) continue;
        sharedWith[dst] = src;
        offset[dst] = at;
        first[src] = std::min(first[src], first[dst]);
        last[src] = std::max(last[src], last[dst]);
    }
    std::vector<mnn_engine::ArenaRequest> requests;
    std::vector<std::size_t> blobOf;
    for (std::size_t k = 0; k < nb; ++k) {
        if (first[k] >= 0 && !blobs_[k].constant && sharedWith[k] == nb) {
            requests.push_back({floats[k], first[k], last[k]});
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
        blobs_[blobOf[r]].data = base + plan.offset[r];
    }
    for (std::size_t k = 0; k < nb; ++k) {
        if (sharedWith[k] != nb) {
            std::size_t at = 0;
            const std::size_t root = owner(k, &at);
            blobs_[k].data = blobs_[root].f() + at;
        }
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
    mnn_engine::ThreadPool::Batch batch(pool_);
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
    mnn_engine::ThreadPool& pool = sessions[0]->pool_;
    const int threads = pool.threads();
    // Whole rounds together; with fewer sessions than threads, every thread is better used on
    // the operators of one session at a time.
    const int together = threads > 1 ? count / threads * threads : 0;
    for (int i = together; i < count; ++i) {
        sessions[i]->run();
    }
    if (together == 0) {
        return;
    }
    for (int i = 0; i < together; ++i) {
        Session& x = *sessions[i];
        x.branches_.beginRun(x.blobs_);
        x.stepsComputed_ = 0;
    }
    mnn_engine::ThreadPool::Batch batch(pool);
    const std::vector<mnn_engine::Step>& steps = sessions[0]->graph_->steps;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const mnn_engine::Step& step = steps[s];
        if (!step.compute) {
            continue;
        }
        pool.parallelFor(together, [&](int i, int) {
            Session& x = *sessions[i];
            if (x.branches_.skips(x.branchOf_[s])) {
                return;
            }
            const mnn_engine::RunContext ctx{x.solo_, x.scratch_.data()};
            step.layer->forward(x.in_[s], x.out_[s], ctx);
            ++x.stepsComputed_;
        });
    }
    for (int i = 0; i < together; ++i) {
        Session& x = *sessions[i];
        x.branches_.endRun(x.blobs_);
    }
}

Tensor* Session::input(const char* name) const { return lookup(inputMap_, name); }
Tensor* Session::output(const char* name) const { return lookup(outputMap_, name); }

}  // namespace MNN

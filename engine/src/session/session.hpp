// MNN::Session of the built-in engine: its own copy of the tensors of a model's graph with their
// memory allocated once, the MNN::Tensor views of its inputs and outputs, and the run. The
// layers (and so the weights) belong to the graph, which every session of a model shares;
// sessions of one model may run at the same time on different threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <MNN/Interpreter.hpp>

#include "kernels/large_pages.hpp"
#include "kernels/thread_pool.hpp"
#include "session/graph.hpp"
#include "session/input_branches.hpp"

namespace MNN {

class Session {
public:
    // Allocates every tensor of the graph. tensorNames: the model's tensor names, by index.
    Session(std::shared_ptr<const mnn_engine::Graph> graph,
            const std::vector<std::string>& tensorNames, int threads);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the operators in order on `threads` threads: the caller's and the session's
    // workers, which are parked again (and no work is outstanding) when it returns. Operators
    // that depend on one input alone (or on constants alone) are skipped when that input holds
    // the same bytes as at the last complete run that computed them (session/input_branches.hpp):
    // their results are still there, and the same as computing them again.
    void run();
    // The same with a call before and after each operator (Interpreter::runSessionWithCallBack);
    // either may be null, both null is run(). With a callback every operator is computed and
    // nothing is kept for the next run: a callback may skip an operator or stop the run.
    void run(const TensorCallBack* before, const TensorCallBack* end);
    // Runs the distinct sessions of one graph as one batch (mnn_engine::runSessionsTogether):
    // rounds of as many sessions as the first one's threads at once, each session whole on one
    // of those threads; the rest one after another. Each session's outputs are those of its
    // own run().
    static void runTogether(Session* const* sessions, int count);

    // Forgets the results kept between runs: the next run computes every operator.
    void forgetKeptResults() { branches_.invalidate(); }
    // Operators the last run computed, Input, Const and fused-away operators not counted.
    std::size_t stepsComputed() const { return stepsComputed_; }

    // By name, or the first in name order when name is null; null when absent.
    Tensor* input(const char* name) const;
    Tensor* output(const char* name) const;

    const std::map<std::string, Tensor*>& inputs() const { return inputMap_; }
    const std::map<std::string, Tensor*>& outputs() const { return outputMap_; }

    int threads() const { return pool_.threads(); }
    // The kernel set every layer of the session computes with.
    const char* kernelSetName() const;

private:
    std::shared_ptr<const mnn_engine::Graph> graph_;
    std::vector<mnn_engine::Blob> blobs_;   // this session's tensors, by model index
    std::vector<mnn_engine::BlobsIn> in_;   // per step: its inputs among blobs_
    std::vector<mnn_engine::BlobsOut> out_; // per step: its outputs among blobs_
    std::vector<int> branchOf_;             // per step: its input branch, or kNone
    mnn_engine::BranchCache branches_;
    std::size_t stepsComputed_ = 0;
    mnn_engine::kernels::ThreadPool pool_;
    // The pool of runs of this session on one thread of another session's pool (runTogether):
    // the thread itself, no workers.
    mnn_engine::kernels::ThreadPool solo_{1};
    // Every computed tensor, and the kernels' shared scratch memory (enough for runs on the
    // session's threads and on one thread), which every run walks through: in huge pages where
    // the system gives them.
    std::vector<float, mnn_engine::kernels::LargePageAllocator<float>> arena_;
    std::vector<float, mnn_engine::kernels::LargePageAllocator<float>> scratch_;
    std::vector<std::unique_ptr<Tensor>> views_;

    // run() on the calling thread alone (solo_), for runTogether.
    void runAlone();
    std::map<std::string, Tensor*> inputMap_, outputMap_;
};

}  // namespace MNN

// Results a session keeps from one run to the next: the operators that depend on one model
// input alone (and constants), or on constants alone, form that input's branch. A run skips a
// branch when its input holds exactly the bytes it held at the last complete run that computed
// the branch; the branch's results are then still those that run left, bit for bit.
//
// How a change is seen: by content. Every branch keeps a copy of its input's bytes from the
// last run that computed it and compares the input with it (memcmp) at the start of a run, so
// any way of writing the input counts as a change, Tensor::copyFromHostTensor and writes
// through Tensor::host() alike, whenever they were made. Writing the same bytes again is no
// change, and -0.0 against 0.0 or two NaNs with different bits are changes.
//
// An input that keeps changing is compared and copied less often: after each run that found it
// changed, its branch is computed without comparing or copying on the next 1, 2, 4, ... up to
// 16 runs (back to none once it was found unchanged). That only ever computes more, never less.
#pragma once

#include <cstddef>
#include <vector>

#include "core/blob.hpp"
#include "session/graph.hpp"

namespace mnn_engine {

struct InputBranches {
    static constexpr int kNone = -1;  // a step computed on every run
    // Per step: the branch it belongs to, or kNone. Branch k < inputs.size() is the one of
    // model input inputs[k] (graph.inputs[k]); branch inputs.size() is that of constants alone.
    std::vector<int> branchOf;
    std::vector<int> inputs;  // per branch: tensor index of its input, -1 for constants alone
    // Per tensor: written by a branch and read outside it, so a skipped run still reads it:
    // its memory must hold it from one run to the next.
    std::vector<bool> kept;
};

// Finds the branches of a graph. Steps that write a model output belong to none (the user may
// write into an output between runs), nor do steps reading a tensor nothing writes.
InputBranches findInputBranches(const Graph& g);

// A session's record of its branches between runs.
class BranchCache {
public:
    BranchCache() = default;
    // `blobs`: the session's tensors, by model index.
    BranchCache(const InputBranches& branches, const std::vector<Blob>& blobs);

    // At the start of a plain run: decides which branches the run skips; those it computes
    // are no longer valid until endRun.
    void beginRun(const std::vector<Blob>& blobs);
    // After a complete plain run: records what the computed branches now hold.
    void endRun(const std::vector<Blob>& blobs);
    // Forgets everything: the next run computes every branch.
    void invalidate();

    // True when the current run skips the step's branch (`branch` may be kNone).
    bool skips(int branch) const {
        return branch != InputBranches::kNone && state_[static_cast<std::size_t>(branch)].skip;
    }

private:
    struct State {
        int input = -1;                  // tensor index, -1 for constants alone
        bool used = false;               // the branch has steps
        bool valid = false;              // its results are those of its input's `last` bytes
        bool skip = false;               // the current run skips it
        int backoff = 0;                 // runs to compute without comparing after a change
        int wait = 0;                    // of those, runs still to go
        std::vector<unsigned char> last; // the input's bytes at the last run that computed it
    };
    std::vector<State> state_;
};

}  // namespace mnn_engine

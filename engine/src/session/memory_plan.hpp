// Placing a session's tensors in one arena: tensors whose lifetimes do not overlap share memory,
// and tensors that hold another's data unchanged, or that a step writes as one block with its
// other outputs, lie in that memory.
#pragma once

#include <cstddef>
#include <vector>

namespace mnn_engine {

struct Graph;

struct ArenaRequest {
    std::size_t floats = 0;  // size
    int first = 0;           // step that writes it
    int last = 0;            // last step that reads it (inclusive); a large value keeps it alive
};

struct ArenaPlan {
    std::vector<std::size_t> offset;  // per request, in floats, multiples of `align`
    std::size_t total = 0;            // floats the arena needs
};

// Greedy placement, largest first, each at the lowest offset clear of every placed tensor whose
// lifetime overlaps its own. Two tensors used by one step never overlap in memory.
ArenaPlan planArena(const std::vector<ArenaRequest>& requests, std::size_t align);

// Where each tensor of a session of `g` lives in its arena.
struct TensorMemory {
    std::size_t total = 0;             // floats the arena needs
    std::vector<bool> placed;          // per tensor: in the arena (false: constants, and
                                       // tensors no step writes, which keep the graph's data)
    std::vector<std::size_t> offset;   // per placed tensor: floats from the arena's start
};

// The arena of a session of `g`, planned once. Inputs and outputs stay alive for good (the user
// reads and writes them between runs), and so do the tensors marked in `kept` (results kept
// between runs, session/input_branches.hpp); constants keep the graph's storage. Every tensor
// that has memory of its own starts at a multiple of `align` floats.
TensorMemory planTensorMemory(const Graph& g, const std::vector<bool>& kept, std::size_t align);

}  // namespace mnn_engine

// A model's operators as layers, with every tensor's shape inferred and every kernel prepared:
// built once when a model is opened (which rejects what cannot run before any session exists)
// and shared, read-only, by all of the model's sessions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/blob.hpp"
#include "layers/layer.hpp"
#include "model/model_reader.hpp"

namespace mnn_engine {

struct Step {
    std::unique_ptr<Layer> layer;
    BlobsIn in;
    BlobsOut out;
    bool compute = true;  // false for Input and Const
    ModelSite site;       // file and operator, for errors found after the shape step
    // The outputs lie end to end in memory, in order: the layer writes them as one block (it
    // took over the work of sibling layers, Layer::takeSibling).
    bool joinedOutputs = false;
};

struct Graph {
    LayerOptions options;     // what every layer was prepared with
    std::vector<Blob> blobs;  // one per tensor of the model: shapes, and data of the constants
    std::vector<Step> steps;  // in model order
    std::vector<int> inputs;  // tensor indexes of the Input operators, in model order
    std::vector<int> outputs; // tensor indexes of the outputs, in model order
};

// Loads every operator, infers every shape and prepares every kernel with `options` (whose kernel
// set must be given); raises std::runtime_error naming the file, the operator and the problem.
// `model` must stay alive while the graph is built; the graph does not refer to it afterwards.
Graph buildGraph(const Model& model, const LayerOptions& options);

}  // namespace mnn_engine

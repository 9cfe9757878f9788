// One operator of a model, in the style of a layer: a load step that reads the operator's
// parameters and copies its weights out of the model, a shape step, an optional prepare step
// (weights packed for the kernels), all run once when the model is opened, and a forward step
// that computes the outputs on every run and allocates nothing.
//
// A Layer object belongs to one opened model and is shared by all of its sessions, which may run
// at the same time on different threads: forward is const and keeps nothing between calls;
// everything a run writes lives in the blobs and the scratch memory of the session. The steps
// receive the operator's input and output blobs in the operator's order; the shape step sets
// every output's shape, element type and layout. Every problem in the model is raised with
// modelError(site, ...).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "MNN_generated.h"
#include "core/blob.hpp"
#include "core/model_error.hpp"
#include "kernels/conv2d.hpp"
#include "kernels/vector_loops.hpp"

namespace mnn_engine {

namespace kernels {
class ThreadPool;
struct KernelSet;
}  // namespace kernels

// The options a network's layers are prepared with, the same for every layer of one graph.
struct LayerOptions {
    const kernels::KernelSet* kernels = nullptr;  // the set every layer computes with
    bool winogradWeightsInRun = false;  // test hook (Conv2DOptions::weightsInRunAlways)
    bool int8WithoutVnni = false;       // test hook (SessionOptions::int8WithoutVnni)
};

// What the prepare step of every layer of one network receives, in the order of the layers.
struct PrepareContext {
    const LayerOptions& options;
    kernels::WinogradScratchOrder& scratchOrder;
};

struct TensorInfo;

using BlobsIn = std::vector<const Blob*>;
using BlobsOut = std::vector<Blob*>;

// A max pooling, and the ReLU it applies to its rows as it writes them (one it took over from
// the layer after it), if any.
struct MaxPoolingWork {
    kernels::PoolGeometry geometry;
    bool relu = false;
    float reluSlope = 0.0f;
};

struct RunContext {
    kernels::ThreadPool& pool;
    float* scratch;  // the session's scratch memory: as many floats as prepare() asked for
};

class Layer {
public:
    virtual ~Layer() = default;

    // Reads the operator's parameters; copies whatever it needs from the model.
    virtual void load(const MNN::Op& op, const ModelSite& site) = 0;

    // Reads what the model records about the operator's tensors outside the operator
    // (Net.extraTensorDescribe: a static model's regions, a quantized model's scales); called
    // once after load. Most layers need nothing from it.
    virtual void loadTensorInfo(const TensorInfo& info, const MNN::Op& op, const ModelSite& site) {
        (void)info;
        (void)op;
        (void)site;
    }

    // Sets the outputs' shapes, types and layouts from the inputs. Constant inputs (and the
    // outputs of a Const) already hold their data.
    virtual void reshape(const BlobsIn& in, const BlobsOut& out, const ModelSite& site) = 0;

    // Called once after the shape step (the outputs have shapes, constants their data). Layers
    // that compute keep the kernel set of ctx.options for their forward step.
    virtual void prepare(const BlobsIn& in, const BlobsOut& out, PrepareContext& ctx) {
        (void)in;
        (void)out;
        (void)ctx;
    }

    // Floats of scratch memory forward needs with `threads` threads; only after prepare.
    virtual std::size_t scratchFloats(int threads) const {
        (void)threads;
        return 0;
    }

    // Computes the outputs from the inputs.
    virtual void forward(const BlobsIn& in, const BlobsOut& out, const RunContext& ctx) const = 0;

    // True when the single output is the first input's data unchanged, byte for byte (a
    // reshape, a layout change that moves nothing); only after the shape step. A session may
    // then give the output that input's memory, and forward finds out[0]->data == in[0]->data.
    virtual bool keepsInputData() const { return false; }

    // A layer whose only work is the element-wise ReLU with this slope for negative inputs
    // (the ReLU layer) says so here, so that the layer before it can take that work over.
    virtual bool reluSlope(float& slope) const {
        (void)slope;
        return false;
    }

    // Asks the layer to apply the ReLU with this slope to its single output as it writes it,
    // with the ReLU layer's own loop (so the values are exactly those of the two layers run one
    // after the other). Called once after prepare; true when the layer takes it.
    virtual bool takeReLU(float slope) {
        (void)slope;
        return false;
    }

    // Asks the layer to compute, in its own forward step, the output of `other` too: a layer
    // reading the same single input, whose output the graph then hands to this layer as its
    // output after its own. The layer writes its outputs end to end, one block of memory in the
    // order of its outputs (the session lays them out so), with exactly the values the two
    // layers compute apart. Called after the shape step and before prepare; true when the layer
    // takes it, and `other` is then neither prepared nor run. options: those prepare will get.
    virtual bool takeSibling(Layer& other, const LayerOptions& options) {
        (void)other;
        (void)options;
        return false;
    }

    // Asks the layer to compute, after its own work, the work of `next`, a layer whose single
    // input is this layer's single output, which nothing else reads: the layer then writes
    // next's output in place of its own, with exactly the values of the two one after the
    // other. Called once after prepare; true when the layer takes it (next is then not run).
    virtual bool takeNext(Layer& next) {
        (void)next;
        return false;
    }

    // A layer whose only work is a max pooling of its single input (the Pooling layer, with
    // the ReLU it may have taken over) says so here, after prepare, so that the layer before it
    // can pool its output as it writes it.
    virtual bool maxPooling(MaxPoolingWork& work) const {
        (void)work;
        return false;
    }

    // Asks the layer to write the max pooling (and ReLU) `work` of its single output in place
    // of that output, with exactly the pooling and ReLU loops' values. Called once after
    // prepare; true when the layer takes it (its output blob is then the pooling's output).
    virtual bool takeMaxPooling(const MaxPoolingWork& work) {
        (void)work;
        return false;
    }
};

// A layer whose forward step runs the vector loops of its network's kernel set, which it keeps
// when it is prepared.
class VectorLayer : public Layer {
public:
    void prepare(const BlobsIn& in, const BlobsOut& out, PrepareContext& ctx) override;

protected:
    const kernels::VectorLoops& loops() const { return *loops_; }

private:
    const kernels::VectorLoops* loops_ = nullptr;
};

// The layer for an operator type, or null when the engine does not support it.
std::unique_ptr<Layer> createLayer(int opType);

// Helpers shared by the layers' shape steps.
void expectInputs(const BlobsIn& in, std::size_t lo, std::size_t hi, const ModelSite& site);
void expectOutputs(const BlobsOut& out, std::size_t n, const ModelSite& site);
void expectFloat(const Blob& b, const char* what, const ModelSite& site);
// Checks the data input of a spatial operator: float ("the input"), 4-dimensional and not NHWC
// (NCHW or NC4HW4 data, both held as NCHW), and not empty.
void expectNchwFloat(const Blob& x, const ModelSite& site);
// The shape step of an elementwise operator: one float input ("the input"), one output of the
// input's shape and layout.
void reshapeElementwise(const BlobsIn& in, const BlobsOut& out, const ModelSite& site);
// Rejects inputs that mix NHWC tensors with NCHW or NC4HW4 ones (of rank 3 or more, where the
// layouts order the dimensions differently): the file would mean a layout conversion the
// engine does not make.
void expectOneDimensionOrder(const BlobsIn& in, const ModelSite& site);
// Normalises an axis in [-rank, rank) to [0, rank).
int normaliseAxis(int axis, int rank, const ModelSite& site);
// The values of a constant int32 (or whole-valued float) input used as a shape or parameter.
std::vector<int> constantInts(const Blob& b, const char* what, const ModelSite& site);
// Sets out's shape (checked against kMaxTensorElements), type and layout.
void setOutput(Blob& out, std::vector<int> shape, ElemType type, Layout layout,
               const ModelSite& site);

}  // namespace mnn_engine

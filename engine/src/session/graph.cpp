#include "session/graph.hpp"

#include "core/model_error.hpp"
#include "kernels/conv2d.hpp"
#include "layers/layer.hpp"
#include "layers/quantization.hpp"
#include "model/tensor_info.hpp"

#include <stdexcept>
#include <string>

namespace mnn_engine {

namespace {

// Which step writes each tensor (-1: none) and how many steps read it (-1: the user reads it).
struct TensorUses {
    std::vector<int> producer, readers;
};

std::size_t blobIndex(const Graph& g, const Blob* b) {
    return static_cast<std::size_t>(b - g.blobs.data());
}

TensorUses tensorUses(const Graph& g) {
    const std::size_t nb = g.blobs.size();
    TensorUses u{std::vector<int>(nb, -1), std::vector<int>(nb, 0)};
    for (std::size_t s = 0; s < g.steps.size(); ++s) {
        for (const Blob* b : g.steps[s].in) ++u.readers[blobIndex(g, b)];
        for (const Blob* b : g.steps[s].out) u.producer[blobIndex(g, b)] = static_cast<int>(s);
    }
    for (int t : g.inputs) u.readers[t] = -1;
    for (int t : g.outputs) u.readers[t] = -1;
    return u;
}

// The step that alone writes the single input of `step`, which only `step` reads, when that
// tensor is neither a constant nor the user's; else null.
Step* soleProducer(Graph& g, const TensorUses& u, const Step& step) {
    if (!step.compute || step.in.size() != 1 || step.out.size() != 1) return nullptr;
    const std::size_t t = blobIndex(g, step.in[0]);
    if (u.readers[t] != 1 || u.producer[t] < 0 || g.blobs[t].constant) return nullptr;
    Step& maker = g.steps[static_cast<std::size_t>(u.producer[t])];
    if (!maker.compute || maker.out.size() != 1) return nullptr;
    return &maker;
}

// `maker` writes what `step` wrote and `step` does nothing.
void absorb(Step& maker, Step& step) {
    maker.out[0] = step.out[0];
    step.in.clear();
    step.out.clear();
    step.compute = false;
}

// A ReLU whose input only it reads, made by a layer that can apply the ReLU itself as it
// writes its output: that layer writes the ReLU's output directly and the ReLU step does
// nothing, which saves a pass over the tensor. The values are the same as without the fusion.
void fuseReLUs(Graph& g) {
    const TensorUses u = tensorUses(g);
    for (Step& relu : g.steps) {
        float slope = 0.0f;
        if (!relu.compute || !relu.layer->reluSlope(slope)) continue;
        Step* maker = soleProducer(g, u, relu);
        if (maker != nullptr && maker->layer->takeReLU(slope)) absorb(*maker, relu);
    }
}

// A max pooling whose input only it reads, made by a layer that can pool its own output as it
// computes it (a convolution pooling bands of rows while they are in cache): that layer writes
// the pooled tensor (with the ReLU the pooling took over, if any) and the pooling step does
// nothing; the tensor between them is never written. The values are the same as without the
// fusion. After fuseReLUs, which gives the pooling the ReLU after it first.
void fuseMaxPoolings(Graph& g) {
    const TensorUses u = tensorUses(g);
    for (Step& pooling : g.steps) {
        MaxPoolingWork work;
        if (!pooling.compute || !pooling.layer->maxPooling(work)) continue;
        Step* maker = soleProducer(g, u, pooling);
        if (maker != nullptr && maker->layer->takeMaxPooling(work)) absorb(*maker, pooling);
    }
}

// A layer that alone reads the output of a layer that can compute it as it writes that output
// (a 1x1 convolution of another 1x1 convolution's output, a head's last two layers): that
// layer writes the later one's output and the later step does nothing; the tensor between them
// is never written. The values are the same as without the fusion. After fuseReLUs, so that a
// ReLU between the two keeps them apart.
void fuseChains(Graph& g) {
    const TensorUses u = tensorUses(g);
    for (Step& step : g.steps) {
        if (!step.compute) continue;
        Step* maker = soleProducer(g, u, step);
        if (maker != nullptr && maker->layer->takeNext(*step.layer)) absorb(*maker, step);
    }
}

// True when the step `s` alone writes tensor `b` and no step before it reads `b`.
bool writtenFirstBy(const Graph& g, const Blob* b, std::size_t s) {
    for (std::size_t k = 0; k < g.steps.size(); ++k) {
        const Step& step = g.steps[k];
        for (const Blob* o : step.out)
            if (o == b && k != s) return false;
        for (const Blob* i : step.in)
            if (i == b && k < s) return false;
    }
    return true;
}

// Layers that read the same single tensor and can be computed as one (two convolutions of the
// same geometry over a network's shared features, computed as one convolution with the output
// channels of both): the first layer takes over the work of the later ones and writes their
// outputs after its own, end to end in memory; the later steps do nothing. The values are the
// same as without the fusion. Before prepare, while the layers still hold their plain weights.
void fuseSiblings(Graph& g) {
    const LayerOptions& options = g.options;
    for (std::size_t i = 0; i < g.steps.size(); ++i) {
        Step& first = g.steps[i];
        if (!first.compute || first.in.size() != 1 || first.out.size() != 1) continue;
        for (std::size_t j = i + 1; j < g.steps.size(); ++j) {
            Step& later = g.steps[j];
            if (!later.compute || later.in.size() != 1 || later.out.size() != 1 ||
                later.in[0] != first.in[0] || !writtenFirstBy(g, later.out[0], j) ||
                !first.layer->takeSibling(*later.layer, options))
                continue;
            first.out.push_back(later.out[0]);
            first.joinedOutputs = true;
            later.in.clear();
            later.out.clear();
            later.compute = false;
        }
    }
}

}  // namespace

Graph buildGraph(const Model& model, const LayerOptions& options) {
    Graph g;
    g.options = options;
    g.blobs.resize(static_cast<std::size_t>(model.tensorCount));
    std::vector<bool> consumed(g.blobs.size(), false);
    std::vector<bool> produced(g.blobs.size(), false);
    const auto* ops = model.net->oplists();
    const TensorInfo info =
        indexTensorInfo(*model.net, model.tensorCount, ModelSite{model.file, ""});
    g.steps.reserve(ops->size());
    std::int64_t total = 0;
    for (unsigned k = 0; k < ops->size(); ++k) {
        const MNN::Op* op = ops->Get(k);
        ModelSite site{model.file, opLabel(op, static_cast<int>(k))};
        Step step;
        // The int8 form of an operator of an int8-quantized model has the float operator's
        // type, so it is chosen from the quantization before the registry of the float ones.
        step.layer = createQuantizedLayer(*op, info, site);
        if (!step.layer) {
            step.layer = createLayer(op->type());
        }
        if (!step.layer) {
            modelError(site, "operator type " + opTypeName(op->type()) + " is not supported");
        }
        step.compute = op->type() != MNN::OpType_Input && op->type() != MNN::OpType_Const;
        step.layer->load(*op, site);
        step.layer->loadTensorInfo(info, *op, site);
        if (const auto* in = op->inputIndexes()) {
            for (unsigned j = 0; j < in->size(); ++j) {
                step.in.push_back(&g.blobs[in->Get(j)]);
                consumed[in->Get(j)] = true;
            }
        }
        for (unsigned j = 0; j < op->outputIndexes()->size(); ++j) {
            int t = op->outputIndexes()->Get(j);
            step.out.push_back(&g.blobs[t]);
            produced[t] = true;
            if (op->type() == MNN::OpType_Input) {
                g.inputs.push_back(t);
            }
        }
        step.layer->reshape(step.in, step.out, site);
        for (const Blob* b : step.out) {
            if (!b->constant) {
                total += b->count();
            }
        }
        if (total > kMaxSessionElements) {
            modelError(site, "the tensors of the model need more than " +
                                 std::to_string(kMaxSessionElements * 4 >> 20) +
                                 " MiB (absurd dimensions)");
        }
        step.site = site;
        g.steps.push_back(std::move(step));
    }
    fuseSiblings(g);
    kernels::WinogradScratchOrder scratchOrder;
    PrepareContext prepare{g.options, scratchOrder};
    for (Step& step : g.steps) {
        if (step.in.empty() && step.out.empty()) continue;  // taken over by a sibling
        try {
            step.layer->prepare(step.in, step.out, prepare);
        } catch (const std::logic_error& e) {
            // A kernel refusing its parameters: the model asks for something the engine
            // cannot run.
            modelError(step.site, std::string("cannot prepare the kernel: ") + e.what());
        }
    }
    const auto* names = model.net->outputName();
    if (names != nullptr && names->size() > 0) {
        for (unsigned k = 0; k < names->size(); ++k) {
            std::string name = names->Get(k) ? names->Get(k)->str() : std::string();
            for (int t = 0; t < model.tensorCount; ++t) {
                if (produced[t] && model.tensorNames[t] == name) {
                    g.outputs.push_back(t);
                    break;
                }
            }
        }
    } else {
        for (int t = 0; t < model.tensorCount; ++t) {
            if (produced[t] && !consumed[t]) {
                g.outputs.push_back(t);
            }
        }
    }
    fuseReLUs(g);
    fuseMaxPoolings(g);
    fuseChains(g);
    return g;
}

}  // namespace mnn_engine

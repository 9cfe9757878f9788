// Reading a model file: the bytes, the FlatBuffers verifier, the structural checks every later
// step relies on (tensor indexes in range, each tensor produced once, operators in an order
// where every input is produced before it is read, inputs and outputs named), and the data kept
// in a separate weight file brought into the model (model/external_weights.hpp). The weights'
// encodings are decoded by model/weights.hpp when the layers load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MNN_generated.h"

namespace mnn_engine {

struct Model {
    std::string file;                  // path, or empty for a model given in memory
    std::vector<std::uint8_t> buffer;  // the whole file, verified (external data in place)
    const MNN::Net* net = nullptr;     // root table inside buffer
    int tensorCount = 0;               // entries of net->tensorName()
    std::vector<std::string> tensorNames;
};

// Reads and checks the file, and the weight file `<path>.weight` beside it when the model keeps
// data there; throws std::runtime_error "<path>: <problem>".
Model readModelFile(const std::string& path);

// Checks a model held in memory (copied); `label` names it in errors (empty: "<buffer>"). A
// model whose data is in a separate weight file is refused (there is no path to find it by).
Model readModelBuffer(const void* data, std::size_t size, const std::string& label);

// Human-readable name of an operator type ("Convolution", or "type 999" when unknown).
std::string opTypeName(int type);

// "name (Type)" of operator k, for error messages.
std::string opLabel(const MNN::Op* op, int k);

}  // namespace mnn_engine

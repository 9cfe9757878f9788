// Weights kept in a separate file: a model converted with its data saved externally stores, in
// place of each operator's arrays, an offset into `<model file>.weight` and the byte length of
// every array in field order:
//
//   Convolution2D.external   offset, weight bytes [, bias bytes]            (float weights)
//                            offset, buffer bytes, alpha bytes [, bias bytes [, index bytes]]
//                                                                            (quanParameter)
//   Scale.external           offset, scaleData bytes [, biasData bytes]
//   Blob.external            offset, data bytes (float32s, int32s, uint8s or int8s by dataType)
//
// The arrays follow each other from the offset on.
#pragma once

#include <string>

#include "model/model_reader.hpp"

namespace mnn_engine {

// True when some operator of the model keeps data in a separate file.
bool usesExternalWeights(const MNN::Net& net);

// Reads every external array from `weightFile` (for a model file, its own path with ".weight"
// appended, so it resolves next to the model whatever the working directory) and rebuilds
// model.buffer with the arrays in place, as if they had been stored inline. Every offset and
// length is checked against the weight file's size. Raises modelError naming the model, the
// operator, the weight file and the problem. An empty `weightFile` (a model given in memory,
// which cannot name its weight file) refuses any external data.
void resolveExternalWeights(Model& model, const std::string& weightFile);

}  // namespace mnn_engine

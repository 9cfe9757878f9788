// What the library relies on from the two model files, and the checks of it.
#pragma once

#include <MNN/Interpreter.hpp>
#include <MNN/Tensor.hpp>

#include <string>

namespace siamtrack::inference {

// Byte counts of the float tensors the library copies raw.
constexpr int templateInputBytes = 127 * 127 * 3 * 4;  // 193,548
constexpr int searchInput2Bytes = 287 * 287 * 3 * 4;   // 988,428
constexpr int clsBytes = 10 * 21 * 21 * 4;             // 17,640
constexpr int locBytes = 20 * 21 * 21 * 4;             // 35,280

// Opens a model file; throws std::runtime_error naming the file when it cannot be read.
MNN::Interpreter* openModel(const std::string& path);

// The session tensor of the given name (null: the first one); throws std::runtime_error naming
// the file and the tensor when the session has none.
MNN::Tensor* findInput(MNN::Interpreter* net, MNN::Session* session, const char* name,
                       const std::string& path);
MNN::Tensor* findOutput(MNN::Interpreter* net, MNN::Session* session, const char* name,
                        const std::string& path);

// Throws std::runtime_error naming the file and the tensor unless the tensor is 32-bit float
// data of exactly `bytes` bytes in the layout of `host`.
void requireFloatBytes(const MNN::Tensor& host, int bytes, const std::string& path,
                       const char* tensorName);

// Number of elements of a tensor, from its shape (independent of its layout).
long long elementCount(const MNN::Tensor& tensor);

}  // namespace siamtrack::inference

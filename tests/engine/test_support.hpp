// Helpers of the engine tests: reading float files, comparing against a reference with a
// tolerance relative to the reference's largest magnitude, running a model through MNN's API.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <MNN/Interpreter.hpp>

namespace MNN {
struct NetT;
}
namespace mnn_engine {
class ModelWriter;
}

namespace enginetest {

// Little-endian float32 file; empty when it cannot be read.
std::vector<float> readFloats(const std::string& path);

bool fileExists(const std::string& path);

// The folder of a fixture pair ("alexsmall", "mobile-int8", ...), ending in '/': under
// SIAMTRACK_FIXTURES (tests/fixtures, in the repository), or for the full-size pairs made for
// benchmarks under SIAMTRACK_BENCH_FIXTURES (scripts/bench_fixtures.sh).
std::string fixtureDir(const std::string& pair);

// A file of a fixture pair. A converter variant "BASE-OPTIONS" holds only the files that differ
// from its base pair BASE: the input patches, and the recorded outputs where the conversion
// changed nothing, are read from BASE's folder.
std::string fixtureFile(const std::string& pair, const std::string& file);

// Largest |got - want| divided by the largest |want| (0 when both are all zero).
double relativeError(const std::vector<float>& got, const std::vector<float>& want);

// Opens a model (from a file or from bytes), makes one session with `threads` threads, feeds
// the named inputs (NCHW floats unless listed in `nhwcInputs`), runs it and returns the named
// outputs as NCHW floats. A null name in `outputs` means the first output.
struct ModelRun {
    std::unique_ptr<MNN::Interpreter> net;
    MNN::Session* session = nullptr;
};
ModelRun openModel(const std::string& path, int threads = 4);
ModelRun openModel(const std::vector<std::uint8_t>& bytes, int threads = 4);

void feed(ModelRun& run, const char* name, const std::vector<float>& data,
          MNN::Tensor::DimensionType layout = MNN::Tensor::CAFFE);
std::vector<float> fetch(ModelRun& run, const char* name,
                         MNN::Tensor::DimensionType layout = MNN::Tensor::CAFFE);

// The bytes of the model `w` holds after `edit` changed its unpacked object form.
std::vector<std::uint8_t> editedModel(const mnn_engine::ModelWriter& w,
                                      const std::function<void(MNN::NetT&)>& edit);

}  // namespace enginetest

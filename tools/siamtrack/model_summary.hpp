// What a model file says about itself, read from its FlatBuffers tables without running it:
// the converter that wrote it, its declared inputs and outputs, its operators and how its
// convolution weights are stored. Used by `siamtrack inspect`.
#ifndef SIAMTRACK_TOOLS_MODEL_SUMMARY_HPP
#define SIAMTRACK_TOOLS_MODEL_SUMMARY_HPP

#include <map>
#include <string>
#include <vector>

namespace siamtrack_cli {

struct DeclaredInput {
    std::string name;
    std::vector<int> dims;  ///< as the Input operator declares them
    std::string type;       ///< "float32", "int8", ...
    std::string format;     ///< "NCHW", "NHWC", "NC4HW4"
};

struct ModelSummary {
    bool readable = false;   ///< the file could be read
    bool isModel = false;    ///< it holds a well-formed MNN model
    std::string problem;     ///< why not, when either is false
    long long bytes = 0;
    std::string converterVersion;  ///< empty when the file does not say
    std::string source;            ///< "ONNX", "TENSORFLOW", "CAFFE", ... the converter's input
    std::string bizCode;
    std::vector<DeclaredInput> inputs;
    std::vector<std::string> outputs;                ///< Net.outputName
    std::map<std::string, int> operators;            ///< operator type -> count
    std::map<std::string, int> weightEncodings;      ///< "half floats" -> convolutions
};

/// Reads the file at `path`; never throws for a bad file (the summary says what is wrong).
ModelSummary summariseModel(const std::string& path);

}  // namespace siamtrack_cli

#endif

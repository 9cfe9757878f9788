// A session of a pair's search model on its own, with the tensors of one run: what a batched
// run borrows (search_batch.hpp) for the patches beyond those of the trackers' own sessions.
#pragma once

#include <MNN/Interpreter.hpp>
#include <MNN/Tensor.hpp>
#include <opencv2/core.hpp>

#include <memory>

namespace siamtrack::inference {

struct ModelPair;

class SearchSession {
public:
    // A session on the pair's search model (CPU, high precision, the pair's thread count) and
    // its tensors. Throws std::runtime_error naming the file and the tensor.
    explicit SearchSession(ModelPair& models);
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // "input1" receives feature (the template model's output, NCHW host tensor), "input2" the
    // pixels of patch (a continuous 287 x 287 CV_32FC3 matrix; else std::runtime_error).
    void stage(const MNN::Tensor& feature, const cv::Mat& patch);
    // After the session has run: "cls" to cls (clsFloats), "loc" to loc (locFloats).
    void read(float* cls, float* loc);

    MNN::Session* session() const { return session_; }

private:
    ModelPair& models_;
    MNN::Session* session_ = nullptr;
    MNN::Tensor* input1_ = nullptr;
    MNN::Tensor* input2_ = nullptr;
    MNN::Tensor* cls_ = nullptr;
    MNN::Tensor* loc_ = nullptr;
    std::unique_ptr<MNN::Tensor> input2Host_;  // NHWC
    std::unique_ptr<MNN::Tensor> clsHost_;     // NCHW
    std::unique_ptr<MNN::Tensor> locHost_;     // NCHW
};

}  // namespace siamtrack::inference

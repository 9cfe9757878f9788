#include "inference/init_engine.hpp"

#include "inference/model_pair.hpp"

namespace siamtrack::inference {

namespace {

constexpr int engineThreads = 4;

}  // namespace

void initEngine(TrackingSession& session, const std::string& templateModelPath,
                const std::string& searchModelPath, cv::Mat frame, const cv::Rect2d& box) {
    // Nothing of an earlier initialisation is used again: release it before loading the new set.
    session.release();
    try {
        session.open(loadModelPair(templateModelPath, searchModelPath, engineThreads));
        session.init(frame, box);
    } catch (...) {
        session.release();
        throw;
    }
}

}  // namespace siamtrack::inference

#include "inference/batch_update.hpp"

#include <vector>

#include "inference/search_batch.hpp"

namespace siamtrack::inference {

void updateTogether(TrackingSession* const* sessions, const cv::Mat* frames, std::size_t count,
                    cv::Rect2d* boxes) {
    for (std::size_t i = 0; i < count; ++i) {
        sessions[i]->cutSearchPatch(frames[i]);
    }
    runSearchNetworks(sessions, count);
    std::vector<tracker::TrackStep> steps;
    steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        steps.push_back(sessions[i]->nextStep(frames[i]));
    }
    for (std::size_t i = 0; i < count; ++i) {
        boxes[i] = sessions[i]->take(steps[i]);
    }
}

}  // namespace siamtrack::inference

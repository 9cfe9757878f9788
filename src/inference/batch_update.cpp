#include "inference/batch_update.hpp"

#include <vector>

#include "inference/search_batch.hpp"

namespace siamtrack::inference {

void updateTogether(TrackingSession* const* sessions, const cv::Mat* frames, std::size_t count,
                    cv::Rect2d* boxes) {
    // A long-term session whose target is lost searches its windows instead of one patch; the
    // others' patches run as one batch, each lost session's windows as one batch of their own.
    std::vector<TrackingSession*> following;
    std::vector<TrackingSession*> lost;
    following.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (sessions[i]->searchingLost()) {
            lost.push_back(sessions[i]);
            sessions[i]->cutLostWindows(frames[i]);
        } else {
            following.push_back(sessions[i]);
            sessions[i]->cutSearchPatch(frames[i]);
        }
    }
    runSearchNetworks(following.data(), following.size());
    for (TrackingSession* s : lost) {
        s->runLostWindows();
    }
    std::vector<tracker::TrackStep> steps(count);
    std::vector<tracker::SearchPick> picks(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (sessions[i]->searchingLost()) {
            picks[i] = sessions[i]->nextLostStep();
        } else {
            steps[i] = sessions[i]->nextStep(frames[i]);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (sessions[i]->searchingLost()) {
            boxes[i] = sessions[i]->takeLost(picks[i], frames[i].size());
        } else {
            boxes[i] = sessions[i]->take(steps[i]);
        }
    }
}

}  // namespace siamtrack::inference

#include "inference/model_pair.hpp"

#include <stdexcept>

#include "inference/model_contract.hpp"
#include "inference/search_session.hpp"

namespace siamtrack::inference {

ModelPair::ModelPair() = default;

ModelPair::~ModelPair() {
    spareSearchSessions.clear();
}

std::shared_ptr<ModelPair> loadModelPair(const std::string& templatePath,
                                         const std::string& searchPath, int threads) {
    if (threads < 1) {
        throw std::invalid_argument("thread count " + std::to_string(threads) +
                                    " is not a positive number");
    }
    auto pair = std::make_shared<ModelPair>();
    pair->templatePath = templatePath;
    pair->searchPath = searchPath;
    pair->threads = threads;
    pair->templateNet.reset(openModel(templatePath));
    pair->searchNet.reset(openModel(searchPath));
    return pair;
}

}  // namespace siamtrack::inference

#include "inference/model_pair.hpp"

#include <stdexcept>

#include "inference/model_contract.hpp"

namespace siamtrack::inference {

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

// The convolutions of the full-size alex fixture networks (read from its ONNX files), for
// counting multiply-adds and for timing the kernels on the real shapes.
#pragma once

#include <cstdint>
#include <vector>

#include "conv2d.hpp"

namespace bench {

struct AlexLayer {
    const char* name;
    mnn_engine::kernels::Conv2DShape shape;
    bool runTimeWeights;  // depthwise correlation: weights come from the template branch
};

// Template branch: 1x3x127x127 -> 1x256x6x6.
std::vector<AlexLayer> alexTemplateLayers();
// Search branch: the backbone on 1x3x287x287, then the cls and loc heads.
std::vector<AlexLayer> alexSearchLayers();

std::int64_t multiplyAdds(const mnn_engine::kernels::Conv2DShape& s);
std::int64_t multiplyAdds(const std::vector<AlexLayer>& layers);

}  // namespace bench

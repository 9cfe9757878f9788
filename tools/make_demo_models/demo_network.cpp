#include "demo_network.hpp"

#include <cmath>
#include <string>

#include "model_writer.hpp"

namespace siamtrack_demo {
namespace {

using mnn_engine::BinaryKind;
using mnn_engine::ConvSpec;
using mnn_engine::ModelWriter;
using mnn_engine::WriterLayout;

constexpr int kFeatures = 7;         // colour (3) and half-wave gradients (4)
constexpr int kHeadChannels = 9;     // features, then two channels for the distance terms
constexpr int kPoolKernel = 16;      // tent pooling at stride 8
constexpr int kStride = 8;
constexpr int kContrastKernel = 5;   // neighbourhood of the colour mean, in cells
constexpr int kTemplateCells = 10;   // (127 - 2 - 16) / 8 + 1 - 4
constexpr int kScoreSize = 21;
constexpr int kAnchorNum = 5;

/// Cells along one side of a patch of `side` pixels after the 3x3, 16/8 and 5x5 steps.
constexpr int cellsOf(int side) {
    return (side - 2 - kPoolKernel) / kStride + 1 - (kContrastKernel - 1);
}
static_assert(cellsOf(127) == kTemplateCells, "template feature size");
static_assert(cellsOf(287) - kTemplateCells + 1 == kScoreSize, "correlation gives the score map");

ConvSpec kernel(int k, int stride = 1, int outputs = 0) {
    ConvSpec s;
    s.kernelH = s.kernelW = k;
    s.strideH = s.strideW = stride;
    s.outputCount = outputs;
    return s;
}

/// Colour passed through and luminance gradients split into their rectified halves.
int pixelFeatures(ModelWriter& w, const std::string& prefix, int image, const DemoParameters& p) {
    // OIHW: 7 x 3 x 3 x 3. Luminance weights for B, G, R (the frame's channel order).
    const float lum[3] = {0.114f, 0.587f, 0.299f};
    const float sobel[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};  // d/dx, scaled by 1/4 below
    std::vector<float> weights(kFeatures * 3 * 9, 0.0f);
    auto at = [&](int o, int i, int y, int x) -> float& {
        return weights[size_t(((o * 3 + i) * 3 + y) * 3 + x)];
    };
    for (int c = 0; c < 3; ++c) at(c, c, 1, 1) = p.colourGain;
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                const float gx = lum[c] * sobel[y][x] / 4 * p.gradientGain;
                const float gy = lum[c] * sobel[x][y] / 4 * p.gradientGain;
                at(3, c, y, x) = gx;
                at(4, c, y, x) = -gx;
                at(5, c, y, x) = gy;
                at(6, c, y, x) = -gy;
            }
        }
    }
    ConvSpec s = kernel(3, 1, kFeatures);
    s.relu = true;
    return w.convolution(prefix + "pixels", image, s, weights,
                         std::vector<float>(kFeatures, 0.0f));
}

/// Tent-weighted 16x16 average at stride 8, then the colour cells minus their 5x5 mean.
int cellFeatures(ModelWriter& w, const std::string& prefix, int pixels) {
    std::vector<float> tent(kPoolKernel);
    float total = 0;
    for (int i = 0; i < kPoolKernel; ++i) {
        tent[size_t(i)] = 1.0f - std::fabs(i - (kPoolKernel - 1) / 2.0f) / (kPoolKernel / 2.0f);
        total += tent[size_t(i)];
    }
    std::vector<float> pool;
    for (int c = 0; c < kFeatures; ++c)
        for (int y = 0; y < kPoolKernel; ++y)
            for (int x = 0; x < kPoolKernel; ++x)
                pool.push_back(tent[size_t(y)] * tent[size_t(x)] / (total * total));
    // Zero biases are stored, as the converter stores them: MNN's own engine reads a
    // convolution's bias whether or not the file has one.
    const std::vector<float> noBias(kFeatures, 0.0f);
    const int cells = w.convolutionDepthwise(prefix + "cells", pixels, kFeatures,
                                             kernel(kPoolKernel, kStride), pool, noBias);

    const int k2 = kContrastKernel * kContrastKernel;
    std::vector<float> contrast;
    for (int c = 0; c < kFeatures; ++c) {
        for (int i = 0; i < k2; ++i) {
            const bool centre = i == k2 / 2;
            float v = centre ? 1.0f : 0.0f;
            if (c < 3) v -= 1.0f / k2;
            contrast.push_back(v);
        }
    }
    return w.convolutionDepthwise(prefix + "contrast", cells, kFeatures,
                                  kernel(kContrastKernel), contrast, noBias);
}

/// The features with their squares, mapped by a 1x1 convolution to the nine head channels:
/// features, then (template) 1 and the squared norm, or (search) the squared norm and 1.
int headChannels(ModelWriter& w, const std::string& prefix, int features, bool isTemplate) {
    const int squares = w.binary(prefix + "squares", BinaryKind::Mul, features, features);
    const int both = w.concat(prefix + "with_squares", {features, squares}, 1);
    const int in = 2 * kFeatures;
    std::vector<float> weights(size_t(kHeadChannels * in), 0.0f);
    std::vector<float> bias(kHeadChannels, 0.0f);
    for (int c = 0; c < kFeatures; ++c) weights[size_t(c * in + c)] = 1.0f;
    const int normChannel = isTemplate ? kFeatures + 1 : kFeatures;
    const int oneChannel = isTemplate ? kFeatures : kFeatures + 1;
    for (int c = 0; c < kFeatures; ++c)
        weights[size_t(normChannel * in + kFeatures + c)] = 1.0f;
    bias[size_t(oneChannel)] = 1.0f;
    return w.convolution(prefix + "head", both, kernel(1, 1, kHeadChannels), weights, bias);
}

int features(ModelWriter& w, const std::string& prefix, int image, const DemoParameters& p,
             bool isTemplate) {
    const int pixels = pixelFeatures(w, prefix, image, p);
    const int cells = cellFeatures(w, prefix, pixels);
    return headChannels(w, prefix, cells, isTemplate);
}

/// Size change (dw or dh) of each anchor shape that gives the box of the shape's aspect ratio
/// whose context side, sqrt((w + (w + h) / 2) * (h + (w + h) / 2)), is 127.
void scaleKeepingSizes(std::vector<float>& dw, std::vector<float>& dh) {
    const float ratios[kAnchorNum] = {0.33f, 0.5f, 1.0f, 2.0f, 3.0f};
    for (int a = 0; a < kAnchorNum; ++a) {
        // The anchor table's shapes: widths and heights from truncated square roots, x 8.
        const int ws = int(std::sqrt(64.0f / ratios[a]));
        const int hs = int(ratios[a] * float(ws));
        const double aw = ws * 8.0, ah = hs * 8.0;
        const double rho = ah / aw;
        const double width = 127.0 / std::sqrt((1.5 + 0.5 * rho) * (0.5 + 1.5 * rho));
        dw.push_back(float(std::log(width / aw)));
        dh.push_back(float(std::log(rho * width / ah)));
    }
}

}  // namespace

std::vector<std::uint8_t> templateModel(const DemoParameters& p) {
    ModelWriter w;
    const int input = w.input("input", {1, 3, 127, 127});
    const int image = w.convertTensor("input_nc4hw4", input, WriterLayout::NCHW, WriterLayout::NC4HW4);
    const int head = w.convertTensor("head_nchw", features(w, "", image, p, true),
                                     WriterLayout::NC4HW4, WriterLayout::NCHW);
    std::vector<float> mask;
    for (int c = 0; c < kHeadChannels; ++c) {
        for (int y = 0; y < kTemplateCells; ++y) {
            for (int x = 0; x < kTemplateCells; ++x) {
                const float centre = (kTemplateCells - 1) / 2.0f;
                const float dy = (y - centre) / p.maskSigma, dx = (x - centre) / p.maskSigma;
                mask.push_back(std::exp(-0.5f * (dx * dx + dy * dy)));
            }
        }
    }
    const int weight =
        w.constant("centre_weight", {1, kHeadChannels, kTemplateCells, kTemplateCells}, mask);
    const int out = w.binary("output", BinaryKind::Mul, head, weight);
    w.markOutput(out);
    return w.finish();
}

std::vector<std::uint8_t> searchModel(const DemoParameters& p) {
    ModelWriter w;
    const int templ = w.input("input1", {1, kHeadChannels, kTemplateCells, kTemplateCells});
    const int input2 = w.input("input2", {1, 3, 287, 287});
    const int image =
        w.convertTensor("input2_nc4hw4", input2, WriterLayout::NCHW, WriterLayout::NC4HW4);
    const int search = features(w, "search_", image, p, false);

    const int kernels =
        w.reshape("template_kernels", templ, {kHeadChannels, 1, kTemplateCells, kTemplateCells});
    const int corr = w.convolutionDepthwiseInput("correlation", search, kernels, kHeadChannels,
                                                 kernel(kTemplateCells));

    // Weighted squared distance: |s|^2 - 2 s.t + |t|^2 from the nine correlation channels.
    std::vector<float> distanceWeights(kHeadChannels, -2.0f);
    distanceWeights[kFeatures] = 1.0f;
    distanceWeights[kFeatures + 1] = 1.0f;
    const int distance = w.convolution("distance", corr, kernel(1, 1, 1), distanceWeights, {0.0f});
    std::vector<float> energyWeights(kHeadChannels, 0.0f);
    energyWeights[kFeatures + 1] = 1.0f;
    const int energy =
        w.convolution("energy", corr, kernel(1, 1, 1), energyWeights, {p.energyEpsilon});
    // REALDIV, the division MNN's converter writes for floats (MNN's own engine has no float
    // DIV).
    const int normalised = w.binary("normalised_distance", BinaryKind::RealDiv, distance, energy);

    ConvSpec drop = kernel(1, 1, 1);
    drop.relu = true;  // max(floor - alpha * d, 0)
    const int kept = w.convolution("match", normalised, drop, {-p.alpha}, {p.floor});

    std::vector<float> clsWeights(2 * kAnchorNum, 0.0f), clsBias(2 * kAnchorNum, 0.0f);
    for (int a = 0; a < kAnchorNum; ++a) {
        clsWeights[size_t(kAnchorNum + a)] = 1.0f;
        clsBias[size_t(kAnchorNum + a)] = p.beta - p.floor;
    }
    const int cls = w.convertTensor(
        "cls", w.convolution("cls_nc4hw4", kept, kernel(1, 1, 2 * kAnchorNum), clsWeights, clsBias),
        WriterLayout::NC4HW4, WriterLayout::NCHW);

    std::vector<float> dw, dh;
    scaleKeepingSizes(dw, dh);
    std::vector<float> locBias(4 * kAnchorNum, 0.0f);
    for (int a = 0; a < kAnchorNum; ++a) {
        locBias[size_t(2 * kAnchorNum + a)] = dw[size_t(a)];
        locBias[size_t(3 * kAnchorNum + a)] = dh[size_t(a)];
    }
    const int loc = w.convertTensor("loc",
                                    w.convolution("loc_nc4hw4", kept, kernel(1, 1, 4 * kAnchorNum),
                                                  std::vector<float>(4 * kAnchorNum, 0.0f), locBias),
                                    WriterLayout::NC4HW4, WriterLayout::NCHW);
    w.markOutput(cls);
    w.markOutput(loc);
    return w.finish();
}

}  // namespace siamtrack_demo

// The demonstration model pair: a SiamRPN-shaped network designed by hand, not trained.
//
// It fulfils the tracker's model contract (template input 1x3x127x127, template output =
// search "input1", search "input2" 1x3x287x287, outputs "cls" 1x10x21x21 and "loc"
// 1x20x21x21) with fixed features instead of learnt ones:
//
//  features   per pixel: the three colour channels and four half-wave luminance gradients
//             (right, left, down, up), rectified; pooled with a 16x16 tent at stride 8; the
//             colour cells then lose their 5x5-cell neighbourhood mean (so a uniform change of
//             brightness does not matter). Template: 7 x 10 x 10 cells; search: 7 x 30 x 30.
//  template   the cells weighted by a centred Gaussian (the target counts more than its
//             context), plus the weight itself and the weighted squared norm of each cell:
//             9 x 10 x 10, the search model's "input1".
//  matching   a depthwise correlation of the search cells (with their squared norm and a
//             constant channel) against "input1" gives, for every one of the 21 x 21 offsets,
//             the Gaussian-weighted squared distance between template and search window, which
//             is divided by the template's own weighted energy: d = 0 for a perfect match,
//             about 1 or more for unrelated content, whatever the contrast.
//  cls        target logit beta - min(alpha * d, floor) for all five anchor shapes, background
//             logit 0: the score is a logistic function of the match quality.
//  loc        no offset; for each shape a constant size change that turns the anchor into the
//             box of the same aspect ratio whose context side is the whole template
//             (127 pixels), so a proposal keeps the target's scale and only the change penalty
//             and the cosine window choose among the shapes and positions.
//
// Like the converter's files, it keeps the feature maps in NC4HW4 between its inputs and outputs
// (ConvertTensor operators at both ends), so that MNN's own engine runs it as the built-in
// engine does.
//
// It follows a textured object that keeps its look; it does not handle occlusion, changes of
// appearance or of scale the way a trained network would.
#ifndef SIAMTRACK_TOOLS_DEMO_NETWORK_HPP
#define SIAMTRACK_TOOLS_DEMO_NETWORK_HPP

#include <cstdint>
#include <vector>

namespace siamtrack_demo {

/// Tunable constants of the network (the defaults are the shipped pair).
struct DemoParameters {
    float colourGain = 1.0f / 16;    ///< weight of the colour channels
    float gradientGain = 1.0f / 16;  ///< weight of the gradient channels
    float maskSigma = 1.5f;          ///< Gaussian weight of the template cells, in cells
    float alpha = 6.0f;              ///< logit per unit of normalised distance
    float beta = 4.0f;               ///< logit of a perfect match
    float floor = 8.0f;              ///< largest logit drop (keeps scores apart from 0)
    float energyEpsilon = 1e-3f;     ///< added to the template energy before the division
};

/// The template-branch model file's bytes.
std::vector<std::uint8_t> templateModel(const DemoParameters& p = DemoParameters());
/// The search-branch model file's bytes.
std::vector<std::uint8_t> searchModel(const DemoParameters& p = DemoParameters());

}  // namespace siamtrack_demo

#endif

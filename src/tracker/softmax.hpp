// Two-way softmax of one anchor's logits, computed without temporary matrices.
#pragma once

#include <cstddef>

namespace siamtrack::tracker {

// Probability of the target class for background logit b and target logit t. The result is
// bit for bit that of Tracker::softmax on the 1 x 2 matrix (b, t), second element: the same
// maximum scan, float subtraction, the library's float exponential, double sum rounded to
// float, and scaling by the float-rounded double reciprocal of that sum.
float targetProbability(float b, float t);

// An upper bound of targetProbability(b, t) for finite logits, above it by at most two
// ten-thousandths of it plus 2e-20, computed in single precision without calls (an
// exponential from below in a few multiplications), so that a loop over many anchors
// vectorises.
float targetProbabilityBound(float b, float t);

// targetProbabilityBound(b[i], t[i]) into out[i] for i below count.
void targetProbabilityBounds(const float* b, const float* t, std::size_t count, float* out);

}  // namespace siamtrack::tracker

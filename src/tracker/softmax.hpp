// Two-way softmax of one anchor's logits, computed without temporary matrices.
#pragma once

namespace siamtrack {

// Probability of the target class for background logit b and target logit t. The result is
// bit for bit that of Tracker::softmax on the 1 x 2 matrix (b, t), second element: the same
// maximum scan, float subtraction, the library's float exponential, double sum rounded to
// float, and scaling by the float-rounded double reciprocal of that sum.
float targetProbability(float b, float t);

// An upper bound of targetProbability(b, t) for finite logits, above it by at most a
// ten-thousandth of it plus 1e-20, that needs no call into the image library: the two-way
// softmax in double precision with a margin over the few units in the last place by which the
// single-precision steps of targetProbability (the rounded difference of the logits, the
// library's exponential, the rounded sum) can exceed it.
float targetProbabilityBound(float b, float t);

}  // namespace siamtrack

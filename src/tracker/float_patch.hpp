// The float patch straight from the frame: the square context region resampled bilinearly and
// converted to 32-bit floats in one pass, reading only the frame pixels the resampling needs.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace siamtrack {

// The square of cropSide x cropSide pixels whose top-left pixel is frame pixel (x, y), where
// pixels outside the frame take the colour fill (converted to 8 bits as cv::Mat::setTo does),
// resized to patchSide x patchSide and converted to CV_32FC3. The samples are exactly those of
// cv::resize with INTER_LINEAR on the 8-bit square followed by convertTo; rows of the patch are
// shared out over OpenCV's worker threads.
//
// frame: CV_8UC3, any row stride. Returns false, with out untouched, for a case this function
// does not reproduce (another frame type, equal sides, a side below 1, sides in a ratio of
// exactly 2, or an image library whose arithmetic differs from the one reproduced here); the
// caller then cuts the square and calls cv::resize itself.
bool resampleToFloatPatch(const cv::Mat& frame, int x, int y, int cropSide,
                          const cv::Scalar& fill, int patchSide, cv::Mat& out);

// The instruction sets of the resampling's loops this processor can run, best first ("avx512",
// AVX-512F with BW, and "avx2" where built in, then "baseline": SSE2 on x86, plain C++
// elsewhere); every set gives the same samples. floatPatchLoopSet names the one in use: the
// best, unless forceFloatPatchLoopSet (for tests and benchmarks; not while a patch is being
// made) named another, or nullptr for the best again. It throws std::invalid_argument for a
// name not built in or not supported.
std::vector<std::string> floatPatchLoopSets();
const char* floatPatchLoopSet();
void forceFloatPatchLoopSet(const char* name);

// True when this build's resampling gives the samples of the loaded image library's
// cv::resize (checked once per process); otherwise resampleToFloatPatch always returns false.
bool reproducesImageLibrary();

}  // namespace siamtrack

// The float patch straight from the frame: the square context region resampled bilinearly and
// converted to 32-bit floats in one pass, reading only the frame pixels the resampling needs.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace siamtrack::tracker {

// The instruction set of the resampling's loops: "avx512" (AVX-512F with BW) and "avx2" where
// built in, and "portable" (SSE2 on x86, plain C++ elsewhere); every set gives the same
// samples. A value only ever holds a set this processor runs.
class FloatPatchLoops {
public:
    enum class Set { avx512, avx2, portable };

    // The best set this processor runs (detected once per process).
    FloatPatchLoops();
    // The set called name; throws std::invalid_argument naming it when it is not built in or
    // this processor lacks its instruction set.
    explicit FloatPatchLoops(const std::string& name);

    Set set() const { return set_; }
    const char* name() const;

private:
    Set set_;
};

// Names of the sets this processor runs, best first; the last is "portable".
std::vector<std::string> floatPatchLoopSets();

// The square of cropSide x cropSide pixels whose top-left pixel is frame pixel (x, y), where
// pixels outside the frame take the colour fill (converted to 8 bits as cv::Mat::setTo does),
// resized to patchSide x patchSide and converted to CV_32FC3. The samples are exactly those of
// cv::resize with INTER_LINEAR on the 8-bit square followed by convertTo, computed with the
// given loops; rows of the patch are shared out over OpenCV's worker threads.
//
// frame: CV_8UC3, any row stride. Returns false, with out untouched, for a case this function
// does not reproduce (another frame type, equal sides, a side below 1, sides in a ratio of
// exactly 2, or an image library whose arithmetic differs from the one reproduced here); the
// caller then cuts the square and calls cv::resize itself.
bool resampleToFloatPatch(const cv::Mat& frame, int x, int y, int cropSide,
                          const cv::Scalar& fill, int patchSide, FloatPatchLoops loops,
                          cv::Mat& out);

// True when this build's resampling gives the samples of the loaded image library's
// cv::resize (checked once per process); otherwise resampleToFloatPatch always returns false.
bool reproducesImageLibrary();

}  // namespace siamtrack::tracker

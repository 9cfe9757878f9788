// Anchor table: anchorNum shapes at every position of the score map, shape outermost, then
// row, then column, centres relative to the search-patch centre.
#include <cmath>

#include "tracker/tracker.hpp"

namespace siamtrack::tracker {

void Tracker::generateAnchors(int side) {
    anchors.clear();

    float shapeW[anchorNum];
    float shapeH[anchorNum];
    for (int a = 0; a < anchorNum; ++a) {
        const float ratio = anchorRatios[a];
        const float q = anchorArea / ratio;
        // Truncation, not rounding: 0.33 gives 13 x 4, 0.5 gives 11 x 5.
        const int ws = static_cast<int>(std::sqrt(q));
        const int hs = static_cast<int>(ratio * static_cast<float>(ws));
        shapeW[a] = static_cast<float>(ws) * anchorScale;
        shapeH[a] = static_cast<float>(hs) * anchorScale;
    }

    const float origin = static_cast<float>(-(side / 2) * anchorStride);
    const std::size_t total = side > 0 ? static_cast<std::size_t>(anchorNum) *
                                             static_cast<std::size_t>(side) *
                                             static_cast<std::size_t>(side)
                                       : 0;
    anchors.reserve(total);
    for (int a = 0; a < anchorNum; ++a) {
        for (int r = 0; r < side; ++r) {
            for (int k = 0; k < side; ++k) {
                anchors.push_back(Anchor{static_cast<float>(anchorStride * k) + origin,
                                         static_cast<float>(anchorStride * r) + origin, shapeW[a],
                                         shapeH[a]});
            }
        }
    }
}

}  // namespace siamtrack::tracker

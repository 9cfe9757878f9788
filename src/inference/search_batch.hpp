// The search network run for several patches at once: the patches of several trackers of one
// model pair, or several patches of one tracker against its one template feature.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

#include "inference/tracking_session.hpp"

namespace siamtrack::inference {

// Runs the search network of `count` distinct open sessions of one model pair together: each
// session's clsBuffer and locBuffer become exactly what its own runSearchNetwork gives for its
// search patch. Throws as runSearchNetwork does; the sessions' trackers do not change.
void runSearchNetworks(TrackingSession* const* sessions, std::size_t count);

// `count` search patches (continuous 287 x 287 CV_32FC3 matrices) against the template feature
// of `session` (which needs a target), in one run: patch i's "cls" goes to cls + i * clsFloats
// and its "loc" to loc + i * locFloats, each exactly what the session's runSearchNetwork gives
// for that patch. The session's search patch, buffers and tracker do not change. The first
// patch runs on the session's own search session, the others on spare search sessions of the
// model pair (made when more are needed than are free, and kept). Throws NotReadyError without
// a target, std::runtime_error for a patch of another form.
void runSearchPatches(TrackingSession& session, const cv::Mat* patches, std::size_t count,
                      float* cls, float* loc);

}  // namespace siamtrack::inference

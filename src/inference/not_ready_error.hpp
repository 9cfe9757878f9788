// The error of a tracking step that has no target to work from: no successful initialisation.
#pragma once

#include <stdexcept>
#include <string>

namespace siamtrack::inference {

class NotReadyError : public std::logic_error {
public:
    explicit NotReadyError(const std::string& what) : std::logic_error(what) {}
};

}  // namespace siamtrack::inference

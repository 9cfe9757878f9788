// `siamtrack inspect TEMPLATE SEARCH`: what a model pair holds and whether it fulfils the model
// contract, with every violation said as what to change.
#ifndef SIAMTRACK_TOOLS_INSPECT_COMMAND_HPP
#define SIAMTRACK_TOOLS_INSPECT_COMMAND_HPP

#include <string>
#include <vector>

namespace siamtrack_cli {

struct InspectReport {
    std::string text;                     ///< the whole report, as printed
    std::vector<std::string> violations;  ///< empty when the pair fulfils the contract
};

/// Reads both files, opens them with the inference engine, checks them against the contract
/// and finally lets the library load the pair. Never throws for a bad file.
InspectReport inspectPair(const std::string& templatePath, const std::string& searchPath);

/// The command: args are those after "inspect". Prints the report to standard output; returns
/// the exit status (0: the pair fulfils the contract, 1: it does not, 2: a usage error).
int runInspect(const std::vector<std::string>& args);

/// The usage text of `siamtrack inspect`.
std::string inspectUsage();

}  // namespace siamtrack_cli

#endif

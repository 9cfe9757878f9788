// Option table of the long-term mode: names, defaults, ranges, and the checked setter.
#include "tracker/long_term_options.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace siamtrack::tracker {

namespace {

// The rows drive the range checks, the help text and the list of names, but setOption and
// getOption pick the field by comparing names and treat whatever is left as search_windows. A new
// row therefore needs its own branch in both.
constexpr OptionInfo kTable[] = {
    {"long_term", 0.0, 0.0, 1.0, true,
     "1: declare the target lost below lost_score and search the whole frame for it"},
    {"lost_score", defaultLostScore, 0.0, 1.0, false,
     "a tracked score below this loses the target"},
    {"found_score", defaultFoundScore, 0.0, 1.0, false,
     "a search score at or above this finds the lost target (at least lost_score)"},
    {"search_windows", static_cast<double>(defaultSearchWindows), 1.0,
     static_cast<double>(maxSearchWindows), true,
     "search windows run per frame while the target is lost (bounds that frame's cost)"},
};
constexpr std::size_t kRows = sizeof kTable / sizeof kTable[0];

// Shortest text that reads back as the same double.
std::string numberText(double v) {
    // 17 significant digits identify every finite double, so this text is the fallback when no
    // shorter one reads back equal. A NaN also ends here, since it never equals itself.
    std::ostringstream out;
    out.precision(17);
    out << v;
    std::string longest = out.str();
    // Tries the fewest digits first: 0.3 already reads back equal with one digit, so messages show
    // 0.3 and not 0.29999999999999999.
    for (int digits = 1; digits < 17; ++digits) {
        std::ostringstream shorter;
        shorter.precision(digits);
        shorter << v;
        if (std::strtod(shorter.str().c_str(), nullptr) == v) return shorter.str();
    }
    return longest;
}

// The row of a name; throws naming the known names when there is none.
const OptionInfo& rowOf(const char* name) {
    if (name != nullptr) {
        for (const OptionInfo& row : kTable) {
            if (std::strcmp(row.name, name) == 0) return row;
        }
    }
    // A std::string must not be built from a null pointer, so a null name gets its own wording.
    const std::string shown = name == nullptr ? std::string("a null name")
                                              : "\"" + std::string(name) + "\"";
    throw std::invalid_argument("tracker option: unknown option " + shown +
                                " (known options: " + optionNames() + ")");
}

}  // namespace

const OptionInfo* optionTable(std::size_t& count) {
    count = kRows;
    return kTable;
}

std::string optionNames() {
    std::string names;
    for (const OptionInfo& row : kTable) {
        if (!names.empty()) names += ", ";
        names += row.name;
    }
    return names;
}

void setOption(LongTermOptions& options, const char* name, double value) {
    const OptionInfo& row = rowOf(name);
    const std::string what = "tracker option \"" + std::string(row.name) + "\": ";
    // Must come before the range test: a NaN compares false with both bounds and would pass it.
    if (!std::isfinite(value)) {
        throw std::invalid_argument(what + "the value " + numberText(value) + " is not finite");
    }
    if (value < row.minValue || value > row.maxValue) {
        throw std::invalid_argument(what + "the value " + numberText(value) + " is outside " +
                                    numberText(row.minValue) + " to " +
                                    numberText(row.maxValue));
    }
    // For example, 2.5 windows has floor 2 and is refused, as is 0.5 for long_term, which the
    // range alone would accept.
    if (row.wholeNumber && std::floor(value) != value) {
        throw std::invalid_argument(what + "the value " + numberText(value) +
                                    " is not a whole number");
    }

    // The change is made on a copy, because the threshold check below needs both values together
    // and may still throw; options is assigned only after it passes.
    LongTermOptions next = options;
    if (std::strcmp(row.name, "long_term") == 0) {
        next.longTerm = value != 0.0;
    } else if (std::strcmp(row.name, "lost_score") == 0) {
        next.lostScore = value;
    } else if (std::strcmp(row.name, "found_score") == 0) {
        next.foundScore = value;
    } else {
        // The cast loses nothing: the value is known to be whole and between 1 and
        // maxSearchWindows.
        next.searchWindows = static_cast<int>(value);
    }
    // Hysteresis: a score cannot be low enough to lose the target and high enough to find it.
    if (next.lostScore > next.foundScore) {
        // Equal thresholds are accepted. From the defaults 0.3 and 0.65, setting lost_score to 0.7
        // throws; setting found_score to 0.8 first makes the same call succeed.
        throw std::invalid_argument(what + "lost_score " + numberText(next.lostScore) +
                                    " would lie above found_score " +
                                    numberText(next.foundScore) +
                                    " (set the other threshold first)");
    }
    options = next;
}

double getOption(const LongTermOptions& options, const char* name) {
    const OptionInfo& row = rowOf(name);
    if (std::strcmp(row.name, "long_term") == 0) return options.longTerm ? 1.0 : 0.0;
    if (std::strcmp(row.name, "lost_score") == 0) return options.lostScore;
    if (std::strcmp(row.name, "found_score") == 0) return options.foundScore;
    // Only search_windows is left, as rowOf has already thrown for unknown names.
    return static_cast<double>(options.searchWindows);
}

}  // namespace siamtrack::tracker

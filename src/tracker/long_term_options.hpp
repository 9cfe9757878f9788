// The options of one tracker that decide what it does when its target's score drops: whether
// it declares the target lost and searches the whole frame for it (long-term mode), the two
// score thresholds of that decision, and the bound on the cost of the widened search.
#pragma once

#include <cstddef>
#include <string>

namespace siamtrack::tracker {

// Default thresholds on the target probability of the chosen anchor (the result's score).
constexpr double defaultLostScore = 0.3;
constexpr double defaultFoundScore = 0.65;
// Default search windows run per frame while the target is lost.
constexpr int defaultSearchWindows = 3;
// The most search windows a lost frame may run.
constexpr int maxSearchWindows = 64;

// A tracker's options; the defaults are the short-term tracker, whose boxes the thresholds never
// change. Invariant (kept by setOption): 0 <= lostScore <= foundScore <= 1 and
// 1 <= searchWindows <= maxSearchWindows.
struct LongTermOptions {
    bool longTerm = false;                   // "long_term": 0 or 1
    double lostScore = defaultLostScore;     // "lost_score": a score below it loses the target
    double foundScore = defaultFoundScore;   // "found_score": a search score at or above it finds it
    int searchWindows = defaultSearchWindows;  // "search_windows": windows per lost frame
};

// One row of the option table.
struct OptionInfo {
    const char* name;     // the name callers pass, e.g. "lost_score"
    double defaultValue;  // the value of a new tracker
    double minValue;      // smallest accepted value
    double maxValue;      // largest accepted value
    bool wholeNumber;     // only whole numbers are accepted
    const char* meaning;  // one line for help texts
};

// The option table, in a fixed order: "long_term", "lost_score", "found_score",
// "search_windows". count receives the number of rows.
const OptionInfo* optionTable(std::size_t& count);

// The known names, comma separated, in table order: "long_term, lost_score, ...".
std::string optionNames();

// Sets the named option. Throws std::invalid_argument, with options unchanged, for a null or
// unknown name (the message lists the known names), a value that is not finite, outside the
// option's range or not a whole number where one is needed, and a threshold that would put
// lost_score above found_score (the message names both).
void setOption(LongTermOptions& options, const char* name, double value);

// The named option's value (long_term as 0 or 1, search_windows as a whole number). Throws
// std::invalid_argument for a null or unknown name, listing the known names.
double getOption(const LongTermOptions& options, const char* name);

}  // namespace siamtrack::tracker

// Option table of the long-term mode: defaults, accepted values, and refusals that change
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "tracker/long_term_options.hpp"

namespace siamtrack::tracker {
namespace {

// Exercises optionTable, getOption, setOption and optionNames against one another and against
// default-constructed options. The comparison below covers the four fields behind the table's four
// names with exact equality, so the tests can show that a refused write or a written-back default
// left the struct as it was. A field missing from it could change unnoticed. Each test builds its
// own options, so the tests can run in any order.
bool sameOptions(const LongTermOptions& a, const LongTermOptions& b) {
    return a.longTerm == b.longTerm && a.lostScore == b.lostScore &&
           a.foundScore == b.foundScore && a.searchWindows == b.searchWindows;
}

TEST(LongTermOptions, TableMatchesTheDefaultsOfANewTracker) {
    const LongTermOptions fresh;
    std::size_t count = 0;
    const OptionInfo* table = optionTable(count);
    // Stops the test on a mismatch, because the loop indexes the four-entry names array up to
    // count and a larger count would read past its end.
    ASSERT_EQ(count, 4u);
    const char* names[] = {"long_term", "lost_score", "found_score", "search_windows"};
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_STREQ(table[i].name, names[i]);
        EXPECT_EQ(getOption(fresh, table[i].name), table[i].defaultValue);
        EXPECT_LE(table[i].minValue, table[i].defaultValue);
        EXPECT_GE(table[i].maxValue, table[i].defaultValue);
        // Setting the default back is accepted and changes nothing.
        LongTermOptions o;
        setOption(o, table[i].name, table[i].defaultValue);
        EXPECT_TRUE(sameOptions(o, fresh));
    }
    EXPECT_FALSE(fresh.longTerm);
    EXPECT_LE(fresh.lostScore, fresh.foundScore);
    EXPECT_EQ(optionNames(), "long_term, lost_score, found_score, search_windows");
}

TEST(LongTermOptions, AcceptedValuesReadBackExactly) {
    struct Case {
        const char* name;
        double value;
    };
    // Exact equality requires double precision: 0.3 or 0.5000001 held as a float would read back
    // as a different double. The -0.0 row passes with either sign of zero, since the two compare
    // equal.
    const Case cases[] = {
        {"long_term", 1.0},      {"long_term", 0.0},       {"lost_score", 0.0},
        {"lost_score", 0.3},     {"found_score", 1.0},     {"found_score", 0.5000001},
        {"search_windows", 1.0}, {"search_windows", 64.0}, {"long_term", -0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        LongTermOptions o;
        setOption(o, c.name, c.value);
        EXPECT_EQ(getOption(o, c.name), c.value);
    }
}

TEST(LongTermOptions, RefusalsNameTheProblemAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double value;
        const char* inMessage;
    };
    // An infinity also lies outside 0 to 1, so its rows pin that finiteness is reported before the
    // range. The values 0.5 and 2.5 lie within their ranges and fail only for not being whole.
    const Case cases[] = {
        {nullptr, 1.0, "known options: long_term, lost_score, found_score, search_windows"},
        {"", 1.0, "unknown option \"\""},
        {"longterm", 1.0, "unknown option \"longterm\""},
        {"Long_Term", 1.0, "known options: long_term"},
        {"long_term", nan, "not finite"},
        {"lost_score", inf, "not finite"},
        {"found_score", -inf, "not finite"},
        {"long_term", 2.0, "outside 0 to 1"},
        {"long_term", 0.5, "not a whole number"},
        {"lost_score", -0.01, "outside 0 to 1"},
        {"found_score", 1.5, "outside 0 to 1"},
        {"search_windows", 0.0, "outside 1 to 64"},
        {"search_windows", 65.0, "outside 1 to 64"},
        {"search_windows", 2.5, "not a whole number"},
        // Hysteresis: with the defaults (0.3, 0.65) either threshold crossing the other.
        {"lost_score", 0.9, "lost_score 0.9 would lie above found_score 0.65"},
        {"found_score", 0.1, "lost_score 0.3 would lie above found_score 0.1"},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so the null name is replaced
        // first.
        SCOPED_TRACE(std::string(c.name == nullptr ? "(null)" : c.name) + " = " +
                     std::to_string(c.value));
        LongTermOptions o;
        o.searchWindows = 5;  // not the default, so that a partial write would show
        const LongTermOptions before = o;
        // Catching by hand gives access to the message text. ADD_FAILURE does not throw, so the
        // comparison after the block runs even when a bad value was accepted.
        try {
            setOption(o, c.name, c.value);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
        }
        EXPECT_TRUE(sameOptions(o, before));
    }
}

TEST(LongTermOptions, ThresholdsCanCrossInTheRightOrder) {
    LongTermOptions o;
    // Must come first: against the default found_score of 0.65, a lost_score of 0.9 would be
    // refused, while against 0.95 it fits.
    setOption(o, "found_score", 0.95);
    setOption(o, "lost_score", 0.9);
    EXPECT_EQ(o.lostScore, 0.9);
    EXPECT_EQ(o.foundScore, 0.95);
    setOption(o, "found_score", 0.9);  // equal thresholds: no hysteresis, still consistent
    EXPECT_EQ(o.foundScore, 0.9);
}

TEST(LongTermOptions, UnknownNamesAreRefusedWhenRead) {
    const LongTermOptions o;
    // The cast gives the braced list a single element type; a bare nullptr would stop its type
    // from being deduced.
    for (const char* name : {static_cast<const char*>(nullptr), "", "state", "lost"}) {
        EXPECT_THROW(getOption(o, name), std::invalid_argument);
    }
}

}  // namespace
}  // namespace siamtrack::tracker

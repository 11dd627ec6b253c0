// Local fields to instants and back in a named zone with daylight saving time.

#include <gtest/gtest.h>

#include <chrono>

#include "qzble/support/Calendar.hpp"

namespace qzble {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// New York has both a spring-forward and a fall-back night; the zone lookup is unwrapped without a
// check.
const Calendar kNewYork(*TimeZone::named("America/New_York"));

// Forms the instant from local fields and turns it into Unix seconds, passing on nullopt when the
// fields cannot be formed.
std::optional<std::int64_t> secondsAt(const LocalDateTime& fields) {
    const auto at = kNewYork.date(fields);
    if (!at) return std::nullopt;
    return Calendar::secondsSince1970(*at);
}

struct DateCase {
    const char* name;
    LocalDateTime fields;
    std::int64_t expected;
};

TEST(Calendar, FormsInstantsFromLocalFieldsRollingOverflowingFieldsOver) {
    // Worked example: 2024-03-09 12:00 EST is 17:00 UTC, 1'710'003'600. Overflowing fields roll
    // into the next unit: day 0 of March 2024 is 29 February, and 23:60 on that day is 1 March, 86
    // 400 s later.
    const DateCase cases[] = {
        {"plainWinterDay", {2024, 3, 9, 12, 0, 0}, 1'710'003'600},
        {"plainSummerDay", {2024, 3, 10, 12, 0, 0}, 1'710'086'400},
        // 02:30 does not exist on the spring-forward night: read with the winter offset, 03:30.
        {"skippedWallTime", {2024, 3, 10, 2, 30, 0}, 1'710'055'800},
        // 01:30 happens twice on the fall-back night: the first (summer) one.
        {"repeatedWallTime", {2024, 11, 3, 1, 30, 0}, 1'730'611'800},
        {"hour24IsNextDay", {2024, 12, 31, 24, 0, 0}, 1'735'707'600},
        {"month13IsNextYear", {2024, 13, 1, 0, 0, 0}, 1'735'707'600},
        {"day0IsLastOfPreviousMonth", {2024, 3, 0, 0, 0, 0}, 1'709'182'800},
        {"minute60IsNextHour", {2024, 2, 29, 23, 60, 0}, 1'709'269'200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secondsAt(c.fields), c.expected);
    }
}

TEST(Calendar, RefusesFieldsBeyondWhatAnInstantCanHold) {
    // A far year and a day count of 2^50 are refused instead of wrapping, while year 2255 is still
    // accepted.
    EXPECT_FALSE(kNewYork.date({300'000, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(kNewYork.date({2024, 1, std::int64_t{1} << 50, 0, 0, 0}));
    EXPECT_FALSE(Calendar::instantFromSeconds(std::int64_t{1} << 62));
    EXPECT_TRUE(kNewYork.date({2255, 12, 31, 23, 59, 0}));
}

TEST(Calendar, AddingDaysKeepsTheWallTimeAcrossADaylightSavingChange) {
    const auto saturdayNoon = system_clock::time_point(seconds(1'710'003'600));
    // Adds calendar days rather than 86 400 s, so noon stays noon across the spring-forward night.
    const auto sundayNoon = kNewYork.addingDays(saturdayNoon, 1);
    ASSERT_TRUE(sundayNoon);
    EXPECT_EQ(Calendar::secondsSince1970(*sundayNoon), 1'710'086'400);  // 23 hours later
    EXPECT_EQ(kNewYork.addingDays(*sundayNoon, -1), saturdayNoon);
    EXPECT_EQ(kNewYork.components(*sundayNoon).hour, 12);
}

}  // namespace
}  // namespace qzble

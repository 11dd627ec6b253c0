/*
 * Checks TimeZone on known IANA zones: UTC offsets on both sides of daylight-saving changes,
 * unknown names, the current zone, calendar components and the dashed timestamp, and copies shared
 * between threads. The helper at builds a UTC instant from a date and a time of day. The helper
 * zone throws for a name that cannot be found, so a missing zone fails the test with its name
 * instead of dereferencing an empty optional.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qzble/support/TimeZone.hpp"

namespace qzble {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// sys_days counts whole days since the epoch in UTC, so the result is midnight UTC of the date
// plus timeOfDay.
system_clock::time_point at(year_month_day date, milliseconds timeOfDay = 0ms) {
    return system_clock::time_point(sys_days(date) + timeOfDay);
}

TimeZone zone(const char* name) {
    std::optional<TimeZone> made = TimeZone::named(name);
    if (!made) throw std::runtime_error(std::string("missing zone ") + name);
    return *made;
}

TEST(TimeZone, OffsetsWithAndWithoutDaylightSavingTime) {
    struct Case {
        const char* zone;
        system_clock::time_point instant;
        std::int64_t seconds;
    };
    // Offsets are seconds east of UTC: -18000 is five hours behind, -14400 four, and 19800 five
    // and a half ahead. The two March cases are the last millisecond before the change and the
    // first one after it.
    const Case cases[] = {
        {"America/New_York", at(2024y / January / 15, 12h), -18000},
        {"America/New_York", at(2024y / July / 15, 12h), -14400},
        // Clocks spring forward at 2:00 local (07:00 UTC) on 10 March 2024.
        {"America/New_York", at(2024y / March / 10, 7h - 1ms), -18000},
        {"America/New_York", at(2024y / March / 10, 7h), -14400},
        {"Asia/Shanghai", at(2024y / January / 15), 28800},
        {"Asia/Shanghai", at(2024y / July / 15), 28800},
        {"Europe/London", at(2024y / January / 15), 0},
        {"Europe/London", at(2024y / July / 15), 3600},
        {"Australia/Sydney", at(2024y / January / 15), 39600},
        {"Australia/Sydney", at(2024y / July / 15), 36000},
        {"Asia/Kolkata", at(2024y / July / 15), 19800},
        {"UTC", at(1969y / December / 31), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const TimeZone tz = zone(c.zone);
        EXPECT_EQ(tz.identifier(), c.zone);
        EXPECT_EQ(tz.secondsFromGMT(c.instant), c.seconds);
    }
}

TEST(TimeZone, UnknownNamesGiveNothing) {
    for (const char* name : {"", "Mars/Olympus_Mons", "America/Nowhere", "Etc/Unknown", "\xFF\xFE"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TimeZone::named(name), std::nullopt);
    }
}

// The current zone's identifier need not be a name that named resolves, so offsets are compared
// only when it does.
TEST(TimeZone, CurrentIsAUsableZone) {
    const TimeZone current = TimeZone::current();
    EXPECT_FALSE(current.identifier().empty());
    const auto now = system_clock::now();
    if (std::optional<TimeZone> same = TimeZone::named(current.identifier())) {
        EXPECT_EQ(same->secondsFromGMT(now), current.secondsFromGMT(now));
    }
}

TEST(TimeZone, ComponentsAtAKnownInstant) {
    // 2024-02-29 23:59:58.123 UTC, a Thursday: already Friday 1 March in Shanghai.
    const auto instant = at(2024y / February / 29, 23h + 59min + 58s + 123ms);
    struct Case {
        const char* zone;
        CalendarComponents expected;
        const char* formatted;
    };
    // Components run year, month, day, hour, minute, second, millisecond, weekday, with Thursday
    // as 5 and Friday as 6. Shanghai's +8 h turns 23:59:58 into 07:59:58 on 1 March, because 2024
    // has a 29 February. New York in February is 5 h behind, which gives 18:59:58.
    const Case cases[] = {
        {"Asia/Shanghai", {2024, 3, 1, 7, 59, 58, 123, 6}, "2024-03-01-07-59-58-123"},
        {"America/New_York", {2024, 2, 29, 18, 59, 58, 123, 5}, "2024-02-29-18-59-58-123"},
        {"UTC", {2024, 2, 29, 23, 59, 58, 123, 5}, "2024-02-29-23-59-58-123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(zone(c.zone).components(instant), c.expected);
        EXPECT_EQ(formatDateTime(instant, zone(c.zone)), c.formatted);
    }
}

TEST(TimeZone, ComponentsBeforeTheEpochAndPaddedFormat) {
    const TimeZone utc = zone("UTC");
    // Half a second before the epoch must floor to 23:59:59.500, not round towards zero.
    const auto beforeEpoch = system_clock::time_point(-500ms);
    // Weekday 4 is Wednesday, the day before the epoch's Thursday.
    EXPECT_EQ(utc.components(beforeEpoch), (CalendarComponents{1969, 12, 31, 23, 59, 59, 500, 4}));
    // Every field is zero-padded, so 6 ms prints as 006.
    EXPECT_EQ(formatDateTime(at(2024y / January / 2, 3h + 4min + 5s + 6ms), utc), "2024-01-02-03-04-05-006");
    // Sub-millisecond parts are dropped, never rounded up into the next millisecond.
    EXPECT_EQ(formatDateTime(at(2024y / January / 2) + 999us, utc), "2024-01-02-00-00-00-000");
}

// Each thread works on its own copy of one zone. The 200 days from 1 July run past New York's
// autumn change, so equal sums show every copy gave the same offsets.
TEST(TimeZone, SharedCopiesAreUsableFromManyThreads) {
    const TimeZone newYork = zone("America/New_York");
    std::vector<std::thread> threads;
    std::vector<std::int64_t> offsets(8);
    for (std::size_t t = 0; t < offsets.size(); ++t) {
        threads.emplace_back([copy = newYork, &offsets, t] {
            std::int64_t sum = 0;
            for (int i = 0; i < 200; ++i) sum += copy.secondsFromGMT(at(2024y / July / 1) + days(i));
            offsets[t] = sum;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::int64_t sum : offsets) EXPECT_EQ(sum, offsets.front());
}

}  // namespace
}  // namespace qzble

/*
 * Checks how QZUserProfile::resolvedAge picks between the stored age and a birthday counted in
 * whole calendar years, using local-time instants. It also checks the exact, case-sensitive string
 * round trip of QZGender.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "qzble/model/QZGender.hpp"
#include "qzble/model/QZUserProfile.hpp"

namespace qzble {
namespace {

using Clock = std::chrono::system_clock;

// A local calendar date and time as a system-clock instant.
Clock::time_point localTime(int year, int month, int day, int hour = 12) {
    // Zero-initialised so fields not set here, such as minutes and seconds, are 0.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    // -1 lets mktime decide whether daylight saving applies, so each date converts as the local
    // zone sees it. The default hour is noon.
    t.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&t));
}

QZUserProfile profile(std::int64_t age, Clock::time_point birthday) {
    QZUserProfile p;
    p.age = age;
    // Stores the birthday as whole seconds since the epoch, the form resolvedAge reads.
    p.birthdaySeconds = std::chrono::duration_cast<std::chrono::seconds>(birthday.time_since_epoch()).count();
    return p;
}

TEST(QZUserProfileResolvedAge, UsesStoredAgeWithoutBirthday) {
    QZUserProfile p;
    p.age = 33;
    // Birthdays at or before the epoch, 0, -1 and one day earlier, all count as unset, so the
    // stored age of 33 is returned.
    for (std::int64_t birthday : {0, -1, -86400}) {
        p.birthdaySeconds = birthday;
        EXPECT_EQ(p.resolvedAge(localTime(2024, 6, 1)), 33) << birthday;
    }
}

// The stored age of 99 is ignored once a birthday is set. Age goes up only when the anniversary
// instant, time of day included, has passed: born at 13:00 is still 29 at 12:00. Birthdays in the
// future give 0, not a negative age.
TEST(QZUserProfileResolvedAge, CountsWholeCalendarYears) {
    const auto now = localTime(2024, 6, 15, 12);
    struct Case {
        const char* name;
        Clock::time_point birthday;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"exactly thirty years", localTime(1994, 6, 15, 12), 30},
        {"anniversary tomorrow", localTime(1994, 6, 16, 12), 29},
        {"anniversary later today", localTime(1994, 6, 15, 13), 29},
        {"born this morning", localTime(2024, 6, 15, 8), 0},
        {"one day in the future", localTime(2024, 6, 16, 12), 0},
        {"far future", localTime(2090, 1, 1), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile(99, c.birthday).resolvedAge(now), c.expected) << c.name;
    }
}

TEST(QZGenderRawValues, RoundTripAndRejectOtherCase) {
    for (auto g : {QZGender::male, QZGender::female, QZGender::unknown}) {
        // Each case must survive toString followed by QZGenderFromString.
        EXPECT_EQ(QZGenderFromString(toString(g)), g);
    }
    // Parsing is case-sensitive and rejects empty text.
    EXPECT_FALSE(QZGenderFromString("Male"));
    EXPECT_FALSE(QZGenderFromString(""));
}

}  // namespace
}  // namespace qzble

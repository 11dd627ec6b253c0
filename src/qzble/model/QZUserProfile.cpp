#include "qzble/model/QZUserProfile.hpp"

#include <tuple>

#include "qzble/support/Calendar.hpp"

namespace qzble {

std::int64_t QZUserProfile::resolvedAge() const {
    return resolvedAge(std::chrono::system_clock::now());
}

std::int64_t QZUserProfile::resolvedAge(std::chrono::system_clock::time_point now) const {
    return resolvedAge(now, Calendar::current());
}

std::int64_t QZUserProfile::resolvedAge(std::chrono::system_clock::time_point now,
                                        const Calendar& calendar) const {
    if (birthdaySeconds < 1) return age;
    if (Calendar::secondsSince1970(now) < birthdaySeconds) return 0;
    const auto birthday = Calendar::instantFromSeconds(birthdaySeconds);
    if (!birthday) return 0;  // no year count for a birthday beyond the calendar

    // Whole calendar years in local time: the year difference, less one when the anniversary
    // has not been reached yet this year.
    const auto b = calendar.components(*birthday);
    const auto n = calendar.components(now);
    std::int64_t years = static_cast<std::int64_t>(n.year) - b.year;
    if (std::tie(n.month, n.day, n.hour, n.minute, n.second, n.millisecond) <
        std::tie(b.month, b.day, b.hour, b.minute, b.second, b.millisecond))
        --years;
    return years < 0 ? 0 : years;
}

}  // namespace qzble

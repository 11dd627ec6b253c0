#include "qzble/support/Calendar.hpp"

namespace qzble {

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Far beyond any date a device or host writes; keeps the day arithmetic clear of overflow.
constexpr std::int64_t kFieldLimit = std::int64_t{1} << 40;
// The seconds system_clock can hold, less the day on either side that `date` probes.
constexpr std::int64_t kInstantLimit =
    std::chrono::duration_cast<seconds>(system_clock::duration::max()).count() - 2 * 86400;

/// Days from 1970-01-01 to the civil date (H. Hinnant's algorithm), month already in 1...12.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::optional<system_clock::time_point> Calendar::date(const LocalDateTime& f) const {
    for (std::int64_t v : {f.year, f.month, f.day, f.hour, f.minute, f.second}) {
        if (v > kFieldLimit || v < -kFieldLimit) return std::nullopt;
    }
    // Months roll into years first; days, hours, minutes and seconds then simply add up.
    const std::int64_t monthIndex = f.month - 1;
    const std::int64_t year = f.year + floorDiv(monthIndex, 12);
    const std::int64_t month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    if (year > kFieldLimit || year < -kFieldLimit) return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, 1) + (f.day - 1);
    if (days > kInstantLimit / 86400 + 1 || days < -kInstantLimit / 86400 - 1) return std::nullopt;
    const std::int64_t local = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    if (local > kInstantLimit || local < -kInstantLimit) return std::nullopt;

    // The offset before and after any change near this wall time; a zone changes at most once
    // within a day on either side.
    const auto asUTC = system_clock::time_point(seconds(local));
    const std::int64_t before = zone_.secondsFromGMT(asUTC - seconds(86400));
    const std::int64_t after = zone_.secondsFromGMT(asUTC + seconds(86400));
    const auto withBefore = asUTC - seconds(before);
    const auto withAfter = asUTC - seconds(after);
    const bool beforeFits = zone_.secondsFromGMT(withBefore) == before;
    const bool afterFits = zone_.secondsFromGMT(withAfter) == after;
    if (beforeFits && afterFits) return std::min(withBefore, withAfter);
    if (afterFits) return withAfter;
    return withBefore;  // fits, or the wall time was skipped
}

std::optional<system_clock::time_point> Calendar::addingDays(system_clock::time_point instant,
                                                             std::int64_t days) const {
    if (days > kFieldLimit || days < -kFieldLimit) return std::nullopt;
    const CalendarComponents c = components(instant);
    const auto moved = date({c.year, c.month, c.day + days, c.hour, c.minute, c.second});
    if (!moved) return std::nullopt;
    return *moved + std::chrono::milliseconds(c.millisecond);
}

std::optional<system_clock::time_point> Calendar::instantFromSeconds(std::int64_t value) {
    if (value > kInstantLimit || value < -kInstantLimit) return std::nullopt;
    return system_clock::time_point(seconds(value));
}

std::int64_t Calendar::secondsSince1970(system_clock::time_point instant) {
    return std::chrono::duration_cast<seconds>(instant.time_since_epoch()).count();
}

}  // namespace qzble

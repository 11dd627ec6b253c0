#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "qzble/support/TimeZone.hpp"

namespace qzble {

/// Local date and time fields as a device or a host writes them. Nothing is range-checked: a
/// calendar rolls fields over (hour 24 is 00:00 of the next day, month 13 is January of the next
/// year, day 0 is the last day of the previous month).
struct LocalDateTime {
    std::int64_t year = 2000;
    std::int64_t month = 1;
    std::int64_t day = 1;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

/// The proleptic Gregorian calendar in one time zone: turns instants into local fields and local
/// fields into instants. Copies are cheap; safe to use from several threads at once.
class Calendar {
  public:
    explicit Calendar(TimeZone zone) : zone_(std::move(zone)) {}
    /// The Gregorian calendar in the system's current time zone.
    [[nodiscard]] static Calendar current() { return Calendar(TimeZone::current()); }

    [[nodiscard]] const TimeZone& timeZone() const noexcept { return zone_; }

    /// The local fields of the instant.
    [[nodiscard]] CalendarComponents components(std::chrono::system_clock::time_point instant) const {
        return zone_.components(instant);
    }

    /// The instant at those local fields. A wall time that the zone repeats (clocks set back) is
    /// its first occurrence; one that the zone skips (clocks set forward) is read with the offset
    /// before the change, so 02:30 on a spring-forward night is 03:30. Nothing when the fields lie
    /// beyond what the calendar can represent (system_clock's range, about the years 1678 to 2262).
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> date(
        const LocalDateTime& fields) const;

    /// The instant `days` calendar days later (earlier when negative) at the same wall time.
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> addingDays(
        std::chrono::system_clock::time_point instant, std::int64_t days) const;

    /// The instant `seconds` after 1970-01-01 00:00:00 UTC; nothing outside the range of
    /// system_clock (about the years 1678 to 2262).
    [[nodiscard]] static std::optional<std::chrono::system_clock::time_point> instantFromSeconds(
        std::int64_t seconds);

    /// Whole seconds since 1970-01-01 00:00:00 UTC, truncated toward zero.
    [[nodiscard]] static std::int64_t secondsSince1970(std::chrono::system_clock::time_point instant);

  private:
    TimeZone zone_;
};

}  // namespace qzble

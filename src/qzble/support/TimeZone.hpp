#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qzble {

/// The Gregorian calendar fields of an instant in some time zone.
struct CalendarComponents {
    int year = 0;
    int month = 0;  ///< 1 to 12
    int day = 0;    ///< 1 to 31
    int hour = 0;   ///< 0 to 23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 0;  ///< 1 = Sunday ... 7 = Saturday

    friend bool operator==(const CalendarComponents&, const CalendarComponents&) = default;
};

/// A geographic time zone from the IANA database (through ICU, so it does not depend on the
/// process's TZ variable). Copies are cheap and share the zone; a TimeZone may be used from
/// several threads at once.
class TimeZone {
  public:
    /// The system's default zone.
    [[nodiscard]] static TimeZone current();
    /// The zone with that IANA identifier ("America/New_York"), nothing when it is unknown.
    [[nodiscard]] static std::optional<TimeZone> named(std::string_view identifier);

    [[nodiscard]] const std::string& identifier() const noexcept;
    /// The zone's offset from GMT at that instant, daylight saving time included.
    [[nodiscard]] std::int64_t secondsFromGMT(std::chrono::system_clock::time_point instant) const;
    /// The local calendar fields of the instant in this zone.
    [[nodiscard]] CalendarComponents components(std::chrono::system_clock::time_point instant) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) noexcept {
        return a.identifier() == b.identifier();
    }

  private:
    struct Impl;
    explicit TimeZone(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

    std::shared_ptr<Impl> impl_;
};

/// The instant as local date and time in the zone, "yyyy-MM-dd-HH-mm-ss-SSS"
/// (for example 2024-03-01-07-59-58-123); safe to use in file names.
[[nodiscard]] std::string formatDateTime(std::chrono::system_clock::time_point instant, const TimeZone& zone);

}  // namespace qzble

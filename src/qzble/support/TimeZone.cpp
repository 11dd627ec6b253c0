/*
 * Wraps an ICU zone in a shared Impl holding the zone, its identifier read once at construction,
 * and a mutex. current and named are the only constructors. secondsFromGMT locks the mutex to ask
 * ICU for the offset, components adds that offset to the instant and reads civil fields with
 * std::chrono, and formatDateTime prints those fields.
 */
#include "qzble/support/TimeZone.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

namespace qzble {

struct TimeZone::Impl {
    explicit Impl(std::unique_ptr<icu::TimeZone> made) : zone(std::move(made)) {
        icu::UnicodeString id;
        zone->getID(id);
        // Converting the ID once here lets identifier() return a reference without taking the
        // lock.
        id.toUTF8String(identifier);
    }

    std::unique_ptr<icu::TimeZone> zone;
    std::string identifier;
    // ICU zones fill caches lazily; the lock keeps concurrent queries on shared copies safe.
    std::mutex mutex;
};

namespace {

using std::chrono::milliseconds;

// floor rather than truncation toward zero, so an instant 0.5 ms before the epoch gives -1, not 0.
std::int64_t millisecondsSinceEpoch(std::chrono::system_clock::time_point instant) {
    return std::chrono::floor<milliseconds>(instant.time_since_epoch()).count();
}

}  // namespace

TimeZone TimeZone::current() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    if (!zone) throw std::runtime_error("cannot determine the system time zone");
    return TimeZone(std::make_shared<Impl>(std::move(zone)));
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    // Empty and over-256-byte names are refused before any ICU call, which also keeps the size
    // inside the int32 cast below.
    if (identifier.empty() || identifier.size() > 256) return std::nullopt;
    const icu::UnicodeString id = icu::UnicodeString::fromUTF8(
        icu::StringPiece(identifier.data(), static_cast<std::int32_t>(identifier.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    // ICU answers an unknown name with a GMT zone called "Etc/Unknown" rather than failing.
    if (!zone) return std::nullopt;
    icu::UnicodeString made;
    zone->getID(made);
    if (made == UNICODE_STRING_SIMPLE(UCAL_UNKNOWN_ZONE_ID)) return std::nullopt;
    return TimeZone(std::make_shared<Impl>(std::move(zone)));
}

const std::string& TimeZone::identifier() const noexcept {
    return impl_->identifier;
}

std::int64_t TimeZone::secondsFromGMT(std::chrono::system_clock::time_point instant) const {
    std::int32_t rawOffset = 0;
    std::int32_t dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    {
        std::lock_guard lock(impl_->mutex);
        // false tells ICU the instant is in GMT, not local time; rawOffset is the standard offset
        // and dstOffset the daylight saving shift, both in milliseconds.
        impl_->zone->getOffset(static_cast<UDate>(millisecondsSinceEpoch(instant)), false, rawOffset,
                               dstOffset, status);
    }
    if (U_FAILURE(status)) throw std::runtime_error("cannot compute the time zone offset");
    // Summed in milliseconds, then divided: New York in summer gives -18000000 + 3600000 ms, so
    // -14400 s.
    return (static_cast<std::int64_t>(rawOffset) + dstOffset) / 1000;
}

CalendarComponents TimeZone::components(std::chrono::system_clock::time_point instant) const {
    using namespace std::chrono;
    // Shift to local wall time and read the proleptic Gregorian fields from the shifted instant.
    const sys_time<milliseconds> local = floor<milliseconds>(instant) + seconds(secondsFromGMT(instant));
    // Flooring to days keeps a pre-epoch local time on the day that contains it, so local - day
    // stays within 0 to 24 hours.
    const sys_days day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(local - day);
    CalendarComponents out;
    out.year = static_cast<int>(date.year());
    out.month = static_cast<int>(static_cast<unsigned>(date.month()));
    out.day = static_cast<int>(static_cast<unsigned>(date.day()));
    out.hour = static_cast<int>(time.hours().count());
    out.minute = static_cast<int>(time.minutes().count());
    out.second = static_cast<int>(time.seconds().count());
    out.millisecond = static_cast<int>(time.subseconds().count());
    // c_encoding counts Sunday as 0, so adding 1 gives 1 = Sunday ... 7 = Saturday.
    out.weekday = static_cast<int>(weekday(day).c_encoding()) + 1;
    return out;
}

std::string formatDateTime(std::chrono::system_clock::time_point instant, const TimeZone& zone) {
    const CalendarComponents c = zone.components(instant);
    char text[64];
    // Zero-padded fixed widths turn 1 March 2024 07:59:58.123 into 2024-03-01-07-59-58-123;
    // snprintf never writes past the 64 bytes.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d-%03d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.millisecond);
    return text;
}

}  // namespace qzble

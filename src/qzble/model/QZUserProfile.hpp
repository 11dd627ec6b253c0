#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "qzble/model/QZGender.hpp"

namespace qzble {

class Calendar;

/// The phone user's profile.
struct QZUserProfile {
    std::int64_t heightCM = 0;
    std::int64_t weightKG = 0;
    std::int64_t age = 0;  // as the host knows it
    QZGender gender = QZGender::unknown;
    std::string nickname;
    std::int64_t birthdaySeconds = 0;  // since 1970-01-01 00:00 UTC; 0 or less means unknown
    std::int64_t targetSteps = 0;
    std::int64_t stepDistanceCM = 0;
    std::int64_t distanceUnit = 0;
    std::int64_t temperatureUnit = 0;
    std::int64_t energyUnit = 0;

    /// The age derived from the birthday in the phone's calendar and time zone, or the stored
    /// `age` when the birthday is unknown.
    std::int64_t resolvedAge() const;
    /// The same, as of `now` (for callers that carry their own clock).
    std::int64_t resolvedAge(std::chrono::system_clock::time_point now) const;
    /// The same, as of `now` in `calendar`.
    std::int64_t resolvedAge(std::chrono::system_clock::time_point now, const Calendar& calendar) const;

    friend bool operator==(const QZUserProfile&, const QZUserProfile&) = default;
};

}  // namespace qzble

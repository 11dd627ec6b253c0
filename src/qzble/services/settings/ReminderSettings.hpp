#pragma once

#include <cstdint>

#include "qzble/model/HealthReminderSwitches.hpp"

namespace qzble {

/// A reminder that repeats at a fixed interval inside a daily window (sedentary, drink water).
struct IntervalReminder {
    bool enabled = false;
    std::uint8_t startHour = 0;
    std::uint8_t startMinute = 0;
    std::uint8_t endHour = 0;
    std::uint8_t endMinute = 0;
    std::uint8_t intervalMinutes = 0;

    friend bool operator==(const IntervalReminder&, const IntervalReminder&) = default;
};

struct AppointmentReminder;

/// A composite reminder in the device's byte form: the payload of the composite reminder command.
struct AppointedRemind {
    /// The reminder kind; the services use sport 0, medicine 1, book 2, travel 3.
    std::uint8_t remindType = 0;
    std::uint8_t index = 0;
    bool isOn = false;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t repeat = 0;

    /// Builds the byte form of `reminder` for the given kind; each number is clamped to 0-255.
    static AppointedRemind make(const AppointmentReminder& reminder, std::uint8_t remindType);

    friend bool operator==(const AppointedRemind&, const AppointedRemind&) = default;
};

/// A composite reminder without its kind.
struct AppointedReminder {
    bool enabled = false;
    std::uint8_t index = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t repeat = 0;

    friend bool operator==(const AppointedReminder&, const AppointedReminder&) = default;
};

/// A composite reminder with host-friendly integers.
struct AppointmentReminder {
    bool enabled = false;
    std::int64_t index = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t repeatDay = 0;

    friend bool operator==(const AppointmentReminder&, const AppointmentReminder&) = default;
};

}  // namespace qzble

/*
 * Plain value types for the quiet-hours windows: a do-not-disturb window in two forms and a sleep
 * window in two forms. Each is an on switch plus a start and end hour and minute stored as single
 * bytes, and each compares memberwise. Nothing here checks the hour or minute ranges, or whether
 * the end comes before the start.
 */
#pragma once

#include <cstdint>

namespace qzble {

/// The legacy do-not-disturb window.
struct IgnoreModel {
    bool on = false;
    std::uint8_t startHour = 0;
    std::uint8_t startMinute = 0;
    std::uint8_t endHour = 0;
    std::uint8_t endMinute = 0;

    friend bool operator==(const IgnoreModel&, const IgnoreModel&) = default;
};

struct DoNotDisturbSettings {
    bool enabled = false;
    // A separate flag, so the start and end times stay stored whatever it says.
    bool allDay = false;
    bool sportEnabled = false;
    std::uint8_t startHour = 0;
    std::uint8_t startMinute = 0;
    std::uint8_t endHour = 0;
    std::uint8_t endMinute = 0;

    friend bool operator==(const DoNotDisturbSettings&, const DoNotDisturbSettings&) = default;
};

struct SleepTimeRangeModel {
    bool on = false;
    std::uint8_t startHour = 0;
    std::uint8_t startMinute = 0;
    std::uint8_t endHour = 0;
    std::uint8_t endMinute = 0;

    friend bool operator==(const SleepTimeRangeModel&, const SleepTimeRangeModel&) = default;
};

struct SleepModeSettings {
    bool rangeEnabled = false;
    bool autoOpen = false;
    bool showTime = false;
    bool tracking = false;
    bool chargeRemind = false;
    std::uint8_t startHour = 0;
    std::uint8_t startMinute = 0;
    std::uint8_t endHour = 0;
    std::uint8_t endMinute = 0;

    friend bool operator==(const SleepModeSettings&, const SleepModeSettings&) = default;
};

}  // namespace qzble

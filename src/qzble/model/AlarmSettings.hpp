#pragma once

#include <cstdint>

namespace qzble {

/// An alarm in the device's own byte form.
struct TimeAlertModel {
    std::uint8_t identifier = 0;
    bool isOn = false;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t control = 0;
    std::uint8_t remindNow = 0;

    friend bool operator==(const TimeAlertModel&, const TimeAlertModel&) = default;
};

/// One alarm as the host states it, or as the device reports it.
struct AlarmSettings {
    bool enabled = false;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    /// The repeat-day byte as the device sends it.
    std::int64_t repeatDay = 0;
    /// False marks the slot as not available (status 2 on the wire).
    bool available = false;
    /// The remind-later option.
    bool laterEnabled = false;

    friend bool operator==(const AlarmSettings&, const AlarmSettings&) = default;
};

/// An alarm together with the device slot it occupies.
struct IndexedAlarmSettings {
    std::int64_t index = 0;
    AlarmSettings settings;

    friend bool operator==(const IndexedAlarmSettings&, const IndexedAlarmSettings&) = default;
};

}  // namespace qzble

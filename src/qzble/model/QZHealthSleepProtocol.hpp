#pragma once

#include <optional>
#include <string_view>

namespace qzble {

/// The rule that assigns a sleep record to a day.
enum class QZHealthSleepProtocol {
    unknown,       // no day of sleep is computed
    middayCutoff,  // a record before 12:00 belongs to the previous day
    allDay,        // a record from 20:00 on belongs to the next day
};

std::string_view toString(QZHealthSleepProtocol value);
std::optional<QZHealthSleepProtocol> QZHealthSleepProtocolFromString(std::string_view text);

}  // namespace qzble

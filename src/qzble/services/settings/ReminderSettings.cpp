#include "qzble/services/settings/ReminderSettings.hpp"

#include <algorithm>

namespace qzble {

namespace {
std::uint8_t clampToByte(std::int64_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}
}  // namespace

AppointedRemind AppointedRemind::make(const AppointmentReminder& reminder, std::uint8_t remindType) {
    return AppointedRemind{
        .remindType = remindType,
        .index = clampToByte(reminder.index),
        .isOn = reminder.enabled,
        .hour = clampToByte(reminder.hour),
        .minute = clampToByte(reminder.minute),
        .repeat = clampToByte(reminder.repeatDay),
    };
}

}  // namespace qzble

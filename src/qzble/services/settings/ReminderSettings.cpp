/*
 * Builds a composite reminder's byte form from host integers, passing each number through
 * clampedByte and copying the enabled flag and kind as given.
 */
#include "qzble/services/settings/ReminderSettings.hpp"

#include "qzble/link/detail/CommandBuilding.hpp"

namespace qzble {

using commands::clampedByte;

AppointedRemind AppointedRemind::make(const AppointmentReminder& reminder, std::uint8_t remindType) {
    return AppointedRemind{
        .remindType = remindType,
        .index = clampedByte(reminder.index),
        .isOn = reminder.enabled,
        .hour = clampedByte(reminder.hour),
        .minute = clampedByte(reminder.minute),
        .repeat = clampedByte(reminder.repeatDay),
    };
}

}  // namespace qzble

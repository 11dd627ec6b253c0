/*
 * Turns each settings call into the device frames that carry it and sends them as one ordered
 * batch through the shared executor. Most frames come from the device-setup builder, and the
 * contact calls use the user-info builder. Every public method goes through send, which hands the
 * whole list to executeInOrder. The reminder setters go through sendWithSwitches, which puts the
 * health-reminder switches frame first. Each call builds all of its frames, in a braced list or a
 * loop, before send runs, so a builder that refuses a value ends the call before anything reaches
 * the device.
 */
#include "qzble/services/settings/SettingsService.hpp"

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/services/settings/ContactSettings.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

SettingsService::SettingsService(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)) {}

// Dereferences the executor without a check, which is why the constructor requires a non-null one;
// the order of the list is the order the device receives the frames.
void SettingsService::send(const std::vector<BLECommand>& commands) {
    executeInOrder(*executor_, commands);
}

// The reminder frame arrives already built as an argument, so a refused reminder value fails in
// the caller before this switches frame is made.
void SettingsService::sendWithSwitches(const HealthReminderSwitches& switches, BLECommand reminder) {
    send({builder_.setHealthReminderSwitches(switches), std::move(reminder)});
}

void SettingsService::setLanguage(DeviceLangType language) {
    setLanguage(language, LanguageProtocol::ea80);
}

void SettingsService::setLanguage(DeviceLangType language, LanguageProtocol form) {
    send({builder_.setLanguage(language, form)});
}

void SettingsService::setRaiseToWake(bool enabled, std::optional<SicheWakeScreenSettings> siche) {
    // The raise-to-wake frame always goes first with a backHome of 0; the SiChe frame is appended
    // only when the optional holds a value.
    std::vector<BLECommand> commands{builder_.setRaiseToWake(enabled, 0)};
    if (siche) commands.push_back(builder_.setSicheWakeScreenSettings(*siche));
    send(commands);
}

// Uses the same raise-to-wake builder as setRaiseToWake, but passes the caller's backHome and
// never adds the SiChe frame.
void SettingsService::setLightScreen(bool enabled, std::int64_t backHome) {
    send({builder_.setRaiseToWake(enabled, backHome)});
}

void SettingsService::set12HourSwitch(bool enabled) {
    send({builder_.setTimeFormatter(enabled)});
}

void SettingsService::setHourlyMeasure(bool enabled) {
    send({builder_.setHourMeasure(enabled)});
}

void SettingsService::setShortVideoLikes(std::int64_t count) {
    send({builder_.setShortVideoLikes(count)});
}

void SettingsService::setDoNotDisturb(const DoNotDisturbSettings& settings) {
    send({builder_.setDoNotDisturbMode(settings), builder_.setDoNotDisturbTime(settings)});
}

void SettingsService::setSleepMode(const SleepModeSettings& settings) {
    send({builder_.setSleepModeRange(settings), builder_.setSleepModeSwitches(settings)});
}

// Sends only the second frame of setSleepMode, without the range frame.
void SettingsService::setSleepModeSwitches(const SleepModeSettings& settings) {
    send({builder_.setSleepModeSwitches(settings)});
}

void SettingsService::setHeartHealthWarning(const HeartHealthWarningSettings& settings) {
    send({builder_.setHeartHealthWarning(settings)});
}

void SettingsService::setPhysicalTraining(const PhysicalTrainingSettings& settings) {
    send({builder_.setPhysicalTraining(settings)});
}

void SettingsService::setAlarm(std::int64_t index, const AlarmSettings& settings) {
    send({builder_.setAlarm(index, settings)});
}

// Each alarm's list position becomes its slot, so three alarms go out as slots 0, 1 and 2 in list
// order. The vector is reserved at one command per alarm.
void SettingsService::setAlarms(const std::vector<AlarmSettings>& alarms) {
    std::vector<BLECommand> commands;
    commands.reserve(alarms.size());
    for (std::size_t i = 0; i < alarms.size(); ++i)
        commands.push_back(builder_.setAlarm(static_cast<std::int64_t>(i), alarms[i]));
    send(commands);
}

void SettingsService::getAlarms() {
    send({builder_.getAlarms()});
}

void SettingsService::setReminderSwitches(const HealthReminderSwitches& switches) {
    send({builder_.setHealthReminderSwitches(switches)});
}

void SettingsService::setSedentaryReminder(const HealthReminderSwitches& switches,
                                           const IntervalReminder& reminder) {
    sendWithSwitches(switches, builder_.setSedentaryReminder(reminder));
}

void SettingsService::setDrinkWaterReminder(const HealthReminderSwitches& switches,
                                            const IntervalReminder& reminder) {
    sendWithSwitches(switches, builder_.setDrinkWaterReminder(reminder));
}

// Heart-rate and overlook reminders share one builder method; only the kind constant passed with
// the number tells them apart.
void SettingsService::setHeartRateReminder(const HealthReminderSwitches& switches, std::int64_t count) {
    sendWithSwitches(switches, builder_.setHeartRateOrViewReminder(kHeartRateReminder, count));
}

void SettingsService::setOverlookReminder(const HealthReminderSwitches& switches,
                                          std::int64_t intervalMinutes) {
    sendWithSwitches(switches, builder_.setHeartRateOrViewReminder(kOverlookReminder, intervalMinutes));
}

void SettingsService::setSportReminder(const HealthReminderSwitches& switches,
                                       const AppointmentReminder& reminder) {
    // The four appointment setters differ only in the kind constant given to AppointedRemind::make
    // before the composite frame is built.
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kSportKind)));
}

void SettingsService::setMedicineReminder(const HealthReminderSwitches& switches,
                                          const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kMedicineKind)));
}

void SettingsService::setBookReminder(const HealthReminderSwitches& switches,
                                      const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kBookKind)));
}

void SettingsService::setTravelReminder(const HealthReminderSwitches& switches,
                                        const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kTravelKind)));
}

void SettingsService::setExerciseDuration(std::int64_t minutes) {
    send({builder_.setExerciseDurationRemind(minutes)});
}

void SettingsService::setNumberOfActivities(std::int64_t times) {
    send({builder_.setActivityCountRemind(times)});
}

// The SOS position is the last flagged contact, not the first: for [A sos, B, C sos] it is 2, with
// a count of 3. With no flagged contact it stays 0, which is the same value a flagged first
// contact gives.
void SettingsService::setContacts(const std::vector<ContactSettings>& contacts) {
    std::int64_t sosIndex = 0;
    for (std::size_t i = 0; i < contacts.size(); ++i)
        if (contacts[i].sos) sosIndex = static_cast<std::int64_t>(i);
    std::vector<BLECommand> commands{
        userInfoBuilder_.sendSOSContact(sosIndex, static_cast<std::int64_t>(contacts.size()))};
    // Type 0 makes each contact's slot its own position. Two contacts therefore give five frames:
    // SOS, name 0, phone 0, name 1, phone 1. An empty list sends the SOS frame alone, with
    // position 0 and count 0.
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        commands.push_back(userInfoBuilder_.sendContactName(contacts[i].name, index, 0));
        commands.push_back(userInfoBuilder_.sendContactPhone(contacts[i].phone, index, 0));
    }
    send(commands);
}

// Index 0 matters only when `type` is outside 1-3, because those three types pick a fixed slot.
void SettingsService::editContact(const ContactSettings& contact, std::int64_t type) {
    send({userInfoBuilder_.sendContactName(contact.name, 0, type),
          userInfoBuilder_.sendContactPhone(contact.phone, 0, type)});
}

// Uses the device-setup builder's end-of-sync frame, not the user-info builder's method of the
// same name.
void SettingsService::respondSettingsCrc(std::int64_t type, std::int64_t state, std::int64_t crc) {
    send({builder_.synchronizeInfoEnd(type, state, crc)});
}

}  // namespace qzble

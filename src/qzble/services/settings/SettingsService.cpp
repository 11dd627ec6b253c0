#include "qzble/services/settings/SettingsService.hpp"

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/services/settings/AlarmSettings.hpp"
#include "qzble/services/settings/QuietHoursSettings.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

namespace {
constexpr std::uint8_t kHeartRateReminder = 1;
constexpr std::uint8_t kOverlookReminder = 2;
constexpr std::uint8_t kSportKind = 0;
constexpr std::uint8_t kMedicineKind = 1;
constexpr std::uint8_t kBookKind = 2;
constexpr std::uint8_t kTravelKind = 3;
}  // namespace

SettingsService::SettingsService(std::shared_ptr<BLECommandExecutor> executor)
    : executor(std::move(executor)) {}

void SettingsService::send(const std::vector<BLECommand>& commands) {
    executeInOrder(*executor, commands);
}

void SettingsService::sendWithSwitches(const HealthReminderSwitches& switches, BLECommand reminder) {
    send({builder.setHealthReminderSwitches(switches), std::move(reminder)});
}

void SettingsService::setLanguage(DeviceLangType language) {
    setLanguage(language, LanguageProtocol::ea80);
}

void SettingsService::setLanguage(DeviceLangType language, LanguageProtocol form) {
    send({builder.setLanguage(language, form)});
}

void SettingsService::setRaiseToWake(bool enabled, std::optional<SicheWakeScreenSettings> siche) {
    std::vector<BLECommand> commands{builder.setRaiseToWake(enabled, 0)};
    if (siche) commands.push_back(builder.setSicheWakeScreenSettings(*siche));
    send(commands);
}

void SettingsService::setLightScreen(bool enabled, std::int64_t backHome) {
    send({builder.setRaiseToWake(enabled, backHome)});
}

void SettingsService::set12HourSwitch(bool enabled) {
    send({builder.setTimeFormatter(enabled)});
}

void SettingsService::setHourlyMeasure(bool enabled) {
    send({builder.setHourMeasure(enabled)});
}

void SettingsService::setShortVideoLikes(std::int64_t count) {
    send({builder.setShortVideoLikes(count)});
}

void SettingsService::setDoNotDisturb(const DoNotDisturbSettings& settings) {
    send({builder.setDoNotDisturbMode(settings), builder.setDoNotDisturbTime(settings)});
}

void SettingsService::setSleepMode(const SleepModeSettings& settings) {
    send({builder.setSleepModeRange(settings), builder.setSleepModeSwitches(settings)});
}

void SettingsService::setSleepModeSwitches(const SleepModeSettings& settings) {
    send({builder.setSleepModeSwitches(settings)});
}

void SettingsService::setHeartHealthWarning(const HeartHealthWarningSettings& settings) {
    send({builder.setHeartHealthWarning(settings)});
}

void SettingsService::setPhysicalTraining(const PhysicalTrainingSettings& settings) {
    send({builder.setPhysicalTraining(settings)});
}

void SettingsService::setAlarm(std::int64_t index, const AlarmSettings& settings) {
    send({builder.setAlarm(index, settings)});
}

void SettingsService::setAlarms(const std::vector<AlarmSettings>& alarms) {
    std::vector<BLECommand> commands;
    commands.reserve(alarms.size());
    for (std::size_t i = 0; i < alarms.size(); ++i)
        commands.push_back(builder.setAlarm(static_cast<std::int64_t>(i), alarms[i]));
    send(commands);
}

void SettingsService::getAlarms() {
    send({builder.getAlarms()});
}

void SettingsService::setReminderSwitches(const HealthReminderSwitches& switches) {
    send({builder.setHealthReminderSwitches(switches)});
}

void SettingsService::setSedentaryReminder(const HealthReminderSwitches& switches,
                                           const IntervalReminder& reminder) {
    sendWithSwitches(switches, builder.setSedentaryReminder(reminder));
}

void SettingsService::setDrinkWaterReminder(const HealthReminderSwitches& switches,
                                            const IntervalReminder& reminder) {
    sendWithSwitches(switches, builder.setDrinkWaterReminder(reminder));
}

void SettingsService::setHeartRateReminder(const HealthReminderSwitches& switches, std::int64_t count) {
    sendWithSwitches(switches, builder.setHeartRateOrViewReminder(kHeartRateReminder, count));
}

void SettingsService::setOverlookReminder(const HealthReminderSwitches& switches,
                                          std::int64_t intervalMinutes) {
    sendWithSwitches(switches, builder.setHeartRateOrViewReminder(kOverlookReminder, intervalMinutes));
}

void SettingsService::setSportReminder(const HealthReminderSwitches& switches,
                                       const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kSportKind)));
}

void SettingsService::setMedicineReminder(const HealthReminderSwitches& switches,
                                          const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kMedicineKind)));
}

void SettingsService::setBookReminder(const HealthReminderSwitches& switches,
                                      const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kBookKind)));
}

void SettingsService::setTravelReminder(const HealthReminderSwitches& switches,
                                        const AppointmentReminder& reminder) {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kTravelKind)));
}

void SettingsService::setExerciseDuration(std::int64_t minutes) {
    send({builder.setExerciseDurationRemind(minutes)});
}

void SettingsService::setNumberOfActivities(std::int64_t times) {
    send({builder.setActivityCountRemind(times)});
}

void SettingsService::respondSettingsCrc(std::int64_t type, std::int64_t state, std::int64_t crc) {
    send({builder.synchronizeInfoEnd(type, state, crc)});
}

}  // namespace qzble

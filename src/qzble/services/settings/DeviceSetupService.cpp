#include "qzble/services/settings/DeviceSetupService.hpp"

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/services/settings/AlarmSettings.hpp"
#include "qzble/services/settings/QuietHoursSettings.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/UserInfoModel.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

constexpr std::uint8_t kHeartRateReminder = 1;
constexpr std::uint8_t kOverlookReminder = 2;
constexpr std::uint8_t kSportKind = 0;
constexpr std::uint8_t kMedicineKind = 1;
constexpr std::uint8_t kBookKind = 2;
constexpr std::uint8_t kTravelKind = 3;

AppointedRemind withKind(const AppointedReminder& r, std::uint8_t kind) {
    return AppointedRemind{kind, r.index, r.enabled, r.hour, r.minute, r.repeat};
}

}  // namespace

DeviceSetupService::DeviceSetupService(std::shared_ptr<BLECommandExecutor> executor,
                                       DeviceSetupCommandBuilder builder)
    : executor(std::move(executor)), builder(builder) {}

void DeviceSetupService::send(const std::vector<BLECommand>& commands) const {
    executeInOrder(*executor, commands);
}

void DeviceSetupService::sendWithSwitches(const HealthReminderSwitches& switches, BLECommand reminder) const {
    send({builder.setHealthReminderSwitches(switches), std::move(reminder)});
}

// ---- alarms ----

void DeviceSetupService::setAlarm(const TimeAlertModel& alarm) const {
    send({builder.setAlarm(alarm)});
}

void DeviceSetupService::setAlarm(std::int64_t index, const AlarmSettings& settings) const {
    send({builder.setAlarm(index, settings)});
}

void DeviceSetupService::setAlarms(const std::vector<TimeAlertModel>& alarms) const {
    std::vector<BLECommand> commands;
    commands.reserve(alarms.size());
    for (const auto& alarm : alarms) commands.push_back(builder.setAlarm(alarm));
    send(commands);
}

void DeviceSetupService::getAlarms() const {
    send({builder.getAlarms()});
}

// ---- reminders ----

void DeviceSetupService::setSedentaryReminder(const IntervalReminder& reminder) const {
    send({builder.setSedentaryReminder(reminder)});
}

void DeviceSetupService::setSedentaryReminder(const HealthReminderSwitches& switches,
                                              const IntervalReminder& reminder) const {
    sendWithSwitches(switches, builder.setSedentaryReminder(reminder));
}

void DeviceSetupService::setDrinkWaterReminder(const IntervalReminder& reminder) const {
    send({builder.setDrinkWaterReminder(reminder)});
}

void DeviceSetupService::setDrinkWaterReminder(const HealthReminderSwitches& switches,
                                               const IntervalReminder& reminder) const {
    sendWithSwitches(switches, builder.setDrinkWaterReminder(reminder));
}

void DeviceSetupService::setHeartRateReminder(std::int64_t interval) const {
    send({builder.setHeartRateOrViewReminder(kHeartRateReminder, interval)});
}

void DeviceSetupService::setHeartRateReminder(const HealthReminderSwitches& switches,
                                              std::int64_t interval) const {
    sendWithSwitches(switches, builder.setHeartRateOrViewReminder(kHeartRateReminder, interval));
}

void DeviceSetupService::setOverlookingReminder(std::int64_t interval) const {
    send({builder.setHeartRateOrViewReminder(kOverlookReminder, interval)});
}

void DeviceSetupService::setOverlookingReminder(const HealthReminderSwitches& switches,
                                                std::int64_t interval) const {
    sendWithSwitches(switches, builder.setHeartRateOrViewReminder(kOverlookReminder, interval));
}

void DeviceSetupService::setCompositeReminder(const AppointedRemind& reminder) const {
    send({builder.setCompositeReminder(reminder)});
}

void DeviceSetupService::setCompositeReminder(const HealthReminderSwitches& switches,
                                              const AppointedRemind& reminder) const {
    sendWithSwitches(switches, builder.setCompositeReminder(reminder));
}

void DeviceSetupService::setSportReminder(const AppointedReminder& reminder) const {
    setCompositeReminder(withKind(reminder, kSportKind));
}

void DeviceSetupService::setMedicineReminder(const AppointedReminder& reminder) const {
    setCompositeReminder(withKind(reminder, kMedicineKind));
}

void DeviceSetupService::setBookReminder(const AppointedReminder& reminder) const {
    setCompositeReminder(withKind(reminder, kBookKind));
}

void DeviceSetupService::setTravelReminder(const AppointedReminder& reminder) const {
    setCompositeReminder(withKind(reminder, kTravelKind));
}

void DeviceSetupService::setSportReminder(const HealthReminderSwitches& switches,
                                          const AppointedReminder& reminder) const {
    setCompositeReminder(switches, withKind(reminder, kSportKind));
}

void DeviceSetupService::setMedicineReminder(const HealthReminderSwitches& switches,
                                             const AppointedReminder& reminder) const {
    setCompositeReminder(switches, withKind(reminder, kMedicineKind));
}

void DeviceSetupService::setBookReminder(const HealthReminderSwitches& switches,
                                         const AppointedReminder& reminder) const {
    setCompositeReminder(switches, withKind(reminder, kBookKind));
}

void DeviceSetupService::setTravelReminder(const HealthReminderSwitches& switches,
                                           const AppointedReminder& reminder) const {
    setCompositeReminder(switches, withKind(reminder, kTravelKind));
}

void DeviceSetupService::setSportReminder(const HealthReminderSwitches& switches,
                                          const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kSportKind)));
}

void DeviceSetupService::setMedicineReminder(const HealthReminderSwitches& switches,
                                             const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kMedicineKind)));
}

void DeviceSetupService::setBookReminder(const HealthReminderSwitches& switches,
                                         const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kBookKind)));
}

void DeviceSetupService::setTravelReminder(const HealthReminderSwitches& switches,
                                           const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder.setCompositeReminder(AppointedRemind::make(reminder, kTravelKind)));
}

void DeviceSetupService::setHealthReminderSwitches(std::int64_t type1, std::int64_t type2) const {
    send({builder.setHealthReminderSwitches(type1, type2)});
}

void DeviceSetupService::setHealthReminderSwitches(const HealthReminderSwitches& switches) const {
    send({builder.setHealthReminderSwitches(switches)});
}

void DeviceSetupService::setExerciseDuration(std::int64_t minutes) const {
    setExerciseDurationRemind(minutes);
}

void DeviceSetupService::setExerciseDurationRemind(std::int64_t minutes) const {
    send({builder.setExerciseDurationRemind(minutes)});
}

void DeviceSetupService::setNumberOfActivities(std::int64_t times) const {
    setActivityCountRemind(times);
}

void DeviceSetupService::setActivityCountRemind(std::int64_t count) const {
    send({builder.setActivityCountRemind(count)});
}

// ---- do-not-disturb, sleep, display, camera, language, user info ----

void DeviceSetupService::setDoNotDisturb(const IgnoreModel& window) const {
    send({builder.setDoNotDisturb(window)});
}

void DeviceSetupService::setDoNotDisturb(const DoNotDisturbSettings& settings) const {
    send({builder.setDoNotDisturbMode(settings), builder.setDoNotDisturbTime(settings)});
}

void DeviceSetupService::setDoNotDisturb(bool status, bool sportStatus) const {
    send({builder.setDoNotDisturbExtended(status, sportStatus)});
}

void DeviceSetupService::setSleepTimeRange(const SleepTimeRangeModel& range) const {
    send({builder.setSleepTimeRange(range)});
}

void DeviceSetupService::setSleepSettings(bool status, bool showTime, bool track, bool chargeRemind) const {
    send({builder.setSleepSettings(status, showTime, track, chargeRemind)});
}

void DeviceSetupService::setSleepMode(const SleepModeSettings& settings) const {
    send({builder.setSleepModeRange(settings), builder.setSleepModeSwitches(settings)});
}

void DeviceSetupService::setSleepModeSwitches(const SleepModeSettings& settings) const {
    send({builder.setSleepModeSwitches(settings)});
}

void DeviceSetupService::setHeartHealthWarning(bool aerobicStatus, std::int64_t aerobicMax, bool restStatus,
                                               std::int64_t restMin, std::int64_t restMax, bool sleepStatus,
                                               std::int64_t sleepMin, std::int64_t sleepMax) const {
    send({builder.setHeartHealthWarning(aerobicStatus, aerobicMax, restStatus, restMin, restMax, sleepStatus,
                                        sleepMin, sleepMax)});
}

void DeviceSetupService::setHeartHealthWarning(const HeartHealthWarningSettings& settings) const {
    send({builder.setHeartHealthWarning(settings)});
}

void DeviceSetupService::setTraining(bool autoStatus, bool startPrompt, bool stopPrompt,
                                     bool keyPause) const {
    send({builder.setTraining(autoStatus, startPrompt, stopPrompt, keyPause)});
}

void DeviceSetupService::setPhysicalTraining(const PhysicalTrainingSettings& settings) const {
    send({builder.setPhysicalTraining(settings)});
}

void DeviceSetupService::setRaiseToWake(bool enabled, std::optional<SicheWakeScreenSettings> siche) const {
    std::vector<BLECommand> commands{builder.setRaiseToWake(enabled, 0)};
    if (siche) commands.push_back(builder.setSicheWakeScreenSettings(*siche));
    send(commands);
}

void DeviceSetupService::setRaiseToWake(bool enabled, std::int64_t) const {
    setRaiseToWake(enabled, std::nullopt);
}

void DeviceSetupService::setHourMeasure(bool enabled) const {
    send({builder.setHourMeasure(enabled)});
}

void DeviceSetupService::takePicture(bool enabled) const {
    send({builder.setTakePicture(enabled)});
}

void DeviceSetupService::sendCameraPreviewState(bool isResume) const {
    send({builder.sendCameraPreviewState(isResume)});
}

void DeviceSetupService::sendCameraPhotoState(std::int64_t state, std::int64_t error,
                                              std::int64_t number) const {
    send({builder.sendCameraPhotoState(state, error, number)});
}

void DeviceSetupService::setTimeFormatter(bool hour12) const {
    send({builder.setTimeFormatter(hour12)});
}

void DeviceSetupService::setLanguage(DeviceLangType language) const {
    setLanguage(language, LanguageProtocol::ea80);
}

void DeviceSetupService::setLanguage(DeviceLangType language, LanguageProtocol form) const {
    send({builder.setLanguage(language, form)});
}

void DeviceSetupService::syncUserInfo(const UserInfoModel& info) const {
    send({builder.syncUserInfo(info)});
}

void DeviceSetupService::syncUserInfo(const UserInfoModel& info, std::chrono::system_clock::time_point now,
                                      const TimeZone& zone) const {
    send({builder.syncUserInfo(info, now, zone)});
}

void DeviceSetupService::synchronizeInfoEnd(std::int64_t type, std::int64_t compare, std::int64_t crc) const {
    send({builder.synchronizeInfoEnd(type, compare, crc)});
}

// ---- weather, notifications, queries, QR code, maintenance ----

void DeviceSetupService::sendWeather7Days(const std::vector<WeatherDailyModel>& days) const {
    send({builder.sendWeather7Days(days)});
}

void DeviceSetupService::sendWeatherHighLow(const std::vector<WeatherDailyModel>& days) const {
    send({builder.sendWeatherHighLow(days)});
}

void DeviceSetupService::sendWeatherCity(const std::string& city) const {
    send({builder.sendWeatherCity(city)});
}

void DeviceSetupService::sendWeatherUVPressure(std::int64_t uvIndex, std::int64_t pressure) const {
    send({builder.sendWeatherUVPressure(uvIndex, pressure)});
}

void DeviceSetupService::sendWeatherExpand(const std::vector<WeatherHourlyModel>& hourly,
                                           std::int64_t uvIndex, std::int64_t startHour) const {
    send({builder.sendWeatherExpand(hourly, uvIndex, startHour)});
}

void DeviceSetupService::sendWeatherPressureAltitude(const std::vector<std::int64_t>& pressures,
                                                     std::int64_t altitude, std::int64_t updateHour,
                                                     std::int64_t updateMin) const {
    send({builder.sendWeatherPressureAltitude(pressures, altitude, updateHour, updateMin)});
}

void DeviceSetupService::setWeatherSwitch(bool enabled) const {
    send({builder.sendWeatherSwitch(enabled)});
}

void DeviceSetupService::setDefaultWeatherUnit(bool isFahrenheit) const {
    send({builder.setDefaultWeatherUnit(isFahrenheit)});
}

void DeviceSetupService::setNotification(NotifyType type, bool enabled) const {
    send({builder.setNotification(type, enabled)});
}

void DeviceSetupService::setMessageNotify(bool redPoint, bool notify, bool hideDetails) const {
    send({builder.setMessageNotify(redPoint, notify, hideDetails)});
}

void DeviceSetupService::getBatteryLevel() const {
    send({builder.getBatteryLevel()});
}

void DeviceSetupService::getVersion(bool isConnect) const {
    send({builder.getVersion(isConnect)});
}

void DeviceSetupService::getVersionV2() const {
    send({builder.getVersionV2()});
}

void DeviceSetupService::getDeviceSN() const {
    send({builder.getDeviceSN()});
}

void DeviceSetupService::sendQRCode(const std::string& text, std::uint8_t bindType) const {
    send({builder.sendQRCode(text, bindType)});
}

void DeviceSetupService::findDevice() const {
    send({builder.findDevice()});
}

void DeviceSetupService::factoryReset() const {
    send({builder.factoryReset()});
}

void DeviceSetupService::sendEnterISP() const {
    send({builder.sendEnterISP()});
}

void DeviceSetupService::sendRespondHeartBeat() const {
    send({builder.sendRespondHeartBeat()});
}

}  // namespace qzble

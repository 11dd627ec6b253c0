/*
 * Turns each settings request into frames from builder_ and writes them through the shared
 * executor. Every public method builds all of its frames inside the list it passes to send, so a
 * builder refusal happens before the first frame reaches executeInOrder. When a call sends two
 * frames, their order in that list is the order they are written. Reminder calls that also take
 * HealthReminderSwitches go through sendWithSwitches, which puts the switches frame first. The
 * four named appointed reminders become composite reminders tagged with a kind constant. The only
 * state is the executor pointer and the builder, both set in the constructor; every method is
 * const and leaves them unchanged, so copies of the service share one executor.
 */
#include "qzble/services/settings/DeviceSetupService.hpp"

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/UserInfoModel.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

// Copies an AppointedReminder into the composite form with kind first. Aggregate initialization
// fills AppointedRemind's fields in declaration order, so this list must follow that order.
AppointedRemind withKind(const AppointedReminder& r, std::uint8_t kind) {
    return AppointedRemind{kind, r.index, r.enabled, r.hour, r.minute, r.repeat};
}

}  // namespace

// The executor is moved in and shared with every copy of the service, while the builder is held by
// value. send dereferences executor_, so the pointer must not be null.
DeviceSetupService::DeviceSetupService(std::shared_ptr<BLECommandExecutor> executor,
                                       DeviceSetupCommandBuilder builder)
    : executor_(std::move(executor)), builder_(builder) {}

// The single path to the device: each public method ends here, passing its frames in the order
// they must be written.
void DeviceSetupService::send(const std::vector<BLECommand>& commands) const {
    executeInOrder(*executor_, commands);
}

// The caller builds the reminder frame before this runs, and the switches frame is built here.
// Both exist before send, and the switches frame is listed first.
void DeviceSetupService::sendWithSwitches(const HealthReminderSwitches& switches, BLECommand reminder) const {
    send({builder_.setHealthReminderSwitches(switches), std::move(reminder)});
}

// ---- alarms ----

void DeviceSetupService::setAlarm(const TimeAlertModel& alarm) const {
    // The two setAlarm forms differ only in which builder overload makes the frame.
    send({builder_.setAlarm(alarm)});
}

void DeviceSetupService::setAlarm(std::int64_t index, const AlarmSettings& settings) const {
    send({builder_.setAlarm(index, settings)});
}

// Every frame is built before any is sent, so a refused alarm anywhere in the list means none is
// sent. An empty list calls send with no frames.
void DeviceSetupService::setAlarms(const std::vector<TimeAlertModel>& alarms) const {
    std::vector<BLECommand> commands;
    commands.reserve(alarms.size());
    for (const auto& alarm : alarms) commands.push_back(builder_.setAlarm(alarm));
    send(commands);
}

// Only the query frame is built here; the device's answer is not returned to the caller.
void DeviceSetupService::getAlarms() const {
    send({builder_.getAlarms()});
}

// ---- reminders ----

void DeviceSetupService::setSedentaryReminder(const IntervalReminder& reminder) const {
    // Plain form: the reminder frame alone, without the switches frame.
    send({builder_.setSedentaryReminder(reminder)});
}

void DeviceSetupService::setSedentaryReminder(const HealthReminderSwitches& switches,
                                              const IntervalReminder& reminder) const {
    // The same reminder frame, preceded by the switches frame.
    sendWithSwitches(switches, builder_.setSedentaryReminder(reminder));
}

void DeviceSetupService::setDrinkWaterReminder(const IntervalReminder& reminder) const {
    send({builder_.setDrinkWaterReminder(reminder)});
}

void DeviceSetupService::setDrinkWaterReminder(const HealthReminderSwitches& switches,
                                               const IntervalReminder& reminder) const {
    sendWithSwitches(switches, builder_.setDrinkWaterReminder(reminder));
}

// Heart-rate and overlooking reminders share one builder method and differ only in the kind
// constant they pass.
void DeviceSetupService::setHeartRateReminder(std::int64_t interval) const {
    send({builder_.setHeartRateOrViewReminder(kHeartRateReminder, interval)});
}

void DeviceSetupService::setHeartRateReminder(const HealthReminderSwitches& switches,
                                              std::int64_t interval) const {
    sendWithSwitches(switches, builder_.setHeartRateOrViewReminder(kHeartRateReminder, interval));
}

void DeviceSetupService::setOverlookingReminder(std::int64_t interval) const {
    send({builder_.setHeartRateOrViewReminder(kOverlookReminder, interval)});
}

void DeviceSetupService::setOverlookingReminder(const HealthReminderSwitches& switches,
                                                std::int64_t interval) const {
    sendWithSwitches(switches, builder_.setHeartRateOrViewReminder(kOverlookReminder, interval));
}

// The generic composite form. The sport, medicine, book and travel forms below reach it with their
// own kind.
void DeviceSetupService::setCompositeReminder(const AppointedRemind& reminder) const {
    send({builder_.setCompositeReminder(reminder)});
}

void DeviceSetupService::setCompositeReminder(const HealthReminderSwitches& switches,
                                              const AppointedRemind& reminder) const {
    sendWithSwitches(switches, builder_.setCompositeReminder(reminder));
}

// Tags the reminder with kSportKind and reuses the composite path; the three methods that follow
// do the same with their own kind.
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

// The forms that take switches call the two-argument setCompositeReminder, so the switches frame
// goes ahead of the reminder.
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

// AppointmentReminder forms build the composite through AppointedRemind::make instead of withKind,
// then send it with the switches frame first.
void DeviceSetupService::setSportReminder(const HealthReminderSwitches& switches,
                                          const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kSportKind)));
}

void DeviceSetupService::setMedicineReminder(const HealthReminderSwitches& switches,
                                             const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kMedicineKind)));
}

void DeviceSetupService::setBookReminder(const HealthReminderSwitches& switches,
                                         const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kBookKind)));
}

void DeviceSetupService::setTravelReminder(const HealthReminderSwitches& switches,
                                           const AppointmentReminder& reminder) const {
    sendWithSwitches(switches, builder_.setCompositeReminder(AppointedRemind::make(reminder, kTravelKind)));
}

// Two forms of the switches frame: raw type values, or the HealthReminderSwitches struct that the
// reminder forms above also send.
void DeviceSetupService::setHealthReminderSwitches(std::int64_t type1, std::int64_t type2) const {
    send({builder_.setHealthReminderSwitches(type1, type2)});
}

void DeviceSetupService::setHealthReminderSwitches(const HealthReminderSwitches& switches) const {
    send({builder_.setHealthReminderSwitches(switches)});
}

// Alias of setExerciseDurationRemind; both send the same frame.
void DeviceSetupService::setExerciseDuration(std::int64_t minutes) const {
    setExerciseDurationRemind(minutes);
}

void DeviceSetupService::setExerciseDurationRemind(std::int64_t minutes) const {
    send({builder_.setExerciseDurationRemind(minutes)});
}

// Alias of setActivityCountRemind, passing the argument through unchanged.
void DeviceSetupService::setNumberOfActivities(std::int64_t times) const {
    setActivityCountRemind(times);
}

void DeviceSetupService::setActivityCountRemind(std::int64_t count) const {
    send({builder_.setActivityCountRemind(count)});
}

// ---- do-not-disturb, sleep, display, camera, language, user info ----

void DeviceSetupService::setDoNotDisturb(const IgnoreModel& window) const {
    // The IgnoreModel form sends one frame; the settings form below sends two.
    send({builder_.setDoNotDisturb(window)});
}

void DeviceSetupService::setDoNotDisturb(const DoNotDisturbSettings& settings) const {
    // The mode frame goes before the time frame, and both are built before either is sent.
    send({builder_.setDoNotDisturbMode(settings), builder_.setDoNotDisturbTime(settings)});
}

// One frame carrying both status flags.
void DeviceSetupService::setDoNotDisturb(bool status, bool sportStatus) const {
    send({builder_.setDoNotDisturbExtended(status, sportStatus)});
}

void DeviceSetupService::setSleepTimeRange(const SleepTimeRangeModel& range) const {
    send({builder_.setSleepTimeRange(range)});
}

void DeviceSetupService::setSleepSettings(bool status, bool showTime, bool track, bool chargeRemind) const {
    send({builder_.setSleepSettings(status, showTime, track, chargeRemind)});
}

void DeviceSetupService::setSleepMode(const SleepModeSettings& settings) const {
    // Range frame first, then switches. setSleepModeSwitches below sends only the switches frame,
    // from the same settings.
    send({builder_.setSleepModeRange(settings), builder_.setSleepModeSwitches(settings)});
}

void DeviceSetupService::setSleepModeSwitches(const SleepModeSettings& settings) const {
    send({builder_.setSleepModeSwitches(settings)});
}

void DeviceSetupService::setHeartHealthWarning(bool aerobicStatus, std::int64_t aerobicMax, bool restStatus,
                                               std::int64_t restMin, std::int64_t restMax, bool sleepStatus,
                                               std::int64_t sleepMin, std::int64_t sleepMax) const {
    // Positional form; the HeartHealthWarningSettings overload below hands a struct to the
    // builder's other overload.
    send({builder_.setHeartHealthWarning(aerobicStatus, aerobicMax, restStatus, restMin, restMax, sleepStatus,
                                         sleepMin, sleepMax)});
}

void DeviceSetupService::setHeartHealthWarning(const HeartHealthWarningSettings& settings) const {
    send({builder_.setHeartHealthWarning(settings)});
}

void DeviceSetupService::setTraining(bool autoStatus, bool startPrompt, bool stopPrompt,
                                     bool keyPause) const {
    send({builder_.setTraining(autoStatus, startPrompt, stopPrompt, keyPause)});
}

void DeviceSetupService::setPhysicalTraining(const PhysicalTrainingSettings& settings) const {
    send({builder_.setPhysicalTraining(settings)});
}

void DeviceSetupService::setRaiseToWake(bool enabled, std::optional<SicheWakeScreenSettings> siche) const {
    // The builder always receives 0 as its second argument. The SiChe frame follows only when
    // siche holds a value.
    std::vector<BLECommand> commands{builder_.setRaiseToWake(enabled, 0)};
    if (siche) commands.push_back(builder_.setSicheWakeScreenSettings(*siche));
    send(commands);
}

void DeviceSetupService::setRaiseToWake(bool enabled, std::int64_t) const {
    // The integer argument is discarded, so this behaves the same as passing no SiChe settings.
    setRaiseToWake(enabled, std::nullopt);
}

void DeviceSetupService::setHourMeasure(bool enabled) const {
    send({builder_.setHourMeasure(enabled)});
}

void DeviceSetupService::takePicture(bool enabled) const {
    // takePicture maps to the builder's setTakePicture.
    send({builder_.setTakePicture(enabled)});
}

void DeviceSetupService::sendCameraPreviewState(bool isResume) const {
    send({builder_.sendCameraPreviewState(isResume)});
}

void DeviceSetupService::sendCameraPhotoState(std::int64_t state, std::int64_t error,
                                              std::int64_t number) const {
    // All three camera values go to the builder unchanged.
    send({builder_.sendCameraPhotoState(state, error, number)});
}

void DeviceSetupService::setTimeFormatter(bool hour12) const {
    send({builder_.setTimeFormatter(hour12)});
}

void DeviceSetupService::setLanguage(DeviceLangType language) const {
    // Without an explicit protocol, the language is sent in the ea80 form.
    setLanguage(language, LanguageProtocol::ea80);
}

void DeviceSetupService::setLanguage(DeviceLangType language, LanguageProtocol form) const {
    send({builder_.setLanguage(language, form)});
}

void DeviceSetupService::syncUserInfo(const UserInfoModel& info) const {
    // Forwards to the builder form that reads the clock and the current zone itself.
    send({builder_.syncUserInfo(info)});
}

void DeviceSetupService::syncUserInfo(const UserInfoModel& info, std::chrono::system_clock::time_point now,
                                      const TimeZone& zone) const {
    // Uses the given now and zone, for a caller that needs a fixed age.
    send({builder_.syncUserInfo(info, now, zone)});
}

void DeviceSetupService::synchronizeInfoEnd(std::int64_t type, std::int64_t compare, std::int64_t crc) const {
    // The builder checks type, compare and crc before anything is sent.
    send({builder_.synchronizeInfoEnd(type, compare, crc)});
}

// ---- weather, notifications, queries, QR code, maintenance ----

void DeviceSetupService::sendWeather7Days(const std::vector<WeatherDailyModel>& days) const {
    // Both daily forms need exactly seven days; the builder refuses any other count.
    send({builder_.sendWeather7Days(days)});
}

void DeviceSetupService::sendWeatherHighLow(const std::vector<WeatherDailyModel>& days) const {
    send({builder_.sendWeatherHighLow(days)});
}

void DeviceSetupService::sendWeatherCity(const std::string& city) const {
    // The builder refuses city names longer than 255 bytes.
    send({builder_.sendWeatherCity(city)});
}

void DeviceSetupService::sendWeatherUVPressure(std::int64_t uvIndex, std::int64_t pressure) const {
    send({builder_.sendWeatherUVPressure(uvIndex, pressure)});
}

void DeviceSetupService::sendWeatherExpand(const std::vector<WeatherHourlyModel>& hourly,
                                           std::int64_t uvIndex, std::int64_t startHour) const {
    // hourly may be empty, in which case the builder skips the UV check.
    send({builder_.sendWeatherExpand(hourly, uvIndex, startHour)});
}

void DeviceSetupService::sendWeatherPressureAltitude(const std::vector<std::int64_t>& pressures,
                                                     std::int64_t altitude, std::int64_t updateHour,
                                                     std::int64_t updateMin) const {
    send({builder_.sendWeatherPressureAltitude(pressures, altitude, updateHour, updateMin)});
}

void DeviceSetupService::setWeatherSwitch(bool enabled) const {
    // The service's setWeatherSwitch maps to the builder's sendWeatherSwitch.
    send({builder_.sendWeatherSwitch(enabled)});
}

void DeviceSetupService::setDefaultWeatherUnit(bool isFahrenheit) const {
    send({builder_.setDefaultWeatherUnit(isFahrenheit)});
}

void DeviceSetupService::setNotification(NotifyType type, bool enabled) const {
    // Only the NotifyType form is offered here; the builder's integer-id form has no service
    // method.
    send({builder_.setNotification(type, enabled)});
}

void DeviceSetupService::setMessageNotify(bool redPoint, bool notify, bool hideDetails) const {
    send({builder_.setMessageNotify(redPoint, notify, hideDetails)});
}

void DeviceSetupService::getBatteryLevel() const {
    // Query methods send only the request and return nothing.
    send({builder_.getBatteryLevel()});
}

void DeviceSetupService::getVersion(bool isConnect) const {
    send({builder_.getVersion(isConnect)});
}

void DeviceSetupService::getVersionV2() const {
    send({builder_.getVersionV2()});
}

void DeviceSetupService::getDeviceSN() const {
    send({builder_.getDeviceSN()});
}

void DeviceSetupService::sendQRCode(const std::string& text, std::uint8_t bindType) const {
    // The builder limits the QR text to 65532 bytes.
    send({builder_.sendQRCode(text, bindType)});
}

void DeviceSetupService::findDevice() const {
    send({builder_.findDevice()});
}

void DeviceSetupService::factoryReset() const {
    // factoryReset and sendEnterISP go out like any other single frame, with no confirmation step
    // here.
    send({builder_.factoryReset()});
}

void DeviceSetupService::sendEnterISP() const {
    send({builder_.sendEnterISP()});
}

void DeviceSetupService::sendRespondHeartBeat() const {
    // Sends the heartbeat reply frame on demand; nothing in this class calls it.
    send({builder_.sendRespondHeartBeat()});
}

}  // namespace qzble

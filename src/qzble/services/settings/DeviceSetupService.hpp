#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/model/HealthWarningSettings.hpp"
#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;
struct AppointedReminder;
struct AppointmentReminder;

/// Sends the device's settings frames directly, for hosts that build it themselves over any
/// executor (usually a session's). Each method builds its frame(s), sends them one after the
/// other and returns once the last is written (queries: once the device's answer arrived, which
/// is dropped: it reaches the host through the session's events and device information). The
/// first failure ends a call with the executor's error; later frames are not sent, earlier ones
/// stay applied. Arguments a frame cannot carry are refused with `protocolInvalid` before anything
/// is sent. A value type: copies send through the same executor; calls may overlap.
struct DeviceSetupService {
    /// Both required; `executor` must not be null.
    DeviceSetupService(std::shared_ptr<BLECommandExecutor> executor, DeviceSetupCommandBuilder builder);

    // ---- alarms ----
    void setAlarm(const TimeAlertModel& alarm) const;
    void setAlarm(std::int64_t index, const AlarmSettings& settings) const;
    void setAlarms(const std::vector<TimeAlertModel>& alarms) const;
    void getAlarms() const;

    // ---- reminders; the forms with `switches` send the switches frame first ----
    void setSedentaryReminder(const IntervalReminder& reminder) const;
    void setSedentaryReminder(const HealthReminderSwitches& switches, const IntervalReminder& reminder) const;
    void setDrinkWaterReminder(const IntervalReminder& reminder) const;
    void setDrinkWaterReminder(const HealthReminderSwitches& switches,
                               const IntervalReminder& reminder) const;
    void setHeartRateReminder(std::int64_t interval) const;
    void setHeartRateReminder(const HealthReminderSwitches& switches, std::int64_t interval) const;
    void setOverlookingReminder(std::int64_t interval) const;
    void setOverlookingReminder(const HealthReminderSwitches& switches, std::int64_t interval) const;
    void setCompositeReminder(const AppointedRemind& reminder) const;
    void setCompositeReminder(const HealthReminderSwitches& switches, const AppointedRemind& reminder) const;
    void setSportReminder(const AppointedReminder& reminder) const;
    void setMedicineReminder(const AppointedReminder& reminder) const;
    void setBookReminder(const AppointedReminder& reminder) const;
    void setTravelReminder(const AppointedReminder& reminder) const;
    void setSportReminder(const HealthReminderSwitches& switches, const AppointedReminder& reminder) const;
    void setMedicineReminder(const HealthReminderSwitches& switches, const AppointedReminder& reminder) const;
    void setBookReminder(const HealthReminderSwitches& switches, const AppointedReminder& reminder) const;
    void setTravelReminder(const HealthReminderSwitches& switches, const AppointedReminder& reminder) const;
    /// The integer forms clamp each field to 0-255.
    void setSportReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder) const;
    void setMedicineReminder(const HealthReminderSwitches& switches,
                             const AppointmentReminder& reminder) const;
    void setBookReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder) const;
    void setTravelReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder) const;
    void setHealthReminderSwitches(std::int64_t type1, std::int64_t type2) const;
    void setHealthReminderSwitches(const HealthReminderSwitches& switches) const;
    void setExerciseDuration(std::int64_t minutes) const;
    void setExerciseDurationRemind(std::int64_t minutes) const;
    void setNumberOfActivities(std::int64_t times) const;
    void setActivityCountRemind(std::int64_t count) const;

    // ---- do-not-disturb, sleep, display, camera, language, user info ----
    void setDoNotDisturb(const IgnoreModel& window) const;
    /// The mode frame, then the time frame.
    void setDoNotDisturb(const DoNotDisturbSettings& settings) const;
    void setDoNotDisturb(bool status, bool sportStatus) const;
    void setSleepTimeRange(const SleepTimeRangeModel& range) const;
    void setSleepSettings(bool status, bool showTime, bool track, bool chargeRemind) const;
    /// The range frame, then the switches frame.
    void setSleepMode(const SleepModeSettings& settings) const;
    void setSleepModeSwitches(const SleepModeSettings& settings) const;
    void setHeartHealthWarning(bool aerobicStatus, std::int64_t aerobicMax, bool restStatus,
                               std::int64_t restMin, std::int64_t restMax, bool sleepStatus,
                               std::int64_t sleepMin, std::int64_t sleepMax) const;
    void setHeartHealthWarning(const HeartHealthWarningSettings& settings) const;
    void setTraining(bool autoStatus, bool startPrompt, bool stopPrompt, bool keyPause) const;
    void setPhysicalTraining(const PhysicalTrainingSettings& settings) const;
    /// The raise-to-wake frame, then the SiChe wake-screen frame when `siche` is given.
    void setRaiseToWake(bool enabled, std::optional<SicheWakeScreenSettings> siche) const;
    /// The raise-to-wake frame alone; `backHome` is not sent.
    void setRaiseToWake(bool enabled, std::int64_t backHome) const;
    void setHourMeasure(bool enabled) const;
    void takePicture(bool enabled) const;
    void sendCameraPreviewState(bool isResume) const;
    void sendCameraPhotoState(std::int64_t state, std::int64_t error, std::int64_t number) const;
    void setTimeFormatter(bool hour12) const;
    /// The EA 80 form.
    void setLanguage(DeviceLangType language) const;
    void setLanguage(DeviceLangType language, LanguageProtocol form) const;
    /// The age is taken in the phone's current zone, now.
    void syncUserInfo(const UserInfoModel& info) const;
    void syncUserInfo(const UserInfoModel& info, std::chrono::system_clock::time_point now,
                      const TimeZone& zone) const;
    void synchronizeInfoEnd(std::int64_t type, std::int64_t compare, std::int64_t crc) const;

    // ---- weather, notifications, queries, QR code, maintenance ----
    void sendWeather7Days(const std::vector<WeatherDailyModel>& days) const;
    void sendWeatherHighLow(const std::vector<WeatherDailyModel>& days) const;
    void sendWeatherCity(const std::string& city) const;
    void sendWeatherUVPressure(std::int64_t uvIndex, std::int64_t pressure) const;
    void sendWeatherExpand(const std::vector<WeatherHourlyModel>& hourly, std::int64_t uvIndex,
                           std::int64_t startHour) const;
    void sendWeatherPressureAltitude(const std::vector<std::int64_t>& pressures, std::int64_t altitude,
                                     std::int64_t updateHour, std::int64_t updateMin) const;
    void setWeatherSwitch(bool enabled) const;
    void setDefaultWeatherUnit(bool isFahrenheit) const;
    void setNotification(NotifyType type, bool enabled) const;
    void setMessageNotify(bool redPoint, bool notify, bool hideDetails) const;
    void getBatteryLevel() const;
    void getVersion(bool isConnect) const;
    void getVersionV2() const;
    void getDeviceSN() const;
    void sendQRCode(const std::string& text, std::uint8_t bindType) const;
    void findDevice() const;
    void factoryReset() const;
    void sendEnterISP() const;
    void sendRespondHeartBeat() const;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const DeviceSetupCommandBuilder& builder() const { return builder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    DeviceSetupCommandBuilder builder_;
    void send(const std::vector<BLECommand>& commands) const;
    void sendWithSwitches(const HealthReminderSwitches& switches, BLECommand reminder) const;
};

}  // namespace qzble

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/DeviceLangType.hpp"
#include "qzble/services/settings/DeviceWifiApOpenReason.hpp"
#include "qzble/services/settings/LanguageProtocol.hpp"
#include "qzble/services/settings/NotifyType.hpp"

namespace qzble {

struct AlarmSettings;
struct AppointedRemind;
struct DoNotDisturbSettings;
struct HealthReminderSwitches;
struct HeartHealthWarningSettings;
struct IgnoreModel;
struct IntervalReminder;
struct PhysicalTrainingSettings;
struct SicheWakeScreenSettings;
struct SleepModeSettings;
struct SleepTimeRangeModel;
struct TimeAlertModel;
struct UserInfoModel;
struct WeatherDailyModel;
struct WeatherHourlyModel;
class TimeZone;

/// Builds the settings frames of the device protocol. Stateless and pure: it never sends and
/// never waits; two builders are interchangeable and may be used from any thread.
///
/// Frames come in three families: standard `AB 00 LL FF CMD 80 ...`, settings
/// `EA 00 LL FF CMD 01 ...` and feature `EA 00 LL 00 CMD KEY ...`. Integer arguments are either
/// clamped to 0-255 or strict: a strict argument outside its range (and a list or text the frame
/// cannot carry) is refused with `QZBLEError::protocolInvalidMessage` instead of being cut into a
/// wrong byte, so a caller never sends a frame it did not mean.
struct DeviceSetupCommandBuilder {
    // ---- alarms and reminders ----
    BLECommand setAlarm(const TimeAlertModel& alarm) const;
    /// Index, hour, minute and repeat day are clamped; status 2 marks an unavailable slot.
    BLECommand setAlarm(std::int64_t index, const AlarmSettings& settings) const;
    /// The only query here: awaits the device's 0x73 answer.
    BLECommand getAlarms() const;

    BLECommand setSedentaryReminder(const IntervalReminder& reminder) const;
    BLECommand setDrinkWaterReminder(const IntervalReminder& reminder) const;
    /// `interval` strict 0-255.
    BLECommand setHeartRateOrViewReminder(std::uint8_t type, std::int64_t interval) const;
    /// `minutes` strict 0-255.
    BLECommand setExerciseDurationRemind(std::int64_t minutes) const;
    /// `count` strict 0-255.
    BLECommand setActivityCountRemind(std::int64_t count) const;
    BLECommand setExerciseDuration(std::int64_t minutes) const { return setExerciseDurationRemind(minutes); }
    BLECommand setNumberOfActivities(std::int64_t times) const { return setActivityCountRemind(times); }
    BLECommand setCompositeReminder(const AppointedRemind& reminder) const;
    /// Both masks strict 0-255.
    BLECommand setHealthReminderSwitches(std::int64_t type1, std::int64_t type2) const;
    BLECommand setHealthReminderSwitches(const HealthReminderSwitches& switches) const;

    // ---- do-not-disturb and sleep ----
    BLECommand setDoNotDisturb(const IgnoreModel& window) const;
    /// The time range of the settings; its switches travel in `setDoNotDisturbMode`.
    BLECommand setDoNotDisturbTime(const DoNotDisturbSettings& settings) const;
    BLECommand setDoNotDisturbMode(const DoNotDisturbSettings& settings) const;
    BLECommand setDoNotDisturbExtended(bool status, bool sportStatus) const;
    BLECommand setSleepTimeRange(const SleepTimeRangeModel& range) const;
    /// The time range of the settings; its switches travel in `setSleepModeSwitches`.
    BLECommand setSleepModeRange(const SleepModeSettings& settings) const;
    BLECommand setSleepSettings(bool status, bool showTime, bool track, bool chargeRemind) const;
    BLECommand setSleepModeSwitches(const SleepModeSettings& settings) const;

    // ---- display, camera, Wi-Fi access point, language, health warning, training ----
    /// The back-home value is not part of the frame.
    BLECommand setRaiseToWake(bool enabled, std::int64_t backHome) const;
    BLECommand setHourMeasure(bool enabled) const;
    BLECommand setTakePicture(bool enabled) const;
    BLECommand setTimeFormatter(bool hour12) const;
    /// Carries the low 16 bits of the count.
    BLECommand setShortVideoLikes(std::int64_t count) const;
    BLECommand setSicheWakeScreenSettings(const SicheWakeScreenSettings& settings) const;
    BLECommand sendCameraPreviewState(bool isResume) const;
    /// All three values clamped.
    BLECommand sendCameraPhotoState(std::int64_t state, std::int64_t error, std::int64_t number) const;
    /// Without a reason the frame is one byte shorter.
    BLECommand openWifiAp(std::optional<DeviceWifiApOpenReason> reason) const;
    BLECommand closeWifiAp() const;
    BLECommand setLanguage(DeviceLangType language, LanguageProtocol form) const;
    /// The five limits strict 0-255.
    BLECommand setHeartHealthWarning(bool aerobicStatus, std::int64_t aerobicMax, bool restStatus,
                                     std::int64_t restMin, std::int64_t restMax, bool sleepStatus,
                                     std::int64_t sleepMin, std::int64_t sleepMax) const;
    BLECommand setHeartHealthWarning(const HeartHealthWarningSettings& settings) const;
    BLECommand setTraining(bool autoStatus, bool startPrompt, bool stopPrompt, bool keyPause) const;
    BLECommand setPhysicalTraining(const PhysicalTrainingSettings& settings) const;

    // ---- weather ----
    /// Exactly seven days; each day's code and truncated average temperature.
    BLECommand sendWeather7Days(const std::vector<WeatherDailyModel>& days) const;
    /// Exactly seven days; each day's high, then low.
    BLECommand sendWeatherHighLow(const std::vector<WeatherDailyModel>& days) const;
    /// At most 255 UTF-8 bytes; packetized above 20 bytes.
    BLECommand sendWeatherCity(const std::string& city) const;
    /// `uvIndex` strict 0-255, `pressure` strict 0-65535.
    BLECommand sendWeatherUVPressure(std::int64_t uvIndex, std::int64_t pressure) const;
    /// At most 255 hours; `startHour` strict 0-255, `uvIndex` too when there are hours; each
    /// hour's wind 0-65535 and humidity 0-255, strict.
    BLECommand sendWeatherExpand(const std::vector<WeatherHourlyModel>& hourly, std::int64_t uvIndex,
                                 std::int64_t startHour) const;
    /// At most 32763 pressures of 0-65535; |altitude| at most 65535; hour and minute 0-255.
    BLECommand sendWeatherPressureAltitude(const std::vector<std::int64_t>& pressures, std::int64_t altitude,
                                           std::int64_t updateHour, std::int64_t updateMin) const;
    /// The one frame with header 0xFF.
    BLECommand sendWeatherSwitch(bool enabled) const;
    BLECommand setDefaultWeatherUnit(bool isFahrenheit) const;

    // ---- notifications, queries, QR code, maintenance ----
    BLECommand setNotification(NotifyType type, bool enabled) const;
    /// `messageID` clamped.
    BLECommand setNotification(std::int64_t messageID, bool enabled) const;
    BLECommand setMessageNotify(bool redPoint, bool notify, bool hideDetails) const;
    BLECommand getBatteryLevel() const;
    BLECommand getVersion(bool isConnect) const;
    BLECommand getVersionV2() const;
    BLECommand getDeviceSN() const;
    BLECommand findDevice() const;
    BLECommand factoryReset() const;
    BLECommand sendEnterISP() const;
    BLECommand sendRespondHeartBeat() const;
    /// At most 65532 UTF-8 bytes; packetized above 20 bytes.
    BLECommand sendQRCode(const std::string& text, std::uint8_t bindType) const;
    /// The age is the difference of the calendar years of `now` and the birthday in `zone`
    /// (0-255); `goalNum` -999 to 255999.
    BLECommand syncUserInfo(const UserInfoModel& info, std::chrono::system_clock::time_point now,
                            const TimeZone& zone) const;
    /// The same in the phone's current zone, now.
    BLECommand syncUserInfo(const UserInfoModel& info) const;
    /// `type` and `compare` strict 0-255, `crc` strict 0-65535.
    BLECommand synchronizeInfoEnd(std::int64_t type, std::int64_t compare, std::int64_t crc) const;
};

/// Temperature texts of the legacy weather records: an optional sign and decimal digits; anything
/// else, and a value beyond 64 bits, reads as 0.
std::int64_t parseWeatherTemperature(const std::string& text);

/// (a + b) / 2 truncated toward zero, exact for every pair of 64-bit values.
std::int64_t truncatedAverage(std::int64_t a, std::int64_t b);

}  // namespace qzble

/*
 * Encodes each device setting as one frame. Small helpers pick the family (standard setter or
 * query, settings, feature) and the command byte, and each method lays out its payload bytes in
 * the order the device reads them. Booleans go through flag, and most integers are either clamped
 * or checked strictly. Several model overloads only unpack their struct into the primitive form.
 * Some command bytes serve two families: the standard frame carries a time range and the settings
 * frame carries its switches.
 */
#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"

#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/HealthWarningSettings.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

// Command bytes; 0x76, 0x7F, 0x77, 0x7B and 0xA0 each appear in both a standard and a settings
// frame, with different payloads.
constexpr std::uint8_t kAlarm = 0x73;
constexpr std::uint8_t kSedentary = 0x75;
constexpr std::uint8_t kDrinkWater = 0x53;
constexpr std::uint8_t kReminder = 0x9F;
constexpr std::uint8_t kCompositeReminder = 0x9E;
constexpr std::uint8_t kHealthSwitches = 0xA0;
constexpr std::uint8_t kDoNotDisturb = 0x76;
constexpr std::uint8_t kSleep = 0x7F;
constexpr std::uint8_t kRaiseToWake = 0x77;
constexpr std::uint8_t kHourMeasure = 0x78;
constexpr std::uint8_t kTakePicture = 0x79;
constexpr std::uint8_t kTimeFormat = 0x7C;
constexpr std::uint8_t kShortVideoLikes = 0x8C;
constexpr std::uint8_t kCamera = 0x15;
constexpr std::uint8_t kWifiAp = 0x33;
constexpr std::uint8_t kLanguage = 0x7B;
constexpr std::uint8_t kTraining = 0x01;

// Leading payload bytes: the alarm query selector, the reminder kinds under 0x9F, and the keys
// that follow the command in feature frames.
constexpr std::uint8_t kAlarmQuery = 0x02;
constexpr std::uint8_t kExerciseDurationKind = 0x03;
constexpr std::uint8_t kActivityCountKind = 0x04;
constexpr std::uint8_t kCameraPhotoKey = 0x03;
constexpr std::uint8_t kCameraPreviewKey = 0x04;
constexpr std::uint8_t kWifiApOpenKey = 0x04;
constexpr std::uint8_t kWifiApCloseKey = 0x05;
constexpr std::uint8_t kTrainingKey = 0x01;

// Alarm status byte; the device reads an unavailable slot as 2 whatever the switch says.
std::uint8_t alarmStatus(const AlarmSettings& settings) {
    if (!settings.available) return 0x02;
    return flag(settings.enabled);
}

// Shared layout of the sedentary and drink-water reminders: switch, start hour and minute, end
// hour and minute, then interval minutes; the two frames differ only in their command byte.
BLECommand intervalReminder(std::uint8_t cmd, const IntervalReminder& r) {
    return legacySetter(cmd, Bytes{kLegacyMarker, flag(r.enabled), r.startHour, r.startMinute, r.endHour,
                                   r.endMinute, r.intervalMinutes});
}

// The payload has no legacy marker: the kind byte comes first, then the strictly checked value;
// `what` names that value in the refusal.
BLECommand reminderValue(std::uint8_t kind, std::int64_t value, std::string_view what) {
    return legacySetter(kReminder, Bytes{kind, checkedByte(value, what)});
}

}  // namespace

// ---- alarms and reminders ----

BLECommand DeviceSetupCommandBuilder::setAlarm(const TimeAlertModel& a) const {
    // Model fields go into the payload as they are, unlike the overload below, which clamps each
    // integer.
    return legacySetter(
        kAlarm, Bytes{kLegacyMarker, a.identifier, flag(a.isOn), a.hour, a.minute, a.control, a.remindNow});
}

BLECommand DeviceSetupCommandBuilder::setAlarm(std::int64_t index, const AlarmSettings& s) const {
    // Example: index 300 clamps to 255 and hour 7 stays 7; an unavailable slot sends status 2 even
    // when enabled is true.
    return legacySetter(kAlarm, Bytes{kLegacyMarker, clampedByte(index), alarmStatus(s), clampedByte(s.hour),
                                      clampedByte(s.minute), clampedByte(s.repeatDay), flag(s.laterEnabled)});
}

BLECommand DeviceSetupCommandBuilder::getAlarms() const {
    // Standard query frame whose payload is the selector 0x02 alone.
    return legacyQuery(kAlarm, Bytes{kAlarmQuery});
}

BLECommand DeviceSetupCommandBuilder::setSedentaryReminder(const IntervalReminder& reminder) const {
    return intervalReminder(kSedentary, reminder);
}

BLECommand DeviceSetupCommandBuilder::setDrinkWaterReminder(const IntervalReminder& reminder) const {
    return intervalReminder(kDrinkWater, reminder);
}

BLECommand DeviceSetupCommandBuilder::setHeartRateOrViewReminder(std::uint8_t type,
                                                                 std::int64_t interval) const {
    // The caller's `type` becomes the kind byte, so types 3 and 4 produce the same frames as the
    // exercise-duration and activity-count reminders.
    return reminderValue(type, interval, "reminder interval");
}

BLECommand DeviceSetupCommandBuilder::setExerciseDurationRemind(std::int64_t minutes) const {
    return reminderValue(kExerciseDurationKind, minutes, "exercise duration");
}

BLECommand DeviceSetupCommandBuilder::setActivityCountRemind(std::int64_t count) const {
    return reminderValue(kActivityCountKind, count, "activity count");
}

BLECommand DeviceSetupCommandBuilder::setCompositeReminder(const AppointedRemind& r) const {
    // No legacy marker here; the reminder type leads and the other fields follow unconverted.
    return legacySetter(kCompositeReminder,
                        Bytes{r.remindType, r.index, flag(r.isOn), r.hour, r.minute, r.repeat});
}

BLECommand DeviceSetupCommandBuilder::setHealthReminderSwitches(std::int64_t type1,
                                                                std::int64_t type2) const {
    return legacySetter(kHealthSwitches, Bytes{kLegacyMarker, checkedByte(type1, "reminder switches type1"),
                                               checkedByte(type2, "reminder switches type2")});
}

BLECommand DeviceSetupCommandBuilder::setHealthReminderSwitches(const HealthReminderSwitches& s) const {
    // Bit n of type1 is the n-th flag in this order, from sedentary at bit 0 to travel at bit 7.
    // Example: sedentary and heartRate give 0b101 = 5.
    const bool first[] = {s.sedentary, s.drinkWater, s.heartRate, s.overlook,
                          s.sport,     s.medicine,   s.book,      s.travel};
    std::int64_t type1 = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (first[bit]) type1 |= std::int64_t{1} << bit;
    // Only bits 0 and 4 of type2 are used, so daily and motion together give 0x11. Both masks stay
    // within 0-255, so the strict check of the delegated overload never refuses them.
    const std::int64_t type2 = (s.dailyReminder ? 0x01 : 0x00) | (s.motionRecognition ? 0x10 : 0x00);
    return setHealthReminderSwitches(type1, type2);
}

// ---- do-not-disturb and sleep ----

BLECommand DeviceSetupCommandBuilder::setDoNotDisturb(const IgnoreModel& w) const {
    // Same layout as setDoNotDisturbTime, taken from a different model.
    return legacySetter(kDoNotDisturb,
                        Bytes{kLegacyMarker, flag(w.on), w.startHour, w.startMinute, w.endHour, w.endMinute});
}

BLECommand DeviceSetupCommandBuilder::setDoNotDisturbTime(const DoNotDisturbSettings& s) const {
    return legacySetter(kDoNotDisturb, Bytes{kLegacyMarker, flag(s.enabled), s.startHour, s.startMinute,
                                             s.endHour, s.endMinute});
}

BLECommand DeviceSetupCommandBuilder::setDoNotDisturbMode(const DoNotDisturbSettings& s) const {
    // allDay and sportEnabled are the switches; the time range is not sent here.
    return setDoNotDisturbExtended(s.allDay, s.sportEnabled);
}

BLECommand DeviceSetupCommandBuilder::setDoNotDisturbExtended(bool status, bool sportStatus) const {
    // Settings family, with the same 0x76 command as the time-range frame.
    return settingsFrame(kDoNotDisturb, Bytes{kSettingsMarker, flag(status), flag(sportStatus)});
}

BLECommand DeviceSetupCommandBuilder::setSleepTimeRange(const SleepTimeRangeModel& r) const {
    return legacySetter(kSleep,
                        Bytes{kLegacyMarker, flag(r.on), r.startHour, r.startMinute, r.endHour, r.endMinute});
}

BLECommand DeviceSetupCommandBuilder::setSleepModeRange(const SleepModeSettings& s) const {
    return legacySetter(kSleep, Bytes{kLegacyMarker, flag(s.rangeEnabled), s.startHour, s.startMinute,
                                      s.endHour, s.endMinute});
}

BLECommand DeviceSetupCommandBuilder::setSleepSettings(bool status, bool showTime, bool track,
                                                       bool chargeRemind) const {
    // Four flags in fixed order: status, show time, tracking, charge reminder;
    // setSleepModeSwitches maps autoOpen to status.
    return settingsFrame(
        kSleep, Bytes{kSettingsMarker, flag(status), flag(showTime), flag(track), flag(chargeRemind)});
}

BLECommand DeviceSetupCommandBuilder::setSleepModeSwitches(const SleepModeSettings& s) const {
    return setSleepSettings(s.autoOpen, s.showTime, s.tracking, s.chargeRemind);
}

// ---- display, camera, Wi-Fi access point, language, health warning, training ----

BLECommand DeviceSetupCommandBuilder::setRaiseToWake(bool enabled, std::int64_t) const {
    return legacySetter(kRaiseToWake, Bytes{kLegacyMarker, flag(enabled)});
}

BLECommand DeviceSetupCommandBuilder::setHourMeasure(bool enabled) const {
    return legacySetter(kHourMeasure, Bytes{kLegacyMarker, flag(enabled)});
}

BLECommand DeviceSetupCommandBuilder::setTakePicture(bool enabled) const {
    return legacySetter(kTakePicture, Bytes{kLegacyMarker, flag(enabled)});
}

BLECommand DeviceSetupCommandBuilder::setTimeFormatter(bool hour12) const {
    return legacySetter(kTimeFormat, Bytes{kLegacyMarker, flag(hour12)});
}

BLECommand DeviceSetupCommandBuilder::setShortVideoLikes(std::int64_t count) const {
    // Casting through uint64 keeps the two's-complement low bits: 70000 (0x11170) sends 11 70, and
    // -1 sends FF FF.
    const auto low16 = static_cast<std::uint16_t>(static_cast<std::uint64_t>(count) & 0xFFFF);
    return legacySetter(kShortVideoLikes,
                        Bytes{0x01, static_cast<std::uint8_t>(low16 >> 8), static_cast<std::uint8_t>(low16)});
}

BLECommand DeviceSetupCommandBuilder::setSicheWakeScreenSettings(const SicheWakeScreenSettings& s) const {
    // Settings frame under the raise-to-wake command; backToHome goes in as it is, after the knob
    // flag.
    return settingsFrame(kRaiseToWake, Bytes{kSettingsMarker, flag(s.knobTwiddleUp), s.backToHome});
}

BLECommand DeviceSetupCommandBuilder::sendCameraPreviewState(bool isResume) const {
    // Feature frame with key 4 followed by one flag byte; the photo state uses key 3 under the
    // same camera command.
    return featureFrame(kCamera, Bytes{kCameraPreviewKey, flag(isResume)});
}

BLECommand DeviceSetupCommandBuilder::sendCameraPhotoState(std::int64_t state, std::int64_t error,
                                                           std::int64_t number) const {
    return featureFrame(kCamera,
                        Bytes{kCameraPhotoKey, clampedByte(state), clampedByte(error), clampedByte(number)});
}

BLECommand DeviceSetupCommandBuilder::openWifiAp(std::optional<DeviceWifiApOpenReason> reason) const {
    Bytes payload{kWifiApOpenKey};
    // The reason's raw value is the only optional byte; without it the payload is the key alone.
    if (reason) payload.push_back(rawValue(*reason));
    return featureFrame(kWifiAp, payload);
}

BLECommand DeviceSetupCommandBuilder::closeWifiAp() const {
    return featureFrame(kWifiAp, Bytes{kWifiApCloseKey});
}

BLECommand DeviceSetupCommandBuilder::setLanguage(DeviceLangType language, LanguageProtocol form) const {
    // Each protocol form picks the family and the marker: legacyAb80 gives a standard frame with
    // the legacy marker, and rttEa01 gives a settings frame with the settings marker.
    switch (form) {
        case LanguageProtocol::legacyAb80:
            return legacySetter(kLanguage, Bytes{kLegacyMarker, rawValue(language)});
        case LanguageProtocol::rttEa01:
            return settingsFrame(kLanguage, Bytes{kSettingsMarker, rawValue(language)});
        case LanguageProtocol::ea80:
            break;
    }
    // ea80, and any value outside the listed cases, gives a settings frame carrying the legacy
    // marker.
    return settingsFrame(kLanguage, Bytes{kLegacyMarker, rawValue(language)});
}

BLECommand DeviceSetupCommandBuilder::setHeartHealthWarning(bool aerobicStatus, std::int64_t aerobicMax,
                                                            bool restStatus, std::int64_t restMin,
                                                            std::int64_t restMax, bool sleepStatus,
                                                            std::int64_t sleepMin,
                                                            std::int64_t sleepMax) const {
    // The limits are checked left to right as the braced list is evaluated, so the first
    // out-of-range one, from aerobic maximum to sleep maximum, is the one refused. Each group's
    // limits follow its own switch flag.
    return settingsFrame(
        kHealthSwitches,
        Bytes{kSettingsMarker, flag(aerobicStatus), checkedByte(aerobicMax, "aerobic maximum"),
              flag(restStatus), checkedByte(restMin, "resting minimum"),
              checkedByte(restMax, "resting maximum"), flag(sleepStatus),
              checkedByte(sleepMin, "sleep minimum"), checkedByte(sleepMax, "sleep maximum")});
}

BLECommand DeviceSetupCommandBuilder::setHeartHealthWarning(const HeartHealthWarningSettings& s) const {
    return setHeartHealthWarning(s.aerobicEnabled, s.aerobicMax, s.restingEnabled, s.restingMin, s.restingMax,
                                 s.sleepEnabled, s.sleepMin, s.sleepMax);
}

BLECommand DeviceSetupCommandBuilder::setTraining(bool autoStatus, bool startPrompt, bool stopPrompt,
                                                  bool keyPause) const {
    // Feature frame in which the command and the key are both 0x01; the four flags follow in
    // argument order.
    return featureFrame(kTraining, Bytes{kTrainingKey, flag(autoStatus), flag(startPrompt), flag(stopPrompt),
                                         flag(keyPause)});
}

BLECommand DeviceSetupCommandBuilder::setPhysicalTraining(const PhysicalTrainingSettings& s) const {
    // autoPauseResume maps to the auto flag and keyPauseResume to key pause.
    return setTraining(s.autoPauseResume, s.startPrompt, s.stopPrompt, s.keyPauseResume);
}

}  // namespace qzble

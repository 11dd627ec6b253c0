#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qzble/model/DeviceLangType.hpp"
#include "qzble/model/HealthWarningSettings.hpp"
#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/services/settings/LanguageProtocol.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;
struct AlarmSettings;
struct AppointmentReminder;
struct ContactSettings;
struct DoNotDisturbSettings;
struct HealthReminderSwitches;
struct IntervalReminder;
struct SleepModeSettings;

/// The session's settings service. Each method sends its frames one after the other through the
/// executor, each awaited before the next; the first failure ends the call with the executor's
/// error and later frames are not sent (earlier ones stay applied). No method returns a value:
/// what the device reports back (the alarm list among it) arrives as device events. Stateless:
/// calls may overlap from any thread, and the frames of two calls may interleave.
///
/// What happens to values a frame cannot carry, unless a method says otherwise:
/// - byte fields of the settings values (hours, minutes, limits, intervals) go out as given;
///   nothing checks their meaning (an hour of 30 stays 30);
/// - a 64-bit integer that travels in one byte is clamped: below 0 gives 0, above 255 gives 255;
/// - an integer a method calls strict is refused outside its range with `protocolInvalid`, and
///   so is a contact the contact frames cannot carry. Every frame of a call is built before the
///   first is sent, so a refused call sends nothing, not even its switches or SOS frame.
class SettingsService {
  public:
    /// `executor` must not be null.
    explicit SettingsService(std::shared_ptr<BLECommandExecutor> executor);
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    // ---- language, display and switches ----
    /// The EA 80 form.
    void setLanguage(DeviceLangType language);
    void setLanguage(DeviceLangType language, LanguageProtocol form);
    /// The raise-to-wake frame, then the SiChe wake-screen frame when `siche` is given.
    void setRaiseToWake(bool enabled, std::optional<SicheWakeScreenSettings> siche);
    /// The raise-to-wake frame alone; `backHome` is not sent, whatever its value.
    void setLightScreen(bool enabled, std::int64_t backHome);
    void set12HourSwitch(bool enabled);
    void setHourlyMeasure(bool enabled);
    /// Sends the low 16 bits of `count`, neither clamped nor refused (70000 goes out as 4464, -1
    /// as 65535).
    void setShortVideoLikes(std::int64_t count);

    // ---- quiet hours, health and training ----
    /// The switches frame, then the time frame.
    void setDoNotDisturb(const DoNotDisturbSettings& settings);
    /// The range frame, then the switches frame.
    void setSleepMode(const SleepModeSettings& settings);
    void setSleepModeSwitches(const SleepModeSettings& settings);
    void setHeartHealthWarning(const HeartHealthWarningSettings& settings);
    void setPhysicalTraining(const PhysicalTrainingSettings& settings);

    // ---- alarms ----
    /// `index`, hour, minute and repeat day clamped (index 300 goes out as 255, hour -1 as 0).
    void setAlarm(std::int64_t index, const AlarmSettings& settings);
    /// One frame per alarm with its position as the index; an empty list sends nothing. The
    /// index is clamped too: every alarm from position 255 on is sent for slot 255.
    void setAlarms(const std::vector<AlarmSettings>& alarms);
    /// Waits for the device's answer and drops it: the list arrives as the `alarms` event.
    void getAlarms();

    // ---- reminders: each but the last two sends the switches frame first ----
    // The single values (`count`, `intervalMinutes`, `minutes`, `times`) are strict 0-255; the
    // appointment's index, hour, minute and repeat day are clamped.
    void setReminderSwitches(const HealthReminderSwitches& switches);
    void setSedentaryReminder(const HealthReminderSwitches& switches, const IntervalReminder& reminder);
    void setDrinkWaterReminder(const HealthReminderSwitches& switches, const IntervalReminder& reminder);
    void setHeartRateReminder(const HealthReminderSwitches& switches, std::int64_t count);
    void setOverlookReminder(const HealthReminderSwitches& switches, std::int64_t intervalMinutes);
    void setSportReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder);
    void setMedicineReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder);
    void setBookReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder);
    void setTravelReminder(const HealthReminderSwitches& switches, const AppointmentReminder& reminder);
    void setExerciseDuration(std::int64_t minutes);
    void setNumberOfActivities(std::int64_t times);

    // ---- contacts ----
    /// The SOS frame (position of the last SOS contact, 0 when none is; the count), then each
    /// contact's name and phone frames with its position. Refused: more than 255 contacts, a
    /// phone that keeps more than 255 characters once filtered to "+" and digits, a name of more
    /// than 65532 UTF-8 bytes.
    void setContacts(const std::vector<ContactSettings>& contacts);
    /// The name and phone frames with `type`; `sos` is not used. Types 1, 2 and 3 take the slots
    /// FE, FF and FD; any other type takes slot 0. Name and phone are refused as above.
    void editContact(const ContactSettings& contact, std::int64_t type);

    // ---- the manual settings-checksum answer ----
    /// EA 00 07 00 02 01 type state crc: `type` and `state` strict 0-255, `crc` strict 0-65535.
    void respondSettingsCrc(std::int64_t type, std::int64_t state, std::int64_t crc);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const DeviceSetupCommandBuilder& builder() const { return builder_; }
    const UserInfoCommandBuilder& userInfoBuilder() const { return userInfoBuilder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    DeviceSetupCommandBuilder builder_;
    UserInfoCommandBuilder userInfoBuilder_;
    void send(const std::vector<BLECommand>& commands);
    void sendWithSwitches(const HealthReminderSwitches& switches, BLECommand reminder);
};

}  // namespace qzble

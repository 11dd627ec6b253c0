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
/// what the device reports back (the alarm list among it) arrives as device events. Arguments a
/// frame cannot carry are refused with `protocolInvalid` before anything is sent. Stateless:
/// calls may overlap from any thread, and the frames of two calls may interleave.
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
    /// The raise-to-wake frame alone; `backHome` is not sent.
    void setLightScreen(bool enabled, std::int64_t backHome);
    void set12HourSwitch(bool enabled);
    void setHourlyMeasure(bool enabled);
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
    void setAlarm(std::int64_t index, const AlarmSettings& settings);
    /// One frame per alarm with its position as the index; an empty list sends nothing.
    void setAlarms(const std::vector<AlarmSettings>& alarms);
    /// Waits for the device's answer and drops it: the list arrives as the `alarms` event.
    void getAlarms();

    // ---- reminders: each but the last two sends the switches frame first ----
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
    /// contact's name and phone frames with its position; at most 255 contacts.
    void setContacts(const std::vector<ContactSettings>& contacts);
    /// The name and phone frames at index 0 with `type`; `sos` is not used.
    void editContact(const ContactSettings& contact, std::int64_t type);

    // ---- the manual settings-checksum answer ----
    /// EA 00 07 00 02 01 type state crc: `type` and `state` 0-255, `crc` 0-65535.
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

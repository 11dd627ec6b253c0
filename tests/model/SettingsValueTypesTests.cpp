/*
 * Checks the byte decoders of the settings enumerations, the byte clamping of appointment
 * reminders, and the field-by-field equality of settings values. Each decoder returns an empty
 * optional for a code it does not know. Each code it does accept must encode back to the same
 * byte. The reminder cases show which inputs are clamped and which pass through unchanged.
 */
#include <gtest/gtest.h>

#include <optional>

#include "qzble/model/DeviceLangType.hpp"
#include "qzble/model/QZSportDeviceEvent.hpp"
#include "qzble/services/settings/DeviceWifiApOpenReason.hpp"
#include "qzble/services/settings/NotifyType.hpp"
#include "qzble/services/settings/QZSportSessionData.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/WeatherModels.hpp"

namespace qzble {
namespace {

TEST(SettingsEnumerations, RawValuesMapToCasesAndUnknownCodesGiveNothing) {
    // Sweeping every byte from 0 to 255 checks each decoder on both the codes it accepts and the
    // codes it rejects.
    for (int raw = 0; raw <= 255; ++raw) {
        const auto byte = static_cast<std::uint8_t>(raw);
        const auto language = fromRawDeviceLangType(byte);
        EXPECT_EQ(language.has_value(), raw < 30) << raw;
        if (language) {
            EXPECT_EQ(rawValue(*language), byte);
            // For every accepted language code, rawValue and ocValue must both return the byte it
            // was decoded from.
            EXPECT_EQ(ocValue(*language), byte);
        }
        const auto notify = fromRawNotifyType(byte);
        // Notify codes run from 1 to 35 with 25 left out; 24 is telegram and 26 is snapchat, so
        // the gap sits between them.
        EXPECT_EQ(notify.has_value(), raw >= 1 && raw <= 35 && raw != 25) << raw;
        if (notify) {
            EXPECT_EQ(rawValue(*notify), byte);
            EXPECT_EQ(ocValue(*notify), byte);
        }
        EXPECT_EQ(fromRawDeviceWifiApOpenReason(byte).has_value(), raw == 1 || raw == 2) << raw;
        EXPECT_EQ(fromRawQZSportSessionState(byte).has_value(), raw >= 1 && raw <= 4) << raw;
        // Switch responses accept 0 (rejected), unlike the session states and access-point
        // reasons, which start at 1.
        EXPECT_EQ(fromRawQZSportSwitchResponse(byte).has_value(), raw <= 2) << raw;
    }
    EXPECT_EQ(fromRawDeviceLangType(0), DeviceLangType::chineseSimple);
    EXPECT_EQ(fromRawDeviceLangType(7), DeviceLangType::chineseTraditional);
    EXPECT_EQ(fromRawDeviceLangType(29), DeviceLangType::ukrainian);
    EXPECT_EQ(fromRawNotifyType(24), NotifyType::telegram);
    EXPECT_EQ(fromRawNotifyType(26), NotifyType::snapchat);
    EXPECT_EQ(fromRawNotifyType(35), NotifyType::tilvaraProDel);
    EXPECT_EQ(fromRawDeviceWifiApOpenReason(2), DeviceWifiApOpenReason::videoStream);
    EXPECT_EQ(fromRawQZSportSessionState(4), QZSportSessionState::appAcknowledged);
    EXPECT_EQ(fromRawQZSportSwitchResponse(0), QZSportSwitchResponse::rejected);
}

TEST(AppointedRemind, ClampsEveryNumberToAByte) {
    struct Case {
        AppointmentReminder reminder;
        std::uint8_t kind;
        AppointedRemind expected;
    };
    // Numbers outside 0..255 are clamped: index 300 becomes 255, hour -2 becomes 0, minute 256
    // becomes 255 and repeatDay -1 becomes 0. Values already in range, such as minute 70 and
    // repeat 127, pass unchanged. The kind argument becomes remindType and enabled becomes isOn.
    const Case cases[] = {
        {{.enabled = true, .index = 300, .hour = -2, .minute = 70, .repeatDay = 127},
         2,
         {.remindType = 2, .index = 255, .isOn = true, .hour = 0, .minute = 70, .repeat = 127}},
        {{.enabled = false, .index = 0, .hour = 255, .minute = 256, .repeatDay = -1},
         0,
         {.remindType = 0, .index = 0, .isOn = false, .hour = 255, .minute = 255, .repeat = 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppointedRemind::make(c.reminder, c.kind), c.expected);
    }
}

TEST(SettingsValues, CompareByEveryField) {
    // The strings compare exactly, so "+5" and "5" make two daily models unequal.
    EXPECT_NE((WeatherDailyModel{1, "+5", "9"}), (WeatherDailyModel{1, "5", "9"}));
    EXPECT_EQ((WeatherDailyModel{1, "5", "9"}), (WeatherDailyModel{1, "5", "9"}));

    const QZSportDeviceEvent start{QZSportDeviceEvent::SwitchRequested{QZSportSwitchAction::start, 3}};
    // QZSportSwitchAction{1} equals start. The out-of-range value 200 still constructs and
    // compares unequal to it.
    EXPECT_EQ(start, (QZSportDeviceEvent{QZSportDeviceEvent::SwitchRequested{QZSportSwitchAction{1}, 3}}));
    EXPECT_NE(start, (QZSportDeviceEvent{QZSportDeviceEvent::SwitchRequested{QZSportSwitchAction{200}, 3}}));
    // Events holding different alternatives are unequal even when their leading numbers match.
    EXPECT_NE((QZSportDeviceEvent{QZSportDeviceEvent::RealtimeStatus{1, 2}}),
              (QZSportDeviceEvent{QZSportDeviceEvent::ConnectionStateChanged{1}}));
}

}  // namespace
}  // namespace qzble

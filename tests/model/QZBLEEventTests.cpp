/*
 * Tests two queries on the top-level event type. sessionID() yields the session an event carries,
 * whether directly, through a connection state, through a device info or through a log entry, and
 * it is absent for cases without one. Equality needs the same case and equal payloads.
 */
#include <gtest/gtest.h>

#include <string>

#include "qzble/model/QZBLEEvent.hpp"

namespace qzble {
namespace {

const QZBLESessionID kSession("AA:BB:CC:DD:EE:FF");
const QZBLEDeviceEvent kHeartRate{QZBLEDeviceEvent::RealtimeHeartRate{72}};

// A default device info apart from its optional session, so cases can be built with and without
// one.
QZBLEDeviceInfo infoWithSession(std::optional<QZBLESessionID> id) {
    QZBLEDeviceInfo info;
    info.sessionID = std::move(id);
    return info;
}

TEST(QZBLEEventSessionID, FollowsTheCarriedSessionOrIsAbsent) {
    struct Case {
        const char* name;
        QZBLEEvent event;
        std::optional<QZBLESessionID> expected;
    };
    // A session is found through any of those carriers, including a ready state or PairSucceeded
    // info. Scanning and failed states, plain battery, raw data and device events carry none.
    const Case cases[] = {
        {"state with session", QZBLEEvent::ConnectionStateChanged{QZConnectionState::ready(kSession)},
         kSession},
        {"state without session", QZBLEEvent::ConnectionStateChanged{QZConnectionState::scanning()},
         std::nullopt},
        {"failed state without session",
         QZBLEEvent::ConnectionStateChanged{
             QZConnectionState::Failed{{}, QZBLEError::bluetoothUnavailable()}},
         std::nullopt},
        {"pairing response", QZBLEEvent::ConnectionPairingResponse{QZConnectionPairingResult::rejected},
         std::nullopt},
        {"pair succeeded", QZBLEEvent::PairSucceeded{infoWithSession(kSession)}, kSession},
        {"pair succeeded, info without session", QZBLEEvent::PairSucceeded{infoWithSession(std::nullopt)},
         std::nullopt},
        {"device discovered", QZBLEEvent::DeviceDiscovered{QZBLEDevice{}}, std::nullopt},
        {"device info updated", QZBLEEvent::DeviceInfoUpdated{infoWithSession(kSession)}, kSession},
        {"battery", QZBLEEvent::BatteryUpdated{QZBattery{80}}, std::nullopt},
        {"session battery", QZBLEEvent::SessionBatteryUpdated{kSession, QZBattery{80}}, kSession},
        {"device event", QZBLEEvent::DeviceEvent{kHeartRate}, std::nullopt},
        {"session device event", QZBLEEvent::SessionDeviceEvent{kSession, kHeartRate}, kSession},
        {"health data", QZBLEEvent::HealthSyncDataReceived{kSession, HealthSyncData::HeartRate{100, 72}},
         kSession},
        {"media control", QZBLEEvent::MediaControlEventReceived{kSession, QZMediaControlEvent{}}, kSession},
        {"session raw data", QZBLEEvent::SessionRawDataReceived{kSession, Bytes{0xAB}}, kSession},
        {"raw data", QZBLEEvent::RawDataReceived{Bytes{0xAB}}, std::nullopt},
        {"log with session", QZBLEEvent::Log{QZBLELog{kSession, QZBLELogLevel::info, "x"}}, kSession},
        {"log without session", QZBLEEvent::Log{QZBLELog{std::nullopt, QZBLELogLevel::info, "x"}},
         std::nullopt},
        {"scan cancelled", QZBLEEvent::ScanCancelled{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The case name is streamed into the failure output to locate the failing row.
        EXPECT_EQ(c.event.sessionID(), c.expected) << c.name;
    }
}

TEST(QZBLEEventEquality, SameCaseAndEqualPayloads) {
    const QZBLEEvent battery = QZBLEEvent::BatteryUpdated{QZBattery{50}};
    EXPECT_EQ(battery, QZBLEEvent(QZBLEEvent::BatteryUpdated{QZBattery{50}}));
    EXPECT_NE(battery, QZBLEEvent(QZBLEEvent::BatteryUpdated{QZBattery{51}}));
    // Same payload, different case.
    EXPECT_NE(battery, QZBLEEvent(QZBLEEvent::SessionBatteryUpdated{kSession, QZBattery{50}}));
    EXPECT_NE(QZBLEEvent(QZBLEEvent::RawDataReceived{Bytes{1}}),
              QZBLEEvent(QZBLEEvent::SessionRawDataReceived{kSession, Bytes{1}}));
    // Session IDs compare exactly.
    EXPECT_NE(QZBLEEvent(QZBLEEvent::SessionRawDataReceived{QZBLESessionID("a"), Bytes{1}}),
              QZBLEEvent(QZBLEEvent::SessionRawDataReceived{QZBLESessionID("A"), Bytes{1}}));
    // The log level takes part in equality, so otherwise identical info and warning logs differ.
    EXPECT_NE(QZBLEEvent(QZBLEEvent::Log{QZBLELog{std::nullopt, QZBLELogLevel::info, "x"}}),
              QZBLEEvent(QZBLEEvent::Log{QZBLELog{std::nullopt, QZBLELogLevel::warning, "x"}}));
}

}  // namespace
}  // namespace qzble

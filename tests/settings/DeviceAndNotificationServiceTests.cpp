// The device, notification and sport services over a recording executor.

#include <gtest/gtest.h>

#include <memory>

#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/model/NotificationSettings.hpp"
#include "qzble/services/settings/DeviceService.hpp"
#include "qzble/services/settings/NotificationService.hpp"
#include "qzble/services/settings/SportService.hpp"
#include "qzble/support/TimeZone.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::errorOf;
using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;

// One table row: the name labels any failure through SCOPED_TRACE, call drives a service, and
// frames lists the hex of every frame that call must send, in order.
template <class Service>
struct ServiceRow {
    std::string name;
    std::function<void(Service&)> call;
    std::vector<std::string> frames;
};

template <class Service>
void expectServiceRows(const std::vector<ServiceRow<Service>>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new executor and service, so frames recorded by one row never leak into
        // the next; an empty frames list asserts that the call sent nothing.
        auto executor = std::make_shared<RecordingExecutor>();
        Service service(executor);
        row.call(service);
        EXPECT_EQ(executor->frames(), row.frames);
    }
}

// One fixed instant is shared by the clock rows and clockFrames, so the service and the builder
// encode the same moment.
const auto kDate = std::chrono::system_clock::time_point(std::chrono::seconds(1740830400));

// Builds the expected clock frames with BLECommandBuilder itself, using the Gregorian calendar and
// the Kolkata zone. The test therefore checks that DeviceService sends exactly what the builder
// makes, rather than pinning bytes; each command's data becomes one hex string.
std::vector<std::string> clockFrames() {
    std::vector<std::string> frames;
    for (const auto& command : BLECommandBuilder(BLECommandBuilder::gregorianCalendar())
                                   .currentTime(kDate, *TimeZone::named("Asia/Kolkata")))
        frames.push_back(hexString(command.data));
    return frames;
}

TEST(DeviceService, SendsOneFrameOrTheTwoClockFrames) {
    const auto kolkata = *TimeZone::named("Asia/Kolkata");
    const auto clock = clockFrames();
    // Both frames must exist before the rows index clock[1]. syncTime must send both, date-time
    // first, while syncTimeZone sends only the second.
    ASSERT_EQ(clock.size(), 2u);
    // Out-of-range numbers are clamped to one byte rather than refused: QR bind type 300 goes out
    // as FF and -1 as 00 ahead of the three text bytes, and camera photo arguments -4 and 999
    // become 00 and FF.
    expectServiceRows<DeviceService>({
        {"find", [](auto& s) { s.findBand(); }, hxs({"AB 00 03 FF 71 80"})},
        {"clock: date-time, then zone", [&](auto& s) { s.syncTime(kDate, kolkata); }, clock},
        {"zone alone", [&](auto& s) { s.syncTimeZone(kolkata, kDate); }, {clock[1]}},
        {"factory reset", [](auto& s) { s.resetBand(); }, hxs({"AB 00 03 FF FF 80"})},
        {"QR bind type 300 clamps", [](auto& s) { s.setQrCode("abc", 300); },
         hxs({"AB 00 06 FF A8 FF 61 62 63"})},
        {"QR bind type -1 clamps", [](auto& s) { s.setQrCode("abc", -1); },
         hxs({"AB 00 06 FF A8 00 61 62 63"})},
        {"shake to photograph", [](auto& s) { s.setShakeTakePhoto(true); }, hxs({"AB 00 04 FF 79 80 01"})},
        {"camera preview", [](auto& s) { s.sendCameraPreviewState(false); }, hxs({"EA 00 04 00 15 04 00"})},
        {"camera photo", [](auto& s) { s.sendCameraPhotoState(1, -4, 999); },
         hxs({"EA 00 06 00 15 03 01 00 FF"})},
        {"open access point", [](auto& s) { s.openWifiAp(DeviceWifiApOpenReason::transferFiles); },
         hxs({"EA 00 04 00 33 04 01"})},
        {"open access point without reason", [](auto& s) { s.openWifiAp(std::nullopt); },
         hxs({"EA 00 03 00 33 04"})},
        {"close access point", [](auto& s) { s.closeWifiAp(); }, hxs({"EA 00 03 00 33 05"})},
        {"high speed off", [](auto& s) { s.setHighSpeedMode(false); }, hxs({"AB 00 04 FF 87 80 00"})},
        {"high speed on", [](auto& s) { s.setHighSpeedMode(true); }, hxs({"AB 00 04 FF 87 80 01"})},
    });
    // The command factory is checked on its own: a high-speed frame is a single unpacketized write
    // that waits for no reply and matches no response.
    const auto highSpeed = DeviceService::highSpeedModeCommand(true);
    EXPECT_FALSE(highSpeed.requiresPacketizing);
    EXPECT_FALSE(highSpeed.expectsResponse);
    EXPECT_EQ(highSpeed.expectedResponseHeader, std::nullopt);
    EXPECT_EQ(highSpeed.expectedResponseCommand, std::nullopt);
}

TEST(DeviceService, AFailedDateFrameSendsNoZoneAndPassesTheErrorOn) {
    auto executor = std::make_shared<RecordingExecutor>();
    const auto failure = QZBLEError::disconnectedDuringCommand();
    // failAt(0) fails the first command. syncTime must stop there, so only one command is
    // recorded, the zone frame never goes out, and the caller gets the same error back.
    executor->failAt(0, failure);
    DeviceService service(executor);
    EXPECT_EQ(errorOf([&] { service.syncTime(kDate, *TimeZone::named("UTC")); }), failure);
    EXPECT_EQ(executor->commands().size(), 1u);
}

TEST(NotificationService, MapsSourceNumbersAndFramesMessages) {
    std::vector<NotificationAppSwitch> apps = {{"a", 25, true}, {"b", 29, false}, {"c", 7, true}};
    // Source numbers are remapped: 25 and 26 both go out as 26 (1A), while 29 and 30 swap.
    // Anything else is clamped to 0..255, so 300 becomes FF and -2 becomes 00. The list sends one
    // switch frame per app in list order with the same mapping, so {25, 29, 7} gives 1A, 1E, 07.
    // An empty list sends nothing.
    expectServiceRows<NotificationService>({
        {"25 goes out as 26", [](auto& s) { s.setMessageSwitch(25, true); },
         hxs({"AB 00 05 FF 72 80 1A 01"})},
        {"29 goes out as 30", [](auto& s) { s.setMessageSwitch(29, true); },
         hxs({"AB 00 05 FF 72 80 1E 01"})},
        {"30 goes out as 29", [](auto& s) { s.setMessageSwitch(30, false); },
         hxs({"AB 00 05 FF 72 80 1D 00"})},
        {"26 stays", [](auto& s) { s.setMessageSwitch(26, true); }, hxs({"AB 00 05 FF 72 80 1A 01"})},
        {"300 clamps", [](auto& s) { s.setMessageSwitch(300, true); }, hxs({"AB 00 05 FF 72 80 FF 01"})},
        {"-2 clamps", [](auto& s) { s.setMessageSwitch(-2, true); }, hxs({"AB 00 05 FF 72 80 00 01"})},
        {"list in order", [&](auto& s) { s.setLocalNotificationList(apps); },
         hxs({"AB 00 05 FF 72 80 1A 01", "AB 00 05 FF 72 80 1E 00", "AB 00 05 FF 72 80 07 01"})},
        {"empty list", [](auto& s) { s.setLocalNotificationList({}); }, {}},
        {"message", [](auto& s) { s.sendMessage(9, "Hi", "Yes"); },
         hxs({"AB 00 0E FF 72 80 09 02 48 69 20 3A 20 59 65 73 20"})},
        {"empty message keeps separator and final blank", [](auto& s) { s.sendMessage(25, "", ""); },
         hxs({"AB 00 09 FF 72 80 1A 02 20 3A 20 20"})},
        {"options",
         [](auto& s) {
             s.setNotificationSettings({true, true, true});
         },
         hxs({"EA 00 06 FF 72 01 01 01 01"})},
    });
    // The frame is the text plus 8 bytes, and the two-byte length field counts all but the first
    // three bytes. "Hi" and "Yes" make 9 text bytes, a 17-byte frame with length 0E, which fits
    // one write.
    EXPECT_FALSE(NotificationService::messageCommand(9, "Hi", "Yes").requiresPacketizing);
    // 13 text bytes make 21: cut into packets.
    const auto longer = NotificationService::messageCommand(9, "Hell", "World");
    EXPECT_EQ(longer.data.size(), 21u);
    EXPECT_TRUE(longer.requiresPacketizing);
    EXPECT_FALSE(longer.expectsResponse);
    EXPECT_EQ(longer.expectedResponseHeader, std::nullopt);
    EXPECT_EQ(longer.expectedResponseCommand, std::nullopt);
    // 65526 title bytes plus the separator and final blank give 65530 text bytes, a 65538-byte
    // frame whose length field reaches 65535, the most two bytes hold. One more title byte is
    // refused with protocolInvalid instead of being cut.
    EXPECT_EQ(errorOf([] { NotificationService::messageCommand(1, std::string(65527, 'x'), ""); })->code(),
              QZBLEErrorCode::protocolInvalid);
    EXPECT_EQ(NotificationService::messageCommand(1, std::string(65526, 'x'), "").data.size(), 65538u);
}

TEST(NotificationService, ListStopsAtTheFirstFailedSwitch) {
    auto executor = std::make_shared<RecordingExecutor>();
    const auto failure = QZBLEError::writeFailedMessage("link lost");
    // failAt(1) fails the second switch. That frame is still recorded, but the third app is never
    // sent and the failure reaches the caller.
    executor->failAt(1, failure);
    NotificationService service(executor);
    EXPECT_EQ(errorOf([&] {
                  service.setLocalNotificationList({{"a", 1, true}, {"b", 2, true}, {"c", 3, true}});
              }),
              failure);
    EXPECT_EQ(executor->frames(), hxs({"AB 00 05 FF 72 80 01 01", "AB 00 05 FF 72 80 02 01"}));
}

TEST(SportService, FramesAndTheirAnswers) {
    using State = QZSportSessionState;
    // The session type goes out as two bytes, high byte first, after the state byte: paused with
    // 258 gives 03 01 02, and started with 5 gives 01 00 05.
    expectServiceRows<SportService>({
        {"paused, type 258", [](auto& s) { s.setSessionState(State::paused, 258); },
         hxs({"AB 00 06 FF E1 80 03 01 02"})},
        {"started, type 5", [](auto& s) { s.setSessionState(State::started, 5); },
         hxs({"AB 00 06 FF E1 80 01 00 05"})},
        {"accepted", [](auto& s) { s.respondToDeviceSwitch(QZSportSwitchResponse::accepted); },
         hxs({"AB 00 03 FF E9 01"})},
        {"figures",
         [](auto& s) {
             // Traced bytes: 300 gives 01 2C and 1200 gives 04 B0. Next comes 00 13, because 1200
             // over 3725/60 minutes is 19 after truncation. 5230 m gives 05 km, then 230/10 =
             // 0x17. 330 gives 01 4A, and 3725 s is 1 h 2 min 5 s.
             s.sendData({300, 1200, 5230, 330, 3725});
         },
         hxs({"AB 00 10 FF EA 80 01 2C 04 B0 00 13 05 17 01 4A 01 02 05"})},
        {"no duration: no cadence, zero time",
         [](auto& s) {
             s.sendData({1, 100, 0, 0, 0});
         },
         hxs({"AB 00 10 FF EA 80 00 01 00 64 00 00 00 00 00 00 00 00 00"})},
        {"cadence limited",
         [](auto& s) {
             // 65535 over half a minute would be 131070 per minute, so the rate is capped at FF
             // FF.
             s.sendData({0, 65535, 0, 0, 30});
         },
         hxs({"AB 00 10 FF EA 80 00 00 FF FF FF FF 00 00 00 00 00 00 1E"})},
        {"300 km shows 255 and 0",
         [](auto& s) {
             // 300 km does not fit the kilometre byte, so it is held at FF with a zero remainder.
             s.sendData({0, 0, 300000, 0, 0});
         },
         hxs({"AB 00 10 FF EA 80 00 00 00 00 00 00 FF 00 00 00 00 00 00"})},
        {"one metre short of 255 km",
         [](auto& s) {
             // 254999 m gives 254 whole km (FE), and the 999 m rest divided by 10 gives 99 (63).
             s.sendData({0, 0, 254999, 0, 0});
         },
         hxs({"AB 00 10 FF EA 80 00 00 00 00 00 00 FE 63 00 00 00 00 00"})},
        {"256 hours show 255:59:59",
         [](auto& s) {
             // 921600 s is 256 hours, beyond one byte, so the time is held at 255:59:59 rather
             // than wrapped.
             s.sendData({0, 0, 0, 0, 921600});
         },
         hxs({"AB 00 10 FF EA 80 00 00 00 00 00 00 00 00 00 00 FF 3B 3B"})},
        {"largest duration",
         [](auto& s) {
             // 60 over roughly 71.6 million minutes truncates to a rate of 0, and the hours cap at
             // 255:59:59 as above.
             s.sendData({0, 60, 0, 0, 0xFFFFFFFF});
         },
         hxs({"AB 00 10 FF EA 80 00 00 00 3C 00 00 00 00 00 00 FF 3B 3B"})},
    });
    // All three sport factories, including dataCommand with default figures, expect a reply within
    // 5 seconds and stay within 19 bytes, so none is packetized.
    for (const auto& command : {SportService::sessionStateCommand(State::ended, 1),
                                SportService::switchResponseCommand(QZSportSwitchResponse::started),
                                SportService::dataCommand({})}) {
        EXPECT_FALSE(command.requiresPacketizing);
        EXPECT_TRUE(command.expectsResponse);
        EXPECT_EQ(command.expectedResponseHeader, std::nullopt);
        EXPECT_EQ(command.expectedResponseCommand, std::nullopt);
        EXPECT_EQ(command.timeout, 5.0);
        EXPECT_LE(command.data.size(), 19u);
    }
}

}  // namespace
}  // namespace qzble

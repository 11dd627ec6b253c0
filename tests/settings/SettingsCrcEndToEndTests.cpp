// The settings-checksum auto-response of a connected session: the client connects a virtual
// wearable through the real transport, handshake and packet router; the wearable asks for the
// checksums and records the answers, on the manual clock.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"
#include "qzble/services/settings/UserService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "settings/SettingsTestSupport.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"
#include "sim/WearableUser.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using settingstest::crcProfile;
using settingstest::hx;
using settingstest::hxs;
using Answer = sim::WearableUser::ChecksumAnswer;

// The connect user ID; the device checksum is derived from it, and expectNoUserIDInLogs checks it
// never reaches the logger, either as text or as hexadecimal bytes.
constexpr const char* kUserID = "user-7";

// Both checksums are computed once, by the responder's own functions, from the same profile and
// user ID the client is given, so passing them to connect primes the wearable to match what the
// client computes.
const std::uint16_t kUserCRC = SettingsCrcAutoResponder::userProfileCRC(crcProfile());
const std::uint16_t kDeviceCRC = SettingsCrcAutoResponder::deviceCRC(kUserID);

// These are the eight frames the client sends in each answered exchange, between the user-checksum
// answer and the device-checksum answer. One answer plus these eight puts the next frame at index
// 9.
std::vector<std::string> defaults() {
    return hxs({"AB 00 04 FF 7C 80 00", "AB 00 05 FF 72 80 01 01", "AB 00 05 FF 72 80 03 01",
                "AB 00 05 FF 72 80 22 01", "AB 00 05 FF 72 80 21 01", "EA 00 06 FF 72 01 00 00 00",
                "AB 00 04 FF 78 80 01", "AB 00 05 FF C9 03 00 00"});
}

// Builds the answer frame the wearable receives: the fixed six-byte head, then kind, result and
// the checksum high byte first, so crc 0x1234 appends 12 34. With ten bytes in all, the length
// field 0x07 counts the bytes after offset 2.
std::string answerFrame(int kind, int result, std::uint16_t crc) {
    Bytes frame = testing::hexFrame("EA 00 07 00 02 01");
    frame.insert(frame.end(), {static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(result),
                               static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
    return hexString(frame);
}

// Each test connects through connect, drives the exchange with ask and inspects the wearable's
// frames with received.
class SettingsCrcEndToEnd : public test::TransportTest {
  protected:
    // Closes the client before the base fixture's own teardown; the null check covers a test that
    // already reset the client.
    void TearDown() override {
        if (client) client->close();
        test::TransportTest::TearDown();
    }

    /// Connects a wearable that holds `userCRC` and `deviceCRC` with a client configured by `change`.
    void connect(std::uint16_t userCRC, std::uint16_t deviceCRC, std::function<void(QZBLEConfig&)> change) {
        QZBLEConfig config;
        config.logger = logger;
        config.connectUserId = kUserID;
        // Applied after the logger and user ID are set, so a case may override either or leave the
        // providers empty.
        change(config);
        client = QZBLEClient::make(config, transport);

        // Updating its firmware, so the client's post-connect sync stays out of the exchange checked here.
        sim::VirtualWearableConfig wearableConfig;
        wearableConfig.info.functionControlFlags1 = 0x04;
        wearable = sim::VirtualWearable::make(simulatedRadio, wearableConfig);
        handshake = sim::WearableHandshake::install(wearable, sim::WearableHandshakeScript{});
        user = sim::WearableUser::install(wearable, userCRC, deviceCRC);
        discover(wearable->peripheral());
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        device.mac = "C4:11:22:33:44:55";
        // The task captures its own copies of the client pointer and the device rather than
        // reaching back into the fixture.
        auto c = client;
        async::Task<std::shared_ptr<QZBLESession>> call([c, device] { return c->connect(device); });
        // Lets the handshake's short drain pass.
        for (int i = 0; i < 2000 && !call.isFinished(); ++i) {
            // Manual time moves 1 ms per step, up to 2 s in all, while the short real sleep gives
            // the other threads room to act on it.
            clock->advance(1ms);
            std::this_thread::sleep_for(200us);
        }
        session = call.value();
        ASSERT_TRUE(session);
        // Connection-time frames are dropped, so received() shows only what the checksum exchange
        // sends.
        wearable->clearReceived();
    }

    /// Has the wearable ask for the checksums, then send a heartbeat; returns the checksum events
    /// the host saw before that heartbeat (the router handles frames in order).
    std::vector<QZBLEDeviceEvent::SettingsCRC> ask(std::size_t expectedAnswers) {
        // The stream is taken before the request goes out, and it is shared with the task that
        // reads it up to the heartbeat.
        auto events = std::make_shared<async::AsyncStream<QZBLEEvent>>(session->events());
        async::Task<std::vector<QZBLEDeviceEvent::SettingsCRC>> seen([events] {
            std::vector<QZBLEDeviceEvent::SettingsCRC> out;
            while (auto event = events->next()) {
                const auto* device = event->get_if<QZBLEEvent::SessionDeviceEvent>();
                if (!device) continue;
                if (device->event.is<QZBLEDeviceEvent::Heartbeat>()) break;
                if (const auto* crc = device->event.get_if<QZBLEDeviceEvent::SettingsCRC>())
                    out.push_back(*crc);
            }
            return out;
        });
        // Answers accumulate across calls, so the wait counts only those added by this request;
        // with expectedAnswers 0 it is met at once.
        const auto before = user->answers().size();
        user->askForSettingsChecksum();
        EXPECT_TRUE(
            test::eventually(*queue, [&] { return user->answers().size() >= before + expectedAnswers; }));
        // Sent only after the awaited answers arrived; seen.value() returns once this heartbeat's
        // event ends the reading loop.
        wearable->sendFrame(testing::hexFrame("EA 00 03 00 0B 01"));
        return seen.value();
    }

    std::vector<std::string> received() const {
        std::vector<std::string> out;
        for (const auto& frame : wearable->receivedFrames()) out.push_back(hexString(frame.rawData));
        return out;
    }

    // Fails on any logged line holding the user ID, either as text or as its bytes written in
    // hexadecimal.
    void expectNoUserIDInLogs() const {
        const auto hex = hx("75 73 65 72 2D 37");  // "user-7"
        for (const auto& line : logger->messages()) {
            EXPECT_EQ(line.find(kUserID), std::string::npos) << line;
            EXPECT_EQ(line.find(hex), std::string::npos) << line;
        }
    }

    std::shared_ptr<QZBLEClient> client;
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableHandshake> handshake;
    std::shared_ptr<sim::WearableUser> user;
    std::shared_ptr<QZBLESession> session;
};

// Enables the auto-response the plain way: a profile provider and a language provider on the
// config, with the connect user ID already set by connect.
void withProfile(QZBLEConfig& config) {
    config.localUserProfileProvider = [] { return std::optional<QZUserProfile>(crcProfile()); };
    config.localLanguageProvider = [] { return std::optional<DeviceLangType>(DeviceLangType::english); };
}

TEST_F(SettingsCrcEndToEnd, EqualChecksumsGetTheShortAnswerAndTheHostSeesNothing) {
    // Both checksums match, so each answer carries result 1 and no SettingsCRC event reaches the
    // host.
    connect(kUserCRC, kDeviceCRC, withProfile);
    EXPECT_TRUE(ask(2).empty());
    std::vector<std::string> expected{answerFrame(0, 1, kUserCRC)};
    for (const auto& frame : defaults()) expected.push_back(frame);
    expected.push_back(answerFrame(1, 1, kDeviceCRC));
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(user->answers(), (std::vector<Answer>{{0, 1, kUserCRC}, {1, 1, kDeviceCRC}}));
    expectNoUserIDInLogs();
}

TEST_F(SettingsCrcEndToEnd, ADifferentUserChecksumResendsTheProfileOnce) {
    // The wearable holds 0x0000, so the user checksum differs: the profile frames go out first,
    // and the user answer carries result 0 with the client's checksum.
    connect(0x0000, kDeviceCRC, withProfile);
    EXPECT_TRUE(ask(2).empty());
    std::vector<std::string> expected{hx("AB 00 0C FF 74 80 46 1E AA 3C 00 08 01 00 00"),
                                      hx("AB 00 04 FF EF 80 01"), answerFrame(0, 0, kUserCRC)};
    for (const auto& frame : defaults()) expected.push_back(frame);
    expected.push_back(answerFrame(1, 1, kDeviceCRC));
    EXPECT_EQ(received(), expected);
    // The watch took the phone's checksum with the profile: the next request matches.
    EXPECT_EQ(user->userCRC(), kUserCRC);
    wearable->clearReceived();
    EXPECT_TRUE(ask(2).empty());
    // A second exchange sends no profile: one user answer, the eight defaults and one device
    // answer make 10.
    EXPECT_EQ(received().size(), 10u);
    EXPECT_EQ(user->answers().back(), (Answer{1, 1, kDeviceCRC}));
}

TEST_F(SettingsCrcEndToEnd, ADifferentDeviceChecksumResendsTheLanguage) {
    // Here the responder gets its own configuration with the user ID and both providers, instead
    // of the config's provider fields.
    connect(kUserCRC, 0x1234, [](QZBLEConfig& config) {
        config.settingsCrcAutoResponse = SettingsCrcAutoResponseConfiguration(
            kUserID, [] { return std::optional<QZUserProfile>(crcProfile()); },
            [] { return std::optional<DeviceLangType>(DeviceLangType::english); });
    });
    EXPECT_TRUE(ask(2).empty());
    const auto frames = received();
    // Frames 0 to 8 are the user answer and the eight defaults; the differing device checksum adds
    // the language frames and a device answer with result 0.
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[9], hx("AB 00 04 FF 7B 80 01"));
    EXPECT_EQ(frames[10], hx("EA 00 04 FF 7B 01 01"));
    EXPECT_EQ(frames[11], answerFrame(1, 0, kDeviceCRC));
    EXPECT_EQ(user->deviceCRC(), kDeviceCRC);
    expectNoUserIDInLogs();
}

TEST_F(SettingsCrcEndToEnd, WithoutAProfileTheHostGetsTheRequest) {
    struct Case {
        const char* name;
        std::function<void(QZBLEConfig&)> change;
    };
    // These are three ways to leave the responder without a profile. In each one, the request
    // reaches the host as one SettingsCRC event carrying the wearable's own checksums, and nothing
    // is sent back.
    const Case cases[] = {
        {"no profile provider: no responder", [](QZBLEConfig&) {}},
        {"empty providers: the responder finds no profile",
         [](QZBLEConfig& config) {
             config.settingsCrcAutoResponse = SettingsCrcAutoResponseConfiguration(kUserID, nullptr, nullptr);
         }},
        {"a provider that gives none",
         [](QZBLEConfig& config) {
             config.localUserProfileProvider = [] { return std::optional<QZUserProfile>(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass builds a new client and wearable; the previous client was closed and reset at
        // the end of the last pass.
        connect(0x1111, 0x2222, c.change);
        // No answer is expected, so ask waits for none before sending the heartbeat.
        const auto seen = ask(0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].userCRC, 0x1111);
        EXPECT_EQ(seen[0].deviceCRC, 0x2222);
        EXPECT_TRUE(received().empty());
        EXPECT_TRUE(user->answers().empty());
        client->close();
        // Reset so TearDown finds no client left over from the last case.
        client.reset();
    }
}

TEST_F(SettingsCrcEndToEnd, TheSessionsUserServiceReportsTheProfileByHand) {
    // With no providers there is no auto-responder, so the profile is sent by hand through the
    // session's user service.
    connect(0x0000, kDeviceCRC, [](QZBLEConfig&) {});
    session->user()->syncProfile(crcProfile(), true, true);
    EXPECT_TRUE(test::eventually(*queue, [&] { return !user->answers().empty(); }));
    EXPECT_EQ(received(),
              (std::vector<std::string>{hx("AB 00 0C FF 74 80 46 1E AA 3C 00 08 01 00 00"),
                                        hx("AB 00 04 FF EF 80 01"), answerFrame(0, 2, kUserCRC)}));
    // A manual report is answered with result 2 and the client's checksum.
    EXPECT_EQ(user->answers(), (std::vector<Answer>{{0, 2, kUserCRC}}));
    EXPECT_EQ(user->userCRC(), 0x0000) << "a manual report is no difference the watch acts on";
    // The device's avatar checksum matches: the user name alone answers it.
    EXPECT_TRUE(session->user()->respondAvatarRequest(0x1234, 0x1234, "Al"));
    // The requested checksum 0x1234 appears as 12 34 in this answer, followed by the name bytes.
    EXPECT_EQ(received().back(), hx("EA 00 0B FF 74 01 00 12 34 04 00 41 00 6C"));
}

}  // namespace
}  // namespace qzble

/*
 * Drives QZSessionPacketRouter with scripted frames and records where each one goes. RouterFixture
 * connects the router to session and client event streams, a device-information value stream, an
 * internal and a host raw-data hub, and consumer callbacks that note their names in call order.
 * Frames go in through a continuation. Finishing it and waiting for the payment-disconnect
 * callback marks the router's end, and the event streams are then finished so that draining them
 * terminates. The tests cover per-frame event order, battery propagation, the settings-checksum
 * auto-answer, stopping on an inactive session and running without a client stream.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/session/QZSessionPacketRouter.hpp"
#include "qzble/session/QZSessionValueStream.hpp"

namespace qzble {
namespace {

using testing::hexFrame;

// Each fixed frame steers the router down one path; the test cases below name the path each one
// takes.
const Bytes kTakePicture = hexFrame("AB 00 03 FF 79");
const Bytes kSettingsCrc = hexFrame("EA 00 07 00 02 01 12 34 AB CD");
const Bytes kDialTransfer = hexFrame("B0 00 01 2C");
const Bytes kBatteryAnswer = hexFrame("AB 00 04 FF 91 80 39");
const Bytes kPairingAnswer = hexFrame("AB 00 04 FF E0 80 00");
const Bytes kOtherInfoAnswer = hexFrame("AB 00 04 FF 9B 80 01");
const Bytes kPaymentFrame = hexFrame("A0 00 01 02");
const Bytes kPlain = hexFrame("AB 00 03 FF 01");

// Reduces an event to a short tag so that whole sequences compare as string lists; any event type
// not listed becomes "other".
std::string describe(const QZBLEEvent& event) {
    using E = QZBLEEvent;
    if (event.is<E::SessionRawDataReceived>()) return "sessionRaw";
    if (event.is<E::RawDataReceived>()) return "raw";
    if (event.is<E::SessionDeviceEvent>()) return "sessionDevice";
    if (event.is<E::DeviceEvent>()) return "device";
    if (event.is<E::HealthSyncDataReceived>()) return "health";
    if (event.is<E::DeviceInfoUpdated>()) return "info";
    if (event.is<E::ConnectionPairingResponse>()) return "pairing";
    if (event.is<E::SessionBatteryUpdated>()) return "sessionBattery";
    if (event.is<E::BatteryUpdated>()) return "battery";
    return "other";
}

// Drives a router with scripted consumers that record what reached them.
struct RouterFixture {
    std::shared_ptr<QZBLEEventStream> events = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<QZBLEEventStream> clientEvents = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<QZSessionValueStream<QZBLEDeviceInfo>> infoState =
        std::make_shared<QZSessionValueStream<QZBLEDeviceInfo>>(QZBLEDeviceInfo{});
    // Both hubs are built with 0; a stream taken from each collects what the router publishes
    // internally and to the host.
    std::shared_ptr<QZRawDataHub> hub = std::make_shared<QZRawDataHub>(0);
    std::shared_ptr<QZRawDataHub> publicHub = std::make_shared<QZRawDataHub>(0);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // The router reads this through the callback passed in start; clearing it makes the router
    // stop at its next frame.
    std::atomic<bool> active{true};
    std::mutex lock;
    // Written under lock from the consumer callbacks, which run inside the router.
    std::vector<std::string> reached;  // "payCode", "parse info", ...
    // Fulfilled by paymentSessionDisconnected; a std::promise allows only one set_value, so each
    // fixture supports a single router run.
    std::promise<void> stopped;
    // Copied into the consumers inside start, so a test must set it before calling start.
    std::function<bool(const QZBLEDeviceEvent::SettingsCRC&)> responder;
    // Holds the battery value last decoded by applyDeviceInfo; currentDeviceInfo reports it back
    // to the router.
    std::int64_t battery = 0;

    // All four reading streams are made when the fixture is built, before start, so nothing the
    // router emits is missed.
    async::AsyncStream<QZBLEEvent> sessionStream = events->stream();
    async::AsyncStream<QZBLEEvent> clientStream = clientEvents->stream();
    async::AsyncStream<Bytes> internal = hub->makeStream();
    async::AsyncStream<Bytes> host = publicHub->makeStream();
    async::AsyncStream<Bytes>::Continuation input;

    void note(const std::string& what) {
        std::lock_guard guard(lock);
        reached.push_back(what);
    }

    void start(bool withClientStream = true) {
        QZSessionPacketRouter::Consumers consumers;
        // Sees every frame, the payment frame included, so "payCode" always heads the reached
        // list.
        consumers.payCodeReceive = [this](const Bytes&) { note("payCode"); };
        // Claims only kPaymentFrame; once a frame is claimed, the router skips the internal hub
        // and the health and info consumers for it.
        consumers.paymentHandleInbound = [](const Bytes& frame) { return frame == kPaymentFrame; };
        consumers.paymentSessionDisconnected = [this] { stopped.set_value(); };
        consumers.settingsCrcResponder = responder;
        // Returns one step record for kTakePicture and none otherwise, so only that frame yields a
        // health event.
        consumers.healthRecords = [this](const Bytes& frame) {
            note("health");
            std::vector<HealthSyncData> records;
            if (frame == kTakePicture)
                records.push_back(HealthSyncData{HealthSyncData::Step{HealthSyncStep{}}});
            return records;
        };
        // The battery answer stores its last byte (0x39) and returns a battery update, and the
        // pairing answer returns an accepted result. The other info answer returns an empty
        // answer, which still emits "info". Any other frame returns no answer at all, so no info
        // event follows.
        consumers.applyDeviceInfo =
            [this](const Bytes& frame) -> std::optional<QZSessionPacketRouter::DeviceInfoAnswer> {
            note("info");
            if (frame == kBatteryAnswer) {
                battery = frame.back();
                return QZSessionPacketRouter::DeviceInfoAnswer{std::nullopt, QZBattery{battery}};
            }
            if (frame == kPairingAnswer) {
                return QZSessionPacketRouter::DeviceInfoAnswer{QZConnectionPairingResult::accepted,
                                                               std::nullopt};
            }
            if (frame == kOtherInfoAnswer) return QZSessionPacketRouter::DeviceInfoAnswer{};
            return std::nullopt;
        };
        consumers.currentDeviceInfo = [this] {
            QZBLEDeviceInfo info;
            info.batteryPercent = battery;
            return info;
        };
        // The router gets the reading end, and the fixture keeps the feed so route can yield and
        // finish.
        auto [frames, feed] = async::AsyncStream<Bytes>::makeStream();
        input = feed;
        // Passing nullptr instead of clientEvents leaves the router with the session stream only.
        QZSessionPacketRouter router(
            QZBLESessionID{"S1"}, [this] { return active.load(); }, events,
            withClientStream ? clientEvents : nullptr, infoState, hub, publicHub, consumers, logger);
        router.start(std::move(frames));
    }

    // Feeds the frames, ends the input and waits for the router to stop.
    void route(const std::vector<Bytes>& frames) {
        for (const auto& frame : frames) input.yield(frame);
        input.finish();
        // Blocks until the router tells the payment consumer the session ended, which it does once
        // its input has finished.
        stopped.get_future().wait();
        // Finishing both event streams lets names() return at the end instead of waiting for more
        // events.
        events->finish();
        clientEvents->finish();
    }

    // Returns only once the stream has ended, so call it after route or after finishing the
    // stream.
    static std::vector<std::string> names(async::AsyncStream<QZBLEEvent>& stream) {
        std::vector<std::string> out;
        while (auto event = stream.next()) out.push_back(describe(*event));
        return out;
    }
    static std::vector<Bytes> frames(async::AsyncStream<Bytes>& stream) {
        std::vector<Bytes> out;
        while (auto frame = stream.next()) out.push_back(*frame);
        return out;
    }
};

using Names = std::vector<std::string>;

// Every frame yields the raw pair first and then its own events, and the session and client
// streams see the same list.
TEST(SessionPacketRouterTests, EachFrameProducesItsEventsInTheFixedOrder) {
    struct Case {
        const char* name;
        Bytes frame;
        Names events;
    };
    const Names raw = {"sessionRaw", "raw"};
    // Prefixes a tail with the raw pair that every frame produces.
    auto with = [&](Names tail) {
        Names all = raw;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The picture frame yields two device events, each as a session and a plain event, before its
    // health record; the dial-transfer and plain frames yield nothing past the raw pair.
    const Case cases[] = {
        {"battery answer", kBatteryAnswer, with({"info", "sessionBattery", "battery"})},
        {"pairing answer", kPairingAnswer, with({"info", "pairing"})},
        {"other device-information answer", kOtherInfoAnswer, with({"info"})},
        {"device events before the health record", kTakePicture,
         with({"sessionDevice", "device", "sessionDevice", "device", "health"})},
        {"dial transfer emits no device event", kDialTransfer, raw},
        {"payment frame stops after the payment transport", kPaymentFrame, raw},
        {"plain frame", kPlain, raw},
    };
    for (const auto& c : cases) {
        RouterFixture f;
        f.start();
        f.route({c.frame});
        EXPECT_EQ(RouterFixture::names(f.sessionStream), c.events) << c.name;
        EXPECT_EQ(RouterFixture::names(f.clientStream), c.events) << c.name;
        // Every frame reaches the host hub, the payment frame included.
        EXPECT_EQ(RouterFixture::frames(f.host), std::vector<Bytes>{c.frame}) << c.name;
        // Only the payment frame is claimed, which keeps it off the internal hub and limits the
        // reached list to payCode.
        const bool taken = c.frame == kPaymentFrame;
        EXPECT_EQ(RouterFixture::frames(f.internal),
                  taken ? std::vector<Bytes>{} : std::vector<Bytes>{c.frame})
            << c.name;
        EXPECT_EQ(f.reached, (taken ? Names{"payCode"} : Names{"payCode", "health", "info"})) << c.name;
    }
}

TEST(SessionPacketRouterTests, BatteryAnswerReachesTheDeviceInformationStreamWithItsEvents) {
    RouterFixture f;
    // Subscribed before start, so the listener holds the initial info at first; because only the
    // newest value is kept, reading after routing gives 0x39.
    auto infos = f.infoState->makeStream();
    f.start();
    f.route({kBatteryAnswer});
    EXPECT_EQ(infos.next()->batteryPercent, 0x39);  // newer than the value it started with
    std::vector<QZBLEEvent> got;
    while (auto event = f.sessionStream.next()) got.push_back(*event);
    // The five events are the raw pair, info, and then the session and plain battery updates at
    // indexes 3 and 4.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3], (QZBLEEvent{QZBLEEvent::SessionBatteryUpdated{QZBLESessionID{"S1"}, QZBattery{0x39}}}));
    EXPECT_EQ(got[4], (QZBLEEvent{QZBLEEvent::BatteryUpdated{QZBattery{0x39}}}));
}

TEST(SessionPacketRouterTests, SettingsChecksumGoesToTheHostOnlyWhenNotAnsweredAutomatically) {
    struct Case {
        const char* name;
        std::function<bool(const QZBLEDeviceEvent::SettingsCRC&)> responder;
        bool emitted;
        bool logged;
    };
    // Only a responder that returns true suppresses the device events; a missing, false or
    // throwing responder leaves them in.
    const Case cases[] = {
        {"no responder", nullptr, true, false},
        {"answered",
         [](const QZBLEDeviceEvent::SettingsCRC& r) { return r.userCRC == 0x1234 && r.deviceCRC == 0xABCD; },
         false, false},
        {"not answered", [](const QZBLEDeviceEvent::SettingsCRC&) { return false; }, true, false},
        {"answer failed",
         [](const QZBLEDeviceEvent::SettingsCRC&) -> bool {
             // A throwing responder counts as unanswered: the router logs one error line with the
             // exception text and still emits the event.
             throw std::runtime_error("profile write failed");
         },
         true, true},
    };
    for (const auto& c : cases) {
        RouterFixture f;
        f.responder = c.responder;
        f.start();
        f.route({kSettingsCrc});
        const Names expected =
            c.emitted ? Names{"sessionRaw", "raw", "sessionDevice", "device"} : Names{"sessionRaw", "raw"};
        EXPECT_EQ(RouterFixture::names(f.sessionStream), expected) << c.name;
        const auto lines = f.logger->lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].level, QZBLELogLevel::error);
            EXPECT_EQ(lines[0].message, "settings CRC auto response failed: profile write failed");
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
}

TEST(SessionPacketRouterTests, FirstFrameOfAnInactiveSessionStopsTheRouter) {
    RouterFixture f;
    f.start();
    f.input.yield(kTakePicture);
    // Wait until the first frame went all the way through, then end the session.
    auto first = f.sessionStream.next();
    ASSERT_TRUE(first);
    // The picture frame produces seven session events (raw pair, two device pairs, health), so
    // after these six more it has been fully routed.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.sessionStream.next());
    f.active = false;
    // With the flag cleared, this frame stops the router before any processing: it reaches neither
    // hub nor any consumer.
    f.input.yield(kBatteryAnswer);
    f.stopped.get_future().wait();  // the payment transport has been told
    EXPECT_EQ(RouterFixture::frames(f.host), std::vector<Bytes>{kTakePicture});  // finished hub
    EXPECT_EQ(RouterFixture::frames(f.internal), std::vector<Bytes>{kTakePicture});
    // A frame yielded after the stop goes nowhere.
    f.input.yield(kBatteryAnswer);
    f.events->finish();
    // Finishing the stream here shows no event was added after the first frame's seven.
    EXPECT_TRUE(RouterFixture::names(f.sessionStream).empty());
    EXPECT_EQ(f.reached, (Names{"payCode", "health", "info"}));
}

// With no client stream, the session still gets every event; the client stream, never handed to
// the router, ends empty once finished.
TEST(SessionPacketRouterTests, WithoutAClientStreamEventsGoToTheSessionOnly) {
    RouterFixture f;
    f.start(false);
    f.route({kPairingAnswer});
    EXPECT_EQ(RouterFixture::names(f.sessionStream), (Names{"sessionRaw", "raw", "info", "pairing"}));
    EXPECT_TRUE(RouterFixture::names(f.clientStream).empty());
}

}  // namespace
}  // namespace qzble

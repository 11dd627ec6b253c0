/*
 * Tests `QZBLESession` over a scripted executor instead of a radio. `SessionFixture` assembles the
 * session's parameters from a recording transport and logger, two shared event streams and a
 * raw-data input that the test feeds frames into. Frames written to that input travel through the
 * session's router to its event streams, the host raw-data stream, the device information and the
 * channel services, and the tests check the order and count of what comes out. Teardown is checked
 * by counting transport disconnects by device and by token, disconnect-handler runs and
 * `ConnectionStateChanged` events, including with several threads calling `disconnect` and
 * `deactivate` at once.
 */
#include <gtest/gtest.h>

#include "qzble/services/health/HealthDataService.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/HexFrames.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/channels/PayCodeChannelHandler.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/channels/paycode/PayCodeChannelService.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLease.hpp"
#include "qzble/channels/payment/QZPayCodeControlService.hpp"
#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/install/QZOTASDK.hpp"
#include "qzble/install/QZOTAService.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/platform/device/PhoneModel.hpp"
#include "qzble/services/settings/RawCommandService.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/transfer/FileTransferError.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/QZFileTransferAdapter.hpp"
#include "qzble/transfer/SicheDFUTransferProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "session/SessionTestDoubles.hpp"
#include "session/SessionTestSupport.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using Kind = QZTransferAdapterKind;

// An incoming frame and a scripted answer to AB/91; the tests expect battery 57 from it.
const Bytes kBattery57 = hexFrame("AB 00 05 FF 91 80 01 39");
// Routed to the host as a `SettingsCRC` device event carrying 0x1234 and 0xABCD.
const Bytes kSettingsCrc = hexFrame("EA 00 07 00 02 01 12 34 AB CD");
// A pay-code control frame; the session turns it into a connect request on `payCodeControl`.
const Bytes kPayCodeConnect = hexFrame("EA 00 04 00 23 01 00");

// Only the provider's presence matters, since it adds the `siche` adapter kind. `startDFU` returns
// the reading half of a stream no one feeds.
class SicheDFUStub : public SicheDFUTransferProvider {
  public:
    async::AsyncThrowingStream<SicheDFUTransferProgress> startDFU(const SicheDFUTransferRequest&) override {
        return async::AsyncThrowingStream<SicheDFUTransferProgress>::makeStream().first;
    }
};
// Reports idle and powered on, and ignores every start and stop. The OTA test only checks whether
// the session keeps this SDK.
class OTASDKStub : public QZOTASDK {
  public:
    bool isBusy() const override { return false; }
    bool isPoweredOn() const override { return true; }
    async::AsyncStream<QZOTASDKEvent> makeEventStream() override {
        return async::AsyncStream<QZOTASDKEvent>::makeStream().first;
    }
    void startNorV1(const std::string&, const std::filesystem::path&, const std::vector<OTANorImageInfo>&,
                    std::int64_t, std::uint8_t) override {}
    void startNorV2(const std::string&, const std::filesystem::path&, const std::vector<OTANorImageInfo>&,
                    bool, std::uint8_t) override {}
    void startNand(const std::string&, const std::optional<std::filesystem::path>&,
                   const std::optional<std::filesystem::path>&, const std::vector<OTANandImageInfo>&, bool,
                   std::uint8_t) override {}
    void stop() override {}
};

// Fixed identity for every session in this file. Passing `std::nullopt` makes a watch with no MAC,
// which the short-form test uses to check the session ID derived from the UUID.
QZBLEDevice watch(std::optional<std::string> mac = "C4:11:22:33:44:55") {
    QZBLEDevice device;
    device.id = *UUID::fromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    device.name = "QZ Watch";
    device.mac = std::move(mac);
    return device;
}

// Fills only the transfer adapters, OTA SDK, SiChe provider and CRC configuration of the
// positional `SessionDependencies` constructor. Every other slot is null or `nullopt`.
SessionDependencies dependenciesWith(std::vector<std::shared_ptr<TransferAdapter>> adapters,
                                     std::shared_ptr<SicheDFUTransferProvider> sicheDFU = nullptr,
                                     std::optional<SettingsCrcAutoResponseConfiguration> crc = std::nullopt,
                                     std::shared_ptr<QZOTASDK> ota = nullptr) {
    return SessionDependencies(std::move(adapters), std::move(ota), nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, std::move(sicheDFU), nullptr, nullptr, std::move(crc),
                               std::nullopt);
}

// One session over a scripted device, fed through a stream the test writes to.
struct SessionFixture {
    // The device end of the session: tests script answers with `answer` and failures with `fail`,
    // and read what was sent through `commands` and `frames`.
    std::shared_ptr<sessiontest::ScriptedExecutor> device = std::make_shared<sessiontest::ScriptedExecutor>();
    // Counts transport disconnects in `byDevice` and `byToken`, which the teardown tests compare.
    std::shared_ptr<test::RecordingTransport> transport = std::make_shared<test::RecordingTransport>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<QZBLEEventStream> events = std::make_shared<QZBLEEventStream>();
    // A second event stream given to the session; the battery test expects the same events on it
    // as on `session->events()`.
    std::shared_ptr<QZBLEEventStream> clientEvents = std::make_shared<QZBLEEventStream>();
    // Set by `parameters()`. Frames yielded here are the device's notifications, so it is usable
    // only after `parameters()` has run.
    async::AsyncStream<Bytes>::Continuation input;
    // Atomic because concurrent-teardown tests call `disconnect` from several threads.
    std::atomic<int> handlerRuns{0};
    std::shared_ptr<QZBLESession> session;

    // The binding callback always answers `false`.
    std::shared_ptr<DeviceInfoService> deviceInfoService(const QZBLEDevice& peripheral) {
        QZBLEDeviceInfo info;
        info.name = peripheral.name;
        info.mac = peripheral.mac;
        info.uuid = peripheral.id;
        const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
        // The service sends through the same gated executor the session's services use.
        return std::make_shared<DeviceInfoService>(info, device, DeviceInfoResponseParser{}, builder,
                                                   DeviceInitializationSequence(builder), std::nullopt,
                                                   [](const std::string&) { return false; });
    }

    // Each call makes a new raw-data stream and overwrites `input`, so a fixture should call it
    // once. The session ID equals the watch's MAC, which is why log lines below contain
    // `C4:11:22:33:44:55` twice. The connection always counts as active.
    QZBLESession::Parameters parameters(
        SessionDependencies dependencies = SessionDependencies::defaultDependencies(),
        SessionFeatureConfiguration switches = {}) {
        auto [frames, feed] = async::AsyncStream<Bytes>::makeStream();
        input = feed;
        QZBLESession::Parameters p;
        p.sessionID = QZBLESessionID{"C4:11:22:33:44:55"};
        p.executor = device;
        p.peripheral = watch();
        p.deviceInfo = deviceInfoService(p.peripheral);
        p.transport = transport;
        p.logger = logger;
        p.eventStream = events;
        p.rawDataStream = std::move(frames);
        p.dependencies = std::move(dependencies);
        p.featureConfiguration = switches;
        p.isConnectionActive = [](const ConnectionToken&) { return true; };
        // Counts runs of the client's disconnect handler; a quiet end (`deactivate`, watchdog)
        // must leave it at zero.
        p.disconnectHandler = [this] { ++handlerRuns; };
        p.clientEventStream = clientEvents;
        return p;
    }

    void build(QZBLESession::Parameters p) { session = QZBLESession::make(std::move(p)); }
    void build() { build(parameters()); }

    static std::vector<std::shared_ptr<TransferAdapter>> none() { return {}; }
};

// Blocks on `next` until `count` events arrive or the stream ends. It returns fewer only on a
// finished stream, so callers assert the size before indexing.
std::vector<QZBLEEvent> take(async::AsyncStream<QZBLEEvent>& stream, std::size_t count) {
    std::vector<QZBLEEvent> out;
    while (out.size() < count) {
        auto next = stream.next();
        if (!next) break;
        out.push_back(*next);
    }
    return out;
}

// Returns only when the stream finishes, so it is called after the session has ended or its stream
// has been finished.
std::vector<QZBLEEvent> drain(async::AsyncStream<QZBLEEvent>& stream) {
    std::vector<QZBLEEvent> out;
    while (auto next = stream.next()) out.push_back(*next);
    return out;
}

// Counts events holding the alternative `Case`.
template <class Case>
std::size_t count(const std::vector<QZBLEEvent>& events) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const QZBLEEvent& e) { return e.is<Case>(); }));
}

// With `disconnected = false` it counts `Disconnecting` changes, and with `true` it counts
// `Disconnected`. The teardown tests use the first as the number of manual disconnects that
// actually ran.
std::size_t countState(const std::vector<QZBLEEvent>& events, bool disconnected) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const QZBLEEvent& e) {
        const auto* change = e.get_if<QZBLEEvent::ConnectionStateChanged>();
        if (!change) return false;
        return disconnected ? change->state.is<QZConnectionState::Disconnected>()
                            : change->state.is<QZConnectionState::Disconnecting>();
    }));
}

// ---- construction ------------------------------------------------------------------------------

TEST(QZBLESessionTests, BuiltInAdaptersFillEveryKindTheHostLeftOpen) {
    // One adapter setup: the kinds the engine must and must not hold, and the configuration error
    // it must report, if any.
    struct Case {
        const char* name;
        SessionDependencies dependencies;
        std::vector<Kind> present;
        std::vector<Kind> absent;
        std::optional<std::string> configurationError;
    };
    // Kept so the test can check that the engine holds this very object, not a built-in raw
    // adapter.
    auto hostRaw = test::adapterOf(Kind::raw);
    // With no providers the session adds five built-in kinds, and a SiChe provider adds `siche`. A
    // host raw adapter takes the raw kind's place. Two host adapters of one kind make a
    // configuration error that leaves the engine empty, without built-ins.
    const Case cases[] = {
        {"no providers",
         dependenciesWith({}),
         {Kind::raw, Kind::normalImage, Kind::fileTrans, Kind::ftp, Kind::zk},
         {Kind::siche, Kind::nordic},
         std::nullopt},
        {"SiChe firmware provider alone",
         dependenciesWith({}, std::make_shared<SicheDFUStub>()),
         {Kind::siche, Kind::raw, Kind::zk},
         {Kind::nordic},
         std::nullopt},
        {"host raw adapter", dependenciesWith({hostRaw}), {Kind::raw, Kind::normalImage}, {}, std::nullopt},
        {"duplicate host kinds",
         dependenciesWith({test::adapterOf(Kind::raw), test::adapterOf(Kind::raw)}),
         {},
         {Kind::raw, Kind::zk},
         "duplicate transfer adapter kind: raw"},
    };
    // A fresh fixture per case, ended with `deactivate` so no disconnect is issued.
    for (const auto& c : cases) {
        SessionFixture f;
        f.build(f.parameters(c.dependencies));
        const auto& engine = f.session->transferEngine();
        for (Kind kind : c.present)
            EXPECT_NE(engine->adapter(kind), nullptr) << c.name << " " << toString(kind);
        for (Kind kind : c.absent)
            EXPECT_EQ(engine->adapter(kind), nullptr) << c.name << " " << toString(kind);
        ASSERT_EQ(f.session->transferConfigurationError().has_value(), c.configurationError.has_value())
            << c.name;
        if (c.configurationError) {
            EXPECT_EQ(f.session->transferConfigurationError()->message(), *c.configurationError);
            EXPECT_EQ(engine->adapterCount(), 0u);
        }
        if (std::string(c.name) == "host raw adapter") {
            EXPECT_EQ(engine->adapter(Kind::raw), hostRaw);
        }
        if (std::string(c.name) == "no providers") {
            // Five, the same as the kinds listed as present in the first case.
            EXPECT_EQ(engine->adapterCount(), 5u);
        }
        f.session->deactivate();
    }
}

// The short form takes no session ID or token. With no MAC it uses the device UUID in upper case
// as the session ID and makes a token of generation 0. The session owns its connection, so
// `disconnect` goes to the transport by device.
TEST(QZBLESessionTests, ShortFormMakesItsOwnTokenAndOneRawDataStream) {
    SessionFixture f;
    auto [frames, feed] = async::AsyncStream<Bytes>::makeStream();
    const QZBLEDevice device = watch(std::nullopt);
    auto session = QZBLESession::make(f.device, device, f.deviceInfoService(device), f.transport, f.logger,
                                      f.events, std::move(frames), SessionDependencies::defaultDependencies(),
                                      SessionFeatureConfiguration{});
    EXPECT_EQ(session->sessionID().rawValue(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(session->connectionToken(), ConnectionToken(device.id, session->sessionID(), 0));
    // The raw-data stream is created once; every call returns the same object.
    EXPECT_EQ(session->rawDataStream(), session->rawDataStream());
    EXPECT_FALSE(session->isDisconnected());
    session->disconnect();
    EXPECT_EQ(f.transport->byDevice.load(), 1);  // it owns its connection
    EXPECT_EQ(f.transport->byToken.load(), 0);
}

TEST(QZBLESessionTests, DeviceWithoutAMacLogsNoMacAndWithoutAudioChannelRefusesIt) {
    SessionFixture f;
    auto p = f.parameters();
    // An empty MAC, not `std::nullopt`. The single log line must then leave out `mac=` entirely.
    p.peripheral.mac = "";
    f.build(std::move(p));
    try {
        // `prepareAudioChannel` returns a callable; calling it with a profile throws
        // `unsupported`, as the default dependencies give no audio channel.
        f.session->callTranslation()->prepareAudioChannel()(CallTranslationGATTProfile{});
        ADD_FAILURE() << "prepared";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error.kind(), QZBLEError::Kind::unsupported);
    }
    f.session->disconnect();
    const auto lines = f.logger->lines();
    // The disconnect request is the only line this session logs.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message.find("mac="), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find(" generation=0"), std::string::npos) << lines[0].message;
}

TEST(QZBLESessionTests, OTASwitchedOffHoldsNoSDK) {
    // With OTA switched off the session drops the given SDK, and the transfer engine's second
    // configuration flag follows the switch.
    for (bool otaEnabled : {true, false}) {
        SessionFixture f;
        SessionFeatureConfiguration switches;
        switches.otaEnabled = otaEnabled;
        auto sdk = std::make_shared<OTASDKStub>();
        f.build(f.parameters(dependenciesWith({}, nullptr, std::nullopt, sdk), switches));
        EXPECT_EQ(f.session->ota()->otaSDK() != nullptr, otaEnabled);
        EXPECT_EQ(f.session->transferEngine()->configuration(),
                  (TransferEngine::Configuration{true, otaEnabled}));
        f.session->deactivate();
    }
}

// ---- routing through the session ----------------------------------------------------------------

TEST(QZBLESessionTests, BatteryAnswerReachesHostStreamsAndBothEventStreams) {
    // A battery frame yields five events in this order: two raw-data events, the updated
    // information, then the session and the legacy battery events. The client stream must get the
    // same five, the host raw stream gets the frame, and the information stream gets 57.
    SessionFixture f;
    f.build();
    auto sessionEvents = f.session->events();
    auto clientEvents = f.clientEvents->stream();
    auto infos = f.session->deviceInfoUpdates();
    f.input.yield(kBattery57);
    const auto got = take(sessionEvents, 5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].is<QZBLEEvent::SessionRawDataReceived>());
    EXPECT_TRUE(got[1].is<QZBLEEvent::RawDataReceived>());
    ASSERT_TRUE(got[2].is<QZBLEEvent::DeviceInfoUpdated>());
    EXPECT_EQ(got[2].get_if<QZBLEEvent::DeviceInfoUpdated>()->info.batteryPercent, 57);
    EXPECT_EQ(got[3], (QZBLEEvent{QZBLEEvent::SessionBatteryUpdated{f.session->sessionID(), QZBattery{57}}}));
    EXPECT_EQ(got[4], (QZBLEEvent{QZBLEEvent::BatteryUpdated{QZBattery{57}}}));
    EXPECT_EQ(take(clientEvents, 5), got);
    EXPECT_EQ(f.session->rawDataStream()->stream().next(), kBattery57);
    EXPECT_EQ(infos.next()->batteryPercent, 57);
    f.session->disconnect();
}

TEST(QZBLESessionTests, HealthRecordsOfAFrameBecomeSessionEvents) {
    SessionFixture f;
    f.build();
    auto events = f.session->events();
    f.input.yield(hexFrame("AB 00 04 FF 31 0A 48"));  // a live heart rate of 72
    const auto got = take(events, 3);
    ASSERT_EQ(got.size(), 3u);
    // The first two events are the raw-data pair every frame produces; the third is the health
    // record.
    const auto* record = got[2].get_if<QZBLEEvent::HealthSyncDataReceived>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, f.session->sessionID());
    EXPECT_TRUE(record->data.is<HealthSyncData::HeartRate>());
    f.session->deactivate();
}

TEST(QZBLESessionTests, HealthFramesBecomeTypedRecordsAndLegacyHealthEvents) {
    SessionFixture f;
    // Only the last dependency is set: the sleep protocol `allDay`, which the decoded segment must
    // report.
    f.build(f.parameters(SessionDependencies({}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, std::nullopt,
                                             QZHealthSleepProtocol::allDay)));
    auto sessionEvents = f.session->events();
    auto& health = f.session->health()->events();
    // A 90-minute sleep segment at 21:00 on 5 March 2024, the watch's local time.
    const Bytes sleep{0xAB, 0x00, 0x0B, 0xFF, 0x52, 0x80, 0x18, 0x03, 0x05, 0x15, 0x00, 0x01, 0x00, 0x5A};
    f.input.yield(sleep);
    const auto got = take(sessionEvents, 3);
    ASSERT_EQ(got.size(), 3u);
    const auto* record = got[2].get_if<QZBLEEvent::HealthSyncDataReceived>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, f.session->sessionID());
    const auto* segment = record->data.get_if<HealthSyncData::Sleep>();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->value.protocolVersion, QZHealthSleepProtocol::allDay);
    EXPECT_EQ(segment->value.sleepDay, 20240306);  // from 20:00 on, the next day
    EXPECT_EQ(segment->value.durationMinutes, 90);
    // The health service's own stream gets the typed record first, then the legacy sleep event.
    EXPECT_TRUE(health.next()->is<HealthDataEvent::SleepRecord>());
    EXPECT_TRUE(health.next()->is<HealthDataEvent::Sleep>());
    f.session->disconnect();
}

TEST(QZBLESessionTests, PayCodeControlRequestGoesToThePaymentTransportOnly) {
    SessionFixture f;
    f.build();
    auto events = f.session->events();
    f.input.yield(kPayCodeConnect);
    // Read before the next frame is sent, so the request is known to be routed.
    auto request = f.session->payCodeControl()->requests().next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->operation, QZPayCodeControlOperation::connect);
    f.input.yield(kBattery57);  // a later frame shows where the first one stopped
    // Seven events: two raw-data events for the pay-code frame, then five for the battery frame.
    // The third event is already the battery frame's raw event, so the pay-code frame produced no
    // device event.
    const auto got = take(events, 7);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(got[0].is<QZBLEEvent::SessionRawDataReceived>());
    EXPECT_TRUE(got[1].is<QZBLEEvent::RawDataReceived>());
    EXPECT_TRUE(got[2].is<QZBLEEvent::SessionRawDataReceived>());  // no device event for the taken frame
    f.session->disconnect();
    // Ending the session also finishes the pay-code request stream.
    EXPECT_FALSE(f.session->payCodeControl()->requests().next().has_value());
}

TEST(QZBLESessionTests, SettingsChecksumIsHandedToTheHostWhenNotAnsweredAutomatically) {
    // In both cases, with the CRC responder configured with "0" and no profile or without a
    // responder, the checksum reaches the host as the fourth event, and no failure is logged.
    for (bool configured : {false, true}) {
        SessionFixture f;
        std::optional<SettingsCrcAutoResponseConfiguration> crc;
        if (configured) crc.emplace("0", nullptr, nullptr);
        f.build(f.parameters(dependenciesWith({}, nullptr, crc)));
        auto events = f.session->events();
        f.input.yield(kSettingsCrc);
        const auto got = take(events, 4);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[3],
                  (QZBLEEvent{QZBLEEvent::DeviceEvent{{QZBLEDeviceEvent::SettingsCRC{0x1234, 0xABCD}}}}));
        const auto lines = f.logger->lines();
        const bool logged = std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.message.rfind("settings CRC auto response failed: ", 0) == 0;
        });
        EXPECT_FALSE(logged);  // without a profile the responder sends nothing: no failure, the host answers
        f.session->deactivate();
    }
}

// ---- device operations --------------------------------------------------------------------------

TEST(QZBLESessionTests, RefreshBatteryPublishesTheSessionEventThenTheInformation) {
    SessionFixture f;
    // Scripted before `build` so the answer is in place before the session's first command.
    f.device->answer(0xAB, 0x91, kBattery57);
    f.build();
    auto events = f.session->events();
    EXPECT_EQ(f.session->refreshBattery(), QZBattery{57});
    std::vector<QZBLEEvent> got;
    // The answer also travels through the router in the real link; here only the operation emits.
    got = take(events, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].is<QZBLEEvent::SessionBatteryUpdated>());
    EXPECT_TRUE(got[1].is<QZBLEEvent::DeviceInfoUpdated>());
    const auto lines = f.logger->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& line) { return line.message == "battery refreshed: 57"; }));
    f.session->disconnect();
}

TEST(QZBLESessionTests, InitializeOnASilentDeviceStillSucceedsAndPublishesOnce) {
    SessionFixture f;
    f.build();
    auto events = f.session->events();
    // The epoch time, UTC and pairing switched off. The device answers nothing, yet `initialize`
    // returns, and its result is published exactly once as `DeviceInfoUpdated` followed by
    // `PairSucceeded`.
    const auto info = f.session->initialize(std::chrono::system_clock::time_point{}, *TimeZone::named("UTC"),
                                            QZPairingPolicy{false, 0, std::nullopt, ""});
    const auto got = take(events, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (QZBLEEvent{QZBLEEvent::DeviceInfoUpdated{info}}));
    EXPECT_EQ(got[1], (QZBLEEvent{QZBLEEvent::PairSucceeded{info}}));
    f.session->disconnect();
}

TEST(QZBLESessionTests, SicheFileServiceReportsMissingProviderAndEndedSessionThroughItsStream) {
    SessionFixture f;
    f.build();
    auto expectFailure = [&](const std::string& text, QZBLEError::Kind kind) {
        // Errors come out of the stream on the first `next`, not from the call that makes it.
        auto stream = f.session->sendSicheWfServiceFile("/tmp/x", 3, 0);
        try {
            (void)stream.next();
            ADD_FAILURE() << "no failure";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error.kind(), kind);
            if (!text.empty()) {
                EXPECT_EQ(error.message(), text);
            }
        }
    };
    // Without a SiChe WFService provider the error is `vendorFailedMessage` with this text. After
    // `deactivate`, the ended session wins and only the kind is checked.
    expectFailure("Siche WFService file provider unavailable", QZBLEError::Kind::vendorFailedMessage);
    f.session->deactivate();
    expectFailure("", QZBLEError::Kind::disconnectedDuringCommand);
}

// With file transfer switched off, making a service throws `unsupported`. Switched on, each call
// makes a new service on the session's executor and token. Once the session is deactivated, the
// call throws `FileTransferError`.
TEST(QZBLESessionTests, FileTransferServicesAreMadePreparedAndRegistered) {
    SessionFixture f;
    SessionFeatureConfiguration off;
    off.fileTransferEnabled = false;
    f.build(f.parameters(SessionDependencies::defaultDependencies(), off));
    try {
        f.session->makeFileTransferService();
        ADD_FAILURE();
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error.kind(), QZBLEError::Kind::unsupported);
    }
    f.session->deactivate();

    SessionFixture g;
    g.build();
    auto a = g.session->makeFileTransferService();
    auto b = g.session->makeFileTransferService();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->executor(), g.session->executor());
    EXPECT_EQ(a->connectionToken(), g.session->connectionToken());
    g.session->deactivate();
    EXPECT_THROW(g.session->makeFileTransferService(), FileTransferError);
}

TEST(QZBLESessionTests, BuiltInFileAdaptersMakeServicesWithTheirChecksum) {
    struct Case {
        Kind kind;
        FileTransferChecksumAlgorithm checksum;
    };
    // The expected checksum per built-in file adapter: `modbus` for file-trans, `xmodem` for FTP
    // and ZK.
    const Case cases[] = {{Kind::fileTrans, FileTransferChecksumAlgorithm::modbus},
                          {Kind::ftp, FileTransferChecksumAlgorithm::xmodem},
                          {Kind::zk, FileTransferChecksumAlgorithm::xmodem}};
    SessionFixture f;
    f.build();
    std::shared_ptr<FileTransferConcurrencyGate> gate;
    for (const auto& c : cases) {
        auto adapter =
            std::dynamic_pointer_cast<QZFileTransferAdapter>(f.session->transferEngine()->adapter(c.kind));
        ASSERT_TRUE(adapter) << toString(c.kind);
        EXPECT_EQ(adapter->blockSize(), 4096);
        EXPECT_EQ(adapter->mtu(), 128);
        EXPECT_FALSE(adapter->fileTypeOverride());
        // One gate for all of them, so their sends never interleave on the link.
        ASSERT_TRUE(adapter->concurrencyGate()) << toString(c.kind);
        // The first adapter's gate becomes the reference that the others must share.
        if (!gate) gate = adapter->concurrencyGate();
        EXPECT_EQ(adapter->concurrencyGate(), gate) << toString(c.kind);
        // Each call of the factory makes a service that is already bound to an executor.
        const auto service = adapter->serviceFactory()();
        EXPECT_EQ(service->checksumAlgorithm(), c.checksum) << toString(c.kind);
        EXPECT_EQ(service->receiveTimeout(), 5.0);
        EXPECT_EQ(service->packageSendInterval(), 0.02);
        EXPECT_TRUE(service->executor()) << "prepared by the factory";
    }
    f.session->deactivate();

    SessionFixture off;
    SessionFeatureConfiguration switches;
    switches.fileTransferEnabled = false;
    off.build(off.parameters(SessionDependencies::defaultDependencies(), switches));
    auto adapter =
        std::dynamic_pointer_cast<QZFileTransferAdapter>(off.session->transferEngine()->adapter(Kind::zk));
    ASSERT_TRUE(adapter);
    // With file transfer off, the ZK adapter still exists, but its factory throws.
    EXPECT_THROW(adapter->serviceFactory()(), QZBLEError);
    off.session->deactivate();
}

TEST(QZBLESessionTests, EndedSessionRefusesCommandsOnEveryExecutorCopy) {
    SessionFixture f;
    f.build();
    // This command, sent while the session is live, is the only one the scripted device should
    // ever record.
    EXPECT_NO_THROW(f.session->sendCommand(hexFrame("AB 00 03 FF 79")));
    f.session->disconnect();
    auto refused = [](auto&& send) {
        try {
            send();
        } catch (const QZBLEError& error) {
            return error.kind() == QZBLEError::Kind::disconnectedDuringCommand;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { f.session->sendCommand(hexFrame("AB 00 03 FF 79")); }));
    // An executor copy held by a service (here AI music) must refuse as well once the session has
    // ended.
    EXPECT_TRUE(refused([&] {
        (void)f.session->aiMusic().exec->execute(
            BLECommand{hexFrame("AB 00 03 FF 79"), false, false, std::nullopt, std::nullopt, 5.0});
    }));
    EXPECT_EQ(f.device->commands().size(), 1u);
}

// ---- teardown -----------------------------------------------------------------------------------

TEST(QZBLESessionTests, ConcurrentDisconnectsTearDownExactlyOnce) {
    // Eight threads disconnect at once, and exactly one teardown may run. That means one
    // `Disconnecting`, one `Disconnected`, one transport disconnect, one handler run and one log
    // line.
    SessionFixture f;
    f.build();
    auto events = f.session->events();
    auto ended = f.session->disconnectionUpdates();
    // The disconnection stream first reports `false` while the session is live; after teardown it
    // reports `true`.
    EXPECT_EQ(ended.next(), false);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { f.session->disconnect(); });
    for (auto& caller : callers) caller.join();
    const auto got = drain(events);  // the event stream has been finished
    EXPECT_EQ(countState(got, false), 1u);
    EXPECT_EQ(countState(got, true), 1u);
    EXPECT_EQ(f.transport->byDevice.load() + f.transport->byToken.load(), 1);
    EXPECT_EQ(f.handlerRuns.load(), 1);
    const auto lines = f.logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message.rfind("session disconnect.request sessionID=C4:11:22:33:44:55", 0), 0u)
        << lines[0].message;
    EXPECT_TRUE(f.session->isDisconnected());
    EXPECT_EQ(ended.next(), true);
    EXPECT_FALSE(f.session->rawDataStream()->stream().next().has_value());
    // A stream taken after the end is already finished.
    auto late = f.session->events();
    EXPECT_FALSE(late.next().has_value());
}

TEST(QZBLESessionTests, ConcurrentDisconnectAndDeactivateEndOnce) {
    // Twenty rounds, because which call wins the race varies. `deactivate` never emits,
    // disconnects or runs the handler, so `manualRan` (0 or 1) must match both the handler count
    // and the transport count.
    for (int round = 0; round < 20; ++round) {
        SessionFixture f;
        f.build();
        auto events = f.session->events();
        std::thread quiet([&] { f.session->deactivate(); });
        std::thread manual([&] { f.session->disconnect(); });
        quiet.join();
        manual.join();
        const auto got = drain(events);
        const int manualRan = static_cast<int>(countState(got, false));
        EXPECT_LE(manualRan, 1);
        EXPECT_EQ(f.handlerRuns.load(), manualRan);
        EXPECT_EQ(f.transport->byDevice.load() + f.transport->byToken.load(), manualRan);
    }
}

// A host that never reads its raw-data stream holds at most the stream's capacity of frames.
TEST(QZBLESessionTests, UnreadRawDataStreamStaysBoundedAndReportsDrops) {
    SessionFixture f;
    f.build();
    auto events = f.session->events();
    const Bytes plain = hexFrame("AB 00 03 FF 01");
    // Six frames more than the stream holds, none of them read. Each plain frame yields exactly
    // two events, so taking `2 * frames` events proves every frame passed the router.
    const std::size_t frames = QZBLESession::kRawDataStreamCapacity + 6;
    for (std::size_t i = 0; i < frames; ++i) f.input.yield(plain);
    ASSERT_EQ(take(events, 2 * frames).size(), 2 * frames);  // every frame has been routed
    f.session->disconnect();
    std::size_t kept = 0;
    while (f.session->rawDataStream()->stream().next()) ++kept;
    // Only the first `kRawDataStreamCapacity` frames were kept for the host.
    EXPECT_EQ(kept, static_cast<std::size_t>(QZBLESession::kRawDataStreamCapacity));
    const auto lines = f.logger->lines();
    // Six frames were dropped, yet the expected warning is a single line carrying the count 1.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) {
                                return line.level == QZBLELogLevel::warning &&
                                       line.message ==
                                           "session raw data stream full, frames dropped: 1 "
                                           "session=C4:11:22:33:44:55";
                            }),
              1);
}

TEST(QZBLESessionTests, ManualDisconnectEndsTheTransportAsTheSessionWasBuiltTo) {
    struct Case {
        const char* name;
        bool emitsManualTerminal;
        bool disconnectsTransport;
        bool operationScoped;
        int byDevice;
        int byToken;
    };
    // `emitsManualTerminal` decides whether `Disconnected` follows `Disconnecting`. The transport
    // switches pick a disconnect by device, by token or none at all, and the handler runs once in
    // every case.
    const Case cases[] = {
        {"owns its connection", true, true, false, 1, 0},
        {"operation-scoped cleanup", true, true, true, 0, 1},
        {"client handles the transport", false, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SessionFixture f;
        auto p = f.parameters();
        p.emitsManualTerminal = c.emitsManualTerminal;
        p.disconnectsTransportOnManualDisconnect = c.disconnectsTransport;
        p.usesOperationScopedTransportCleanup = c.operationScoped;
        f.build(std::move(p));
        auto events = f.session->events();
        f.session->disconnect();
        // A second `disconnect` must change nothing: the counts below stay at one teardown.
        f.session->disconnect();
        const auto got = drain(events);
        EXPECT_EQ(countState(got, false), 1u) << c.name;
        EXPECT_EQ(countState(got, true), c.emitsManualTerminal ? 1u : 0u) << c.name;
        EXPECT_EQ(f.transport->byDevice.load(), c.byDevice) << c.name;
        EXPECT_EQ(f.transport->byToken.load(), c.byToken) << c.name;
        EXPECT_EQ(f.handlerRuns.load(), 1) << c.name;  // after the transport, in every case
    }
}

TEST(QZBLESessionTests, DeactivateIsQuietAndMakesALaterDisconnectDoNothing) {
    SessionFixture f;
    f.build();
    auto events = f.session->events();
    // After `deactivate`, the session emits nothing, calls no transport and no handler, and logs
    // nothing. A later `disconnect` also does nothing.
    f.session->deactivate();
    f.session->disconnect();
    EXPECT_TRUE(drain(events).empty());
    EXPECT_EQ(f.transport->byDevice.load() + f.transport->byToken.load(), 0);
    EXPECT_EQ(f.handlerRuns.load(), 0);
    EXPECT_TRUE(f.logger->lines().empty());
    // A frame after the end reaches nobody; the router stops on it.
    f.input.yield(kBattery57);
    // The frame after the end never reaches the host raw stream.
    EXPECT_FALSE(f.session->rawDataStream()->stream().next().has_value());
}

TEST(QZBLESessionTests, ReleasingASessionSendsEmitsAndDisconnectsNothing) {
    SessionFixture f;
    f.build();
    // Read from the fixture's shared stream directly, because the session is released before
    // reading.
    auto events = f.events->stream();
    std::weak_ptr<QZBLESession> weak = f.session;
    // Only the fixture held the session, so this reset destroys it.
    f.session.reset();
    EXPECT_TRUE(weak.expired());
    // Both streams are finished by hand so that `drain` returns; no event reached them.
    f.input.finish();  // the router, which outlives the session, stops with its input
    f.events->finish();
    EXPECT_TRUE(drain(events).empty());
    EXPECT_EQ(f.transport->byDevice.load() + f.transport->byToken.load(), 0);
    EXPECT_EQ(f.handlerRuns.load(), 0);
    EXPECT_TRUE(f.device->commands().empty());
}

// ---- unbind -------------------------------------------------------------------------------------

std::vector<QZUnbindEvent> unbindEvents(async::AsyncThrowingStream<QZUnbindEvent>& stream,
                                        std::optional<std::string>& error) {
    // Collects events until the stream ends or throws; a thrown error's text goes into `error` and
    // ends the collection.
    std::vector<QZUnbindEvent> out;
    try {
        while (auto next = stream.next()) out.push_back(*next);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return out;
}

TEST(QZBLESessionTests, UnbindReportsEachStepAndAlwaysDisconnects) {
    using S = QZUnbindState;
    struct Case {
        const char* name;
        bool sendCommand;
        bool inactive;
        bool commandFails;
        std::vector<std::pair<S, std::optional<std::string>>> events;
        bool sent;
    };
    // The expected message of the `failed` event, made from the same error the device is scripted
    // to throw.
    const std::string failure = QZBLEError::writeFailed("link lost").what();
    // With the option off or the session inactive, the command is skipped with a reason. A sent
    // command reports `commandSent`, while a failed one goes from `disconnecting` to `failed` and
    // throws. The session ends disconnected in every case.
    const Case cases[] = {
        {"option off",
         false,
         false,
         false,
         {{S::starting, {}},
          {S::commandSkipped, "disabled by options"},
          {S::disconnecting, {}},
          {S::completed, {}}},
         false},
        {"inactive session",
         true,
         true,
         false,
         {{S::starting, {}},
          {S::commandSkipped, "session is inactive"},
          {S::disconnecting, {}},
          {S::completed, {}}},
         false},
        {"command sent",
         true,
         false,
         false,
         {{S::starting, {}}, {S::commandSent, {}}, {S::disconnecting, {}}, {S::completed, {}}},
         true},
        {"command failed",
         true,
         false,
         true,
         {{S::starting, {}}, {S::disconnecting, {}}, {S::failed, failure}},
         true},
    };
    // This name goes into the unbind request, and the expected frame is built with the same name.
    platform::setSimulatedPhoneModelName("QZ Phone");
    for (const auto& c : cases) {
        SessionFixture f;
        // Makes the AB/E0 command throw, so the `command failed` case has its unbind command fail.
        if (c.commandFails) f.device->fail(0xAB, 0xE0, QZBLEError::writeFailed("link lost"));
        f.build();
        if (c.inactive) f.session->deactivate();
        auto stream = f.session->unbindBle(QZUnbindOptions{c.sendCommand});
        std::optional<std::string> error;
        const auto got = unbindEvents(stream, error);
        ASSERT_EQ(got.size(), c.events.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].sessionID, f.session->sessionID()) << c.name;
            EXPECT_EQ(got[i].state, c.events[i].first) << c.name << " " << i;
            EXPECT_EQ(got[i].message, c.events[i].second) << c.name << " " << i;
        }
        EXPECT_EQ(error.has_value(), c.commandFails) << c.name;
        EXPECT_TRUE(f.session->isDisconnected()) << c.name;
        const auto frames = f.device->frames();
        if (c.sent) {
            ASSERT_EQ(frames.size(), 1u) << c.name;
            EXPECT_EQ(
                frames[0],
                BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).unbindRequest("QZ Phone").data);
        } else {
            EXPECT_TRUE(frames.empty()) << c.name;
        }
        const auto lines = f.logger->lines();
        ASSERT_FALSE(lines.empty());
        // The first log line names both the session and the MAC, even for an inactive session.
        EXPECT_EQ(lines[0].message, "QZBLEUnbind starting session=C4:11:22:33:44:55 mac=C4:11:22:33:44:55");
    }
}

// A file-trans handler whose writes never return until the test lets them.
class StuckFileTransHandler : public FileTransChannelHandler {
  public:
    void enable() override {}
    void disable() override {}
    // Signals that the write has reached the handler, then blocks until the test releases it. The
    // watchdog must end the call from outside.
    void write(const Bytes&, std::int64_t) override {
        called.resume();
        release.wait();
    }
    async::Continuation<void> called;
    async::Continuation<void> release;
};

TEST(QZBLESessionTests, FileTransWatchdogEndsTheSessionQuietly) {
    // Puts a manual clock in place for this scope, so the watchdog's sleep waits for
    // `clock->advance`.
    async::ManualClockScope clock;
    SessionFixture f;
    auto handler = std::make_shared<StuckFileTransHandler>();
    f.build(f.parameters(SessionDependencies(SessionFixture::none(), nullptr, handler, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             std::nullopt, std::nullopt)));
    auto events = f.session->events();
    // Wake-ups already parked before the write; the watchdog adds one more.
    const auto pending = clock->pendingCount();
    async::Task<void> write([&] { f.session->fileTrans()->write({0xA3, 0x00}, 0); });
    handler->called.wait();
    ASSERT_TRUE(clock->waitForPending(pending + 1));
    // Advancing by exactly the watchdog time-out makes the stuck write fail with `commandTimedOut`
    // while the handler still blocks.
    clock->advance(std::chrono::nanoseconds(FileTransChannelService::kWatchdogTimeoutNanoseconds));
    try {
        write.value();
        ADD_FAILURE() << "the stuck write returned";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error.kind(), QZBLEError::Kind::commandTimedOut);
    }
    // The session ends on its own here, so its event stream finishes and the loop stops.
    while (events.next()) {
    }  // the session's own end finishes its event stream
    EXPECT_TRUE(f.session->isDisconnected());
    EXPECT_EQ(f.handlerRuns.load(), 0);  // a quiet end: the client's disconnect handler is not run
    // Lets the handler's blocked write return before the fixture is destroyed.
    handler->release.resume();
}

class QuietPayCodeHandler : public PayCodeChannelHandler {
  public:
    void enable() override {}
    void disable() override {}
    void write(const Bytes&, std::int64_t) override {}
    // Counts how often the session reports its end to the handler.
    void onSessionDisconnected() override { ++ends; }
    std::atomic<int> ends{0};
};

TEST(QZBLESessionTests, PayCodeLeaseGetsTheDevicesPayloadsAndHearsOfTheSessionsEndOnce) {
    SessionFixture f;
    auto handler = std::make_shared<QuietPayCodeHandler>();
    SessionFeatureConfiguration switches;
    switches.payCodeEnabled = true;
    // Pay code must be switched on, or the session does not route pay-code frames.
    f.build(f.parameters(
        SessionDependencies(SessionFixture::none(), nullptr, nullptr, handler, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, std::nullopt, std::nullopt),
        switches));
    async::Continuation<Bytes> payload;
    std::atomic<int> disconnects{0};
    // The lease takes two callbacks: one for the device's payloads, one for the session's end.
    auto lease = f.session->payCodeChannel()->acquireSessionLease(
        [&](const Bytes& bytes) { payload.resume(bytes); }, [&] { ++disconnects; });
    // The lease must receive only the trailing `5A A5` of this frame.
    f.input.yield(hexFrame("02 00 02 00 5A A5"));
    EXPECT_EQ(payload.wait(), hexFrame("5A A5"));
    f.session->disconnect();
    // One `disconnect` reaches both the handler and the lease exactly once.
    EXPECT_EQ(handler->ends.load(), 1);
    EXPECT_EQ(disconnects.load(), 1);
}

}  // namespace
}  // namespace qzble

// The handshake runner and the device-information service against the virtual wearable on the
// simulated radio, through the real transport and command queue, on the manual clock.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/session/ConnectionHandshakeRunner.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/support/TimeZone.hpp"
#include "sim/WearableHandshake.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using sim::WearableConnectionRequest;
using sim::WearableHandshakeScript;

// Account ID the phone presents in its pairing policy. The tests expect it to arrive at the device
// in the connection request and as the bound user ID, and never to appear in any log line.
constexpr const char* kUserID = "user-77";
// Handshake time-out in seconds, passed to `runner->run`. The failure cases that end only by
// time-out advance the manual clock by the same 15 s to reach it.
constexpr double kTimeout = 15.0;

// Builds the whole stack for one test. `connect` must run before `run`, and it leaves the
// handshake idle until `run` starts it. The fixture's fields hold every part so that `TearDown`
// can stop them in order.
class HandshakeEndToEnd : public test::TransportTest {
  protected:
    void TearDown() override {
        // The pump is cancelled and joined first, so its thread no longer reads the raw stream
        // when the connection goes away below it.
        if (pump) {
            pump->cancel();
            pump->wait();
        }
        // `session` is empty when `connect` was never called or failed before `emplace`. Only a
        // session that was made is disconnected, by its own token.
        if (session) transport->disconnect(*session->connectionToken);
        test::TransportTest::TearDown();
    }

    /// Puts a wearable playing `script` on the air, connects it and starts the frame pump.
    void connect(WearableHandshakeScript script) {
        // Each `connect` makes a new wearable on the fixture's simulated radio, so no device state
        // carries over between tests.
        wearable = sim::VirtualWearable::make(simulatedRadio);
        // The player keeps the script and records what the device was sent: connection requests,
        // the bound user ID and audio pairing statuses. The tests read these records afterwards.
        player = sim::WearableHandshake::install(wearable, std::move(script));
        // The peripheral has to be discovered before `connectSession` can reach it through the
        // transport.
        discover(wearable->peripheral());
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        device.mac = "C4:11:22:33:44:55";
        session.emplace(transport->connectSession(device, connectOptions()));

        // The raw-data pump: notifications joined into whole frames, as the client does it.
        auto streams = async::AsyncStream<Bytes>::makeStream();
        const auto hub = streams.second;
        // The raw stream is moved into a shared pointer so the pump lambda can own it while
        // running on its own task. After this, `session->rawDataStream` is moved-from and must not
        // be read.
        auto raw = std::make_shared<async::AsyncStream<Bytes>>(std::move(session->rawDataStream));
        pump.emplace([raw, hub] {
            FrameReassemblyState state;
            // The loop ends when the raw stream finishes, and `hub.finish` then ends the runner's
            // frame stream. Without that call the runner would wait on a stream that never closes.
            while (auto notification = raw->next()) {
                // An empty notification carries no packet, so it is neither a frame start nor a
                // continuation.
                if (notification->empty()) continue;
                // `state.pending` chooses between continuing a partial frame and starting a new
                // one. A frame is yielded only once it is whole, so the runner never sees
                // fragments.
                auto frame = state.pending ? BLEPacketizer::reassembleNext(*notification, state)
                                           : BLEPacketizer::reassembleFirst(*notification, state);
                if (frame) hub.yield(std::move(*frame));
            }
            hub.finish();
        });

        // The service and the runner share one builder, so the requests they send are built the
        // same way.
        const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
        QZBLEDeviceInfo info;
        info.name = device.name;
        info.mac = device.mac;
        info.uuid = device.id;
        // The binding callback reads `phoneSaysBound` each time it is called, through `this`. A
        // test may therefore set the flag after `connect` and before `run`, as the audio-status
        // test and the failure cases do.
        service =
            std::make_shared<DeviceInfoService>(info, session->executor, DeviceInfoResponseParser{}, builder,
                                                DeviceInitializationSequence(builder), std::nullopt,
                                                [this](const std::string&) { return phoneSaysBound; });
        // The runner reads the reassembled frames (`streams.first`), not raw notifications. It
        // sends through the same executor as the service, for a first connect with pairing enabled
        // for "Test Phone" and `kUserID`.
        runner = std::make_unique<ConnectionHandshakeRunner>(
            session->executor, std::move(streams.first), service, builder, UserInfoCommandBuilder{}, logger,
            QZConnectionPurpose::firstConnect, std::nullopt, QZPairingPolicy{true, 0, "Test Phone", kUserID},
            service->deviceID(), [this](const std::string&) { return phoneSaysBound; });
        // The connect's own time-out leaves the clock once its cancelled sleeper has woken; after
        // that the handshake's wake-ups are the only ones.
        ASSERT_TRUE(test::eventually(*queue, [&] { return clock->pendingCount() == 0; }));
    }

    async::Task<void> run() {
        // The handshake blocks inside `run`, so it runs in a task. The test thread stays free to
        // watch the log and move the clock, and `task.value()` later rethrows whatever `run`
        // threw.
        return async::Task<void>([this] { runner->run(kTimeout); });
    }

    /// Waits until `count` wake-ups are parked, then advances.
    void advanceWhenParked(std::size_t count, std::chrono::nanoseconds by) {
        // The advance happens only once `count` sleepers are registered, so it reaches all of
        // them. A sleeper registered after the advance would measure its deadline from the already
        // advanced time.
        ASSERT_TRUE(clock->waitForPending(count));
        clock->advance(by);
    }

    // The ready log line shows that the handshake finished with FF92 as its last source. Advancing
    // 30 ms then releases the two wake-ups still parked, so `run` can return. `task.value()` turns
    // any error into a test failure before the state is checked.
    void expectReady(async::Task<void>& task) {
        ASSERT_TRUE(logger->waitForMessageContaining("handshake.ready purpose=firstConnect source=FF92"));
        advanceWhenParked(2, 30ms);  // the time-out and the drain
        task.value();
        EXPECT_EQ(runner->finalState(), ConnectionHandshakeState{ConnectionHandshakeState::Ready{}});
        EXPECT_TRUE(service->current().loadedSources.contains(QZDeviceInfoSource::ff20));
        EXPECT_TRUE(service->current().loadedSources.contains(QZDeviceInfoSource::ff92));
    }

    // Returns the `QZBLEError` the handshake ended with. If `run` returned normally, `ADD_FAILURE`
    // already fails the test, and the returned `invalidResponse` only lets the caller's comparison
    // go on.
    QZBLEError failure(async::Task<void>& task) {
        try {
            task.value();
        } catch (const QZBLEError& error) {
            return error;
        }
        ADD_FAILURE() << "the handshake succeeded";
        return QZBLEError::invalidResponse();
    }

    std::shared_ptr<sim::VirtualWearable> wearable;
    // The player records the wearable's side of the handshake for the assertions.
    std::shared_ptr<sim::WearableHandshake> player;
    // Optional because it is emplaced in `connect` and tested in `TearDown`.
    std::optional<QZBLETransportSession> session;
    // The frame pump task. `TearDown` cancels it and waits on it.
    std::optional<async::Task<void>> pump;
    std::shared_ptr<DeviceInfoService> service;
    std::unique_ptr<ConnectionHandshakeRunner> runner;
    // The phone's belief that the device is bound to this account. Both the service and the runner
    // ask for it through their callbacks.
    bool phoneSaysBound = false;
};

// The default script is an unbound device on the classic flow. One connection request is expected,
// the device ends bound to `kUserID`, no audio status is sent, and the device gets exactly one
// FF20 and one FF92 request.
TEST_F(HandshakeEndToEnd, ClassicFlowBindsAnUnboundDevice) {
    connect(WearableHandshakeScript{});
    auto task = run();
    expectReady(task);
    EXPECT_EQ(player->connectionRequests(),
              (std::vector<WearableConnectionRequest>{{0, "Test Phone", kUserID}}));
    EXPECT_EQ(player->boundUserID(), kUserID);
    EXPECT_TRUE(player->audioPairingStatuses().empty());
    EXPECT_EQ(wearable->receivedFrames(0xAB, 0x20).size(), 1u);
    EXPECT_EQ(wearable->receivedFrames(0xAB, 0x92).size(), 1u);
    // The packetized request reached the device whole; its user ID reached no log line.
    for (const auto& line : logger->messages()) EXPECT_EQ(line.find(kUserID), std::string::npos) << line;
}

// A script with platform 3 and classic Bluetooth pairing, bound already to `kUserID`, with the
// phone agreeing. The device should get one audio pairing status of `false`, and a connection
// request whose first field is 1 instead of the default flow's 0.
TEST_F(HandshakeEndToEnd, ClassicBluetoothDevicesGetTheAudioStatusFirst) {
    WearableHandshakeScript script;
    script.platform = 3;
    script.newConnectionPairing = true;  // platform 3 keeps the classic flow all the same
    script.classicBluetoothPairing = true;
    script.boundUserID = kUserID;
    connect(script);
    phoneSaysBound = true;
    auto task = run();
    expectReady(task);
    EXPECT_EQ(player->audioPairingStatuses(), std::vector<bool>{false});
    EXPECT_EQ(player->connectionRequests(),
              (std::vector<WearableConnectionRequest>{{1, "Test Phone", kUserID}}));
    const auto frames = wearable->receivedFrames();
    // Returns the position of the first received frame with the given header byte and command.
    // Comparing two positions below checks that the EA/E3 frame was sent before the AB/E0 frame.
    const auto at = [&](std::uint8_t header, std::uint8_t command) {
        return std::find_if(frames.begin(), frames.end(), [&](const BLEFrame& f) {
            return f.rawData[0] == header && f.command == command;
        });
    };
    EXPECT_LT(at(0xEA, 0xE3), at(0xAB, 0xE0));
}

// A platform 6 script with a delayed bond status. The runner must park in
// `waitingForSystemPairing` and send no connection request until the bond status arrives.
TEST_F(HandshakeEndToEnd, SystemPairingFlowWaitsForTheBondStatus) {
    WearableHandshakeScript script;
    script.platform = 6;
    script.newConnectionPairing = true;
    script.bondStatusAfterPairing = 2;
    script.bondDelay = 3s;
    connect(script);
    auto task = run();
    ASSERT_TRUE(logger->waitForMessageContaining("handshake state=waitingForSystemPairing actions=none"));
    EXPECT_TRUE(player->connectionRequests().empty()) << "nothing is requested before the bond status";
    // 3 s equals `bondDelay`, so the device's delayed bond status fires. The handshake's 15 s
    // time-out is not reached.
    advanceWhenParked(2, 3s);  // the time-out and the device's pairing delay
    expectReady(task);
    EXPECT_EQ(player->connectionRequests().size(), 1u);
}

// When the device sends its information unasked before the connection result, FF92 is still loaded
// (checked in `expectReady`), but the device never receives an AB/92 request.
TEST_F(HandshakeEndToEnd, DeviceInformationBeforeTheResultNeedsNoRequest) {
    WearableHandshakeScript script;
    script.sendsDeviceInfoFirst = true;
    connect(script);
    auto task = run();
    expectReady(task);
    EXPECT_TRUE(wearable->receivedFrames(0xAB, 0x92).empty());
}

// One row of the failure table: a script, the phone's binding belief, an optional log line to wait
// for, and the error the handshake must end with.
struct FailureCase {
    const char* name;
    WearableHandshakeScript script;
    // Copied into the fixture's `phoneSaysBound` before `run`.
    bool phoneSaysBound;
    /// For failures that only the time-out ends: the line after which the device stays silent.
    const char* silentAfter;
    // Compared by equality with the error that `failure` returns.
    QZBLEError error;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

// Starts from the default script and applies one change. Callers pass capture-free lambdas, which
// convert to this function pointer.
WearableHandshakeScript with(void (*change)(WearableHandshakeScript&)) {
    WearableHandshakeScript script;
    change(script);
    return script;
}

class HandshakeEndToEndFailure : public HandshakeEndToEnd,
                                 public ::testing::WithParamInterface<FailureCase> {};

// Cases with `silentAfter` wait until the runner has logged that line, then advance 15 s past the
// single parked wake-up, the handshake time-out. Other cases end by themselves. Every case must
// log exactly one `handshake.failure` line.
TEST_P(HandshakeEndToEndFailure, EndsWithTheErrorOfItsFailure) {
    const auto& c = GetParam();
    connect(c.script);
    phoneSaysBound = c.phoneSaysBound;
    auto task = run();
    if (c.silentAfter) {
        ASSERT_TRUE(logger->waitForMessageContaining(c.silentAfter));
        advanceWhenParked(1, 15s);
    }
    EXPECT_EQ(failure(task), c.error);
    EXPECT_EQ(logger->linesContaining("handshake.failure").size(), 1u);
}

// Test names come from `FailureCase::name`. A missing connection result reports the same
// "connection request timed out" error as a device that times the request out itself
// (`forcedResult = 2`).
INSTANTIATE_TEST_SUITE_P(
    Rejections, HandshakeEndToEndFailure,
    ::testing::Values(
        FailureCase{"boundToAnotherAccount", with([](auto& s) { s.boundUserID = "someone-else"; }), true,
                    nullptr, QZBLEError::deviceRejectedMessage("account mismatch")},
        FailureCase{"unboundButPhoneClaimsBinding", WearableHandshakeScript{}, true, nullptr,
                    QZBLEError::deviceRejectedMessage("device unbound")},
        FailureCase{"userRejects", with([](auto& s) { s.forcedResult = 1; }), false, nullptr,
                    QZBLEError::deviceRejectedMessage("connection request rejected")},
        FailureCase{"deviceTimesOutTheRequest", with([](auto& s) { s.forcedResult = 2; }), false, nullptr,
                    QZBLEError::deviceRejectedMessage("connection request timed out")},
        FailureCase{"bondRefused", with([](auto& s) {
                        s.platform = 6;
                        s.newConnectionPairing = true;
                        s.bondStatusAfterPairing = 1;
                    }),
                    false, nullptr, QZBLEError::deviceRejectedMessage("pairing failed")},
        FailureCase{"systemPairingNeverDone", with([](auto& s) {
                        s.platform = 4;
                        s.newConnectionPairing = true;
                        s.bondStatusAfterPairing = std::nullopt;
                    }),
                    false, "state=waitingForSystemPairing actions=none", QZBLEError::pairingRequired()},
        FailureCase{"silentDevice", with([](auto& s) { s.answersCapabilities = false; }), false,
                    "handshake TX FF20", QZBLEError::connectTimeoutMessage("connection handshake timed out")},
        FailureCase{"noConnectionResult", with([](auto& s) { s.answersConnectionRequest = false; }), false,
                    "handshake TX FFE0", QZBLEError::deviceRejectedMessage("connection request timed out")},
        FailureCase{"noDeviceInformation", with([](auto& s) { s.answersDeviceInfo = false; }), false,
                    "handshake TX FF92",
                    QZBLEError::connectTimeoutMessage("connection handshake timed out")}),
    [](const auto& info) { return std::string(info.param.name); });

// The device never answers the connection request. The link drop has to end the handshake with
// `disconnectedDuringCommand`, while the runner waits for the result.
TEST_F(HandshakeEndToEnd, LinkLossEndsTheHandshake) {
    WearableHandshakeScript script;
    script.answersConnectionRequest = false;
    connect(script);
    auto task = run();
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    // The TX log line can precede delivery. Waiting until the player has recorded the request
    // ensures the disconnect lands while the runner waits for the connection result.
    ASSERT_TRUE(test::eventually(*queue, [&] { return player->connectionRequests().size() == 1; }));
    wearable->peripheral()->disconnect();
    EXPECT_EQ(failure(task), QZBLEError::disconnectedDuringCommand());
    EXPECT_TRUE(logger->contains("handshake.failure purpose=firstConnect state=waitingForConnectionResult"));
}

// ---- the device-information service on the same link ---------------------------------------------

TEST_F(HandshakeEndToEnd, AnAbsentExpectedHeaderMeansTheRequestsOwnFirstByte) {
    // No handshake runs here; the service uses the link straight after connect.
    connect(WearableHandshakeScript{});
    // An extended frame with the battery command byte comes first; the queue must skip it.
    wearable->respond(0xAB, 0x91,
                      sim::WearableAnswer{{sim::extendedFrame(0xFF, 0x91, Bytes{0x80, 0x01, 0x10}),
                                           sim::SystemAnswers::battery(wearable->info())},
                                          {}});
    // Precondition of the test: the battery request names no expected response header. The
    // executor must therefore match answers by the request's own first byte and skip the extended
    // frame queued ahead of the real answer.
    ASSERT_FALSE(
        BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel().expectedResponseHeader);
    // 85 comes from the wearable's own info, through `SystemAnswers::battery`.
    EXPECT_EQ(service->refreshBattery(), QZBattery{85});
}

// After a completed handshake, `initialize` loads four more sources beyond FF20 and FF92. It sends
// exactly one AB/93 and one EA/93 frame, and reads the serial number and a round 466×466 screen.
TEST_F(HandshakeEndToEnd, InitializeAfterTheHandshakeFillsTheInformation) {
    connect(WearableHandshakeScript{});
    auto task = run();
    expectReady(task);
    // The wall time comes from the manual clock, so the time sent to the device is fixed. Pairing
    // is disabled for this call.
    const auto info =
        service->initialize(clock->wallNow(), *TimeZone::named("Europe/Berlin"), QZPairingPolicy::disabled());
    using S = QZDeviceInfoSource;
    EXPECT_EQ(info.loadedSources, (std::set<S>{S::ff20, S::ff92, S::ffA7, S::ea0014, S::ffAA, S::ff9B}));
    EXPECT_EQ(info.sn, "QZ2026000001");
    EXPECT_EQ(info.capabilities.screen, (QZDeviceScreen{466, 466, QZScreenShape::round}));
    EXPECT_EQ(service->isClassicBluetoothConnected(), false);
    EXPECT_EQ(wearable->receivedFrames(0xAB, 0x93).size(), 1u);
    EXPECT_EQ(wearable->receivedFrames(0xEA, 0x93).size(), 1u);
}

}  // namespace
}  // namespace qzble

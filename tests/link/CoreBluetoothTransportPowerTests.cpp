// The transport's central manager and the Bluetooth power and permission state.

#include <gtest/gtest.h>

#include <latch>

#include "link/CoreBluetoothTransportTestSupport.hpp"

namespace qzble::test {
namespace {

using platform::ManagerState;
using platform::RadioCall;

// The radio starts in the unknown state, so the first central must wait for a real state before
// any connect goes on.
class UnknownPowerTransportTest : public TransportTest {
  protected:
    UnknownPowerTransportTest() : TransportTest(ManagerState::unknown) {}

    /// Starts a connect to `watch` on a task and returns once it waits for power: its one queue job
    /// makes the transport's first central and parks the connect until that central reports.
    ConnectCall connectWaitingForPower(
        std::shared_ptr<TransportConnectionOperation> operation = TransportConnectionOperation::make()) {
        auto call = connectAsync(deviceFor(watch), connectOptions(), operation);
        EXPECT_TRUE(eventually(*queue, [&] { return radio().centralsCreated() == 1; }));
        flush();
        return call;
    }

    // Created during member initialisation, so the watch is on the air before each test body runs.
    std::shared_ptr<platform::SimulatedPeripheral> watch = addWatch();
};

// Making the transport creates no central. executor() throws unsupported and creates none either.
TEST_F(TransportTest, ConstructionTouchesNoBluetoothAndExecutorIsUnsupported) {
    EXPECT_EQ(radio().centralsCreated(), 0u);
    auto error = errorOf([&] { transport->executor("FF12", "FF15", "FF14"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, QZBLEError::unsupported());
    EXPECT_EQ(radio().centralsCreated(), 0u);
}

struct FirstStateCase {
    const char* name;
    ManagerState state;
    // `nullopt` means the connect succeeds once this state arrives.
    std::optional<QZBLEError> error;
};

class PowerWaitOutcome : public UnknownPowerTransportTest,
                         public ::testing::WithParamInterface<FirstStateCase> {};

TEST_P(PowerWaitOutcome, TheFirstStateOfANewCentralEndsTheWait) {
    auto connect = connectWaitingForPower();
    EXPECT_EQ(radio().centralsCreated(), 1u);
    EXPECT_FALSE(connect.isFinished());
    // While waiting for power, the transport does not look up peripherals.
    EXPECT_EQ(calls(RadioCall::Kind::retrievePeripherals), 0u);

    radio().setPowerState(GetParam().state);
    const auto error = errorOf([&] { connect.value(); });
    EXPECT_EQ(error, GetParam().error);
    // A platform connect is made only when the first state allows it.
    EXPECT_EQ(calls(RadioCall::Kind::connect), GetParam().error ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    States, PowerWaitOutcome,
    ::testing::Values(
        FirstStateCase{"poweredOn", ManagerState::poweredOn, std::nullopt},
        FirstStateCase{"poweredOff", ManagerState::poweredOff, QZBLEError::bluetoothUnavailable()},
        FirstStateCase{"unsupported", ManagerState::unsupported, QZBLEError::bluetoothUnavailable()},
        FirstStateCase{"unauthorized", ManagerState::unauthorized,
                       QZBLEError::permissionDeniedMessage("Bluetooth permission denied")}),
    [](const auto& info) { return std::string(info.param.name); });

// The event stream is taken before the connect, so it sees both power-on reports.
TEST_F(UnknownPowerTransportTest, ResettingKeepsWaitersWaitingAndEveryPowerOnIsReported) {
    auto events = sharedEvents->stream();
    auto connect = connectWaitingForPower();

    // Resetting is not a final state; the waiting connect stays parked.
    radio().setPowerState(ManagerState::resetting);
    flush();
    EXPECT_FALSE(connect.isFinished());
    EXPECT_EQ(calls(RadioCall::Kind::retrievePeripherals), 0u);

    radio().setPowerState(ManagerState::poweredOn);
    connect.value();
    // A second power-on, with no connect waiting, must still be reported.
    radio().setPowerState(ManagerState::poweredOn);
    ASSERT_TRUE(waitForLog("bluetooth powered on", 2));

    // Each power-on shows up on the shared events as an idle connection state.
    for (int i = 0; i < 2; ++i) {
        auto event = events.next();
        ASSERT_TRUE(event);
        auto* changed = event->get_if<QZBLEEvent::ConnectionStateChanged>();
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->state, QZConnectionState::idle());
    }
}

struct WaitCancelCase {
    const char* name;
    /// Cancelled before the connect reached the transport, else while it waits for power.
    bool beforeItStarts;
    // How many centrals, and so how many "powered on" lines, the test expects.
    std::size_t centralsCreated;
};

class PowerWaitCancel : public UnknownPowerTransportTest,
                        public ::testing::WithParamInterface<WaitCancelCase> {};

TEST_P(PowerWaitCancel, EndsTheConnectWithConnectionCancelledAndNothingReachesBluetooth) {
    const auto& c = GetParam();
    auto operation = TransportConnectionOperation::make();
    // In the "before" case the latch holds the task until it has been cancelled, so connectSession
    // starts on an already cancelled task.
    std::latch release(1);
    // The task gets its own copy of the transport pointer.
    auto t = transport;
    const auto device = deviceFor(watch);
    const bool before = c.beforeItStarts;
    async::Task<void> connect([&release, t, device, operation, before] {
        if (before) release.wait();
        t->connectSession(device, connectOptions(), operation);
    });
    if (before) {
        connect.cancel();
        release.count_down();
    } else {
        ASSERT_TRUE(eventually(*queue, [&] { return radio().centralsCreated() == 1; }));
        flush();
        connect.cancel();
    }
    EXPECT_EQ(errorOf([&] { connect.value(); }), connectionCancelled());
    // The operation passed in ends as well, not only the task.
    EXPECT_TRUE(operation->state().isTerminal());

    radio().setPowerState(ManagerState::poweredOn);
    ASSERT_TRUE(eventually(
        *queue, [&] { return logger->linesContaining("bluetooth powered on").size() == c.centralsCreated; }));
    // With the cancel before the start no central is ever made; with the cancel during the wait
    // only the one already made exists.
    EXPECT_EQ(radio().centralsCreated(), c.centralsCreated);
    // After power returns, the cancelled connect makes no lookup and no connect call.
    EXPECT_EQ(calls(RadioCall::Kind::retrievePeripherals), 0u);
    EXPECT_EQ(calls(RadioCall::Kind::connect), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerWaitCancel,
                         ::testing::Values(WaitCancelCase{"beforeItStarts", true, 0},
                                           WaitCancelCase{"whileItWaits", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Powered off before any central exists: the connect makes one central, reads its state and fails
// at once.
TEST_F(TransportTest, AnUnusableCentralFailsConnectsAtOnce) {
    radio().setPowerState(ManagerState::poweredOff);
    auto watch = addWatch();
    auto error = errorOf([&] { transport->connectSession(deviceFor(watch), connectOptions()); });
    EXPECT_EQ(error, QZBLEError::bluetoothUnavailable());
    EXPECT_EQ(radio().centralsCreated(), 1u);
    EXPECT_EQ(calls(platform::RadioCall::Kind::connect), 0u);
}

TEST_F(TransportTest, WithoutACentralManagerFactoryScansAndConnectsFindBluetoothUnsupported) {
    auto watch = addWatch();  // on the air, but no radio is given to this transport
    auto bareQueue = async::SerialQueue::make("bare");
    std::shared_ptr<CoreBluetoothTransport> bare;
    // The transport is built with nullptr as its last argument and gets a queue of its own;
    // construction must not throw.
    ASSERT_NO_THROW(bare = std::make_shared<CoreBluetoothTransport>(
                        BLEServiceConfiguration::nordicUART(), BLEAdvertisementParser{},
                        BLEPacketizer(20, 19), logger, sharedEvents, bareQueue, 0.3, nullptr));
    // The second round finds nothing of the first left open: no scan in progress, no connect waiting.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto scan = bare->scan(QZScanOptions{});
        EXPECT_EQ(errorOf([&] {
                      while (scan.next()) {
                      }
                  }),
                  QZBLEError::bluetoothUnavailable())
            << "attempt " << attempt;
        EXPECT_EQ(errorOf([&] { bare->connectSession(deviceFor(watch), connectOptions()); }),
                  QZBLEError::bluetoothUnavailable())
            << "attempt " << attempt;
    }
    // The watch's radio sees nothing from this transport.
    EXPECT_EQ(radio().centralsCreated(), 0u);
    EXPECT_EQ(radio().calls().size(), 0u);
}

struct LossCase {
    const char* name;
    ManagerState state;
    QZBLEError error;
};

class BluetoothLoss : public TransportTest, public ::testing::WithParamInterface<LossCase> {};

// Losing Bluetooth ends both live sessions and the open scan with the same error, and drops the
// central.
TEST_P(BluetoothLoss, EndsEveryLinkWaiterAndScanAndDropsTheCentral) {
    auto first = addWatch("Watch A", 0x01);
    auto second = addWatch("Watch B", 0x02);
    auto sessionA = connectAsync(deviceFor(first)).value();
    auto sessionB = connectAsync(deviceFor(second)).value();
    StateRecorder statesA(std::move(sessionA.events));
    StateRecorder statesB(std::move(sessionB.events));
    QZScanOptions options;
    // No time-out, so only the power loss can end this scan.
    options.timeout = std::nullopt;
    auto scan = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));
    // Clears the log so only lines caused by the loss are counted.
    logger->clear();

    radio().setPowerState(GetParam().state);

    EXPECT_EQ(errorOf([&] {
                  while (scan.next()) {
                  }
              }),
              GetParam().error);
    const auto expectedState = [](const QZBLETransportSession& s) {
        // Every loss state, including unauthorized, is reported with the bluetoothPoweredOff
        // reason.
        return QZConnectionState::disconnected(s.sessionID, QZDisconnectReason::bluetoothPoweredOff);
    };
    EXPECT_EQ(statesA.states(), std::vector{expectedState(sessionA)});
    EXPECT_EQ(statesB.states(), std::vector{expectedState(sessionB)});
    for (auto* session : {&sessionA, &sessionB}) {
        ASSERT_TRUE(session->lifecycle->isTerminal());
        EXPECT_EQ(errorOf([&] { std::rethrow_exception(session->lifecycle->terminalError()); }),
                  GetParam().error);
        EXPECT_EQ(errorOf([&] {
                      session->executor->execute(
                          BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
                  }),
                  GetParam().error);
        EXPECT_FALSE(session->rawDataStream.next());
    }
    // The loss is logged once as an error, with the state's raw value.
    const auto errors = logger->linesContaining("bluetooth unavailable: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, QZBLELogLevel::error);
    EXPECT_EQ(errors[0].message,
              "bluetooth unavailable: " + std::to_string(platform::rawValue(GetParam().state)));

    // The transport keeps working: the next scan makes a new central and waits for its state.
    radio().setPowerState(ManagerState::poweredOn);
    auto next = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));
    // The next scan made a second central.
    EXPECT_EQ(radio().centralsCreated(), 2u);
    transport->stopScan();
    // The stopped scan ends without error.
    EXPECT_EQ(errorOf([&] {
                  while (next.next()) {
                  }
              }),
              std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    States, BluetoothLoss,
    ::testing::Values(LossCase{"poweredOff", ManagerState::poweredOff, QZBLEError::bluetoothUnavailable()},
                      LossCase{"unsupported", ManagerState::unsupported, QZBLEError::bluetoothUnavailable()},
                      LossCase{"unauthorized", ManagerState::unauthorized,
                               QZBLEError::permissionDeniedMessage("Bluetooth permission denied")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnknownPowerTransportTest, PowerLossFailsConnectsThatWaitForPowerOrForTheirLink) {
    auto waitingForPower = connectWaitingForPower();
    // An unauthorized state fails the connect that waits for power.
    radio().setPowerState(ManagerState::unauthorized);
    EXPECT_EQ(errorOf([&] { waitingForPower.value(); }),
              QZBLEError::permissionDeniedMessage("Bluetooth permission denied"));

    radio().setPowerState(ManagerState::poweredOn);
    // The platform never completes this connect, so it waits for its link.
    watch->scriptConnect(platform::SimulatedReply::never());
    auto connecting = connectAsync(deviceFor(watch));
    ASSERT_TRUE(waitForLog("transport connect.request"));
    // Powering off fails the connect that waits for its link.
    radio().setPowerState(ManagerState::poweredOff);
    EXPECT_EQ(errorOf([&] { connecting.value(); }), QZBLEError::bluetoothUnavailable());
}

TEST_F(TransportTest, TheTransportWideRawStreamStaysSilentAndOpenWhileTheTransportLives) {
    auto raw = transport->rawDataStream();
    // The stream is moved into a shared_ptr held by the reader task.
    async::Task<bool> reader([stream = std::make_shared<async::AsyncStream<Bytes>>(std::move(raw))] {
        return stream->next().has_value();
    });
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    watch->notify(kUartNotify, Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80});
    // The notification reaches the session's raw stream, but the reader on the transport-wide
    // stream must not return.
    EXPECT_EQ(session.rawDataStream.next(), (Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80}));
    transport->disconnect(deviceFor(watch));
    EXPECT_FALSE(reader.isFinished());

    transport.reset();
    // Only releasing the transport ends the stream; next() then returns nothing, so the reader
    // yields false.
    EXPECT_FALSE(reader.value());
}

TEST(CoreBluetoothTransportOptions, BridgingOptionOfThePlatformConnect) {
    QZConnectOptions bridging;
    QZConnectOptions plain;
    plain.enableTransportBridging = false;
    // No options and default options both give a platform option of true; the transport-bridging
    // option is on by default.
    EXPECT_EQ(CoreBluetoothTransport::connectOptionsDictionary(std::nullopt),
              platform::ConnectPeripheralOptions{true});
    EXPECT_EQ(CoreBluetoothTransport::connectOptionsDictionary(bridging),
              platform::ConnectPeripheralOptions{true});
    // With bridging turned off, no platform options are passed at all.
    EXPECT_EQ(CoreBluetoothTransport::connectOptionsDictionary(plain), std::nullopt);
}

}  // namespace
}  // namespace qzble::test

namespace qzble::test {
namespace {

// The platform invalidates every connection while it resets: the sessions end with an error at
// once instead of waiting out their commands' time-outs, while connects that wait for power keep
// waiting and go on once the central is back.
TEST_F(TransportTest, ResettingEndsEveryLiveConnectionWhilePowerWaitersKeepWaiting) {
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    StateRecorder states(std::move(session.events));
    async::Task<std::optional<Bytes>> command([executor = session.executor] {
        return executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
    });
    // Waits until the command has been sent, so the reset meets a command in flight.
    ASSERT_TRUE(waitForLog("TX send"));

    radio().setPowerState(ManagerState::resetting);
    const auto expected = QZBLEError::bluetoothUnavailableMessage("bluetooth reset ended the connection");
    // The command fails at once with the reset error, not after its time-out.
    EXPECT_EQ(errorOf([&] { command.value(); }), expected) << "not after the command's time-out";
    EXPECT_FALSE(session.rawDataStream.next());
    EXPECT_EQ(states.states(),
              std::vector{QZConnectionState::disconnected(session.sessionID, QZDisconnectReason::unknown)});
    ASSERT_TRUE(session.lifecycle->isTerminal());

    // A connect that arrives meanwhile waits for the central (nothing shows it parked; it cannot
    // finish before power returns either way).
    auto waiting = connectAsync(deviceFor(watch));
    flush();
    // The connect made during the reset cannot finish before power returns.
    EXPECT_FALSE(waiting.isFinished());
    radio().setPowerState(ManagerState::poweredOn);
    // Once the central is back, the waiting connect completes with a live session.
    auto again = waiting.value();
    EXPECT_FALSE(again.lifecycle->isTerminal());
}

TEST_F(TransportTest, ReleasingTheTransportEndsItsSessionsStreamsAndCommands) {
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    StateRecorder states(std::move(session.events));
    QZScanOptions options;
    // No time-out, so only the release can end this scan.
    options.timeout = std::nullopt;
    auto scan = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));

    // Drops the test's reference to the transport.
    transport.reset();
    EXPECT_FALSE(session.rawDataStream.next()) << "the raw stream ends";
    EXPECT_TRUE(states.states().empty()) << "the event stream ends";
    // The command and the still-open scan both fail with this same cancellation.
    const auto released = QZBLEError::cancelledMessage("transport released");
    EXPECT_EQ(errorOf([&] {
                  session.executor->execute(
                      BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
              }),
              released);
    EXPECT_EQ(errorOf([&] {
                  while (scan.next()) {
                  }
              }),
              released);
}

}  // namespace
}  // namespace qzble::test

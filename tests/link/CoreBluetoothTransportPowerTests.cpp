// The transport's central manager and the Bluetooth power and permission state.

#include <gtest/gtest.h>

#include <latch>

#include "link/CoreBluetoothTransportTestSupport.hpp"

namespace qzble::test {
namespace {

using platform::ManagerState;
using Access = CoreBluetoothTransportTestAccess;

class UnknownPowerTransportTest : public TransportTest {
  protected:
    UnknownPowerTransportTest() : TransportTest(ManagerState::unknown) {}

    /// Runs the power wait of a fresh operation on a task.
    async::Task<void> waitForPower(
        std::shared_ptr<TransportConnectionOperation> operation = TransportConnectionOperation::make()) {
        auto t = transport;
        return async::Task<void>([t, operation] { Access::ensurePoweredOn(*t, operation); });
    }
};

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
    std::optional<QZBLEError> error;
};

class PowerWaitOutcome : public UnknownPowerTransportTest,
                         public ::testing::WithParamInterface<FirstStateCase> {};

TEST_P(PowerWaitOutcome, TheFirstStateOfANewCentralEndsTheWait) {
    auto wait = waitForPower();
    ASSERT_TRUE(eventually(*queue, [&] { return Access::waiterCount(*transport) == 1; }));
    EXPECT_EQ(radio().centralsCreated(), 1u);
    EXPECT_FALSE(wait.isFinished());

    radio().setPowerState(GetParam().state);
    const auto error = errorOf([&] { wait.value(); });
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(Access::waiterCount(*transport), 0u);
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

TEST_F(UnknownPowerTransportTest, ResettingKeepsWaitersWaitingAndEveryPowerOnIsReported) {
    auto events = sharedEvents->stream();
    auto wait = waitForPower();
    ASSERT_TRUE(eventually(*queue, [&] { return Access::waiterCount(*transport) == 1; }));

    radio().setPowerState(ManagerState::resetting);
    flush();
    EXPECT_EQ(Access::waiterCount(*transport), 1u);
    EXPECT_FALSE(wait.isFinished());

    radio().setPowerState(ManagerState::poweredOn);
    wait.value();
    radio().setPowerState(ManagerState::poweredOn);
    ASSERT_TRUE(waitForLog("bluetooth powered on", 2));

    for (int i = 0; i < 2; ++i) {
        auto event = events.next();
        ASSERT_TRUE(event);
        auto* changed = event->get_if<QZBLEEvent::ConnectionStateChanged>();
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->state, QZConnectionState::idle());
    }
}

TEST_F(UnknownPowerTransportTest, CancellingTheWaitEndsItWithConnectionCancelled) {
    // Before the check ran: the task is cancelled before it starts waiting.
    {
        std::latch release(1);
        auto operation = TransportConnectionOperation::make();
        auto t = transport;
        async::Task<void> wait([&release, t, operation] {
            release.wait();
            Access::ensurePoweredOn(*t, operation);
        });
        wait.cancel();
        release.count_down();
        EXPECT_EQ(errorOf([&] { wait.value(); }), connectionCancelled());
        EXPECT_TRUE(operation->state().isCancelled());
    }
    // While registered as a waiter.
    {
        auto operation = TransportConnectionOperation::make();
        auto wait = waitForPower(operation);
        ASSERT_TRUE(eventually(*queue, [&] { return Access::waiterCount(*transport) == 1; }));
        wait.cancel();
        EXPECT_EQ(errorOf([&] { wait.value(); }), connectionCancelled());
        EXPECT_TRUE(operation->state().isCancelled());
        EXPECT_EQ(Access::waiterCount(*transport), 0u);
    }
    // After the wait returned, cancelling changes nothing for it.
    {
        auto operation = TransportConnectionOperation::make();
        auto wait = waitForPower(operation);
        ASSERT_TRUE(eventually(*queue, [&] { return Access::waiterCount(*transport) == 1; }));
        radio().setPowerState(ManagerState::poweredOn);
        wait.value();
        wait.cancel();
        EXPECT_TRUE(operation->state().isActive());
    }
}

TEST_F(TransportTest, AnUnusableCentralFailsConnectsAtOnce) {
    radio().setPowerState(ManagerState::poweredOff);
    auto watch = addWatch();
    auto error = errorOf([&] { transport->connectSession(deviceFor(watch), connectOptions()); });
    EXPECT_EQ(error, QZBLEError::bluetoothUnavailable());
    EXPECT_EQ(radio().centralsCreated(), 1u);
    EXPECT_EQ(calls(platform::RadioCall::Kind::connect), 0u);
    flush();
    EXPECT_EQ(Access::registeredCount(*transport), 0u);
}

TEST_F(TransportTest, WithoutACentralManagerFactoryScansAndConnectsFindBluetoothUnsupported) {
    auto watch = addWatch();  // on the air, but no radio is given to this transport
    auto bareQueue = async::SerialQueue::make("bare");
    std::shared_ptr<CoreBluetoothTransport> bare;
    ASSERT_NO_THROW(bare = std::make_shared<CoreBluetoothTransport>(
                        BLEServiceConfiguration::nordicUART(), BLEAdvertisementParser{},
                        BLEPacketizer(20, 19), logger, sharedEvents, bareQueue, 0.3, nullptr));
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
    EXPECT_EQ(Access::registeredCount(*bare), 0u);
    EXPECT_EQ(Access::waiterCount(*bare), 0u);
    EXPECT_FALSE(Access::isScanOpen(*bare));
    EXPECT_EQ(radio().centralsCreated(), 0u);
    EXPECT_EQ(radio().calls().size(), 0u);
}

struct LossCase {
    const char* name;
    ManagerState state;
    QZBLEError error;
};

class BluetoothLoss : public TransportTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(BluetoothLoss, EndsEveryLinkWaiterAndScanAndDropsTheCentral) {
    auto first = addWatch("Watch A", 0x01);
    auto second = addWatch("Watch B", 0x02);
    auto sessionA = connectAsync(deviceFor(first)).value();
    auto sessionB = connectAsync(deviceFor(second)).value();
    StateRecorder statesA(std::move(sessionA.events));
    StateRecorder statesB(std::move(sessionB.events));
    QZScanOptions options;
    options.timeout = std::nullopt;
    auto scan = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));
    logger->clear();

    radio().setPowerState(GetParam().state);

    EXPECT_EQ(errorOf([&] {
                  while (scan.next()) {
                  }
              }),
              GetParam().error);
    const auto expectedState = [](const QZBLETransportSession& s) {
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
    const auto errors = logger->linesContaining("bluetooth unavailable: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, QZBLELogLevel::error);
    EXPECT_EQ(errors[0].message,
              "bluetooth unavailable: " + std::to_string(platform::rawValue(GetParam().state)));
    EXPECT_FALSE(Access::hasCentral(*transport));
    EXPECT_EQ(Access::slotCount(*transport), 0u);

    // The transport keeps working: the next scan makes a new central and waits for its state.
    radio().setPowerState(ManagerState::poweredOn);
    auto next = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));
    EXPECT_EQ(radio().centralsCreated(), 2u);
    transport->stopScan();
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
    auto watch = addWatch();
    auto waitingForPower = connectAsync(deviceFor(watch));
    ASSERT_TRUE(eventually(*queue, [&] { return Access::waiterCount(*transport) == 1; }));
    radio().setPowerState(ManagerState::unauthorized);
    EXPECT_EQ(errorOf([&] { waitingForPower.value(); }),
              QZBLEError::permissionDeniedMessage("Bluetooth permission denied"));

    radio().setPowerState(ManagerState::poweredOn);
    watch->scriptConnect(platform::SimulatedReply::never());
    auto connecting = connectAsync(deviceFor(watch));
    ASSERT_TRUE(waitForLog("transport connect.request"));
    radio().setPowerState(ManagerState::poweredOff);
    EXPECT_EQ(errorOf([&] { connecting.value(); }), QZBLEError::bluetoothUnavailable());
}

TEST_F(TransportTest, TheTransportWideRawStreamStaysSilentAndOpenWhileTheTransportLives) {
    auto raw = transport->rawDataStream();
    async::Task<bool> reader([stream = std::make_shared<async::AsyncStream<Bytes>>(std::move(raw))] {
        return stream->next().has_value();
    });
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    watch->notify(kUartNotify, Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80});
    EXPECT_EQ(session.rawDataStream.next(), (Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80}));
    transport->disconnect(deviceFor(watch));
    EXPECT_FALSE(reader.isFinished());

    transport.reset();
    EXPECT_FALSE(reader.value());
}

TEST(CoreBluetoothTransportOptions, BridgingOptionOfThePlatformConnect) {
    QZConnectOptions bridging;
    QZConnectOptions plain;
    plain.enableTransportBridging = false;
    EXPECT_EQ(CoreBluetoothTransport::connectOptionsDictionary(std::nullopt),
              platform::ConnectPeripheralOptions{true});
    EXPECT_EQ(CoreBluetoothTransport::connectOptionsDictionary(bridging),
              platform::ConnectPeripheralOptions{true});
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
    ASSERT_TRUE(waitForLog("TX send"));

    radio().setPowerState(ManagerState::resetting);
    const auto expected = QZBLEError::bluetoothUnavailableMessage("bluetooth reset ended the connection");
    EXPECT_EQ(errorOf([&] { command.value(); }), expected) << "not after the command's time-out";
    EXPECT_FALSE(session.rawDataStream.next());
    EXPECT_EQ(states.states(),
              std::vector{QZConnectionState::disconnected(session.sessionID, QZDisconnectReason::unknown)});
    ASSERT_TRUE(session.lifecycle->isTerminal());
    EXPECT_EQ(Access::slotCount(*transport), 0u);

    auto waiting = connectAsync(deviceFor(watch));
    ASSERT_TRUE(eventually(*queue, [&] { return Access::waiterCount(*transport) == 1; }));
    flush();
    EXPECT_FALSE(waiting.isFinished());
    radio().setPowerState(ManagerState::poweredOn);
    auto again = waiting.value();
    EXPECT_FALSE(again.lifecycle->isTerminal());
}

TEST_F(TransportTest, ReleasingTheTransportEndsItsSessionsStreamsAndCommands) {
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    StateRecorder states(std::move(session.events));
    QZScanOptions options;
    options.timeout = std::nullopt;
    auto scan = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));

    transport.reset();
    EXPECT_FALSE(session.rawDataStream.next()) << "the raw stream ends";
    EXPECT_TRUE(states.states().empty()) << "the event stream ends";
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

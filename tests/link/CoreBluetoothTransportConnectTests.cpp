// The connect pipeline: resolution, the slot and its identity, admission against older links of
// the same peripheral, the connect time-out, cancellation and the drain of superseded links.

#include <gtest/gtest.h>

#include <latch>

#include "link/CoreBluetoothTransportTestSupport.hpp"

namespace qzble::test {
namespace {

using platform::ManagerState;
using platform::RadioCall;
using platform::SimulatedReply;
using namespace std::chrono_literals;

TEST_F(TransportTest, AConnectHandsOverASessionOfThisConnection) {
    auto watch = addWatch();
    discover(watch);
    auto session = connectAsync(deviceFor(watch, "11:22:33:44:55:66")).value();

    EXPECT_EQ(session.sessionID, QZBLESessionID("11:22:33:44:55:66"));
    ASSERT_TRUE(session.connectionToken);
    // The token pairs the peripheral's identifier with the session ID and generation 0, which is
    // the generation of a first connect to a peripheral not connected before.
    EXPECT_EQ(*session.connectionToken, ConnectionToken(watch->identifier(), session.sessionID, 0));
    ASSERT_TRUE(session.lifecycle);
    EXPECT_FALSE(session.lifecycle->isTerminal());
    EXPECT_TRUE(session.executor);
    EXPECT_TRUE(session.zhongkeFotaChannel);

    const auto connects = radio().calls(RadioCall::Kind::connect);
    ASSERT_EQ(connects.size(), 1u);
    // With default options the platform connect receives ConnectPeripheralOptions{true}; the test
    // without bridging below expects no options at all instead.
    EXPECT_EQ(connects[0].connectOptions, platform::ConnectPeripheralOptions{true});
    const auto request = logger->linesContaining("transport connect.request");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].level, QZBLELogLevel::info);
    // The shared identity suffix stops at "elapsedMs=" so the varying elapsed time stays out of
    // the comparison; rfind at position 0 checks that the request line begins with it.
    const std::string identity =
        " sessionID=11:22:33:44:55:66 peripheralID=" + watch->identifier().uuidString() +
        " generation=0 mac=11:22:33:44:55:66 purpose=firstConnect elapsedMs=";
    EXPECT_EQ(request[0].message.rfind("transport connect.request" + identity, 0), 0u) << request[0].message;
    // The request line for default options logs a 15000 ms time-out, the same value the
    // fifteenSeconds time-out case logs for 15.0 seconds.
    EXPECT_NE(request[0].message.find(" timeoutMs=15000"), std::string::npos);
    EXPECT_TRUE(logger->contains("transport connect.didConnect" + identity));
    EXPECT_TRUE(logger->contains("transport connect.ready" + identity));

    // Notifications of the command channel reach this session's raw-data stream.
    watch->notify(kUartNotify, Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80});
    // The next stream element equals the notified bytes, so the notification is forwarded
    // unchanged and only to this session's stream.
    EXPECT_EQ(session.rawDataStream.next(), (Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80}));
}

TEST_F(TransportTest, TheSessionIDIsTheMacWhenThereIsOneElseThePeripheralID) {
    auto watch = addWatch();
    struct Case {
        std::optional<std::string> mac;
        std::string sessionID;
        bool logsMac;
    };
    // A non-empty mac becomes the session ID and is logged; an empty or absent mac falls back to
    // the peripheral's UUID string, and the request line then has no " mac=" field.
    const std::vector<Case> cases{{"AA:BB", "AA:BB", true},
                                  {"", watch->identifier().uuidString(), false},  // empty counts as absent
                                  {std::nullopt, watch->identifier().uuidString(), false}};
    // Each round clears the log and waits until the watch reports no connection, so the next round
    // starts from an idle peripheral and index 0 is its own request line.
    for (const auto& c : cases) {
        logger->clear();
        auto session = connectAsync(deviceFor(watch, c.mac)).value();
        EXPECT_EQ(session.sessionID, QZBLESessionID(c.sessionID));
        EXPECT_EQ(logger->linesContaining("transport connect.request")[0].message.find(" mac=") !=
                      std::string::npos,
                  c.logsMac);
        transport->disconnect(*session.connectionToken);
        ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    }
}

TEST_F(TransportTest, GenerationsOfAPeripheralOnlyGrowAndRespectTheCallersFloor) {
    auto watch = addWatch();
    std::vector<std::uint64_t> generations;
    // Floors 7, none and 3 give generations 7, 8 and 9: the first takes the floor, the second adds
    // one to the last, and the third ignores a floor of 3 that lies below the next generation.
    for (std::optional<std::uint64_t> floor :
         {std::optional<std::uint64_t>(7), std::optional<std::uint64_t>(), std::optional<std::uint64_t>(3)}) {
        auto session =
            connectAsync(deviceFor(watch), connectOptions(), TransportConnectionOperation::make(floor))
                .value();
        generations.push_back(session.connectionToken->generation);
        transport->disconnect(*session.connectionToken);
        ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    }
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{7, 8, 9}));
}

// Covers two connects that fail before reaching the radio: an unknown device ID, which gives
// deviceNotFound, and a task cancelled before its body runs.
TEST_F(TransportTest, ConnectsThatCannotStartLeaveNoTrace) {
    QZBLEDevice unknown;
    unknown.id = UUID::random();
    EXPECT_EQ(errorOf([&] { transport->connectSession(unknown, connectOptions()); }),
              QZBLEError::deviceNotFound());

    auto watch = addWatch();
    // The latch holds the task body until cancel() has been called, so the cancellation is already
    // set when connectSession starts.
    std::latch release(1);
    auto t = transport;
    auto operation = TransportConnectionOperation::make();
    async::Task<void> cancelled([&release, t, watch, operation] {
        release.wait();
        t->connectSession(deviceFor(watch), connectOptions(), operation);
    });
    cancelled.cancel();
    release.count_down();
    // The cancelled task rethrows connectionCancelled from value() and also leaves the operation
    // it was given in a terminal state.
    EXPECT_EQ(errorOf([&] { cancelled.value(); }), connectionCancelled());
    EXPECT_TRUE(operation->state().isTerminal());

    // flush runs any queued work first, so the zero counts show that nothing was only delayed.
    flush();
    EXPECT_EQ(calls(RadioCall::Kind::connect), 0u);
    EXPECT_FALSE(logger->contains("transport connect.request"));
    // Neither attempt took a generation or left anything that stands in the way of the next one.
    auto session = connectAsync(deviceFor(watch)).value();
    EXPECT_EQ(session.connectionToken->generation, 0u);
}

TEST_F(TransportTest, WithoutBridgingThePlatformConnectGetsNoOptions) {
    auto watch = addWatch();
    auto options = connectOptions();
    options.enableTransportBridging = false;
    // Turning bridging off makes the platform connect carry no options value at all, rather than
    // an options value holding false.
    connectAsync(deviceFor(watch), options).value();
    const auto connects = radio().calls(RadioCall::Kind::connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].connectOptions, std::nullopt);
}

TEST_F(TransportTest, AnExternalPeripheralIsResolvedByItsIdentifier) {
    auto watch = addWatch();
    QZExternalPeripheral external(watch->identifier(), "  Watch  ", " aa:bb ", -40, std::nullopt,
                                  std::nullopt);
    // The padded, lower-case mac " aa:bb " becomes the session ID "AA:BB", so it is trimmed and
    // upper-cased, while the identifier alone locates the peripheral.
    auto session = transport->connectSessionExternal(external, connectOptions());
    EXPECT_EQ(session.sessionID, QZBLESessionID("AA:BB"));
    EXPECT_EQ(session.connectionToken->peripheralID, watch->identifier());
}

TEST_F(TransportTest, PlainConnectReturnsTheExecutorAndTheLinkStaysUntilDisconnect) {
    auto watch = addWatch();
    // connect() returns an executor without a session, and the link it opens is kept until an
    // explicit disconnect by device.
    auto executor = transport->connect(deviceFor(watch), connectOptions());
    ASSERT_TRUE(executor);
    flush();
    EXPECT_EQ(watch->connectionCount(), 1u);

    transport->disconnect(deviceFor(watch));
    // The command fails right after disconnect returns and before the link count drops, so the
    // executor is invalidated at once.
    EXPECT_EQ(errorOf([&] {
                  executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
              }),
              connectionCancelled());
    ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);
}

TEST_F(TransportTest, ANewerConnectSupersedesTheOlderOneAndWaitsForItsLinkToDrain) {
    auto watch = addWatch();
    auto first = connectAsync(deviceFor(watch, "11:22:33:44:55:66")).value();
    StateRecorder firstStates(std::move(first.events));
    // The old link's cancel answers only after one simulated second, which keeps the drain open
    // long enough for the third connect to arrive.
    watch->scriptCancel(SimulatedReply::success(1s));

    auto second = connectAsync(deviceFor(watch, "11:22:33:44:55:66"));
    ASSERT_TRUE(waitForLog("transport connect.drain"));
    EXPECT_TRUE(first.lifecycle->isTerminal());
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(first.lifecycle->terminalError()); }),
              QZBLEError::connectionSuperseded());
    // The first session's event stream receives a single failed state carrying
    // connectionSuperseded, with no other states before it.
    EXPECT_EQ(firstStates.states(),
              std::vector{QZConnectionState::failed(first.sessionID, QZBLEError::connectionSuperseded())});
    EXPECT_EQ(logger->linesContaining("transport connect.drain")[0].message,
              "transport connect.drain peripheralID=" + watch->identifier().uuidString() + " state=2");

    // A third connect while the second waits displaces it and waits in its place.
    auto third = connectAsync(deviceFor(watch, "11:22:33:44:55:66"));
    EXPECT_EQ(errorOf([&] { second.value(); }), QZBLEError::connectionSuperseded());
    // Only the first session's platform connect has run: the second connect was displaced while
    // waiting and never reached the radio.
    EXPECT_EQ(calls(RadioCall::Kind::connect), 1u);

    ASSERT_TRUE(advance(2, 1s));  // the drain's disconnect and the third's time-out
    auto session = third.value();
    // The third connect gets generation 2, although only two platform connects are made in total.
    EXPECT_EQ(session.connectionToken->generation, 2u);
    EXPECT_EQ(calls(RadioCall::Kind::connect), 2u);
    // One drain serves both the second and the third connect, so the third does not start a drain
    // of its own.
    EXPECT_EQ(logger->linesContaining("transport connect.drain").size(), 1u);
}

// timeout is the seconds passed to connectOptions, logged is the text the request line must
// contain, and name labels the instantiation.
struct TimeoutCase {
    const char* name;
    double timeout;
    const char* logged;
};

class ConnectTimeout : public TransportTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ConnectTimeout, EndsTheAttemptAndDrainsTheLinkInProgress) {
    auto watch = addWatch();
    // The platform connect never answers, so only the time-out can end the attempt.
    watch->scriptConnect(SimulatedReply::never());
    auto operation = TransportConnectionOperation::make();
    auto connect = connectAsync(deviceFor(watch), connectOptions(GetParam().timeout), operation);
    ASSERT_TRUE(waitForLog("transport connect.request"));
    EXPECT_NE(logger->linesContaining("transport connect.request")[0].message.find(GetParam().logged),
              std::string::npos);
    // Zero and negative time-outs need no clock advance: connect.value() already fails with
    // connectTimedOut, so a non-positive time-out ends the attempt at once.
    if (GetParam().timeout > 0) {
        // For 15.0 the helper yields 15 seconds in nanoseconds, and advancing by that fires the
        // one pending timer.
        ASSERT_TRUE(advance(1, std::chrono::nanoseconds(async::nanosecondsFromSeconds(GetParam().timeout))));
    }
    EXPECT_EQ(errorOf([&] { connect.value(); }), QZBLEError::connectTimedOut());
    EXPECT_TRUE(operation->state().isTerminal());
    const auto line = logger->linesContaining("transport connect.timeout");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].level, QZBLELogLevel::error);
    EXPECT_NE(line[0].message.find(" errorCode=ConnectTimeout"), std::string::npos);
    // The link in progress of the timed-out attempt is cancelled on the platform exactly once.
    ASSERT_TRUE(eventually(*queue, [&] { return calls(RadioCall::Kind::cancelPeripheralConnection) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectTimeout,
                         ::testing::Values(TimeoutCase{"fifteenSeconds", 15.0, " timeoutMs=15000"},
                                           TimeoutCase{"zero", 0.0, " timeoutMs=0"},
                                           TimeoutCase{"negative", -1.5, " timeoutMs=-1500"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, ATimeOutAfterTheConnectionBecameReadyHasNoEffect) {
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch), connectOptions(5.0)).value();
    // Advancing 10 s, past the 5 s time-out, leaves the ready session alive and logs no time-out,
    // so a connection that has become ready is no longer ended by the time-out.
    clock->advance(10s);
    flush();
    EXPECT_FALSE(session.lifecycle->isTerminal());
    EXPECT_FALSE(logger->contains("transport connect.timeout"));
}

TEST_F(TransportTest, CancellingByOperationEndsTheConnectWhereverItIs) {
    auto watch = addWatch();
    // While CoreBluetooth connects: the call fails and the link in progress is drained.
    watch->scriptConnect(SimulatedReply::never());
    auto operation = TransportConnectionOperation::make();
    auto connecting = connectAsync(deviceFor(watch), connectOptions(), operation);
    ASSERT_TRUE(waitForLog("transport connect.request"));
    // Cancelling by operation while the platform connect is pending fails the waiting call and
    // cancels the link in progress once.
    transport->cancelConnection(operation->id, watch->identifier());
    EXPECT_EQ(errorOf([&] { connecting.value(); }), connectionCancelled());
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);
    // Cancelling again, or an operation the transport does not know, does nothing.
    transport->cancelConnection(operation->id, watch->identifier());
    transport->cancelConnection(UUID::random(), watch->identifier());
    // The count stays at one, so a repeated or unknown cancel issues no further platform cancel.
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);
}

TEST_F(TransportTest, CancellingADeliveredConnectionEndsItsLink) {
    auto watch = addWatch();
    auto operation = TransportConnectionOperation::make();
    auto task = connectAsync(deviceFor(watch), connectOptions(), operation);
    auto session = task.value();
    // Task cancellation after the connect returned changes nothing.
    task.cancel();
    flush();
    EXPECT_FALSE(session.lifecycle->isTerminal());

    // Once the connection has been delivered, cancelling by operation ends its lifecycle
    // synchronously, since the assertion runs with no wait, and the terminal error is
    // connectionCancelled.
    transport->cancelConnection(operation->id, watch->identifier());
    ASSERT_TRUE(session.lifecycle->isTerminal());
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(session.lifecycle->terminalError()); }),
              connectionCancelled());
    ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);
}

class UnknownPowerConnectTest : public TransportTest {
  protected:
    // The central starts in the unknown state, so a connect has to wait for power before it may
    // touch the radio.
    UnknownPowerConnectTest() : TransportTest(ManagerState::unknown) {}
};

TEST_F(UnknownPowerConnectTest, CancellingAConnectThatWaitsForPowerNeverReachesBluetooth) {
    auto watch = addWatch();
    auto operation = TransportConnectionOperation::make();
    auto connect = connectAsync(deviceFor(watch), connectOptions(), operation);
    // The connect's queue job makes the first central and waits for its state.
    ASSERT_TRUE(eventually(*queue, [&] { return radio().centralsCreated() == 1; }));
    flush();
    // Cancelling while the connect waits for power fails the task; the later power-on then
    // triggers neither a retrieve nor a connect for the cancelled operation.
    transport->cancelConnection(operation->id, watch->identifier());
    EXPECT_EQ(errorOf([&] { connect.value(); }), connectionCancelled());
    radio().setPowerState(ManagerState::poweredOn);
    ASSERT_TRUE(waitForLog("bluetooth powered on"));
    flush();
    EXPECT_EQ(calls(RadioCall::Kind::connect), 0u);
    EXPECT_EQ(calls(RadioCall::Kind::retrievePeripherals), 0u);
}

TEST_F(TransportTest, TaskCancellationWhileConnectingFailsTheCall) {
    auto watch = addWatch();
    // Service discovery never answers, so the connect stalls after didConnect and only
    // cancellation can end it.
    watch->scriptServiceDiscovery(SimulatedReply::never());
    auto operation = TransportConnectionOperation::make();
    auto connect = connectAsync(deviceFor(watch), connectOptions(), operation);
    ASSERT_TRUE(waitForLog("transport connect.didConnect"));
    // Cancelling the task, not the operation, fails value() and still ends the operation and drops
    // the link.
    connect.cancel();
    EXPECT_EQ(errorOf([&] { connect.value(); }), connectionCancelled());
    EXPECT_TRUE(operation->state().isTerminal());
    ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
}

TEST_F(TransportTest, ADrainThatNeverEndsIsRetriedOnceOnAFreshCentral) {
    auto watch = addWatch();
    auto first = connectAsync(deviceFor(watch)).value();
    // The first link's cancel never answers, so the drain started by the second connect can end
    // only through its time-out.
    watch->scriptCancel(SimulatedReply::never());
    auto operation = TransportConnectionOperation::make();
    auto second = connectAsync(deviceFor(watch), connectOptions(), operation);
    ASSERT_TRUE(waitForLog("transport connect.drain"));
    // One timer fires at 15 s: the drain times out and is logged as a connect time-out, yet the
    // connect goes on instead of failing.
    ASSERT_TRUE(advance(1, 15s));
    // The residual link is given up with the old central; the connect starts over on a new one
    // and gets a second full time-out.
    auto session = second.value();
    EXPECT_EQ(radio().centralsCreated(), 2u);
    EXPECT_TRUE(logger->contains("transport connect.timeout"));
    const auto retrieve = radio().calls(RadioCall::Kind::retrievePeripherals);
    ASSERT_FALSE(retrieve.empty());
    // The last retrieve comes from central 2 and asks only for this watch, so the retry looks the
    // peripheral up again on the new central.
    EXPECT_EQ(retrieve.back().central, 2u);
    EXPECT_EQ(retrieve.back().identifiers, std::vector<UUID>{watch->identifier()});
    EXPECT_FALSE(session.lifecycle->isTerminal());
}

TEST_F(TransportTest, ARetriedConnectGetsAFullSecondTimeOut) {
    auto watch = addWatch();
    connectAsync(deviceFor(watch)).value();
    watch->scriptCancel(SimulatedReply::never());
    // A 10 s time-out is used so that the drain's wait and the retry's own wait can be told apart.
    auto second = connectAsync(deviceFor(watch), connectOptions(10.0));
    ASSERT_TRUE(waitForLog("transport connect.drain"));
    watch->scriptConnect(SimulatedReply::never());
    // The first 10 s end the stalled drain; the retry then connects on a second central, whose
    // connect is scripted never to answer.
    ASSERT_TRUE(advance(1, 10s));
    ASSERT_TRUE(eventually(*queue, [&] { return calls(RadioCall::Kind::connect) == 2u; }));
    EXPECT_EQ(radio().centralsCreated(), 2u);
    // Nine seconds into the retry the task is still running, although 19 s have passed since it
    // began, so the retry gets a full fresh 10 s rather than what the drain left over.
    ASSERT_TRUE(advance(1, 9s));
    flush();
    EXPECT_FALSE(second.isFinished());
    // The final second reaches the retry's own 10 s and fails the task with connectTimedOut.
    clock->advance(1s);
    EXPECT_EQ(errorOf([&] { second.value(); }), QZBLEError::connectTimedOut());
}

struct StalledDrainCase {
    const char* name;
    // true keeps Bluetooth busy with an open scan, false with a connection to a second watch.
    bool scanOpen;
};

class StalledDrainWithOtherActivity : public TransportTest,
                                      public ::testing::WithParamInterface<StalledDrainCase> {};

// While other activity uses the central, a stalled drain is not retried on a new central: the
// connect fails after one time-out and the peripheral stays refused until the transport is idle.
TEST_P(StalledDrainWithOtherActivity, FailsAfterOneTimeOutAndMarksThePeripheralStale) {
    auto watch = addWatch("Watch A", 0x01);
    auto busy = addWatch("Watch B", 0x02);
    connectAsync(deviceFor(watch)).value();
    std::optional<async::AsyncStream<QZBLEDevice>> scan;
    if (GetParam().scanOpen) {
        QZScanOptions options;
        // Leaving the scan without a time-out keeps it open until stopScan is called.
        options.timeout = std::nullopt;
        scan.emplace(transport->scan(options));
        ASSERT_TRUE(waitForLog("scan started"));
    } else {
        connectAsync(deviceFor(busy)).value();
    }

    watch->scriptCancel(SimulatedReply::never());
    auto waiting = connectAsync(deviceFor(watch));
    ASSERT_TRUE(waitForLog("transport connect.drain"));
    ASSERT_TRUE(advance(1, 15s));
    EXPECT_EQ(errorOf([&] { waiting.value(); }),
              QZBLEError::connectionFailedMessage("residual peripheral did not drain"));
    // No second central is created while the scan or the other connection is still active.
    EXPECT_EQ(radio().centralsCreated(), 1u);

    // The peripheral is refused while its residual link may still report.
    EXPECT_EQ(errorOf([&] { transport->connectSession(deviceFor(watch), connectOptions()); }),
              QZBLEError::connectionFailedMessage("peripheral callback source is draining"));

    // Once nothing else uses Bluetooth, the idle transport replaces its central and forgets the mark.
    if (scan) {
        transport->stopScan();
        // Reading the scan stream until it ends makes sure the scan has fully finished before
        // waiting for the central to be replaced.
        while (scan->next()) {
        }
    } else {
        transport->disconnect(deviceFor(busy));
    }
    // The replacement happens by itself once the transport is idle, before any connect asks for
    // the watch.
    ASSERT_TRUE(eventually(*queue, [&] { return radio().centralsCreated() == 2u; }));
    auto session = connectAsync(deviceFor(watch)).value();
    EXPECT_FALSE(session.lifecycle->isTerminal());
    // The old object was forgotten: the new central is asked for the peripheral.
    const auto retrieve = radio().calls(RadioCall::Kind::retrievePeripherals);
    ASSERT_FALSE(retrieve.empty());
    EXPECT_EQ(retrieve.back().central, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledDrainWithOtherActivity,
                         ::testing::Values(StalledDrainCase{"scanOpen", true},
                                           StalledDrainCase{"otherPeripheralConnected", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, TheDrainIsIssuedOncePerDrainingPhase) {
    auto watch = addWatch();
    connectAsync(deviceFor(watch)).value();
    // The old link's cancel answers after one second, so the drain is still running while the
    // third and fourth connects arrive.
    watch->scriptCancel(SimulatedReply::success(1s));
    auto second = connectAsync(deviceFor(watch));
    ASSERT_TRUE(waitForLog("transport connect.drain"));
    auto third = connectAsync(deviceFor(watch));
    EXPECT_EQ(errorOf([&] { second.value(); }), QZBLEError::connectionSuperseded());
    auto fourth = connectAsync(deviceFor(watch));
    EXPECT_EQ(errorOf([&] { third.value(); }), QZBLEError::connectionSuperseded());
    // Two supersessions during one drain still produce one drain log line and one platform cancel.
    EXPECT_EQ(logger->linesContaining("transport connect.drain").size(), 1u);
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);
    ASSERT_TRUE(advance(2, 1s));  // the drain's disconnect and the fourth's time-out
    // The last waiter inherits the finished drain and gets a live session.
    EXPECT_FALSE(fourth.value().lifecycle->isTerminal());
}

}  // namespace
}  // namespace qzble::test

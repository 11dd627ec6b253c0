// Connection events: preparation, the platform's failed-connect and disconnect reports, the two
// disconnect requests, and reports from centrals that are not the current one.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::test {
namespace {

using platform::ManagerState;
using platform::RadioCall;
using platform::SimulatedErrors;
using platform::SimulatedReply;
using namespace std::chrono_literals;

// The battery-level command shared by these tests.
BLECommand battery() {
    return BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel();
}

/// Sends a command that the silent watch never answers, on a task.
async::Task<void> pendingCommand(const std::shared_ptr<BLECommandExecutor>& executor) {
    // The executor's shared_ptr is copied into the task. When the connection ends, the task's
    // value() rethrows the error that stopped the command.
    return async::Task<void>([executor] { executor->execute(battery()); });
}

class LinkEventTest : public TransportTest {
  protected:
    /// A ready connection with a command in flight that the watch leaves unanswered.
    struct Live {
        // The connected session; its events are moved out into `states`, so session.events is
        // moved-from afterwards.
        QZBLETransportSession session;
        // Records every connection state the session's event stream delivers.
        std::unique_ptr<StateRecorder> states;
        // The unanswered command, whose value() shows how the connection ended it.
        async::Task<void> command;
    };
    // Returns only once the watch has received a write, so the command is in flight before the
    // test acts.
    Live connectWithPendingCommand(const std::shared_ptr<platform::SimulatedPeripheral>& watch) {
        auto session = connectAsync(deviceFor(watch)).value();
        auto states = std::make_unique<StateRecorder>(std::move(session.events));
        auto command = pendingCommand(session.executor);
        EXPECT_TRUE(eventually(*queue, [&] { return !watch->receivedWrites().empty(); }));
        return Live{std::move(session), std::move(states), std::move(command)};
    }
};

// Unknown tokens and devices must make no radio call at all, not even one that creates a central,
// and must log nothing.
TEST_F(LinkEventTest, DisconnectRequestsForUnknownLinksDoNothing) {
    auto watch = addWatch();
    // A token with a made-up session ID and generation 0 for a device that was never connected.
    transport->disconnect(ConnectionToken(watch->identifier(), QZBLESessionID("x"), 0));
    transport->disconnect(deviceFor(watch));
    EXPECT_TRUE(logger->messages().empty());
    EXPECT_EQ(radio().calls().size(), 0u);

    // A token of an ended connection leaves the newer connection of the same device alone.
    auto old = connectAsync(deviceFor(watch)).value();
    transport->disconnect(*old.connectionToken);
    // Waits until the old link is gone on the platform side, so the next connect makes a separate
    // connection.
    ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    auto current = connectAsync(deviceFor(watch)).value();
    // Clears the log so only the effect of the stale token is checked.
    logger->clear();
    transport->disconnect(*old.connectionToken);
    flush();
    EXPECT_FALSE(current.lifecycle->isTerminal());
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(LinkEventTest, DisconnectingByTokenEndsEverythingOfThatConnectionOnce) {
    auto watch = addWatch();
    auto live = connectWithPendingCommand(watch);
    // The platform confirms the cancel one second later, so its report arrives after the session
    // has already ended.
    watch->scriptCancel(SimulatedReply::success(1s));

    transport->disconnect(*live.session.connectionToken);
    EXPECT_EQ(errorOf([&] { live.command.value(); }), connectionCancelled());
    // A requested disconnect ends the event stream without reporting a disconnected state.
    EXPECT_TRUE(live.states->states().empty());
    EXPECT_FALSE(live.session.rawDataStream.next());
    // The lifecycle's terminal error is the same cancellation the command saw.
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(live.session.lifecycle->terminalError()); }),
              connectionCancelled());
    const auto request = logger->linesContaining("transport disconnect.request");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].level, QZBLELogLevel::info);
    // The request is logged once, at info level, with the cancellation's error code.
    EXPECT_NE(request[0].message.find(" errorCode=Cancelled"), std::string::npos);
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);

    // The platform's later report of the cancelled link only ends the drain.
    ASSERT_TRUE(advance(1, 1s));
    ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    flush();
    // The late platform report is not treated as a peripheral disconnect.
    EXPECT_FALSE(logger->contains("transport disconnect.peripheral"));
    auto again = connectAsync(deviceFor(watch)).value();
    // The new connect after the drain is live and not ended by anything of the old link.
    EXPECT_FALSE(again.lifecycle->isTerminal());
}

TEST_F(LinkEventTest, ADisconnectRequestWhileTheConnectWaitsFailsIt) {
    auto watch = addWatch();
    // The platform never completes this connect, so it stays waiting.
    watch->scriptConnect(SimulatedReply::never());
    auto connect = connectAsync(deviceFor(watch));
    // Waits until the platform connect has been requested, so the disconnect meets a waiting
    // connect.
    ASSERT_TRUE(waitForLog("transport connect.request"));
    transport->disconnect(deviceFor(watch));
    // The waiting connect fails with the cancellation error.
    EXPECT_EQ(errorOf([&] { connect.value(); }), connectionCancelled());
    // The link in progress is withdrawn.
    ASSERT_TRUE(eventually(*queue, [&] { return calls(RadioCall::Kind::cancelPeripheralConnection) == 1; }));
}

// When the peripheral itself drops the link, the session reports a disconnected state with the
// reason instead of ending silently.
TEST_F(LinkEventTest, APeripheralThatDisconnectsEndsItsSessionWithTheState) {
    auto watch = addWatch();
    auto live = connectWithPendingCommand(watch);

    watch->disconnect();
    // The in-flight command fails with disconnectedDuringCommand.
    EXPECT_EQ(errorOf([&] { live.command.value(); }), QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(live.states->states(),
              std::vector{QZConnectionState::disconnected(live.session.sessionID,
                                                          QZDisconnectReason::peripheralDisconnected)});
    EXPECT_FALSE(live.session.rawDataStream.next());
    const auto line = logger->linesContaining("transport disconnect.peripheral");
    ASSERT_EQ(line.size(), 1u);
    // The line is a warning and carries no errorCode field, but it does carry the platform error's
    // domain and code.
    EXPECT_EQ(line[0].level, QZBLELogLevel::warning);
    EXPECT_EQ(line[0].message.find("errorCode="), std::string::npos);
    // Derives the expected domain and code from the same simulated error the watch reports.
    const auto platformError = platform::platformErrorOf(SimulatedErrors::peripheralDisconnected());
    ASSERT_TRUE(platformError);
    EXPECT_NE(line[0].message.find("cbErrorDomain=" + platformError->domain() +
                                   " cbErrorCode=" + std::to_string(platformError->code())),
              std::string::npos)
        << line[0].message;
    // The platform already ended the link, so the transport issues no cancel.
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 0u);
}

// `error` is null for a failure with no platform error. `hasDetail` says whether the log line must
// carry cbErrorDomain, and `name` becomes the test name's suffix.
struct FailedConnectCase {
    const char* name;
    std::exception_ptr error;
    std::string message;
    bool hasDetail;
};

class FailedConnect : public TransportTest, public ::testing::WithParamInterface<FailedConnectCase> {};

TEST_P(FailedConnect, FailsTheConnectWithTheLinkError) {
    auto watch = addWatch();
    watch->scriptConnect(SimulatedReply::failure(GetParam().error));
    auto error = errorOf([&] { connectAsync(deviceFor(watch)).value(); });
    // The connect error wraps the expected message.
    EXPECT_EQ(error, QZBLEError::connectionFailedMessage(GetParam().message));
    const auto line = logger->linesContaining("transport connect.didFail");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].level, QZBLELogLevel::error);
    EXPECT_NE(line[0].message.find(" errorCode=ConnectionFailed"), std::string::npos);
    // cbErrorDomain appears in the line exactly when the case has a platform error.
    EXPECT_EQ(line[0].message.find("cbErrorDomain=") != std::string::npos, GetParam().hasDetail);
}

// With no error the message is the fixed "failed to connect peripheral" and the log has no detail.
// With an error, its description becomes the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedConnect,
    ::testing::Values(FailedConnectCase{"withoutError", nullptr, "failed to connect peripheral", false},
                      FailedConnectCase{"withError", SimulatedErrors::connectionFailed(),
                                        platform::errorDescription(SimulatedErrors::connectionFailed()),
                                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// `script` is applied to the watch before connecting. `code` is the errorCode name the failure
// line must carry.
struct PreparationFailureCase {
    const char* name;
    std::function<void(platform::SimulatedPeripheral&)> script;
    QZBLEError error;
    const char* code;
};

class PreparationFailure : public TransportTest,
                           public ::testing::WithParamInterface<PreparationFailureCase> {};

// Preparation fails after the link is up, so the transport must both fail the connect and take the
// link down with one cancel.
TEST_P(PreparationFailure, EndsTheAttemptAndDrainsTheLink) {
    auto watch = addWatch();
    GetParam().script(*watch);
    auto error = errorOf([&] { connectAsync(deviceFor(watch)).value(); });
    EXPECT_EQ(error, GetParam().error);
    const auto line = logger->linesContaining("transport connect.failed");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].level, QZBLELogLevel::error);
    EXPECT_NE(line[0].message.find(std::string(" errorCode=") + GetParam().code), std::string::npos);
    // The link is taken down on the queue, so this waits for it.
    ASSERT_TRUE(eventually(*queue, [&] { return watch->connectionCount() == 0; }));
    EXPECT_EQ(calls(RadioCall::Kind::cancelPeripheralConnection), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreparationFailure,
    ::testing::Values(PreparationFailureCase{"serviceDiscoveryError",
                                             [](platform::SimulatedPeripheral& w) {
                                                 // Service discovery fails with a platform error; its
                                                 // description ends up in the serviceNotFound
                                                 // message.
                                                 w.scriptServiceDiscovery(SimulatedReply::failure(
                                                     SimulatedErrors::connectionFailed()));
                                             },
                                             QZBLEError::serviceNotFoundMessage(platform::errorDescription(
                                                 SimulatedErrors::connectionFailed())),
                                             "ServiceNotFound"},
                      PreparationFailureCase{"notificationsStayOff",
                                             [](platform::SimulatedPeripheral& w) {
                                                 // Turning on notifications for the UART notify
                                                 // characteristic fails without an error, giving
                                                 // notifySetupFailed.
                                                 w.scriptNotify(kUartNotify,
                                                                SimulatedReply::failure(nullptr));
                                             },
                                             QZBLEError::notifySetupFailed(), "NotifyFailed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkEventTest, ALinkLostDuringPreparationFailsTheConnectAndDropsTheLateOutcome) {
    auto watch = addWatch();
    // Discovery never answers, so the connect stays in preparation after the link is up.
    watch->scriptServiceDiscovery(SimulatedReply::never());
    auto connect = connectAsync(deviceFor(watch));
    ASSERT_TRUE(waitForLog("transport connect.didConnect"));
    watch->disconnect();
    // The lost link fails the connect with the same error a session's command would get.
    EXPECT_EQ(errorOf([&] { connect.value(); }), QZBLEError::disconnectedDuringCommand());
    flush();
    // The preparation ended with the session's terminal error; that outcome finds no slot.
    EXPECT_FALSE(logger->contains("transport connect.failed"));
    EXPECT_FALSE(logger->contains("transport connect.ready"));
}

TEST_F(LinkEventTest, AnAlreadyConnectedPeripheralIsPreparedWithoutAConnectCall) {
    auto watch = addWatch();
    auto first = connectAsync(deviceFor(watch)).value();
    // The transport hears the link end while the platform keeps it up.
    asCurrentCentral([&](platform::CentralManager& central) {
        // Looks up the same peripheral on the transport's current central and reports a disconnect
        // with no error, while the simulated link stays up.
        auto peripheral = central.retrievePeripherals({watch->identifier()}).front();
        transport->centralManagerDidDisconnectPeripheral(central, peripheral, nullptr);
    });
    ASSERT_TRUE(first.lifecycle->isTerminal());
    // The platform still holds one connection to the watch.
    ASSERT_EQ(watch->connectionCount(), 1u);
    auto second = connectAsync(deviceFor(watch)).value();
    // A single connect call over both connects: the second finds the peripheral already connected
    // and only prepares it.
    EXPECT_EQ(calls(RadioCall::Kind::connect), 1u);
    // didConnect is logged for the second connect too, although no connect call was made.
    EXPECT_EQ(logger->linesContaining("transport connect.didConnect").size(), 2u);
    EXPECT_FALSE(second.lifecycle->isTerminal());
    // The second connection's token has generation 1.
    EXPECT_EQ(second.connectionToken->generation, 1u);
}

// A second didConnect for a ready session must not start another discovery or disturb the session.
TEST_F(LinkEventTest, ARepeatedConnectReportPreparesNothingTwice) {
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    asCurrentCentral([&](platform::CentralManager& central) {
        auto peripheral = central.retrievePeripherals({watch->identifier()}).front();
        transport->centralManagerDidConnect(central, peripheral);
    });
    flush();
    EXPECT_EQ(logger->linesContaining("transport connect.didConnect").size(), 1u);
    EXPECT_EQ(logger->linesContaining("transport service.discovery.start").size(), 1u);
    EXPECT_FALSE(session.lifecycle->isTerminal());
}

TEST_F(LinkEventTest, ReportsFromAnotherCentralAreIgnored) {
    auto watch = addWatch();
    auto session = connectAsync(deviceFor(watch)).value();
    // The other central runs on its own queue, and the peripheral is looked up there.
    auto otherQueue = async::SerialQueue::make("other");
    auto other = radio().makeCentralManager({}, otherQueue);
    std::shared_ptr<platform::Peripheral> foreign;
    otherQueue->sync([&] { foreign = other->retrievePeripherals({watch->identifier()}).front(); });

    // Counts the power reports so far, so any extra one would show.
    const auto powerReports = logger->linesContaining("bluetooth powered on").size();
    // The reports are delivered on the transport's queue, where the platform's own reports arrive.
    queue->sync([&] {
        transport->centralManagerDidDisconnectPeripheral(*other, foreign,
                                                         SimulatedErrors::peripheralDisconnected());
        transport->centralManagerDidFailToConnect(*other, foreign, nullptr);
        transport->centralManagerDidConnect(*other, foreign);
        transport->centralManagerDidUpdateState(*other);  // the other central is not powered on
    });
    // Nothing from the other central ends the session or logs a disconnect, an unavailable state
    // or a power-on.
    EXPECT_FALSE(session.lifecycle->isTerminal());
    EXPECT_FALSE(logger->contains("transport disconnect.peripheral"));
    EXPECT_FALSE(logger->contains("bluetooth unavailable"));
    EXPECT_EQ(logger->linesContaining("bluetooth powered on").size(), powerReports);
}

}  // namespace
}  // namespace qzble::test

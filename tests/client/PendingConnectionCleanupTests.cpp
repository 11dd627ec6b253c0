/*
 * Checks PendingConnectionCleanup against the real slot store, state store, completion fence and
 * invocation state, with FakeSessions for sessions and a transport that only logs what it is
 * asked. Each fixture test admits a connection the way the connect pipeline does: begin an
 * attempt, store its pending session, register the pending connection and install the cleanup's
 * cancellation handler. Tests then cancel, race a commit or a fence grant against a cancel, or
 * call single cleanup steps directly. They check the transport call log, the published connection
 * states, the session counters and what the slot store still holds. The free tests cover the
 * static mapping of transport endings to errors and the checks for a live, current connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "client/FakeSessions.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/client/ConnectionSlotStore.hpp"
#include "qzble/client/LegacyTransportSessionGate.hpp"
#include "qzble/client/PendingConnectionCleanup.hpp"
#include "qzble/client/QZConnectionStateStore.hpp"
#include "qzble/client/TransportCompletionFence.hpp"
#include "qzble/client/TransportInvocationState.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZScanOptions.hpp"

namespace qzble {
namespace {

using test::eventually;
using Invocation = TransportInvocationState;

// Two cancellation errors with different messages, so a test can tell which canceller's error won.
const QZBLEError kCancelled = QZBLEError::cancelledMessage("connection cancelled");
const QZBLEError kReplaced = QZBLEError::cancelledMessage("connection replaced by a newer attempt");

/// A transport that records what the cleanup asks of it; `disconnect` can be held to show what
/// waits for the cleanup.
class RecordingTransport : public QZBLETransport {
  public:
    async::AsyncStream<QZBLEEvent> events() override {
        return async::AsyncStream<QZBLEEvent>::makeStream().first;
    }
    async::AsyncStream<Bytes> rawDataStream() override {
        return async::AsyncStream<Bytes>::makeStream().first;
    }
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions&) override {
        return async::AsyncStream<QZBLEDevice>::makeStream().first;
    }
    void stopScan() override {}
    // No test connects through this transport; the connections are admitted by hand.
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice&, const QZConnectOptions&) override {
        throw QZBLEError::unsupported();
    }
    std::shared_ptr<BLECommandExecutor> executor(const std::string&, const std::string&,
                                                 const std::string&) override {
        return nullptr;
    }
    // The call is logged before any hold, so one log entry shows that a held cleanup reached the
    // transport. "disconnect returned" appears only once the hold is lifted.
    void disconnect(const QZBLEDevice& device) override {
        record("disconnect:" + device.name);
        std::unique_lock lock(mutex_);
        // The predicate is rechecked on every wake-up, so a spurious wake-up cannot release a held
        // disconnect.
        changed_.wait(lock, [&] { return !holdDisconnect_; });
        calls_.push_back("disconnect returned");
    }
    void holdDisconnects(bool hold) {
        {
            std::lock_guard lock(mutex_);
            holdDisconnect_ = hold;
        }
        // Notifies after the lock is dropped, so woken waiters can take the mutex at once.
        changed_.notify_all();
    }
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Set by each admit to the latest attempt and device; cancelConnection compares the IDs it
    // receives against them.
    UUID expectedOperation;
    UUID expectedDevice;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holdDisconnect_ = false;
    std::vector<std::string> calls_;
};

/// The same with operation scope, as the library's own transport offers it.
class ScopedTransport : public RecordingTransport, public QZBLEOperationScopedSessionTransport {
  public:
    using RecordingTransport::disconnect;
    // Connections are never opened here, only cancelled or disconnected.
    QZBLETransportSession connectSession(const QZBLEDevice&, const QZConnectOptions&,
                                         const std::shared_ptr<TransportConnectionOperation>&) override {
        throw QZBLEError::unsupported();
    }
    // Logs ":operation" and ":device" only when the IDs match the last admission; any mismatch
    // logs ":other" in that place.
    void cancelConnection(const UUID& operationID, const UUID& deviceID) override {
        record(std::string("cancelConnection") +
               (operationID == expectedOperation ? ":operation" : ":other") +
               (deviceID == expectedDevice ? ":device" : ":other"));
    }
    // Logs the token's session ID, so the log shows whether a token disconnect or a device
    // disconnect was chosen.
    void disconnect(const ConnectionToken& token) override {
        record("disconnectToken:" + token.sessionID.rawValue());
    }
};

// Members initialize in declaration order, so the cleanup is made from a slot store, state store,
// event stream, scoped transport, fence and session access that already exist.
struct CleanupTest : ::testing::Test {
    std::shared_ptr<test::FakeSessions> sessions = std::make_shared<test::FakeSessions>();
    std::shared_ptr<ConnectionSlotStore> slots = ConnectionSlotStore::make(sessions);
    std::shared_ptr<QZConnectionStateStore> states =
        QZConnectionStateStore::make([] { return std::chrono::system_clock::time_point{}; });
    std::shared_ptr<QZBLEEventStream> clientEvents = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<ScopedTransport> transport = std::make_shared<ScopedTransport>();
    std::shared_ptr<TransportCompletionFence> fence = TransportCompletionFence::make();
    std::shared_ptr<PendingConnectionCleanup> cleanup =
        PendingConnectionCleanup::make({slots, states, clientEvents, transport, fence, sessions});

    /// What the connect pipeline registers right after admission.
    PendingClientConnection admit(const std::string& id, bool scoped, const std::string& name = "watch") {
        QZBLEDevice device;
        device.id = UUID::random();
        device.name = name;
        // The attempt supplies the ID, generation and transport operation that the token and the
        // invocation state are built from.
        auto attempt = slots->beginAttempt(QZBLESessionID(id), std::nullopt);
        PendingClientConnection connection{
            device,
            ConnectionToken(device.id, attempt.sessionID, attempt.generation),
            sessions->make(id, device.id),
            std::make_shared<QZBLEEventStream>(),
            attempt,
            QZConnectionPurpose::reconnect,
            QZConnectionAttemptCancellation::make(),
            Invocation::make(scoped ? std::nullopt : std::optional<UUID>(attempt.id)),
            scoped};
        // The pending session and pending connection are registered before the cancellation
        // handler is installed, so both are present when the handler runs and can remove them.
        slots->storeSession(connection.pendingSession, connection.pendingSessionToken);
        slots->registerPendingConnection(connection);
        connection.cancellation->setCancellationHandler(
            cleanup->makeAttemptCancellationHandler(connection.pendingSessionToken));
        // Each admit overwrites these, so in tests with several admissions only the latest one
        // logs ":operation:device".
        transport->expectedOperation = attempt.id;
        transport->expectedDevice = device.id;
        return connection;
    }

    // Keeps only ConnectionStateChanged events; callers finish the stream first so the loop ends
    // once the buffered events are read.
    static std::vector<QZConnectionState> drain(async::AsyncStream<QZBLEEvent>& stream) {
        std::vector<QZConnectionState> states;
        while (auto event = stream.next()) {
            if (auto* changed = event->get_if<QZBLEEvent::ConnectionStateChanged>())
                states.push_back(changed->state);
        }
        return states;
    }
};

TEST_F(CleanupTest, TwoCancelsPublishOneFailureAndCleanUpOnce) {
    auto connection = admit("A", false);
    // Entering marks the invocation as inside the transport, so the cleanup has to stop the
    // transport too.
    ASSERT_TRUE(connection.transportInvocation->enter());  // inside the transport
    auto clientStream = clientEvents->stream();
    auto ownStream = connection.pendingSessionEventStream->stream();

    // Two cancels with different errors race; only one error may become the attempt's outcome.
    std::thread other([&] { connection.cancellation->cancel(kReplaced); });
    connection.cancellation->cancel(kCancelled);
    other.join();
    // Polled because the cleanup does not run on the cancelling thread; see the next test.
    ASSERT_TRUE(eventually([&] { return !slots->hasPendingConnection(connection.pendingSessionToken); }));
    ASSERT_TRUE(eventually([&] { return !slots->containsSession(connection.pendingSessionToken); }));
    // The abandonment and the connect's own failure path race for the one publication.
    EXPECT_FALSE(cleanup->failPendingConnection(connection, kCancelled));
    cleanup->abandonPendingConnection(connection.pendingSessionToken, kCancelled);  // nothing left

    // The expected failure uses whichever error won, so the test holds for either order of the two
    // threads.
    const QZBLEError winner = *connection.cancellation->cancellationError();
    const auto failed = QZConnectionState::failed(QZBLESessionID("A"), winner);
    clientEvents->finish();
    connection.pendingSessionEventStream->finish();
    EXPECT_EQ(drain(clientStream), std::vector<QZConnectionState>{failed});
    EXPECT_EQ(drain(ownStream), std::vector<QZConnectionState>{failed});
    EXPECT_EQ(states->currentState(), failed);
    // The recorded purpose is firstConnect, although the connection was admitted as a reconnect.
    EXPECT_EQ(states->deviceStates().at(QZBLESessionID("A")).purpose, QZConnectionPurpose::firstConnect);

    // A single disconnect pair shows the transport cleanup ran once despite two cancels and a
    // later abandon.
    EXPECT_EQ(transport->calls(), (std::vector<std::string>{"disconnect:watch", "disconnect returned"}));
    EXPECT_TRUE(connection.attempt.transportOperation->state().isCancelled());
    EXPECT_EQ(sessions->snapshot(connection.pendingSession).deactivations, 1);
    // The attempt is already finished, so marking it terminal again is refused and it is no longer
    // the current attempt.
    EXPECT_FALSE(slots->markAttemptTerminal(connection.attempt));  // finished
    EXPECT_FALSE(slots->isCurrentAttempt(connection.attempt));
}

TEST_F(CleanupTest, CancellationHandlerNeverBlocksTheCanceller) {
    auto connection = admit("A", false);
    ASSERT_TRUE(connection.transportInvocation->enter());
    transport->holdDisconnects(true);
    // cancel returns true even though the transport disconnect is held.
    EXPECT_TRUE(connection.cancellation->cancel(kCancelled));  // returns although the cleanup is held
    ASSERT_TRUE(eventually([&] { return transport->calls().size() == 1; }));
    // The pending connection is already gone while the disconnect is held; the session goes only
    // after the hold is lifted.
    EXPECT_FALSE(slots->hasPendingConnection(connection.pendingSessionToken));
    transport->holdDisconnects(false);
    ASSERT_TRUE(eventually([&] { return !slots->containsSession(connection.pendingSessionToken); }));
}

TEST_F(CleanupTest, CompletedAttemptIsNotAbandonedByALateCancel) {
    auto connection = admit("A", false);
    // complete and cancel exclude each other: once completion is claimed, a cancel fails, leaves
    // the registration in place and calls no transport.
    ASSERT_TRUE(connection.cancellation->complete());
    EXPECT_FALSE(connection.cancellation->cancel(kCancelled));
    EXPECT_TRUE(slots->hasPendingConnection(connection.pendingSessionToken));
    EXPECT_TRUE(transport->calls().empty());
}

TEST_F(CleanupTest, CancelAtTheFenceWithdrawsTheWaiterAndNeverCallsTheTransport) {
    auto connection = admit("A", false);
    // Another waiter holds the device's permit, so the connect task below has to queue.
    auto holder =
        fence->acquire(connection.device.id, std::make_shared<TransportFenceWaiter>(UUID::random()));
    // The connect task, queued behind the holder.
    async::Task<bool> connect(
        [&, invocation = connection.transportInvocation, device = connection.device.id] {
            // The waiter registered here is what the cleanup withdraws from the fence queue.
            auto waiter = invocation->beginWaitingForFence();
            try {
                auto lease = fence->acquire(device, waiter);
                return invocation->markFenceAcquired() && invocation->enter();
            } catch (const QZBLEError& error) {
                EXPECT_EQ(error, kCancelled);
                return false;
            }
        });
    // Waits until the connect is queued, so the abandonment finds it waiting at the fence rather
    // than not yet started.
    ASSERT_TRUE(eventually([&] { return fence->queuedWaiterCount(connection.device.id) == 1; }));

    cleanup->abandonPendingConnection(connection.pendingSessionToken, kCancelled);
    EXPECT_FALSE(connect.value());
    // The invocation never entered the transport, so the cleanup makes no transport call.
    EXPECT_TRUE(transport->calls().empty());
    EXPECT_EQ(fence->queuedWaiterCount(connection.device.id), 0u);
    holder->release();
    // After the holder releases, nobody holds the permit, because the withdrawn waiter was never
    // granted it.
    EXPECT_EQ(fence->permitHolder(connection.device.id), std::nullopt);
}

TEST_F(CleanupTest, OperationScopedTransportHasItsOperationCancelledUnlessItAlreadyEnded) {
    auto connection = admit("A", true);
    ASSERT_TRUE(connection.transportInvocation->enter());
    // A scoped connection inside the transport is stopped by cancelling its operation with the
    // attempt's own operation and device IDs.
    cleanup->cancelPendingTransport(connection);
    EXPECT_EQ(transport->calls(), std::vector<std::string>{"cancelConnection:operation:device"});
    // A later claim finds the cleanup already claimed and its completion finished.
    auto claim = connection.transportInvocation->claimTransportCleanup();
    ASSERT_TRUE(claim.is<Invocation::CleanupClaim::AlreadyClaimed>());
    EXPECT_TRUE(claim.get_if<Invocation::CleanupClaim::AlreadyClaimed>()->completion->isFinished());

    auto ended = admit("B", true);
    ASSERT_TRUE(ended.transportInvocation->enter());
    // The operation was already terminal, so no cancel is sent, yet the cleanup is still claimed
    // and finished.
    ended.attempt.transportOperation->markTerminal();  // the transport finished the operation itself
    cleanup->cancelPendingTransport(ended);
    EXPECT_EQ(transport->calls().size(), 1u);  // no second transport call
    auto endedClaim = ended.transportInvocation->claimTransportCleanup();
    ASSERT_TRUE(endedClaim.is<Invocation::CleanupClaim::AlreadyClaimed>());
    EXPECT_TRUE(endedClaim.get_if<Invocation::CleanupClaim::AlreadyClaimed>()->completion->isFinished());

    auto cancelled = admit("C", true);
    ASSERT_TRUE(cancelled.transportInvocation->enter());
    // The first markCancelled succeeds and a second fails; the cleanup then finds the operation
    // already cancelled and sends nothing.
    EXPECT_TRUE(
        cancelled.attempt.transportOperation->markCancelled());  // cancelled by the transport's own path
    EXPECT_FALSE(cancelled.attempt.transportOperation->markCancelled());
    cleanup->cancelPendingTransport(cancelled);
    EXPECT_EQ(transport->calls().size(), 1u);
}

TEST_F(CleanupTest, PlainTransportFallsBackToDisconnectingTheDevice) {
    // This transport lacks the operation-scoped interface, so the cleanup can only disconnect by
    // device.
    auto plain = std::make_shared<RecordingTransport>();
    auto plainCleanup = PendingConnectionCleanup::make({slots, states, clientEvents, plain, fence, sessions});
    auto connection = admit("A", true);  // even when the connect asked for scope
    ASSERT_TRUE(connection.transportInvocation->enter());
    plainCleanup->cancelPendingTransport(connection);
    EXPECT_EQ(plain->calls(), (std::vector<std::string>{"disconnect:watch", "disconnect returned"}));
}

TEST_F(CleanupTest, LeasesAreReleasedLastToFirstAndOnlyAfterTheCancellersCleanup) {
    auto gate = LegacyTransportSessionGate::make();
    auto connection = admit("A", false);
    const UUID device = connection.device.id;
    // The fence lease is taken before the gate lease, so index 0 is the fence and index 1 the
    // gate.
    auto waiter = connection.transportInvocation->beginWaitingForFence();
    std::vector<std::shared_ptr<TransportCompletionLease>> leases{fence->acquire(device, waiter)};
    ASSERT_TRUE(connection.transportInvocation->markFenceAcquired());
    leases.push_back(gate->enter(device, connection.attempt.id));
    ASSERT_TRUE(connection.transportInvocation->enter());

    // Holding disconnect keeps the canceller inside its cleanup while the connect thread runs.
    transport->holdDisconnects(true);
    std::thread canceller(
        [&] { cleanup->abandonPendingConnection(connection.pendingSessionToken, kCancelled); });
    ASSERT_TRUE(eventually([&] { return transport->calls().size() == 1; }));

    // The connect task's transport call fails meanwhile; the canceller owns the cleanup.
    std::thread connect([&] {
        // markTransportTerminal returns a completion here because the canceller already owns the
        // cleanup; waiting on it holds the lease releases until that cleanup ends.
        if (auto completion = connection.transportInvocation->markTransportTerminal()) completion->wait();
        transport->record(gate->isHeld() ? "releasing with gate held" : "gate already left");
        // The gate, taken last, is released first, and the fence after it.
        leases[1]->release();
        transport->record(fence->permitHolder(device) ? "gate left, fence held" : "fence given up first");
        leases[0]->release();
    });
    // While the disconnect is held, both leases stay with the connect, which is still waiting for
    // the canceller.
    EXPECT_TRUE(gate->isHeld());
    EXPECT_EQ(fence->permitHolder(device), waiter->id);
    transport->holdDisconnects(false);
    connect.join();
    canceller.join();
    // The log shows both releases after the disconnect returned, the gate still held at the first
    // release, and the fence still held after the gate was left.
    EXPECT_EQ(transport->calls(),
              (std::vector<std::string>{"disconnect:watch", "disconnect returned", "releasing with gate held",
                                        "gate left, fence held"}));
    EXPECT_FALSE(gate->isHeld());
    EXPECT_EQ(fence->permitHolder(device), std::nullopt);
}

TEST_F(CleanupTest, CancelRacingTheCommitEitherAbandonsOrLeavesTheConnectionToTheConnect) {
    // Repeated so that both outcomes of the race are likely to occur.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // char plus std::string gives IDs R0 to R39, a fresh session ID each round.
        auto connection = admit('R' + std::to_string(round), false, "r");
        ASSERT_TRUE(connection.transportInvocation->enter());
        auto clientStream = clientEvents->stream();
        std::atomic<bool> committed{false};
        std::thread connect([&] {
            // The pipeline's commit: claim completion, then take the pending connection over.
            if (connection.cancellation->complete()) {
                committed = true;
                slots->removePendingConnection(connection.pendingSessionToken);
                slots->finishAttempt(connection.attempt);
            }
        });
        std::thread canceller([&] { connection.cancellation->cancel(kCancelled); });
        connect.join();
        canceller.join();
        ASSERT_TRUE(eventually([&] { return !slots->hasPendingConnection(connection.pendingSessionToken); }));
        ASSERT_TRUE(eventually([&] { return !slots->isCurrentAttempt(connection.attempt); }));
        // Only a winning cancel removes the session; after a commit the session is left to the
        // connect.
        if (!committed) {
            ASSERT_TRUE(eventually([&] { return !slots->containsSession(connection.pendingSessionToken); }));
        }
        // The shared client stream is not finished, since later rounds reuse it, so this event
        // marks where this round's events end.
        clientEvents->emit(QZBLEEvent{QZBLEEvent::ScanCancelled{}});  // marks the end of this round
        std::size_t failures = 0;
        while (auto event = clientStream.next()) {
            if (event->is<QZBLEEvent::ScanCancelled>()) break;
            failures += event->is<QZBLEEvent::ConnectionStateChanged>() ? 1 : 0;
        }
        // Exactly one failure is published when the cancel wins and none when the commit wins, and
        // the transport operation is cancelled only in the first case.
        EXPECT_EQ(failures, committed ? 0u : 1u);
        EXPECT_EQ(connection.attempt.transportOperation->state().isCancelled(), !committed);
    }
}

// Each round races the holder handing the permit to the queued waiter against the abandonment
// withdrawing that waiter.
TEST_F(CleanupTest, WithdrawalRacingTheGrantLeavesTheDeviceFree) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        auto connection = admit("W", false);
        const UUID device = connection.device.id;
        auto holder = fence->acquire(device, std::make_shared<TransportFenceWaiter>(UUID::random()));
        auto waiter = connection.transportInvocation->beginWaitingForFence();
        async::Task<void> connect([&, waiter] {
            try {
                auto lease = fence->acquire(device, waiter);
                // A cancel that came between the grant and this step: give the permit back.
                if (!connection.transportInvocation->markFenceAcquired()) lease->release();
            } catch (const QZBLEError&) {
            }
        });
        ASSERT_TRUE(eventually([&] { return fence->queuedWaiterCount(device) == 1; }));
        // Released on another thread, so the grant can fall before, during or after the
        // withdrawal.
        std::thread releaser([&] { holder->release(); });
        cleanup->abandonPendingConnection(connection.pendingSessionToken, kCancelled);
        releaser.join();
        connect.wait();
        // Whichever side wins, the device ends with no permit holder, no queued waiter and no
        // transport call.
        EXPECT_EQ(fence->permitHolder(device), std::nullopt);
        EXPECT_EQ(fence->queuedWaiterCount(device), 0u);
        EXPECT_TRUE(transport->calls().empty());
    }
}

// Three sessions share ID A: generation 3, the largest std::uint64_t, and the kept generation 9.
TEST_F(CleanupTest, SupersededSessionsAreDisconnectedOrOnlyDeactivated) {
    auto old = sessions->make("A");
    auto sentinel = sessions->make("A");
    auto kept = sessions->make("A");
    slots->storeSession(old, ConnectionToken(UUID::random(), QZBLESessionID("A"), 3));
    slots->storeSession(sentinel, ConnectionToken(UUID::random(), QZBLESessionID("A"),
                                                  std::numeric_limits<std::uint64_t>::max()));
    const ConnectionToken keptToken(UUID::random(), QZBLESessionID("A"), 9);
    slots->storeSession(kept, keptToken);

    // The generation-3 session is disconnected, the one with the largest generation is only
    // deactivated, the kept one is untouched, and only the kept one stays stored.
    cleanup->disconnectSupersededSessions(QZBLESessionID("A"), keptToken);
    EXPECT_EQ(sessions->snapshot(old).disconnects, 1);
    EXPECT_EQ(sessions->snapshot(sentinel).disconnects, 0);
    EXPECT_EQ(sessions->snapshot(sentinel).deactivations, 1);
    EXPECT_EQ(sessions->snapshot(kept).disconnects + sessions->snapshot(kept).deactivations, 0);
    EXPECT_EQ(slots->allSessions(), std::vector<std::shared_ptr<QZBLESession>>{kept});
}

TEST_F(CleanupTest, DisconnectTransportUsesTheTokenOnlyWhereItCan) {
    QZBLEDevice device;
    device.name = "watch";
    const ConnectionToken token(UUID::random(), QZBLESessionID("A"), 1);
    // A token disconnect is used only with a token, the flag set and a transport that offers
    // scope; a missing token or a false flag falls back to disconnecting the device.
    cleanup->disconnectTransport(token, device, true);
    cleanup->disconnectTransport(std::nullopt, device, true);
    cleanup->disconnectTransport(token, device, false);
    auto plain = std::make_shared<RecordingTransport>();
    auto plainCleanup = PendingConnectionCleanup::make({slots, states, clientEvents, plain, fence, sessions});
    // The plain transport disconnects by device even though a token and the flag are given.
    plainCleanup->disconnectTransport(token, device, true);  // no scope to use the token with
    EXPECT_EQ(transport->calls(),
              (std::vector<std::string>{"disconnectToken:A", "disconnect:watch", "disconnect returned",
                                        "disconnect:watch", "disconnect returned"}));
    EXPECT_EQ(plain->calls(), (std::vector<std::string>{"disconnect:watch", "disconnect returned"}));
}

// The state is in the store by the time the event can be read, and one connecting state is
// emitted.
TEST_F(CleanupTest, PublishConnectionStateRecordsThenEmits) {
    auto stream = clientEvents->stream();
    QZBLEDevice device;
    cleanup->publishConnectionState(QZConnectionState::connecting(QZBLESessionID("A")), device,
                                    QZConnectionPurpose::firstConnect);
    EXPECT_EQ(states->currentState(), QZConnectionState::connecting(QZBLESessionID("A")));
    clientEvents->finish();
    EXPECT_EQ(drain(stream),
              std::vector<QZConnectionState>{QZConnectionState::connecting(QZBLESessionID("A"))});
}

// Transport endings without an error, or with a disconnected-during-command or not-connected
// error, map to "connection ended before ready". Other library errors pass through unchanged, and
// foreign exceptions become connectionFailed with their message.
TEST(PendingConnectionCleanupErrorsTest, TransportEndBeforeReadyMapsToTheAttemptsError) {
    struct Case {
        const char* name;
        std::exception_ptr terminal;
        QZBLEError expected;
    };
    const QZBLEError ended = QZBLEError::connectionFailedMessage("connection ended before ready");
    const Case cases[] = {
        {"no error", nullptr, ended},
        {"disconnected during command", std::make_exception_ptr(QZBLEError::disconnectedDuringCommand()),
         ended},
        {"not connected", std::make_exception_ptr(QZBLEError::notConnected()), ended},
        {"connect timed out", std::make_exception_ptr(QZBLEError::connectTimedOut()),
         QZBLEError::connectTimedOut()},
        {"other library error", std::make_exception_ptr(QZBLEError::bluetoothUnavailable()),
         QZBLEError::bluetoothUnavailable()},
        {"foreign error", std::make_exception_ptr(std::runtime_error("link lost")),
         QZBLEError::connectionFailedMessage("link lost")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PendingConnectionCleanup::connectionEndedBeforeReadyError(c.terminal), c.expected);
        auto lifecycle = std::make_shared<TransportSessionLifecycle>();
        lifecycle->finish(c.terminal);
        QZConnectionAttemptCancellation cancellation;
        // Builds the same error from a finished lifecycle and cancels the attempt with it.
        PendingConnectionCleanup::failAttemptOnTransportEnd(cancellation, lifecycle.get());
        EXPECT_EQ(cancellation.cancellationError(), c.expected);
    }
}

// Builds a transport session with ID A whose only meaningful field is the lifecycle.
QZBLETransportSession transportSession(std::shared_ptr<TransportSessionLifecycle> lifecycle) {
    return QZBLETransportSession{QZBLESessionID("A"),
                                 nullptr,
                                 async::AsyncStream<QZBLEEvent>::makeStream().first,
                                 async::AsyncStream<Bytes>::makeStream().first,
                                 nullptr,
                                 std::nullopt,
                                 std::move(lifecycle)};
}

TEST(PendingConnectionCleanupErrorsTest, CurrentConnectionNeedsTheSameTokenAndALiveTransport) {
    const UUID peripheral = UUID::random();
    const ConnectionToken token(peripheral, QZBLESessionID("A"), 4);
    const auto withoutLifecycle = transportSession(nullptr);
    // A session with no lifecycle counts as alive.
    EXPECT_TRUE(PendingConnectionCleanup::isTransportSessionAlive(withoutLifecycle));
    EXPECT_TRUE(PendingConnectionCleanup::isCurrentConnection(token, token, withoutLifecycle));
    // A token differing in generation, in session ID case, or in peripheral is not the current
    // connection.
    EXPECT_FALSE(PendingConnectionCleanup::isCurrentConnection(
        token, ConnectionToken(peripheral, QZBLESessionID("A"), 5), withoutLifecycle));
    EXPECT_FALSE(PendingConnectionCleanup::isCurrentConnection(
        token, ConnectionToken(peripheral, QZBLESessionID("a"), 4), withoutLifecycle));
    EXPECT_FALSE(PendingConnectionCleanup::isCurrentConnection(
        token, ConnectionToken(UUID::random(), QZBLESessionID("A"), 4), withoutLifecycle));

    const auto withLifecycle = transportSession(std::make_shared<TransportSessionLifecycle>());
    EXPECT_TRUE(PendingConnectionCleanup::isCurrentConnection(token, token, withLifecycle));
    // Finishing the lifecycle, even without an error, makes the session not alive and therefore
    // not current.
    withLifecycle.lifecycle->finish(nullptr);
    EXPECT_FALSE(PendingConnectionCleanup::isTransportSessionAlive(withLifecycle));
    EXPECT_FALSE(PendingConnectionCleanup::isCurrentConnection(token, token, withLifecycle));
}

}  // namespace
}  // namespace qzble

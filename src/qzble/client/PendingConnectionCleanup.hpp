#pragma once

#include <exception>
#include <memory>
#include <optional>

#include "qzble/client/PendingClientConnection.hpp"
#include "qzble/client/QZConnectionAttemptCancellation.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZConnectionState.hpp"

namespace qzble {

class ClientSessionAccess;
class ConnectionSlotStore;
class QZBLEEventStream;
class QZBLETransport;
class QZConnectionStateStore;
class TransportCompletionFence;
class TransportSessionLifecycle;
struct QZBLEDevice;
struct QZBLETransportSession;

/// The client's routines that end a connection that is not ready yet: abandoning it when its
/// attempt is cancelled, publishing its failure once, undoing its use of the transport, ending
/// sessions a newer attempt supersedes, and turning an early transport end into the attempt's
/// error. The client owns one; none of its operations throws.
///
/// Whoever takes a pending connection out of the slot store goes on with its cleanup; whoever
/// claims the attempt's end in the store publishes its failure. So two cancels, or a cancel and
/// the connect's own failure path, publish `failed` once and clean the transport up once.
class PendingConnectionCleanup : public std::enable_shared_from_this<PendingConnectionCleanup> {
  public:
    struct Dependencies {
        std::shared_ptr<ConnectionSlotStore> connectionSlots;
        std::shared_ptr<QZConnectionStateStore> stateStore;
        /// The client's event stream.
        std::shared_ptr<QZBLEEventStream> eventStream;
        std::shared_ptr<QZBLETransport> transport;
        std::shared_ptr<TransportCompletionFence> transportCompletionFence;
        std::shared_ptr<const ClientSessionAccess> sessionAccess;
    };

    static std::shared_ptr<PendingConnectionCleanup> make(Dependencies dependencies);
    PendingConnectionCleanup(const PendingConnectionCleanup&) = delete;
    PendingConnectionCleanup& operator=(const PendingConnectionCleanup&) = delete;

    /// The handler for an attempt's cancellation record. It may run on any thread, so it only
    /// starts a task; the task abandons the connection pending under `pendingToken`, and does
    /// nothing once this object is gone.
    QZConnectionAttemptCancellation::CancellationHandler makeAttemptCancellationHandler(
        const ConnectionToken& pendingToken);

    /// Takes the pending connection out of the store and, only when it was still there: publishes
    /// its failure, undoes its transport use, deactivates its placeholder session, removes that
    /// session and finishes the attempt.
    void abandonPendingConnection(const ConnectionToken& pendingToken, const QZBLEError& error);
    /// Publishes `failed` on the connection's own stream, in the state store and on the client's
    /// stream, in that order, once per attempt. True when this call published it.
    bool failPendingConnection(const PendingClientConnection& connection, const QZBLEError& error);
    /// Marks the transport operation cancelled and undoes what the connect did with the transport:
    /// withdraws it from the fence, or ends its transport connection (unless the operation had
    /// already ended) and then finishes the cleanup completion that the connect task waits for.
    void cancelPendingTransport(const PendingClientConnection& connection);
    /// Ends one connection's transport: by token on an operation-scoped transport, else by device.
    void disconnectTransport(const std::optional<ConnectionToken>& token, const QZBLEDevice& device,
                             bool usesOperationScopedTransport);
    /// Takes out every other stored session of the ID and ends each, one after the other.
    void disconnectSupersededSessions(const QZBLESessionID& sessionID, const ConnectionToken& keeping);
    /// Records the state and emits it on the client's stream.
    void publishConnectionState(const QZConnectionState& state, const std::optional<QZBLEDevice>& device,
                                QZConnectionPurpose purpose);
    /// Cancels the attempt with the error its transport session ended with (see
    /// `connectionEndedBeforeReadyError`); the cancellation handler then abandons the connection.
    static void failAttemptOnTransportEnd(QZConnectionAttemptCancellation& cancellation,
                                          const TransportSessionLifecycle* lifecycle);

    /// The attempt's error for a transport that ended before ready with `terminalError`.
    static QZBLEError connectionEndedBeforeReadyError(std::exception_ptr terminalError);
    /// True without a lifecycle; otherwise while the lifecycle is not terminal.
    static bool isTransportSessionAlive(const QZBLETransportSession& transportSession);
    /// The same connection (peripheral, session ID and generation) and its transport still alive.
    static bool isCurrentConnection(const ConnectionToken& lhs, const ConnectionToken& rhs,
                                    const QZBLETransportSession& transportSession);

  private:
    explicit PendingConnectionCleanup(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    const Dependencies dependencies_;
};

}  // namespace qzble

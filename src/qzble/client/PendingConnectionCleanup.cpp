/*
 * Ends connection attempts that never became ready. A cancellation handler starts a task that
 * takes the pending connection out of the slot store. Whoever gets it back publishes `failed`
 * once, undoes the transport work and removes the placeholder session. Claiming the attempt's end
 * in the slot store keeps the failure from being published twice. The static helpers turn a
 * transport session's terminal error into the attempt's error and compare connection tokens.
 */
#include "qzble/client/PendingConnectionCleanup.hpp"

#include <limits>
#include <utility>

#include "qzble/async/Task.hpp"
#include "qzble/client/ClientSessionAccess.hpp"
#include "qzble/client/ConnectionSlotStore.hpp"
#include "qzble/client/QZConnectionStateStore.hpp"
#include "qzble/client/TransportCompletionFence.hpp"
#include "qzble/client/TransportInvocationState.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"

namespace qzble {

namespace {

// Both an absent terminal error and the two link-loss kinds below map to this one error, so
// callers see a single "ended before ready" failure for them.
QZBLEError endedBeforeReady() {
    return QZBLEError::connectionFailedMessage("connection ended before ready");
}

/// Transport calls here cannot fail by contract; a host transport that throws anyway must not
/// stop the cleanup completion from finishing, or later connects to the device would wait forever.
template <class Call>
void callTransport(Call&& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

std::shared_ptr<PendingConnectionCleanup> PendingConnectionCleanup::make(Dependencies dependencies) {
    // The constructor is private, so `std::make_shared` cannot reach it. Shared ownership is
    // needed because the cancellation handler uses `weak_from_this()`.
    return std::shared_ptr<PendingConnectionCleanup>(new PendingConnectionCleanup(std::move(dependencies)));
}

QZConnectionAttemptCancellation::CancellationHandler PendingConnectionCleanup::makeAttemptCancellationHandler(
    const ConnectionToken& pendingToken) {
    // The weak pointer keeps a stored handler from holding the cleanup alive. The token and error
    // are copied because the task runs after the caller has returned.
    return [cleanup = weak_from_this(), pendingToken](const QZBLEError& error) {
        async::Task<void>([cleanup, pendingToken, error] {
            if (auto strong = cleanup.lock()) strong->abandonPendingConnection(pendingToken, error);
        });
    };
}

void PendingConnectionCleanup::abandonPendingConnection(const ConnectionToken& pendingToken,
                                                        const QZBLEError& error) {
    // Removing the connection is the claim: a second cancel for the same token gets nothing back
    // and returns here.
    auto connection = dependencies_.connectionSlots->removePendingConnection(pendingToken);
    if (!connection) return;  // already ended, or became ready
    // The steps run in this order: publish the failure, undo the transport, deactivate and remove
    // the placeholder session, and finish the attempt last.
    failPendingConnection(*connection, error);
    cancelPendingTransport(*connection);
    if (connection->pendingSession)
        dependencies_.sessionAccess->deactivateConnection(connection->pendingSession);
    dependencies_.connectionSlots->removeSession(connection->pendingSessionToken);
    dependencies_.connectionSlots->finishAttempt(connection->attempt);
}

bool PendingConnectionCleanup::failPendingConnection(const PendingClientConnection& connection,
                                                     const QZBLEError& error) {
    // False when the attempt's end was already claimed, for example by the connect's own failure
    // path. The caller's other cleanup still runs.
    if (!dependencies_.connectionSlots->markAttemptTerminal(connection.attempt)) return false;
    const QZConnectionState state =
        QZConnectionState::failed(connection.pendingSessionToken.sessionID, error);
    const QZBLEEvent event{QZBLEEvent::ConnectionStateChanged{state}};
    // A connection without its own stream gets only the store update and the client-wide event.
    if (connection.pendingSessionEventStream) connection.pendingSessionEventStream->emit(event);
    dependencies_.stateStore->update(state, connection.device, connection.purpose);
    dependencies_.eventStream->emit(event);
    return true;
}

void PendingConnectionCleanup::cancelPendingTransport(const PendingClientConnection& connection) {
    const auto& operation = connection.attempt.transportOperation;
    // One step under the operation's lock: whether it had already been cancelled or had ended.
    const bool alreadyEnded = operation && !operation->markCancelled();
    if (!connection.transportInvocation) return;
    // Only the two outcomes checked below act. Any other outcome returns without touching the
    // fence or the transport.
    auto outcome = connection.transportInvocation->cancel();
    if (const auto* withdraw =
            outcome.get_if<TransportInvocationState::CancelOutcome::WithdrawFenceWaiter>()) {
        if (dependencies_.transportCompletionFence) {
            // The fence entry is keyed by device id and waiter. Withdrawing it is enough, because
            // the transport was never reached.
            dependencies_.transportCompletionFence->cancel(connection.device.id, withdraw->waiter);
        }
        return;
    }
    const auto* cleanUp = outcome.get_if<TransportInvocationState::CancelOutcome::CleanUpTransport>();
    if (!cleanUp) return;
    // An operation that had already ended skips the transport call. Its completion is still
    // finished, so the waiting connect task resumes.
    if (!alreadyEnded) {
        auto scoped =
            std::dynamic_pointer_cast<QZBLEOperationScopedSessionTransport>(dependencies_.transport);
        // Cancelling by operation id needs all three: the flag, a transport that implements the
        // operation-scoped interface, and an operation.
        if (connection.usesOperationScopedTransport && scoped && operation) {
            callTransport([&] { scoped->cancelConnection(operation->id, connection.device.id); });
        } else if (dependencies_.transport) {
            callTransport([&] { dependencies_.transport->disconnect(connection.device); });
        }
    }
    // Finished after the transport call, so the connect task resumes only once its transport use
    // is undone.
    cleanUp->completion->finish();
}

void PendingConnectionCleanup::disconnectTransport(const std::optional<ConnectionToken>& token,
                                                   const QZBLEDevice& device,
                                                   bool usesOperationScopedTransport) {
    auto scoped = std::dynamic_pointer_cast<QZBLEOperationScopedSessionTransport>(dependencies_.transport);
    // Without a token, or when the transport is not operation-scoped, this falls back to
    // disconnecting by device.
    if (usesOperationScopedTransport && token && scoped) {
        callTransport([&] { scoped->disconnect(*token); });
    } else if (dependencies_.transport) {
        callTransport([&] { dependencies_.transport->disconnect(device); });
    }
}

void PendingConnectionCleanup::disconnectSupersededSessions(const QZBLESessionID& sessionID,
                                                            const ConnectionToken& keeping) {
    const auto taken = dependencies_.connectionSlots->removeSupersededSessions(sessionID, keeping);
    for (const auto& stored : taken) {
        // Sessions whose token generation is the largest `uint64_t` value are only deactivated.
        // Every other taken session is disconnected.
        if (stored.token.generation == std::numeric_limits<std::uint64_t>::max()) {
            dependencies_.sessionAccess->deactivateConnection(stored.session);
        } else {
            dependencies_.sessionAccess->disconnect(stored.session);
        }
    }
}

void PendingConnectionCleanup::publishConnectionState(const QZConnectionState& state,
                                                      const std::optional<QZBLEDevice>& device,
                                                      QZConnectionPurpose purpose) {
    dependencies_.stateStore->update(state, device, purpose);
    dependencies_.eventStream->emit(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{state}});
}

void PendingConnectionCleanup::failAttemptOnTransportEnd(QZConnectionAttemptCancellation& cancellation,
                                                         const TransportSessionLifecycle* lifecycle) {
    // A null lifecycle passes a null `exception_ptr`, which yields the generic ended-before-ready
    // error.
    cancellation.cancel(connectionEndedBeforeReadyError(lifecycle ? lifecycle->terminalError() : nullptr));
}

QZBLEError PendingConnectionCleanup::connectionEndedBeforeReadyError(std::exception_ptr terminalError) {
    if (!terminalError) return endedBeforeReady();
    try {
        // Rethrowing lets the catch clauses sort the error. A `std::runtime_error("timeout")`
        // becomes a connection failure with message "timeout", and a non-standard throw becomes
        // "unknown error".
        std::rethrow_exception(terminalError);
    } catch (const QZBLEError& error) {
        if (error.kind() == QZBLEError::Kind::disconnectedDuringCommand ||
            error.kind() == QZBLEError::Kind::notConnected) {
            return endedBeforeReady();
        }
        // Any other `QZBLEError` kind passes through unchanged as the attempt's error.
        return error;
    } catch (const std::exception& error) {
        return QZBLEError::connectionFailedMessage(error.what());
    } catch (...) {
        return QZBLEError::connectionFailedMessage("unknown error");
    }
}

bool PendingConnectionCleanup::isTransportSessionAlive(const QZBLETransportSession& transportSession) {
    // A session without a lifecycle counts as alive.
    return !transportSession.lifecycle || !transportSession.lifecycle->isTerminal();
}

bool PendingConnectionCleanup::isCurrentConnection(const ConnectionToken& lhs, const ConnectionToken& rhs,
                                                   const QZBLETransportSession& transportSession) {
    // Session IDs are compared by raw value, and all three token parts must match before liveness
    // is checked.
    return lhs.peripheralID == rhs.peripheralID && lhs.sessionID.rawValue() == rhs.sessionID.rawValue() &&
           lhs.generation == rhs.generation && isTransportSessionAlive(transportSession);
}

}  // namespace qzble

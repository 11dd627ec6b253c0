// Connection events of CoreBluetoothTransport: the platform's connect, failed-connect and
// disconnect reports, the peripheral session's preparation, and the two disconnect requests.

#include <utility>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "qzble/link/BlockingCallOnQueue.hpp"
#include "qzble/link/CoreBluetoothPeripheralSession.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/link/CoreBluetoothZhongkeFotaChannel.hpp"
#include "qzble/link/PeripheralConnectionOwnership.hpp"
#include "qzble/link/detail/CoreBluetoothTransportState.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble {

namespace {

// Either disconnect request passes this cancelled error to `endOperation` for each operation it
// ends.
QZBLEError connectionCancelled() {
    return QZBLEError::cancelledMessage("connection cancelled");
}

// Gets a QZBLEError back out of an exception pointer by rethrowing it. A null pointer, or an
// exception of any other type, gives nullopt, and callers then use their own default error.
std::optional<QZBLEError> qzbleErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const QZBLEError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Picks the domain and code for a log detail. A platform error gives its own domain and code, and
// a QZBLEError gives `QZBLEError::errorDomain` with its error code. Anything else, null included,
// gives "cbErrorDomain=unknown cbErrorCode=0".
std::string cbErrorDetail(const std::exception_ptr& error) {
    std::string domain = "unknown";
    std::int64_t code = 0;
    if (auto platformError = platform::platformErrorOf(error)) {
        domain = platformError->domain();
        code = platformError->code();
    } else if (auto qzbleError = qzbleErrorOf(error)) {
        domain = std::string(QZBLEError::errorDomain);
        code = qzbleError->errorCode();
    }
    return "cbErrorDomain=" + domain + " cbErrorCode=" + std::to_string(code);
}

}  // namespace

using Ownership = PeripheralConnectionOwnership;

// ---- disconnect requests -------------------------------------------------------------------

void CoreBluetoothTransport::disconnect(const ConnectionToken& token) {
    // The caller waits until the queue has run this request, so a call made from that queue could
    // never return; it throws instead.
    if (state_->queue->isCurrent()) throw blockingCallOnQueue("disconnect");
    async::Continuation<void> done;
    state_->onQueue([token, done](State& state) {
        // Only the first live connection with an equal token is ended. If no connection matches,
        // the caller is simply resumed.
        for (const auto& record : state.records.liveConnections()) {
            if (!(record->connection->token == token)) continue;
            state.logConnection(QZBLELogLevel::info, record, "transport disconnect.request",
                                std::string(toString(QZBLEErrorCode::cancelled)));
            state.endOperation(record->id(), token.peripheralID, connectionCancelled(), std::nullopt);
            break;
        }
        // The caller is resumed on every path, so `done.wait()` below always returns.
        done.resume();
    });
    done.wait();
}

void CoreBluetoothTransport::disconnect(const QZBLEDevice& device) {
    // The same rule as the token overload: this request blocks, so it must not be called from the
    // queue.
    if (state_->queue->isCurrent()) throw blockingCallOnQueue("disconnect");
    async::Continuation<void> done;
    const UUID deviceID = device.id;
    state_->onQueue([deviceID, done](State& state) {
        // All matching operation IDs are gathered before any is ended. This means `endOperation`
        // never runs while `liveConnections()` is being walked.
        std::vector<UUID> operationIDs;
        for (const auto& record : state.records.liveConnections())
            if (record->connection->peripheral->identifier() == deviceID)
                operationIDs.push_back(record->id());
        for (const auto& operationID : operationIDs) {
            // Unlike the token path, each operation is marked cancelled first. An ID whose record
            // is already gone is still passed on, so its ownership is still abandoned.
            if (auto record = state.records.live(operationID)) record->operation->markCancelled();
            state.endOperation(operationID, deviceID, connectionCancelled(), std::nullopt);
        }
        done.resume();
    });
    done.wait();
}

// Releases one operation. If the peripheral has no ownership, the record is only finished.
// Otherwise the operation is first abandoned in the ownership and the record is then finished.
// Only an operation that was the Active owner (outcome nowDraining) leads on to draining the
// platform link.
void CoreBluetoothTransport::State::endOperation(const UUID& operationID, const UUID& peripheralID,
                                                 const QZBLEError& error,
                                                 const std::optional<QZConnectionState>& state) {
    auto record = records.live(operationID);
    auto* known = records.findPeripheral(peripheralID);
    if (!known || !known->ownership) {
        if (record) finish(record, error, state);
        return;
    }
    // `abandon` runs before `finish`. So by the time the record finishes, the ownership has
    // already moved to Draining, or its pending slot has been cleared.
    const auto outcome = known->ownership->abandon(operationID);
    if (record) finish(record, error, state);
    // A pending or already-draining operation needs no drain of its own. Without a record there is
    // no peripheral object to drain.
    if (outcome == Ownership::AbandonOutcome::nowDraining && record) {
        const auto peripheral = record->connection->peripheral;
        if (peripheral->state() == platform::PeripheralState::disconnected) {
            // Ended before its platform connect was issued: there is no link to drain, and no
            // disconnect report would ever end the drain (the next connect would wait for its
            // time-out).
            const auto route = records.peripheral(peripheralID).owner().routeTerminal();
            const auto* drained = route.get_if<Ownership::TerminalRoute::Drained>();
            if (drained && drained->activate) {
                // The pending operation is activated here instead of after a drain that would
                // never end.
                if (auto next = records.live(*drained->activate)) activateConnection(next, true);
            }
            return;
        }
        // The peripheral object is remembered so that `handleLinkEnded` accepts only this object's
        // report as the end of the drain.
        records.peripheral(peripheralID).draining = peripheral;
        issueDrain(peripheralID, peripheral);
    }
}

// ---- platform reports ----------------------------------------------------------------------

bool CoreBluetoothTransport::State::ownsPeripheral(const RecordPtr& record, const PeripheralPtr& peripheral) {
    const auto* known = records.findPeripheral(peripheral->identifier());
    if (!known || !known->ownership) return false;
    const auto* active = known->ownership->phase.get_if<Ownership::Phase::Active>();
    return active && active->operationID == record->id() && records.live(record->id()) == record;
}

void CoreBluetoothTransport::centralManagerDidConnect(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral) {
    state_->connected(central, peripheral);
}

void CoreBluetoothTransport::State::connected(platform::CentralManager& central,
                                              const PeripheralPtr& peripheral) {
    // Reports from any central other than the current one, or without a peripheral, are ignored.
    if (!isCurrentCentral(central) || !peripheral) return;
    const UUID peripheralID = peripheral->identifier();
    // A peripheral marked stale is not handed to any operation; the new link is cancelled at once.
    if (records.isStale(peripheralID)) {
        central.cancelPeripheralConnection(peripheral);
        return;
    }
    const auto* active = records.peripheral(peripheralID).owner().phase.get_if<Ownership::Phase::Active>();
    // Only an Active owner takes the connect report, and only if its record still holds this same
    // peripheral object. Idle and Draining drop it.
    if (!active) return;
    auto record = records.live(active->operationID);
    if (record && record->connection->peripheral == peripheral) handleConnected(peripheral, record);
}

void CoreBluetoothTransport::State::handleConnected(const PeripheralPtr& peripheral,
                                                    const RecordPtr& record) {
    // `startPreparing` is checked last, so it is asked only for the owning record. A false from it
    // stops a session from being built.
    if (!ownsPeripheral(record, peripheral) || record->connection->peripheral != peripheral ||
        !record->progress.startPreparing())
        return;
    auto& connection = *record->connection;

    // The session's only raw byte sink is the connection's raw data continuation. Its command
    // queue is created before the session becomes the peripheral's delegate and is stored on the
    // connection.
    auto session = std::make_shared<CoreBluetoothPeripheralSession>(
        peripheral, serviceConfiguration, packetizer, logger,
        std::vector<async::AsyncStream<Bytes>::Continuation>{connection.rawDataContinuation},
        connection.connectionLogContext, queue);
    CoreBluetoothPeripheralSession::makeCommandQueue(session,
                                                     BLECommandQueueCoordinator::kQuarantineNanoseconds);
    peripheral->setDelegate(session);
    connection.session = session;

    logConnection(QZBLELogLevel::info, record, "transport connect.didConnect");
    // Connected and then discoveringServices are emitted together, before preparation starts.
    connection.eventStream->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::connected()});
    connection.eventStream->emit(
        QZBLEEvent::ConnectionStateChanged{QZConnectionState::discoveringServices()});

    // The completion runs on this queue, inside the session's own callbacks (or its terminate), so
    // its outcome is handled in a queue turn of its own, after the session is done. It holds the
    // transport and the record weakly: the session that keeps it belongs to the record.
    session->prepare([weakTransport = weakSelf(), weakSession = std::weak_ptr(session), peripheral,
                      weakRecord = std::weak_ptr(record)](std::exception_ptr failure) {
        // If the transport is gone, the preparation outcome is dropped.
        auto transport = weakTransport.lock();
        if (!transport) return;
        transport->state_->onQueue([weakSession, peripheral, weakRecord, failure](State& state) {
            auto record = weakRecord.lock();
            auto prepared = weakSession.lock();
            // If the record or the session has been released by the time this turn runs, the
            // outcome is dropped.
            if (!record || !prepared) return;
            if (failure)
                state.handlePreparationFailure(peripheral, record, failure);
            else
                state.handlePreparationReady(peripheral, record, prepared);
        });
    });
}

void CoreBluetoothTransport::State::handlePreparationReady(
    const PeripheralPtr& peripheral, const RecordPtr& record,
    const std::shared_ptr<CoreBluetoothPeripheralSession>& session) {
    // Ownership is checked again because the outcome arrives in a later queue turn, after the
    // operation may have ended.
    if (!ownsPeripheral(record, peripheral)) return;
    auto& connection = *record->connection;
    // The connect time-out is cancelled before anything else, so it cannot fire once services are
    // ready.
    if (connection.timeout) connection.timeout->cancel();
    connection.eventStream->emit(
        QZBLEEvent::ConnectionStateChanged{QZConnectionState::servicesReady(connection.sessionID)});
    logConnection(QZBLELogLevel::info, record, "transport connect.ready");
    // servicesReady is emitted even when delivery does not happen. Delivery needs the raw stream
    // still present and `progress.deliver()` to agree.
    if (!connection.rawDataStream || !record->progress.deliver()) return;
    QZBLETransportSession transportSession{
        connection.sessionID,
        session,
        connection.eventStream->stream(),
        std::move(*connection.rawDataStream),
        std::make_shared<CoreBluetoothZhongkeFotaChannel>(session),
        connection.token,
        connection.lifecycle,
    };
    // The optional still holds a moved-from stream, so it is reset. A later call then finds no
    // stream and delivers nothing.
    connection.rawDataStream.reset();
    record->caller.resume(std::move(transportSession));
}

void CoreBluetoothTransport::State::handlePreparationFailure(const PeripheralPtr& peripheral,
                                                             const RecordPtr& record,
                                                             std::exception_ptr error) {
    if (!ownsPeripheral(record, peripheral)) return;
    // A QZBLEError from preparation is kept as it is. Any other failure becomes serviceNotFound,
    // carrying the platform's description.
    QZBLEError failure =
        qzbleErrorOf(error).value_or(QZBLEError::serviceNotFoundMessage(platform::errorDescription(error)));
    logConnection(QZBLELogLevel::error, record, "transport connect.failed",
                  std::string(toString(failure.code())));
    // The failure goes through `endOperation`, so the ownership is abandoned and the link drained
    // as for a disconnect request, with a failed state.
    endOperation(record->id(), peripheral->identifier(), failure,
                 QZConnectionState::failed(record->connection->sessionID, failure));
}

void CoreBluetoothTransport::centralManagerDidFailToConnect(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
    std::exception_ptr error) {
    // A failed connect and a disconnect share one handler; the flag only chooses the error and the
    // final state.
    state_->handleLinkEnded(central, peripheral, std::move(error), true);
}

void CoreBluetoothTransport::centralManagerDidDisconnectPeripheral(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
    std::exception_ptr error) {
    // The same handler with the flag false, so a disconnect ends in a disconnected state, not a
    // failed one.
    state_->handleLinkEnded(central, peripheral, std::move(error), false);
}

void CoreBluetoothTransport::State::handleLinkEnded(platform::CentralManager& central,
                                                    const PeripheralPtr& peripheral, std::exception_ptr error,
                                                    bool failedToConnect) {
    if (!isCurrentCentral(central) || !peripheral) return;
    const UUID peripheralID = peripheral->identifier();
    // For a stale peripheral the report only clears the stale mark and the known handle, compacts
    // its records and may rotate the manager epoch. No operation is touched.
    if (auto* known = records.findPeripheral(peripheralID); known && known->stale) {
        known->stale = false;
        known->known.reset();
        records.compact(peripheralID);
        rotateManagerEpochIfIdle();
        return;
    }

    auto& ownership = records.peripheral(peripheralID).owner();
    // The report counts only for the object the phase refers to: the Active owner's connection
    // peripheral, or the peripheral being drained. Idle ignores it. So does an Active phase whose
    // record is gone, which is left unrouted.
    if (const auto* active = ownership.phase.get_if<Ownership::Phase::Active>()) {
        auto record = records.live(active->operationID);
        if (!record || record->connection->peripheral != peripheral) return;
    } else if (ownership.phase.is<Ownership::Phase::Draining>()) {
        const auto& draining = records.peripheral(peripheralID).draining;
        if (!draining || draining != peripheral) return;
    } else {
        return;
    }

    // `routeTerminal` changes the phase. Active becomes Idle. Draining becomes Active for the
    // pending operation, or Idle if there is none.
    const auto route = ownership.routeTerminal();
    if (const auto* ended = route.get_if<Ownership::TerminalRoute::Active>()) {
        auto record = records.live(ended->operationID);
        if (!record) return;
        const auto sessionID = record->connection->sessionID;
        // A detail is logged only when the platform gave an error.
        const std::optional<std::string> detail =
            error ? std::optional<std::string>(cbErrorDetail(error)) : std::nullopt;
        // A failed connect always ends as connectionFailed, with the platform's description or a
        // default text, and a failed state.
        if (failedToConnect) {
            const auto failure = QZBLEError::connectionFailedMessage(
                error ? platform::errorDescription(error) : std::string("failed to connect peripheral"));
            logConnection(QZBLELogLevel::error, record, "transport connect.didFail",
                          std::string(toString(QZBLEErrorCode::connectionFailed)), detail);
            finish(record, failure, QZConnectionState::failed(sessionID, failure));
        } else {
            // A disconnect keeps a reported QZBLEError, or else uses disconnectedDuringCommand. It
            // always ends in disconnected with reason peripheralDisconnected.
            const auto reported = qzbleErrorOf(error);
            const auto failure = reported.value_or(QZBLEError::disconnectedDuringCommand());
            logConnection(
                QZBLELogLevel::warning, record, "transport disconnect.peripheral",
                reported ? std::optional<std::string>(std::string(toString(reported->code()))) : std::nullopt,
                detail);
            finish(record, failure,
                   QZConnectionState::disconnected(sessionID, QZDisconnectReason::peripheralDisconnected));
        }
    } else if (const auto* drained = route.get_if<Ownership::TerminalRoute::Drained>()) {
        // The drain is over, so the draining peripheral is forgotten. The operation that
        // `routeTerminal` just made Active is then started.
        records.peripheral(peripheralID).draining.reset();
        if (drained->activate) {
            if (auto next = records.live(*drained->activate)) activateConnection(next, true);
        }
    }
}

}  // namespace qzble

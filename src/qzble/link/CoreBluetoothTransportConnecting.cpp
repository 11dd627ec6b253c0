// Connect pipeline of CoreBluetoothTransport: the operation's record, the power wait, resolution,
// the connection, admission through the peripheral's ownership, the platform connect, the connect
// time-out, cancellation and the drain of superseded links. Every end of a connection leaves
// through `State::finish`.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BlockingCallOnQueue.hpp"
#include "qzble/link/CoreBluetoothPeripheralSession.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/link/PeripheralConnectionOwnership.hpp"
#include "qzble/link/detail/CoreBluetoothTransportState.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"

namespace qzble {

namespace {

// Each call builds a new error value, so every caller that is resumed with it gets an object of
// its own.
QZBLEError connectionCancelled() {
    return QZBLEError::cancelledMessage("connection cancelled");
}

/// Milliseconds of a time-out in seconds, truncated toward zero; not-a-number gives 0 and values
/// beyond the 64-bit range saturate.
std::int64_t timeoutMilliseconds(double seconds) {
    // Used only for the log text of the connect request. Truncation drops fractions: 1.5 s gives
    // 1500, 0.0004 s gives 0. The NaN test runs after `trunc` because NaN passes through it
    // unchanged.
    const double ms = std::trunc(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    // The bounds sit just inside the 64-bit range, so an infinite time-out logs as the maximum
    // instead of reaching an undefined conversion.
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace

using Stage = detail::TransportOperationProgress::Stage;
using Ownership = PeripheralConnectionOwnership;

// ---- entry points --------------------------------------------------------------------------

std::shared_ptr<BLECommandExecutor> CoreBluetoothTransport::connect(const QZBLEDevice& device,
                                                                    const QZConnectOptions& options) {
    // Only the executor is handed back; the rest of the session is dropped by this entry point.
    return connectSession(device, options).executor;
}

QZBLETransportSession CoreBluetoothTransport::connectSession(const QZBLEDevice& device,
                                                             const QZConnectOptions& options) {
    // Without a caller-supplied operation a new one is made, and a null preferred peripheral
    // leaves resolution to the records and the central.
    return state_->connect(device, options, nullptr, TransportConnectionOperation::make());
}

QZBLETransportSession CoreBluetoothTransport::connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                                     const QZConnectOptions& options) {
    // The host's own platform peripheral becomes the preferred peripheral, so resolution can use
    // it instead of looking the device up.
    return state_->connect(peripheral.makeDevice(), options, peripheral.coreBluetoothPeripheral(),
                           TransportConnectionOperation::make());
}

QZBLETransportSession CoreBluetoothTransport::connectSession(
    const QZBLEDevice& device, const QZConnectOptions& options,
    const std::shared_ptr<TransportConnectionOperation>& operation) {
    return state_->connect(device, options, nullptr, operation);
}

QZBLETransportSession CoreBluetoothTransport::connectSessionExternal(
    const QZExternalPeripheral& peripheral, const QZConnectOptions& options,
    const std::shared_ptr<TransportConnectionOperation>& operation) {
    return state_->connect(peripheral.makeDevice(), options, peripheral.coreBluetoothPeripheral(), operation);
}

QZBLETransportSession CoreBluetoothTransport::State::connect(const QZBLEDevice& device,
                                                             const QZConnectOptions& options,
                                                             const PeripheralPtr& preferredPeripheral,
                                                             const OperationPtr& operation) {
    // Waiting on the continuation from the queue would block the very queue that must resume it.
    if (queue->isCurrent()) throw blockingCallOnQueue("connect");
    // The cancellation closure holds this strong reference, so the transport outlives a
    // cancellation that arrives while the caller waits.
    auto transport = self();
    const UUID deviceID = device.id;
    try {
        // One queue job records the operation, waits for power without a task of its own and
        // begins the connection; the caller waits on one continuation.
        async::Continuation<QZBLETransportSession> continuation;
        // The first closure records the operation and waits. The second marks the operation
        // cancelled at once, off the queue, and only then queues the teardown.
        auto session = async::withCancellationHandler(
            [&] {
                auto record = std::make_shared<detail::OperationRecord>(operation, device, options,
                                                                        preferredPeripheral, continuation);
                onQueue([record](State& state) { state.startConnect(record); });
                return continuation.wait();
            },
            [transport, operation, deviceID] {
                // Marking happens before the queue hop, so a resolution step that runs first
                // already sees the cancellation.
                operation->markCancelled();
                transport->state_->onQueue([operation, deviceID](State& state) {
                    auto record = state.records.find(operation->id);
                    // The record must still be this operation object and not yet ended; otherwise
                    // a late cancellation would tear down a record that has been replaced or
                    // finished.
                    if (!record || record->operation != operation) return;
                    if (record->operation->state().isTerminal()) return;
                    // A record still waiting for power is released first; `endOperation` then ends
                    // any connection the record has already begun.
                    state.powerResolved(record, std::make_exception_ptr(connectionCancelled()));
                    state.endOperation(operation->id, deviceID, connectionCancelled(), std::nullopt);
                });
            });
        // Reported on both the normal and the throwing exit, so the record can be disposed once
        // the caller no longer waits on it.
        callerReturned(operation);
        return session;
    } catch (...) {
        // A caller that failed leaves its operation terminal, so a later cancellation handler or
        // `cancelConnection` ignores it.
        operation->markTerminal();
        callerReturned(operation);
        throw;
    }
}

void CoreBluetoothTransport::State::startConnect(const RecordPtr& record) {
    // The record is stored before the power check, so a cancellation queued behind this job can
    // find it.
    records.operations[record->id()] = record;
    checkCentralState(record);
}

void CoreBluetoothTransport::State::callerReturned(const OperationPtr& operation) {
    onQueue([operation](State& state) {
        // The same identity check as cancellation: a record found by id counts only if it still
        // holds this operation.
        if (auto record = state.records.find(operation->id); record && record->operation == operation) {
            record->progress.callerReturned();
            state.records.disposeIfDone(record);
        }
        // Runs even when no record matched, since the caller's return may be the last outstanding
        // activity.
        state.rotateManagerEpochIfIdle();
    });
}

void CoreBluetoothTransport::State::failBeforeConnection(const RecordPtr& record, const QZBLEError& error) {
    // Used only before `beginConnection`, when no connection record exists yet, so `finish` would
    // do nothing for it.
    record->progress.end();
    record->caller.resumeThrowing(error);
    records.disposeIfDone(record);
}

void CoreBluetoothTransport::State::resolveAndBeginConnection(const RecordPtr& record) {
    const auto state = record->operation->state();
    // Cancellation is checked first, so a cancelled operation reports cancellation and never
    // `deviceNotFound`.
    if (state.isCancelled() || state.isTerminal()) return failBeforeConnection(record, connectionCancelled());
    const UUID& deviceID = record->peripheralID();
    // A peripheral marked stale after a drain failed in `handleDrainTimeout` refuses new
    // connections here.
    if (records.isStale(deviceID))
        return failBeforeConnection(
            record, QZBLEError::connectionFailedMessage("peripheral callback source is draining"));
    // Resolution may consult the central, which can be null before the first scan or connect.
    auto peripheral = records.resolve(deviceID, record->preferredPeripheral, centralManager.get());
    if (!peripheral) return failBeforeConnection(record, QZBLEError::deviceNotFound());
    // The generation comes from a per-device sequence, seeded by the operation's own generation,
    // and goes into the token.
    const std::uint64_t generation = generationSequence.next(deviceID, record->operation->generation);
    beginConnection(record, peripheral, generation);
}

// ---- the connection and admission ----------------------------------------------------------

void CoreBluetoothTransport::State::beginConnection(const RecordPtr& record, const PeripheralPtr& peripheral,
                                                    std::uint64_t generation) {
    const auto& device = record->device;
    // The session id is keyed by the device, while the token ties it to the platform peripheral
    // and this generation.
    QZBLESessionID sessionID(deviceKey(device));
    ConnectionToken token(peripheral->identifier(), sessionID, generation);
    // The continuation is kept in the record so that `finish` can end the raw stream.
    auto [rawStream, rawContinuation] = async::AsyncStream<Bytes>::makeStream();
    // The session and the time-out handle start empty; the time-out is filled just below, and the
    // session later.
    record->connection.emplace(detail::ConnectionRecord{
        peripheral,
        sessionID,
        token,
        std::make_shared<QZBLEEventStream>(),
        std::make_shared<TransportSessionLifecycle>(),
        rawContinuation,
        std::move(rawStream),
        QZBLEConnectionLogContext(token, device.mac, record->options.purpose, async::wallNow()),
        nullptr,
        std::nullopt,
    });
    // `begin` pairs with the `progress.end()` test in `finish`, which lets only the first end
    // through.
    record->progress.begin();
    record->connection->eventStream->emit(
        QZBLEEvent::ConnectionStateChanged{QZConnectionState::connecting(sessionID)});
    logConnection(QZBLELogLevel::info, record, "transport connect.request", std::nullopt,
                  "timeoutMs=" + std::to_string(timeoutMilliseconds(record->options.timeout)));
    // The time-out is armed before admission, so an attempt that is left waiting on a drain, or
    // that has no central to connect through, still ends.
    scheduleConnectTimeout(record);
    admitConnection(record);
}

void CoreBluetoothTransport::State::supersede(const RecordPtr& record) {
    const auto error = QZBLEError::connectionSuperseded();
    finish(record, error, QZConnectionState::failed(record->connection->sessionID, error));
}

void CoreBluetoothTransport::State::admitConnection(const RecordPtr& record) {
    const auto peripheral = record->connection->peripheral;
    const UUID peripheralID = peripheral->identifier();
    const UUID operationID = record->id();
    // `admit` returns a verdict plus any operation it pushed out of ownership; the peripheral's
    // raw state lets ownership judge whether a residual link remains.
    const auto [verdict, displaced] =
        records.peripheral(peripheralID).owner().admit(operationID, platform::rawValue(peripheral->state()));
    // A displaced operation other than this one ends with `connectionSuperseded`; `records.live`
    // yields null for one that already ended.
    if (displaced && *displaced != operationID) {
        if (auto displacedRecord = records.live(*displaced)) supersede(displacedRecord);
    }
    if (const auto* activate = verdict.get_if<Ownership::Admission::Activate>()) {
        if (activate->replacing) {
            if (auto replaced = records.live(*activate->replacing)) supersede(replaced);
        }
        // `false` here means that a peripheral found connecting or disconnecting fails the attempt
        // instead of connecting over it.
        activateConnection(record, false);
    } else if (const auto* drain = verdict.get_if<Ownership::Admission::Drain>()) {
        // When a live owner exists, its peripheral is the one drained and the owner is superseded;
        // otherwise this record's own peripheral is drained.
        PeripheralPtr toDrain = peripheral;
        if (drain->owner) {
            if (auto owner = records.live(*drain->owner)) {
                toDrain = owner->connection->peripheral;
                supersede(owner);
            }
        }
        records.peripheral(peripheralID).draining = toDrain;
        issueDrain(peripheralID, toDrain);
    } else {
        // For any other verdict, a drain already under way keeps its peripheral; `issueDrain` does
        // nothing unless ownership is in the draining phase.
        auto& known = records.peripheral(peripheralID);
        if (!known.draining) known.draining = peripheral;
        issueDrain(peripheralID, known.draining);
    }
}

void CoreBluetoothTransport::State::activateConnection(const RecordPtr& record,
                                                       bool allowingTransitionalState) {
    const auto peripheral = record->connection->peripheral;
    const UUID peripheralID = peripheral->identifier();
    const UUID operationID = record->id();
    const auto* active = records.peripheral(peripheralID).owner().phase.get_if<Ownership::Phase::Active>();
    // Only the active owner, still live under this record, may go on; a stale call, such as one
    // after a superseding admission, returns silently.
    if (!active || active->operationID != operationID || records.live(operationID) != record) return;

    const auto peripheralState = peripheral->state();
    // Losing the admission claim means the operation was cancelled in the meantime.
    if (!record->operation->claimAdmission()) {
        endOperation(operationID, peripheralID, connectionCancelled(), std::nullopt);
        return;
    }
    switch (peripheralState) {
        case platform::PeripheralState::disconnected:
            break;
        case platform::PeripheralState::connected:
            // An already-connected peripheral skips the platform connect and goes straight to the
            // connected handling.
            handleConnected(peripheral, record);
            return;
        default:
            // Connecting or disconnecting states pass only when the caller allows a transitional
            // state.
            if (!allowingTransitionalState) {
                endOperation(operationID, peripheralID,
                             QZBLEError::connectionFailedMessage("residual peripheral did not drain"),
                             std::nullopt);
                return;
            }
            break;
    }
    // Without a central nothing is issued; the connect time-out ends the attempt.
    if (centralManager) centralManager->connect(peripheral, connectOptionsDictionary(record->options));
}

void CoreBluetoothTransport::State::finish(const RecordPtr& record, const QZBLEError& error,
                                           const std::optional<QZConnectionState>& state) {
    // `finish` runs once per connection: a record with no connection, or a second call after
    // `progress.end()` has already succeeded, does nothing.
    if (!record->connection || !record->progress.end()) return;
    auto& connection = *record->connection;
    connection.lifecycle->finish(std::make_exception_ptr(error));
    record->operation->markTerminal();
    // The time-out is cancelled, so it cannot fire on a finished record.
    if (connection.timeout) connection.timeout->cancel();
    connection.timeout.reset();
    if (connection.session) connection.session->terminate(error);
    // The caller gets an error object of its own and the record keeps no share of the
    // lifecycle's: each is released on the side that holds it, never behind the other's back.
    record->caller.resumeThrowing(error);
    // A null state, as on cancellation, ends the streams without a final state event.
    if (state) connection.eventStream->emit(QZBLEEvent::ConnectionStateChanged{*state});
    connection.rawDataContinuation.finish();
    connection.eventStream->finish();
    connection.lifecycle.reset();
    connection.session.reset();
    // Disposal comes after every stream is finished, and the epoch check comes last, once this
    // record no longer counts as activity.
    records.disposeIfDone(record);
    rotateManagerEpochIfIdle();
}

bool CoreBluetoothTransport::State::hasOtherCentralActivity(const UUID& peripheralID,
                                                            const UUID& excludedOperationID) const {
    // An open scan counts as activity on the central alongside other operations.
    return scanContinuation || records.hasOtherActivity(peripheralID, excludedOperationID);
}

// ---- time-out, cancellation and drain ------------------------------------------------------

void CoreBluetoothTransport::State::scheduleConnectTimeout(const RecordPtr& record) {
    auto& connection = *record->connection;
    // Rescheduling replaces any earlier time-out, so at most one is pending per connection.
    if (connection.timeout) connection.timeout->cancel();
    const std::uint64_t nanoseconds = async::nanosecondsFromSeconds(record->options.timeout);
    // The unsigned nanosecond count is clamped to the signed range of `std::chrono::nanoseconds`.
    const auto delay =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(nanoseconds, INT64_MAX)));
    connection.timeout =
        queue->asyncAfter(delay, [weakTransport = weakSelf(), weakRecord = std::weak_ptr(record)] {
            auto transport = weakTransport.lock();
            auto record = weakRecord.lock();
            if (transport && record) transport->state_->handleConnectTimeout(record);
        });
}

void CoreBluetoothTransport::State::handleConnectTimeout(const RecordPtr& record) {
    const UUID operationID = record->id();
    // A record that has ended, been replaced or reached `ready` ignores the time-out.
    if (records.live(operationID) != record || record->progress.stage() == Stage::ready) return;
    logConnection(QZBLELogLevel::error, record, "transport connect.timeout",
                  std::string(toString(QZBLEError::connectTimedOut().code())));
    const UUID peripheralID = record->connection->peripheral->identifier();
    const auto& ownership = records.peripheral(peripheralID).owner();
    // If this operation is the one waiting for the drain, the time-out is a stalled drain and is
    // handled there instead.
    if (ownership.phase.is<Ownership::Phase::Draining>() && ownership.pendingOperationID == operationID) {
        handleDrainTimeout(peripheralID, record);
        return;
    }
    endOperation(operationID, peripheralID, QZBLEError::connectTimedOut(),
                 QZConnectionState::disconnected(record->connection->sessionID, QZDisconnectReason::timeout));
}

void CoreBluetoothTransport::State::issueDrain(const UUID& peripheralID, const PeripheralPtr& peripheral) {
    auto& ownership = records.peripheral(peripheralID).owner();
    // The cancellation is sent at most once per draining phase.
    if (!ownership.phase.is<Ownership::Phase::Draining>() || ownership.drainCancellationIssued) return;
    ownership.drainCancellationIssued = true;
    log(QZBLELogLevel::info, "transport connect.drain peripheralID=" + peripheralID.uuidString() +
                                 " state=" + std::to_string(platform::rawValue(peripheral->state())));
    // Without a central nothing is sent, and the connect time-out ends the wait.
    if (centralManager) centralManager->cancelPeripheralConnection(peripheral);
}

void CoreBluetoothTransport::State::handleDrainTimeout(const UUID& peripheralID, const RecordPtr& record) {
    auto* known = records.findPeripheral(peripheralID);
    if (!known || !known->ownership) return;
    const UUID operationID = record->id();
    // The drain time-out applies only while this same live record is still the one waiting on the
    // drain.
    if (!known->ownership->phase.is<Ownership::Phase::Draining>() ||
        known->ownership->pendingOperationID != operationID || records.live(operationID) != record)
        return;
    using StalledDrain = detail::TransportOperationProgress::StalledDrain;
    // Depending on whether the central has other activity, progress may restart the attempt on a
    // fresh central-manager epoch instead of failing it.
    if (record->progress.stalledDrain(hasOtherCentralActivity(peripheralID, operationID)) ==
        StalledDrain::restartOnFreshCentral) {
        resetManagerEpoch(peripheralID, record);
        return;
    }
    // Ownership must agree to drop the pending operation; otherwise the record is left as it is.
    if (!known->ownership->cancelPending(operationID)) return;
    known->forgetLink();
    known->known.reset();
    // Marking the peripheral stale makes later resolutions for it fail in
    // `resolveAndBeginConnection` with "peripheral callback source is draining".
    known->stale = true;
    const auto error = QZBLEError::connectionFailedMessage("residual peripheral did not drain");
    finish(record, error, QZConnectionState::failed(record->connection->sessionID, error));
}

void CoreBluetoothTransport::cancelConnection(const UUID& operationID, const UUID& deviceID) {
    // The same rule as `connect`: waiting on the queue from the queue would never return.
    if (state_->queue->isCurrent()) throw blockingCallOnQueue("cancelConnection");
    async::Continuation<void> done;
    state_->onQueue([operationID, deviceID, done](State& state) {
        auto record = state.records.find(operationID);
        // An unknown or already-ended operation is left untouched, but the caller is still
        // released.
        if (record && !record->operation->state().isTerminal()) {
            record->operation->markCancelled();
            state.powerResolved(record, std::make_exception_ptr(connectionCancelled()));
            state.endOperation(operationID, deviceID, connectionCancelled(), std::nullopt);
        }
        done.resume();
    });
    // Returns only after the queue job has run, so the cancellation has taken effect by then.
    done.wait();
}

}  // namespace qzble

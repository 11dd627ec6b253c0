// Connect pipeline of CoreBluetoothTransport: registration, the power wait, resolution, the slot,
// admission through the peripheral's ownership, the platform connect, the connect time-out,
// cancellation and the drain of superseded links. Every end of a connection leaves through
// `finishSlot`.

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
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"

namespace qzble {

namespace {

QZBLEError connectionCancelled() {
    return QZBLEError::cancelledMessage("connection cancelled");
}

/// Milliseconds of a time-out in seconds, truncated toward zero; not-a-number gives 0 and values
/// beyond the 64-bit range saturate.
std::int64_t timeoutMilliseconds(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace

// ---- entry points --------------------------------------------------------------------------

std::shared_ptr<BLECommandExecutor> CoreBluetoothTransport::connect(const QZBLEDevice& device,
                                                                    const QZConnectOptions& options) {
    return connectSession(device, options).executor;
}

QZBLETransportSession CoreBluetoothTransport::connectSession(const QZBLEDevice& device,
                                                             const QZConnectOptions& options) {
    return connectSessionWith(device, options, nullptr, TransportConnectionOperation::make());
}

QZBLETransportSession CoreBluetoothTransport::connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                                     const QZConnectOptions& options) {
    return connectSessionWith(peripheral.makeDevice(), options, peripheral.coreBluetoothPeripheral(),
                              TransportConnectionOperation::make());
}

QZBLETransportSession CoreBluetoothTransport::connectSession(const QZBLEDevice& device,
                                                             const QZConnectOptions& options,
                                                             const OperationPtr& operation) {
    return connectSessionWith(device, options, nullptr, operation);
}

QZBLETransportSession CoreBluetoothTransport::connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                                     const QZConnectOptions& options,
                                                                     const OperationPtr& operation) {
    return connectSessionWith(peripheral.makeDevice(), options, peripheral.coreBluetoothPeripheral(),
                              operation);
}

QZBLETransportSession CoreBluetoothTransport::connectSessionWith(const QZBLEDevice& device,
                                                                 const QZConnectOptions& options,
                                                                 const PeripheralPtr& preferredPeripheral,
                                                                 const OperationPtr& operation) {
    if (queue_->isCurrent()) throw blockingCallOnQueue("connect");
    auto self = shared_from_this();
    const UUID deviceID = device.id;
    try {
        // One queue job registers the operation, waits for power without a task of its own and
        // begins the connection; the caller waits on one continuation.
        async::Continuation<QZBLETransportSession> continuation;
        auto session = async::withCancellationHandler(
            [&] {
                queue_->async([self, device, options, preferredPeripheral, operation, continuation] {
                    self->startConnect(device, options, preferredPeripheral, operation, continuation);
                });
                return continuation.wait();
            },
            [self, operation, deviceID] {
                operation->markCancelled();
                self->queue_->async(
                    [self, operation, deviceID] { self->cancelOperation(operation, deviceID); });
            });
        unregisterOperation(operation);
        return session;
    } catch (...) {
        operation->markTerminal();
        unregisterOperation(operation);
        throw;
    }
}

void CoreBluetoothTransport::startConnect(const QZBLEDevice& device, const QZConnectOptions& options,
                                          const PeripheralPtr& preferredPeripheral,
                                          const OperationPtr& operation,
                                          const async::Continuation<QZBLETransportSession>& continuation) {
    registeredOperationsByID_[operation->id] = operation;
    operationDeviceIDs_[operation->id] = device.id;
    auto waiter = std::make_shared<CentralStateWaiter>(CentralStateWaiter{
        UUID::random(), operation->id, PendingTransportConnection<void>(async::Continuation<>()), {}});
    waiter->onResumed = [weak = weak_from_this(), device, options, preferredPeripheral, operation,
                         continuation](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self) return;  // nobody waits: the caller holds the transport while it does
        if (error) return continuation.resumeThrowing(std::move(error));
        self->resolveAndBeginConnection(device, options, preferredPeripheral, operation, continuation);
    };
    checkCentralState(waiter, operation);
}

void CoreBluetoothTransport::unregisterOperation(const OperationPtr& operation) {
    auto self = shared_from_this();
    queue_->async([self, operation] {
        auto it = self->registeredOperationsByID_.find(operation->id);
        if (it != self->registeredOperationsByID_.end() && it->second == operation) {
            self->registeredOperationsByID_.erase(it);
            self->operationDeviceIDs_.erase(operation->id);
        }
        self->rotateManagerEpochIfIdle();
    });
}

void CoreBluetoothTransport::resolveAndBeginConnection(
    const QZBLEDevice& device, const QZConnectOptions& options, const PeripheralPtr& preferredPeripheral,
    const OperationPtr& operation, const async::Continuation<QZBLETransportSession>& continuation) {
    const auto state = operation->state();
    if (state.isCancelled() || state.isTerminal()) {
        continuation.resumeThrowing(connectionCancelled());
        return;
    }
    if (stalePeripheralIDs_.contains(device.id)) {
        continuation.resumeThrowing(
            QZBLEError::connectionFailedMessage("peripheral callback source is draining"));
        return;
    }
    auto peripheral = peripheralRegistry_.resolve(device.id, preferredPeripheral, centralManager_.get());
    if (!peripheral) {
        continuation.resumeThrowing(QZBLEError::deviceNotFound());
        return;
    }
    const std::uint64_t generation = generationSequence_.next(device.id, operation->generation);
    beginConnection(device, peripheral, operation, generation, options, continuation);
}

// ---- the slot and admission ----------------------------------------------------------------

void CoreBluetoothTransport::beginConnection(const QZBLEDevice& device, const PeripheralPtr& peripheral,
                                             const OperationPtr& operation, std::uint64_t generation,
                                             const QZConnectOptions& options,
                                             const async::Continuation<QZBLETransportSession>& continuation) {
    QZBLESessionID sessionID(device.mac ? *device.mac : device.id.uuidString());
    ConnectionToken token(peripheral->identifier(), sessionID, generation);
    auto [rawStream, rawContinuation] = async::AsyncStream<Bytes>::makeStream();
    auto slot = std::make_shared<PeripheralSlot>(PeripheralSlot{
        peripheral,
        operation,
        sessionID,
        token,
        std::make_shared<QZBLEEventStream>(),
        std::make_shared<TransportSessionLifecycle>(),
        rawContinuation,
        std::move(rawStream),
        options,
        QZBLEConnectionLogContext(token, device.mac, options.purpose, async::wallNow()),
        PendingTransportConnection<QZBLETransportSession>(continuation),
        ConnectionPreparationGate{},
        nullptr,
        std::nullopt,
        false,
    });
    slotsByOperationID_[operation->id] = slot;
    slot->eventStream->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::connecting(sessionID)});
    logConnection(QZBLELogLevel::info, slot, "transport connect.request", std::nullopt,
                  "timeoutMs=" + std::to_string(timeoutMilliseconds(options.timeout)));
    scheduleConnectTimeout(slot);
    admitConnection(slot);
}

CoreBluetoothTransport::SlotPtr CoreBluetoothTransport::slotFor(const UUID& operationID) const {
    auto it = slotsByOperationID_.find(operationID);
    return it == slotsByOperationID_.end() ? nullptr : it->second;
}

std::shared_ptr<PeripheralConnectionOwnership> CoreBluetoothTransport::connectionOwnership(
    const UUID& peripheralID) {
    auto& ownership = ownershipByPeripheralID_[peripheralID];
    if (!ownership) ownership = std::make_shared<PeripheralConnectionOwnership>();
    return ownership;
}

void CoreBluetoothTransport::supersede(const SlotPtr& slot) {
    const auto error = QZBLEError::connectionSuperseded();
    finishSlot(slot, error, QZConnectionState::failed(slot->sessionID, error));
}

void CoreBluetoothTransport::admitConnection(const SlotPtr& slot) {
    const UUID peripheralID = slot->peripheral->identifier();
    const UUID operationID = slot->operation->id;
    auto ownership = connectionOwnership(peripheralID);
    const auto [verdict, displaced] =
        ownership->admit(operationID, platform::rawValue(slot->peripheral->state()));
    if (displaced && *displaced != operationID) {
        if (auto displacedSlot = slotFor(*displaced)) supersede(displacedSlot);
    }
    if (const auto* activate = verdict.get_if<PeripheralConnectionOwnership::Admission::Activate>()) {
        if (activate->replacing) {
            if (auto replaced = slotFor(*activate->replacing)) supersede(replaced);
        }
        activateConnection(slot, false);
    } else if (const auto* drain = verdict.get_if<PeripheralConnectionOwnership::Admission::Drain>()) {
        PeripheralPtr toDrain = slot->peripheral;
        if (drain->owner) {
            if (auto ownerSlot = slotFor(*drain->owner)) {
                toDrain = ownerSlot->peripheral;
                supersede(ownerSlot);
            }
        }
        drainingPeripheralByID_[peripheralID] = toDrain;
        issueDrain(peripheralID, toDrain);
    } else {
        auto it = drainingPeripheralByID_.find(peripheralID);
        PeripheralPtr toDrain = it != drainingPeripheralByID_.end() ? it->second : slot->peripheral;
        drainingPeripheralByID_[peripheralID] = toDrain;
        issueDrain(peripheralID, toDrain);
    }
}

void CoreBluetoothTransport::activateConnection(const SlotPtr& slot, bool allowingTransitionalState) {
    const UUID peripheralID = slot->peripheral->identifier();
    const UUID operationID = slot->operation->id;
    auto ownership = connectionOwnership(peripheralID);
    const auto* active = ownership->phase.get_if<PeripheralConnectionOwnership::Phase::Active>();
    if (!active || active->operationID != operationID || slotFor(operationID) != slot) return;

    const auto peripheralState = slot->peripheral->state();
    if (!slot->operation->claimAdmission()) {
        endOperation(operationID, peripheralID, connectionCancelled(), std::nullopt);
        return;
    }
    switch (peripheralState) {
        case platform::PeripheralState::disconnected:
            break;
        case platform::PeripheralState::connected:
            handleConnected(slot->peripheral, slot);
            return;
        default:
            if (!allowingTransitionalState) {
                endOperation(operationID, peripheralID,
                             QZBLEError::connectionFailedMessage("residual peripheral did not drain"),
                             std::nullopt);
                return;
            }
            break;
    }
    // Without a central nothing is issued; the connect time-out ends the attempt.
    if (centralManager_)
        centralManager_->connect(slot->peripheral, connectOptionsDictionary(slot->connectOptions));
}

void CoreBluetoothTransport::finishSlot(const SlotPtr& slot, const QZBLEError& error,
                                        const std::optional<QZConnectionState>& state) {
    const auto failure = std::make_exception_ptr(error);
    if (!slot->lifecycle->finish(failure)) return;
    slot->operation->markTerminal();
    if (slot->timeoutTask) slot->timeoutTask->cancel();
    slot->timeoutTask.reset();
    if (slot->session) slot->session->terminate(error);
    slot->pendingConnection.resumeThrowing(failure);
    if (state) slot->eventStream->emit(QZBLEEvent::ConnectionStateChanged{*state});
    slot->rawDataContinuation.finish();
    slot->eventStream->finish();
    operationsAwaitingManager_.erase(slot->operation->id);
    if (auto it = slotsByOperationID_.find(slot->operation->id);
        it != slotsByOperationID_.end() && it->second == slot)
        slotsByOperationID_.erase(it);
    rotateManagerEpochIfIdle();
}

// ---- time-out, cancellation and drain ------------------------------------------------------

void CoreBluetoothTransport::scheduleConnectTimeout(const SlotPtr& slot) {
    if (slot->timeoutTask) slot->timeoutTask->cancel();
    const std::uint64_t nanoseconds = async::nanosecondsFromSeconds(slot->connectOptions.timeout);
    const auto delay =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(nanoseconds, INT64_MAX)));
    slot->timeoutTask = queue_->asyncAfter(
        delay, [weakTransport = weak_from_this(), weakSlot = std::weak_ptr<PeripheralSlot>(slot)] {
            auto transport = weakTransport.lock();
            auto slot = weakSlot.lock();
            if (transport && slot) transport->handleConnectTimeout(slot);
        });
}

void CoreBluetoothTransport::handleConnectTimeout(const SlotPtr& slot) {
    const UUID operationID = slot->operation->id;
    if (slotFor(operationID) != slot) return;
    if (!slot->pendingConnection.continuation) return;
    logConnection(QZBLELogLevel::error, slot, "transport connect.timeout",
                  std::string(toString(QZBLEError::connectTimedOut().code())));
    const UUID peripheralID = slot->peripheral->identifier();
    auto ownership = connectionOwnership(peripheralID);
    if (ownership->phase.is<PeripheralConnectionOwnership::Phase::Draining>() &&
        ownership->pendingOperationID == operationID) {
        handleDrainTimeout(peripheralID, operationID);
        return;
    }
    endOperation(operationID, peripheralID, QZBLEError::connectTimedOut(),
                 QZConnectionState::disconnected(slot->sessionID, QZDisconnectReason::timeout));
}

void CoreBluetoothTransport::issueDrain(const UUID& peripheralID, const PeripheralPtr& peripheral) {
    auto ownership = connectionOwnership(peripheralID);
    if (!ownership->phase.is<PeripheralConnectionOwnership::Phase::Draining>() ||
        ownership->drainCancellationIssued)
        return;
    ownership->drainCancellationIssued = true;
    log(QZBLELogLevel::info, "transport connect.drain peripheralID=" + peripheralID.uuidString() +
                                 " state=" + std::to_string(platform::rawValue(peripheral->state())));
    if (centralManager_) centralManager_->cancelPeripheralConnection(peripheral);
}

void CoreBluetoothTransport::handleDrainTimeout(const UUID& peripheralID, const UUID& operationID) {
    auto owned = ownershipByPeripheralID_.find(peripheralID);
    if (owned == ownershipByPeripheralID_.end()) return;
    auto ownership = owned->second;
    auto slot = slotFor(operationID);
    if (!ownership->phase.is<PeripheralConnectionOwnership::Phase::Draining>() ||
        ownership->pendingOperationID != operationID || !slot)
        return;
    if (!slot->hasRetriedAfterManagerEpochReset && !hasOtherCentralActivity(peripheralID, operationID)) {
        resetManagerEpoch(peripheralID, operationID);
        return;
    }
    if (!ownership->cancelPending(operationID)) return;
    stalePeripheralIDs_.insert(peripheralID);
    drainingPeripheralByID_.erase(peripheralID);
    ownershipByPeripheralID_.erase(peripheralID);
    peripheralRegistry_.peripherals.erase(peripheralID);
    const auto error = QZBLEError::connectionFailedMessage("residual peripheral did not drain");
    finishSlot(slot, error, QZConnectionState::failed(slot->sessionID, error));
}

void CoreBluetoothTransport::cancelOperation(const OperationPtr& operation, const UUID& deviceID) {
    auto registered = registeredOperationsByID_.find(operation->id);
    auto slot = slotFor(operation->id);
    const bool known = (registered != registeredOperationsByID_.end() && registered->second == operation) ||
                       (slot && slot->operation == operation);
    if (!known || operation->state().isTerminal()) return;
    cancelCentralStateWaiters(operation->id);
    endOperation(operation->id, deviceID, connectionCancelled(), std::nullopt);
}

void CoreBluetoothTransport::cancelConnection(const UUID& operationID, const UUID& deviceID) {
    if (queue_->isCurrent()) throw blockingCallOnQueue("cancelConnection");
    async::Continuation<void> done;
    auto self = shared_from_this();
    queue_->async([self, operationID, deviceID, done] {
        OperationPtr operation;
        if (auto it = self->registeredOperationsByID_.find(operationID);
            it != self->registeredOperationsByID_.end())
            operation = it->second;
        else if (auto slot = self->slotFor(operationID))
            operation = slot->operation;
        if (operation && !operation->state().isTerminal()) {
            operation->markCancelled();
            self->cancelCentralStateWaiters(operationID);
            self->endOperation(operationID, deviceID, connectionCancelled(), std::nullopt);
        }
        done.resume();
    });
    done.wait();
}

void CoreBluetoothTransport::cancelCentralStateWaiters(const UUID& operationID) {
    std::vector<std::shared_ptr<CentralStateWaiter>> matching;
    for (auto it = centralStateWaiters_.begin(); it != centralStateWaiters_.end();) {
        if (it->second->operationID == operationID) {
            matching.push_back(it->second);
            it = centralStateWaiters_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& waiter : matching) resumeWaiter(waiter, std::make_exception_ptr(connectionCancelled()));
}

}  // namespace qzble

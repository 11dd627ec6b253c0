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
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble {

namespace {

QZBLEError connectionCancelled() {
    return QZBLEError::cancelledMessage("connection cancelled");
}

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

}  // namespace

// ---- disconnect requests -------------------------------------------------------------------

void CoreBluetoothTransport::disconnect(const ConnectionToken& token) {
    if (queue_->isCurrent()) throw blockingCallOnQueue("disconnect");
    async::Continuation<void> done;
    auto self = shared_from_this();
    queue_->async([self, token, done] {
        for (const auto& [operationID, slot] : self->slotsByOperationID_) {
            if (!(slot->token == token)) continue;
            self->logConnection(QZBLELogLevel::info, slot, "transport disconnect.request",
                                std::string(toString(QZBLEErrorCode::cancelled)));
            self->endOperation(operationID, token.peripheralID, connectionCancelled(), std::nullopt);
            break;
        }
        done.resume();
    });
    done.wait();
}

void CoreBluetoothTransport::disconnect(const QZBLEDevice& device) {
    if (queue_->isCurrent()) throw blockingCallOnQueue("disconnect");
    async::Continuation<void> done;
    auto self = shared_from_this();
    const UUID deviceID = device.id;
    queue_->async([self, deviceID, done] {
        std::vector<UUID> operationIDs;
        for (const auto& [operationID, slot] : self->slotsByOperationID_)
            if (slot->peripheral->identifier() == deviceID) operationIDs.push_back(operationID);
        for (const auto& operationID : operationIDs) {
            if (auto slot = self->slotFor(operationID)) slot->operation->markCancelled();
            self->endOperation(operationID, deviceID, connectionCancelled(), std::nullopt);
        }
        done.resume();
    });
    done.wait();
}

void CoreBluetoothTransport::endOperation(const UUID& operationID, const UUID& peripheralID,
                                          const QZBLEError& error,
                                          const std::optional<QZConnectionState>& state) {
    auto slot = slotFor(operationID);
    auto owned = ownershipByPeripheralID_.find(peripheralID);
    if (owned == ownershipByPeripheralID_.end()) {
        if (slot) finishSlot(slot, error, state);
        return;
    }
    auto ownership = owned->second;
    const auto outcome = ownership->abandon(operationID);
    if (slot) finishSlot(slot, error, state);
    if (outcome == PeripheralConnectionOwnership::AbandonOutcome::nowDraining && slot) {
        drainingPeripheralByID_[peripheralID] = slot->peripheral;
        issueDrain(peripheralID, slot->peripheral);
    }
}

// ---- platform reports ----------------------------------------------------------------------

bool CoreBluetoothTransport::slotOwnsPeripheral(const SlotPtr& slot, const PeripheralPtr& peripheral) const {
    auto owned = ownershipByPeripheralID_.find(peripheral->identifier());
    if (owned == ownershipByPeripheralID_.end()) return false;
    const auto* active = owned->second->phase.get_if<PeripheralConnectionOwnership::Phase::Active>();
    return active && active->operationID == slot->operation->id && slotFor(slot->operation->id) == slot;
}

void CoreBluetoothTransport::centralManagerDidConnect(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral) {
    if (!centralManager_ || &central != centralManager_.get() || !peripheral) return;
    const UUID peripheralID = peripheral->identifier();
    if (stalePeripheralIDs_.contains(peripheralID)) {
        central.cancelPeripheralConnection(peripheral);
        return;
    }
    auto ownership = connectionOwnership(peripheralID);
    const auto* active = ownership->phase.get_if<PeripheralConnectionOwnership::Phase::Active>();
    if (!active) return;
    auto slot = slotFor(active->operationID);
    if (slot && slot->peripheral == peripheral) handleConnected(peripheral, slot);
}

void CoreBluetoothTransport::handleConnected(const PeripheralPtr& peripheral, const SlotPtr& slot) {
    if (!slotOwnsPeripheral(slot, peripheral) || slot->peripheral != peripheral ||
        slot->preparationGate.started)
        return;
    slot->preparationGate.started = true;

    auto session = std::make_shared<CoreBluetoothPeripheralSession>(
        peripheral, serviceConfiguration_, packetizer_, logger_,
        std::vector<async::AsyncStream<Bytes>::Continuation>{slot->rawDataContinuation},
        slot->connectionLogContext, queue_);
    CoreBluetoothPeripheralSession::makeCommandQueue(session,
                                                     BLECommandQueueCoordinator::kQuarantineNanoseconds);
    peripheral->setDelegate(session);
    slot->session = session;

    logConnection(QZBLELogLevel::info, slot, "transport connect.didConnect");
    slot->eventStream->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::connected()});
    slot->eventStream->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::discoveringServices()});

    // The completion runs on this queue, inside the session's own callbacks (or its terminate), so
    // its outcome is handled in a queue turn of its own, after the session is done. It holds the
    // transport weakly: the session that keeps it belongs to the slot.
    session->prepare([weakTransport = weak_from_this(), weakSession = std::weak_ptr(session), peripheral,
                      weakSlot = std::weak_ptr<PeripheralSlot>(slot)](std::exception_ptr failure) {
        auto transport = weakTransport.lock();
        if (!transport) return;
        transport->queue_->async([transport, weakSession, peripheral, weakSlot, failure] {
            auto slot = weakSlot.lock();
            auto prepared = weakSession.lock();
            if (!slot || !prepared) return;
            if (failure)
                transport->handlePreparationFailure(peripheral, slot, failure);
            else
                transport->handlePreparationReady(peripheral, slot, prepared);
        });
    });
}

void CoreBluetoothTransport::handlePreparationReady(
    const PeripheralPtr& peripheral, const SlotPtr& slot,
    const std::shared_ptr<CoreBluetoothPeripheralSession>& session) {
    if (!slotOwnsPeripheral(slot, peripheral)) return;
    if (slot->timeoutTask) slot->timeoutTask->cancel();
    slot->eventStream->emit(
        QZBLEEvent::ConnectionStateChanged{QZConnectionState::servicesReady(slot->sessionID)});
    logConnection(QZBLELogLevel::info, slot, "transport connect.ready");
    if (!slot->pendingConnection.continuation || !slot->rawDataStream) return;
    QZBLETransportSession transportSession{
        slot->sessionID,
        session,
        slot->eventStream->stream(),
        std::move(*slot->rawDataStream),
        std::make_shared<CoreBluetoothZhongkeFotaChannel>(session),
        slot->token,
        slot->lifecycle,
    };
    slot->rawDataStream.reset();
    slot->pendingConnection.resume(std::move(transportSession));
}

void CoreBluetoothTransport::handlePreparationFailure(const PeripheralPtr& peripheral, const SlotPtr& slot,
                                                      std::exception_ptr error) {
    if (!slotOwnsPeripheral(slot, peripheral)) return;
    QZBLEError failure =
        qzbleErrorOf(error).value_or(QZBLEError::serviceNotFoundMessage(platform::errorDescription(error)));
    logConnection(QZBLELogLevel::error, slot, "transport connect.failed",
                  std::string(toString(failure.code())));
    endOperation(slot->operation->id, peripheral->identifier(), failure,
                 QZConnectionState::failed(slot->sessionID, failure));
}

void CoreBluetoothTransport::centralManagerDidFailToConnect(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
    std::exception_ptr error) {
    handleLinkEnded(central, peripheral, std::move(error), true);
}

void CoreBluetoothTransport::centralManagerDidDisconnectPeripheral(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
    std::exception_ptr error) {
    handleLinkEnded(central, peripheral, std::move(error), false);
}

void CoreBluetoothTransport::handleLinkEnded(platform::CentralManager& central,
                                             const PeripheralPtr& peripheral, std::exception_ptr error,
                                             bool failedToConnect) {
    if (!centralManager_ || &central != centralManager_.get() || !peripheral) return;
    const UUID peripheralID = peripheral->identifier();
    if (stalePeripheralIDs_.erase(peripheralID) > 0) {
        peripheralRegistry_.peripherals.erase(peripheralID);
        rotateManagerEpochIfIdle();
        return;
    }

    auto ownership = connectionOwnership(peripheralID);
    if (const auto* active = ownership->phase.get_if<PeripheralConnectionOwnership::Phase::Active>()) {
        auto slot = slotFor(active->operationID);
        if (!slot || slot->peripheral != peripheral) return;
    } else if (ownership->phase.is<PeripheralConnectionOwnership::Phase::Draining>()) {
        auto draining = drainingPeripheralByID_.find(peripheralID);
        if (draining == drainingPeripheralByID_.end() || draining->second != peripheral) return;
    } else {
        return;
    }

    const auto route = ownership->routeTerminal();
    if (const auto* ended = route.get_if<PeripheralConnectionOwnership::TerminalRoute::Active>()) {
        auto slot = slotFor(ended->operationID);
        if (!slot) return;
        const std::optional<std::string> detail =
            error ? std::optional<std::string>(cbErrorDetail(error)) : std::nullopt;
        if (failedToConnect) {
            const auto failure = QZBLEError::connectionFailedMessage(
                error ? platform::errorDescription(error) : std::string("failed to connect peripheral"));
            logConnection(QZBLELogLevel::error, slot, "transport connect.didFail",
                          std::string(toString(QZBLEErrorCode::connectionFailed)), detail);
            finishSlot(slot, failure, QZConnectionState::failed(slot->sessionID, failure));
        } else {
            const auto reported = qzbleErrorOf(error);
            const auto failure = reported.value_or(QZBLEError::disconnectedDuringCommand());
            logConnection(
                QZBLELogLevel::warning, slot, "transport disconnect.peripheral",
                reported ? std::optional<std::string>(std::string(toString(reported->code()))) : std::nullopt,
                detail);
            finishSlot(
                slot, failure,
                QZConnectionState::disconnected(slot->sessionID, QZDisconnectReason::peripheralDisconnected));
        }
    } else if (const auto* drained = route.get_if<PeripheralConnectionOwnership::TerminalRoute::Drained>()) {
        drainingPeripheralByID_.erase(peripheralID);
        if (drained->activate) {
            if (auto next = slotFor(*drained->activate)) activateConnection(next, true);
        }
    }
}

bool CoreBluetoothTransport::hasOtherCentralActivity(const UUID& peripheralID,
                                                     const UUID& excludedOperationID) const {
    if (scanContinuation_) return true;
    for (const auto& [operationID, slot] : slotsByOperationID_)
        if (operationID != excludedOperationID && slot->peripheral->identifier() != peripheralID) return true;
    for (const auto& [operationID, deviceID] : operationDeviceIDs_)
        if (operationID != excludedOperationID && deviceID != peripheralID) return true;
    return false;
}

std::string CoreBluetoothTransport::cbErrorDetail(const std::exception_ptr& error) {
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

}  // namespace qzble

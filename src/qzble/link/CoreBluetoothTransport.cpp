#include "qzble/link/CoreBluetoothTransport.hpp"

#include <algorithm>
#include <utility>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/CoreBluetoothPeripheralSession.hpp"
#include "qzble/link/HostCallout.hpp"
#include "qzble/link/PeripheralConnectionOwnership.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/platform/bluetooth/ManagerState.hpp"

namespace qzble {

CoreBluetoothTransport::CoreBluetoothTransport(
    BLEServiceConfiguration serviceConfiguration, BLEAdvertisementParser advertisementParser,
    BLEPacketizer packetizer, std::shared_ptr<QZBLELogger> logger,
    std::shared_ptr<QZBLEEventStream> eventStream, std::shared_ptr<async::SerialQueue> queue,
    double /*reconnectQuarantine*/, std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory)
    : serviceConfiguration_(std::move(serviceConfiguration)),
      advertisementParser_(advertisementParser),
      queue_(std::move(queue)),
      packetizer_(std::move(packetizer)),
      logger_(std::move(logger)),
      eventStream_(std::move(eventStream)),
      centralManagerFactory_(std::move(centralManagerFactory)) {}

// The central holds its delegate weakly, so a central that outlives the transport reports nothing.
// Nothing else can reach the queue-confined state now (every queue job that uses it holds the
// transport), so it is handed whole to one last queue job that ends what is still open: the
// sessions' streams and commands would otherwise wait for ever.
CoreBluetoothTransport::~CoreBluetoothTransport() {
    auto slots = std::exchange(slotsByOperationID_, {});
    auto scan = std::exchange(scanContinuation_, std::nullopt);
    if (scanTimeoutTask_) scanTimeoutTask_->cancel();
    if (slots.empty() && !scan) return;
    queue_->async([slots = std::move(slots), scan = std::move(scan)] {
        const auto error = QZBLEError::cancelledMessage("transport released");
        const auto failure = std::make_exception_ptr(error);
        for (const auto& [operationID, slot] : slots) {
            if (!slot->lifecycle->finish(failure)) continue;
            slot->operation->markTerminal();
            if (slot->timeoutTask) slot->timeoutTask->cancel();
            if (slot->session) slot->session->terminate(error);
            slot->pendingConnection.resumeThrowing(failure);
            slot->rawDataContinuation.finish();
            slot->eventStream->finish();
        }
        if (scan) scan->finish(failure);
    });
}

// ---- streams -------------------------------------------------------------------------------

async::AsyncStream<QZBLEEvent> CoreBluetoothTransport::events() {
    return eventStream_->stream();
}

async::AsyncStream<Bytes> CoreBluetoothTransport::rawDataStream() {
    auto [stream, continuation] = async::AsyncStream<Bytes>::makeStream();
    std::lock_guard lock(rawDataMutex_);
    // The feeding ends stay with the transport so that the streams stay open while it lives;
    // ends whose consumer is gone are dropped here.
    std::erase_if(rawDataContinuations_, [](const auto& c) { return c.isTerminated(); });
    rawDataContinuations_.push_back(continuation);
    return std::move(stream);
}

std::shared_ptr<BLECommandExecutor> CoreBluetoothTransport::executor(const std::string&, const std::string&,
                                                                     const std::string&) {
    throw QZBLEError::unsupported();
}

std::optional<platform::ConnectPeripheralOptions> CoreBluetoothTransport::connectOptionsDictionary(
    const std::optional<QZConnectOptions>& options) {
    if (options && !options->enableTransportBridging) return std::nullopt;
    return platform::ConnectPeripheralOptions{true};
}

// ---- logging -------------------------------------------------------------------------------

void CoreBluetoothTransport::log(QZBLELogLevel level, const std::string& message) const {
    logSafely(*logger_, level, message);
}

void CoreBluetoothTransport::logConnection(QZBLELogLevel level, const SlotPtr& slot, const std::string& stage,
                                           const std::optional<std::string>& errorCode,
                                           const std::optional<std::string>& detail) const {
    logSafely(*logger_, level,
              slot->connectionLogContext.logFields(stage, std::nullopt, errorCode, detail, true));
}

// ---- central manager and power state -------------------------------------------------------

void CoreBluetoothTransport::createCentralManager() {
    // No factory: a platform without Bluetooth LE, which fails scans and connects the usual way.
    centralManager_ = centralManagerFactory_
                          ? centralManagerFactory_->makeCentralManager(weak_from_this(), queue_)
                          : platform::makeUnsupportedCentralManager();
}

void CoreBluetoothTransport::ensurePoweredOn(const OperationPtr& operation) {
    async::Continuation<void> continuation;
    auto waiter = std::make_shared<CentralStateWaiter>(CentralStateWaiter{
        UUID::random(), operation->id, PendingTransportConnection<void>(continuation), {}});
    auto self = shared_from_this();
    async::withCancellationHandler(
        [&] {
            queue_->async([self, waiter, operation] { self->checkCentralState(waiter, operation); });
            continuation.wait();
        },
        [self, waiter, operation] {
            operation->markCancelled();
            self->queue_->async([self, waiter] {
                if (self->centralStateWaiters_.erase(waiter->id) > 0)
                    resumeWaiter(waiter, std::make_exception_ptr(
                                             QZBLEError::cancelledMessage("connection cancelled")));
            });
        });
}

void CoreBluetoothTransport::resumeWaiter(const std::shared_ptr<CentralStateWaiter>& waiter,
                                          std::exception_ptr error) {
    // The error is handed on, not kept, so the caller that ends up with it holds its last
    // reference and the error object dies on the caller's side. A connect going on in this queue
    // turn gets it through `onResumed`; `pending` then only latches the first resume.
    if (!waiter->onResumed) {
        if (error) {
            waiter->pending.resumeThrowing(std::move(error));
        } else {
            waiter->pending.resume();
        }
        return;
    }
    if (waiter->pending.resume()) std::exchange(waiter->onResumed, nullptr)(std::move(error));
}

void CoreBluetoothTransport::checkCentralState(const std::shared_ptr<CentralStateWaiter>& waiter,
                                               const OperationPtr& operation) {
    const auto state = operation->state();
    if (state.isCancelled() || state.isTerminal()) {
        resumeWaiter(waiter, std::make_exception_ptr(QZBLEError::cancelledMessage("connection cancelled")));
        return;
    }
    if (!centralManager_) createCentralManager();
    switch (platform::rawValue(centralManager_->state())) {
        case 5:
            resumeWaiter(waiter, nullptr);
            return;
        case 2:
        case 4:
            resumeWaiter(waiter, std::make_exception_ptr(QZBLEError::bluetoothUnavailable()));
            return;
        case 3:
            resumeWaiter(waiter, std::make_exception_ptr(
                                     QZBLEError::permissionDeniedMessage("Bluetooth permission denied")));
            return;
        default:
            centralStateWaiters_[waiter->id] = waiter;
            return;
    }
}

void CoreBluetoothTransport::centralManagerDidUpdateState(platform::CentralManager& central) {
    if (!centralManager_ || &central != centralManager_.get()) return;
    const std::int64_t raw = platform::rawValue(central.state());
    switch (raw) {
        case 2:
        case 3:
        case 4:
            dropCentralAfterBluetoothLoss(raw);
            return;
        case 1:
            endConnectionsAfterReset();
            return;
        case 5:
            log(QZBLELogLevel::info, "bluetooth powered on");
            eventStream_->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::idle()});
            resumeCentralStateWaiters();
            resumeOperationsAwaitingManager();
            if (scanRequestState_.isPending && !scanRequestState_.hasStarted && activeScanOptions_) {
                if (scanRequestState_.stateDidUpdate(raw) == CoreBluetoothScanRequestState::Decision::start)
                    startScanning(*activeScanOptions_);
            }
            return;
        default:
            return;
    }
}

void CoreBluetoothTransport::resumeCentralStateWaiters() {
    auto waiters = std::exchange(centralStateWaiters_, {});
    for (auto& [id, waiter] : waiters) resumeWaiter(waiter, nullptr);
}

void CoreBluetoothTransport::dropCentralAfterBluetoothLoss(std::int64_t rawState) {
    isRotatingManagerEpoch_ = true;
    const QZBLEError error = rawState == 3
                                 ? QZBLEError::permissionDeniedMessage("Bluetooth permission denied")
                                 : QZBLEError::bluetoothUnavailable();
    log(QZBLELogLevel::error, "bluetooth unavailable: " + std::to_string(rawState));
    ++scanGeneration_;

    const auto slots = slotsByOperationID_;
    for (const auto& [operationID, slot] : slots)
        finishSlot(slot, error,
                   QZConnectionState::disconnected(slot->sessionID, QZDisconnectReason::bluetoothPoweredOff));
    slotsByOperationID_.clear();
    ownershipByPeripheralID_.clear();
    drainingPeripheralByID_.clear();
    stalePeripheralIDs_.clear();
    operationsAwaitingManager_.clear();
    peripheralRegistry_.peripherals.clear();

    auto waiters = std::exchange(centralStateWaiters_, {});
    for (auto& [id, waiter] : waiters) resumeWaiter(waiter, std::make_exception_ptr(error));

    auto scan = std::exchange(scanContinuation_, std::nullopt);
    if (scanTimeoutTask_) scanTimeoutTask_->cancel();
    scanTimeoutTask_.reset();
    activeScanOptions_.reset();
    scanDeadlineUptimeNanoseconds_.reset();
    scanRequestState_.isPending = false;
    scanRequestState_.hasStarted = false;
    if (scan) scan->finish(std::make_exception_ptr(error));

    if (centralManager_) centralManager_->setDelegate({});
    centralManager_.reset();
    isRotatingManagerEpoch_ = false;
}

void CoreBluetoothTransport::endConnectionsAfterReset() {
    // The platform invalidates every connection while it resets; waiters for power keep waiting.
    if (slotsByOperationID_.empty()) return;
    log(QZBLELogLevel::warning,
        "bluetooth resetting: ending " + std::to_string(slotsByOperationID_.size()) + " connection(s)");
    const auto error = QZBLEError::bluetoothUnavailableMessage("bluetooth reset ended the connection");
    ownershipByPeripheralID_.clear();
    drainingPeripheralByID_.clear();
    stalePeripheralIDs_.clear();
    operationsAwaitingManager_.clear();
    const auto slots = slotsByOperationID_;
    for (const auto& [operationID, slot] : slots)
        finishSlot(slot, error,
                   QZConnectionState::disconnected(slot->sessionID, QZDisconnectReason::unknown));
    slotsByOperationID_.clear();
}

// ---- manager epochs ------------------------------------------------------------------------

void CoreBluetoothTransport::discardCentralManager() {
    if (!centralManager_) return;
    centralManager_->stopScan();
    centralManager_->setDelegate({});
    centralManager_.reset();
}

void CoreBluetoothTransport::rotateManagerEpochIfIdle() {
    if (isRotatingManagerEpoch_ || stalePeripheralIDs_.empty() || !slotsByOperationID_.empty() ||
        !registeredOperationsByID_.empty() || scanContinuation_)
        return;
    isRotatingManagerEpoch_ = true;
    discardCentralManager();
    peripheralRegistry_.peripherals.clear();
    ownershipByPeripheralID_.clear();
    drainingPeripheralByID_.clear();
    stalePeripheralIDs_.clear();
    operationsAwaitingManager_.clear();
    createCentralManager();
    isRotatingManagerEpoch_ = false;
}

void CoreBluetoothTransport::resetManagerEpoch(const UUID& peripheralID, const UUID& operationID) {
    isRotatingManagerEpoch_ = true;
    if (auto draining = drainingPeripheralByID_.find(peripheralID);
        draining != drainingPeripheralByID_.end()) {
        if (centralManager_ && draining->second->state() != platform::PeripheralState::disconnected)
            centralManager_->cancelPeripheralConnection(draining->second);
    }
    discardCentralManager();
    peripheralRegistry_.peripherals.clear();
    ownershipByPeripheralID_.clear();
    drainingPeripheralByID_.clear();
    stalePeripheralIDs_.clear();
    operationsAwaitingManager_ = {operationID};
    if (auto slot = slotFor(operationID)) {
        slot->hasRetriedAfterManagerEpochReset = true;
        scheduleConnectTimeout(slot);
    }
    createCentralManager();
    isRotatingManagerEpoch_ = false;
}

void CoreBluetoothTransport::resumeOperationsAwaitingManager() {
    if (!centralManager_ || centralManager_->state() != platform::ManagerState::poweredOn) return;
    const auto operations = std::exchange(operationsAwaitingManager_, {});
    for (const auto& operationID : operations) {
        auto slot = slotFor(operationID);
        if (!slot) continue;
        const UUID peripheralID = slot->token.peripheralID;
        PeripheralPtr found;
        for (const auto& candidate : centralManager_->retrievePeripherals({peripheralID})) {
            if (candidate && candidate->identifier() == peripheralID) {
                found = candidate;
                break;
            }
        }
        if (!found) {
            finishSlot(slot, QZBLEError::deviceNotFound(), std::nullopt);
            continue;
        }
        slot->peripheral = found;
        peripheralRegistry_.peripherals[peripheralID] = found;
        admitConnection(slot);
    }
}

}  // namespace qzble

/*
 * Drives the transport's central manager and connection records on its serial queue. The central
 * is created lazily, and a factory-less build gets an unsupported central. Central state updates
 * are the main path: power-on resumes connects waiting for power or for a fresh central and
 * restarts a pending scan. Loss or permission denial fails every live connection and the scan,
 * then drops the central, while a reset only ends live connections. Manager epochs discard and
 * recreate the central, either when idle or for one connect. Raw-data streams are registered under
 * a mutex rather than on the queue.
 */
#include "qzble/link/CoreBluetoothTransport.hpp"

#include <algorithm>
#include <utility>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/CoreBluetoothPeripheralSession.hpp"
#include "qzble/link/HostCallout.hpp"
#include "qzble/link/detail/CoreBluetoothTransportState.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/platform/bluetooth/ManagerState.hpp"

namespace qzble {

using Stage = detail::TransportOperationProgress::Stage;

// Keeps a reference back to the owning transport; the constructor only moves in its parts, and the
// central manager is created later by createCentralManager.
CoreBluetoothTransport::State::State(CoreBluetoothTransport& owner,
                                     BLEServiceConfiguration serviceConfiguration,
                                     BLEAdvertisementParser advertisementParser, BLEPacketizer packetizer,
                                     std::shared_ptr<QZBLELogger> logger,
                                     std::shared_ptr<QZBLEEventStream> eventStream,
                                     std::shared_ptr<async::SerialQueue> queue,
                                     std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory)
    : owner(owner),
      serviceConfiguration(std::move(serviceConfiguration)),
      advertisementParser(advertisementParser),
      queue(std::move(queue)),
      packetizer(std::move(packetizer)),
      logger(std::move(logger)),
      eventStream(std::move(eventStream)),
      centralManagerFactory(std::move(centralManagerFactory)) {}

// All state goes into one State object that the transport owns through state_ and that refers back
// to this transport.
CoreBluetoothTransport::CoreBluetoothTransport(
    BLEServiceConfiguration serviceConfiguration, BLEAdvertisementParser advertisementParser,
    BLEPacketizer packetizer, std::shared_ptr<QZBLELogger> logger,
    std::shared_ptr<QZBLEEventStream> eventStream, std::shared_ptr<async::SerialQueue> queue,
    double /*reconnectQuarantine*/, std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory)
    : state_(std::make_unique<State>(*this, std::move(serviceConfiguration), advertisementParser,
                                     std::move(packetizer), std::move(logger), std::move(eventStream),
                                     std::move(queue), std::move(centralManagerFactory))) {}

// The central holds its delegate weakly, so a central that outlives the transport reports nothing.
// Nothing else can reach the queue-confined state now (every queue job that uses it holds the
// transport), so what is still open is handed whole to one last queue job that ends it: the
// sessions' streams and commands would otherwise wait for ever.
CoreBluetoothTransport::~CoreBluetoothTransport() {
    auto& state = *state_;
    // Live connections are captured before the operation records are cleared, so the job below
    // still holds them.
    auto live = state.records.liveConnections();
    state.records.operations.clear();
    // The pending scan is taken out here so that only the final job finishes it; its timeout task
    // is cancelled at once.
    auto scan = std::exchange(state.scanContinuation, std::nullopt);
    if (state.scanTimeoutTask) state.scanTimeoutTask->cancel();
    // With nothing open, no queue job is needed.
    if (live.empty() && !scan) return;
    // The job captures only the records and the scan, never the transport, because this runs while
    // the transport is being destroyed.
    state.queue->async([live = std::move(live), scan = std::move(scan)] {
        const auto error = QZBLEError::cancelledMessage("transport released");
        for (const auto& record : live) {
            // A record whose end() reports false is skipped, so no caller is resumed twice.
            if (!record->progress.end()) continue;
            auto& connection = *record->connection;
            // The lifecycle, the operation, the timeout and the session are ended before the
            // waiting caller is resumed, and the connection's streams are finished last.
            connection.lifecycle->finish(std::make_exception_ptr(error));
            record->operation->markTerminal();
            if (connection.timeout) connection.timeout->cancel();
            if (connection.session) connection.session->terminate(error);
            record->caller.resumeThrowing(error);
            connection.rawDataContinuation.finish();
            connection.eventStream->finish();
        }
        if (scan) scan->finish(std::make_exception_ptr(error));
    });
}

// ---- streams -------------------------------------------------------------------------------

async::AsyncStream<QZBLEEvent> CoreBluetoothTransport::events() {
    return state_->eventStream->stream();
}

async::AsyncStream<Bytes> CoreBluetoothTransport::rawDataStream() {
    // Each call makes a new stream, and every registered continuation is fed the same inbound
    // data.
    auto [stream, continuation] = async::AsyncStream<Bytes>::makeStream();
    std::lock_guard lock(state_->rawDataMutex);
    // The feeding ends stay with the transport so that the streams stay open while it lives;
    // ends whose consumer is gone are dropped here.
    std::erase_if(state_->rawDataContinuations, [](const auto& c) { return c.isTerminated(); });
    // The pruning above keeps the list from growing with streams whose consumers left.
    state_->rawDataContinuations.push_back(continuation);
    return std::move(stream);
}

std::shared_ptr<BLECommandExecutor> CoreBluetoothTransport::executor(const std::string&, const std::string&,
                                                                     const std::string&) {
    // This transport never hands out a standalone executor, whatever the arguments.
    throw QZBLEError::unsupported();
}

std::optional<platform::ConnectPeripheralOptions> CoreBluetoothTransport::connectOptionsDictionary(
    const std::optional<QZConnectOptions>& options) {
    // Bridging is on by default: no options, or options that enable it, give connect options with
    // true; only an explicit opt-out gives none.
    if (options && !options->enableTransportBridging) return std::nullopt;
    return platform::ConnectPeripheralOptions{true};
}

// ---- logging -------------------------------------------------------------------------------

void CoreBluetoothTransport::State::log(QZBLELogLevel level, const std::string& message) const {
    logSafely(*logger, level, message);
}

void CoreBluetoothTransport::State::logConnection(QZBLELogLevel level, const RecordPtr& record,
                                                  const std::string& stage,
                                                  const std::optional<std::string>& errorCode,
                                                  const std::optional<std::string>& detail) const {
    // Each line carries the connection's own log context, so lines from concurrent connections
    // stay apart.
    logSafely(
        *logger, level,
        record->connection->connectionLogContext.logFields(stage, std::nullopt, errorCode, detail, true));
}

// ---- central manager and power state -------------------------------------------------------

void CoreBluetoothTransport::State::createCentralManager() {
    // No factory: a platform without Bluetooth LE, which fails scans and connects the usual way.
    centralManager = centralManagerFactory ? centralManagerFactory->makeCentralManager(weakSelf(), queue)
                                           : platform::makeUnsupportedCentralManager();
}

// A connect waits for power as its record's first stage: it goes on in the queue turn that
// resumes it, so no task waits on its own.
void CoreBluetoothTransport::State::checkCentralState(const RecordPtr& record) {
    // A cancelled or terminal operation resolves its power wait with a cancellation error without
    // consulting the central.
    const auto state = record->operation->state();
    if (state.isCancelled() || state.isTerminal()) {
        powerResolved(record, std::make_exception_ptr(QZBLEError::cancelledMessage("connection cancelled")));
        return;
    }
    // The first connect creates the central lazily; it is also recreated here after a Bluetooth
    // loss dropped it.
    if (!centralManager) createCentralManager();
    // Raw 5 lets the connect go on, 2 and 4 fail it as unavailable, and 3 fails it as permission
    // denied. Any other value leaves it in awaitingPower until centralStateDidUpdate resumes it.
    switch (platform::rawValue(centralManager->state())) {
        case 5:
            powerResolved(record, nullptr);
            return;
        case 2:
        case 4:
            powerResolved(record, std::make_exception_ptr(QZBLEError::bluetoothUnavailable()));
            return;
        case 3:
            powerResolved(record, std::make_exception_ptr(
                                      QZBLEError::permissionDeniedMessage("Bluetooth permission denied")));
            return;
        default:
            return;  // the record waits in its first stage
    }
}

void CoreBluetoothTransport::State::powerResolved(const RecordPtr& record, std::exception_ptr error) {
    // Only a record still awaiting power is resolved, so a second resolution of the same record,
    // such as a power-on after a cancellation, is ignored.
    if (record->progress.stage() != Stage::awaitingPower) return;
    if (!error) return resolveAndBeginConnection(record);
    // The error is handed on, not kept, so the caller that ends up with it holds its last
    // reference and the error object dies on the caller's side.
    record->progress.end();
    record->caller.resumeThrowing(std::move(error));
    // The record is dropped once nothing else refers to it.
    records.disposeIfDone(record);
}

// Called with nullopt on power-on and with the loss error when Bluetooth goes away.
void CoreBluetoothTransport::State::resumePowerWaiters(const std::optional<QZBLEError>& error) {
    // One error object per caller: none of them may stay behind on the queue (see powerResolved).
    for (const auto& record : records.inStage(Stage::awaitingPower))
        powerResolved(record, error ? std::make_exception_ptr(*error) : nullptr);
}

void CoreBluetoothTransport::centralManagerDidUpdateState(platform::CentralManager& central) {
    state_->centralStateDidUpdate(central);
}

void CoreBluetoothTransport::State::centralStateDidUpdate(platform::CentralManager& central) {
    // Updates from a central that was discarded or replaced are ignored.
    if (!isCurrentCentral(central)) return;
    const std::int64_t raw = platform::rawValue(central.state());
    // Raw 2, 3 and 4 drop the central, 1 only ends live connections, 5 resumes waiting work, and
    // other values change nothing.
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
            // Waiters for power are resumed before connects waiting for a fresh central, and the
            // pending scan goes last.
            eventStream->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::idle()});
            resumePowerWaiters(std::nullopt);
            resumeOperationsAwaitingCentral();
            // A scan restarts only when it is still wanted, has not started and kept its options.
            // stateDidUpdate(5) returns start and sets hasStarted.
            if (scanRequestState.isPending && !scanRequestState.hasStarted && activeScanOptions) {
                if (scanRequestState.stateDidUpdate(raw) == CoreBluetoothScanRequestState::Decision::start)
                    startScanning(*activeScanOptions);
            }
            return;
        default:
            return;
    }
}

void CoreBluetoothTransport::State::dropCentralAfterBluetoothLoss(std::int64_t rawState) {
    // The flag is held for the whole teardown, so rotateManagerEpochIfIdle does nothing meanwhile.
    isRotatingManagerEpoch = true;
    const QZBLEError error = rawState == 3
                                 ? QZBLEError::permissionDeniedMessage("Bluetooth permission denied")
                                 : QZBLEError::bluetoothUnavailable();
    log(QZBLELogLevel::error, "bluetooth unavailable: " + std::to_string(rawState));
    ++scanGeneration;

    // Every live connection ends with the same error and reports a powered-off disconnect.
    for (const auto& record : records.liveConnections())
        finish(record, error,
               QZConnectionState::disconnected(record->connection->sessionID,
                                               QZDisconnectReason::bluetoothPoweredOff));
    records.peripherals.clear();
    resumePowerWaiters(error);

    // The scan state is reset completely (continuation, timeout, options, deadline and request
    // flags) before the taken scan is finished with the error.
    auto scan = std::exchange(scanContinuation, std::nullopt);
    if (scanTimeoutTask) scanTimeoutTask->cancel();
    scanTimeoutTask.reset();
    activeScanOptions.reset();
    scanDeadlineUptimeNanoseconds.reset();
    scanRequestState.isPending = false;
    scanRequestState.hasStarted = false;
    if (scan) scan->finish(std::make_exception_ptr(error));

    // The delegate is cleared before the central is released; the next connect's checkCentralState
    // creates a new one.
    if (centralManager) centralManager->setDelegate({});
    centralManager.reset();
    isRotatingManagerEpoch = false;
}

void CoreBluetoothTransport::State::endConnectionsAfterReset() {
    // The platform invalidates every connection while it resets; waiters for power keep waiting.
    const auto live = records.liveConnections();
    if (live.empty()) return;
    log(QZBLELogLevel::warning,
        "bluetooth resetting: ending " + std::to_string(live.size()) + " connection(s)");
    const auto error = QZBLEError::bluetoothUnavailableMessage("bluetooth reset ended the connection");
    records.forgetLinks();
    for (const auto& record : live)
        finish(record, error,
               QZConnectionState::disconnected(record->connection->sessionID, QZDisconnectReason::unknown));
}

// ---- manager epochs ------------------------------------------------------------------------

void CoreBluetoothTransport::State::discardCentralManager() {
    // Stops scanning and detaches the delegate, so the discarded central reports nothing more; it
    // does nothing without a central.
    if (!centralManager) return;
    centralManager->stopScan();
    centralManager->setDelegate({});
    centralManager.reset();
}

void CoreBluetoothTransport::State::rotateManagerEpochIfIdle() {
    // Rotation happens only when none is running, some record is stale, no connection is active
    // and no scan is waiting.
    if (isRotatingManagerEpoch || !records.hasStale() || !records.isIdle() || scanContinuation) return;
    isRotatingManagerEpoch = true;
    discardCentralManager();
    records.peripherals.clear();
    createCentralManager();
    isRotatingManagerEpoch = false;
}

void CoreBluetoothTransport::State::resetManagerEpoch(const UUID& peripheralID, const RecordPtr& record) {
    isRotatingManagerEpoch = true;
    // A peripheral still draining from the old central has its connection cancelled first, unless
    // it is already disconnected.
    if (auto* known = records.findPeripheral(peripheralID); known && known->draining) {
        if (centralManager && known->draining->state() != platform::PeripheralState::disconnected)
            centralManager->cancelPeripheralConnection(known->draining);
    }
    discardCentralManager();
    records.peripherals.clear();
    // The connect timeout is scheduled only when the record moves into waiting for the fresh
    // central.
    if (record->progress.awaitFreshCentral()) scheduleConnectTimeout(record);
    createCentralManager();
    isRotatingManagerEpoch = false;
}

void CoreBluetoothTransport::State::resumeOperationsAwaitingCentral() {
    // Nothing resumes until the current central is powered on; the next power-on update calls this
    // again.
    if (!centralManager || centralManager->state() != platform::ManagerState::poweredOn) return;
    for (const auto& record : records.inStage(Stage::awaitingCentral)) {
        // The stage is checked again for each record, since handling an earlier record in this
        // loop can change it.
        if (record->progress.stage() != Stage::awaitingCentral) continue;
        const UUID peripheralID = record->connection->token.peripheralID;
        PeripheralPtr found;
        // Only a retrieved peripheral whose identifier matches the connection's token is used;
        // none ends the connect with deviceNotFound.
        for (const auto& candidate : centralManager->retrievePeripherals({peripheralID})) {
            if (candidate && candidate->identifier() == peripheralID) {
                found = candidate;
                break;
            }
        }
        if (!found) {
            finish(record, QZBLEError::deviceNotFound(), std::nullopt);
            continue;
        }
        // The found peripheral is stored on both the connection and the peripheral record before
        // admission, so later lookups see the one from the fresh central.
        record->progress.freshCentralReady();
        record->connection->peripheral = found;
        records.peripheral(peripheralID).known = found;
        admitConnection(record);
    }
}

}  // namespace qzble

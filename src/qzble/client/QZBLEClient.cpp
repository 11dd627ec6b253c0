/*
 * The host-facing client. The constructor wires one slot store, state store, event stream,
 * transport and pending-connection cleanup, which all share the same transport and event stream. A
 * scan is admitted under the lifecycle lock and the scan gate; then a task forwards the
 * transport's devices through a second filter onto the caller's stream. When the scan ends, it
 * releases the gate and its scan token. Disconnect, cancel and close first take pending
 * connections out of the slot store and then end each one in a fixed order. Close then stops
 * scans, cancels reconnects, disconnects sessions, waits for running work and finishes every
 * stream before marking the client closed.
 */
#include "qzble/client/QZBLEClient.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/paycode/QZPayCodeClientOwnerGate.hpp"
#include "qzble/client/ClientSessionAccess.hpp"
#include "qzble/client/ClientThreadMarker.hpp"
#include "qzble/client/ConnectionSlotStore.hpp"
#include "qzble/client/LegacyTransportSessionGate.hpp"
#include "qzble/client/PendingConnectionCleanup.hpp"
#include "qzble/client/QZBLEClientLifecycle.hpp"
#include "qzble/client/QZConnectionAttemptCancellation.hpp"
#include "qzble/client/QZConnectionStateStore.hpp"
#include "qzble/client/TransportCompletionFence.hpp"
#include "qzble/install/QZOTAService.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZDeviceBindingStore.hpp"
#include "qzble/model/TrafficLogFilteringLogger.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

namespace {

/// The adapter the client's bookkeeping reads sessions through.
class SessionAccess final : public ClientSessionAccess {
  public:
    // Each call forwards to the session and dereferences it, so callers pass non-null sessions.
    QZBLESessionID sessionID(const std::shared_ptr<QZBLESession>& session) const override {
        return session->sessionID();
    }
    UUID peripheralID(const std::shared_ptr<QZBLESession>& session) const override {
        return session->peripheral().id;
    }
    void deactivateConnection(const std::shared_ptr<QZBLESession>& session) const override {
        session->deactivate();
    }
    void disconnect(const std::shared_ptr<QZBLESession>& session) const override { session->disconnect(); }
    std::optional<QZDeviceCategory> deviceCategory(
        const std::shared_ptr<QZBLESession>& session) const override {
        return session->deviceCategory();
    }
};

// An all-blank input leaves `begin` at the end and `end` at the start. The guard turns that into
// an empty string, and "  ab " gives "ab".
std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return begin < end ? std::string(begin, end) : std::string();
}

bool containsIgnoringCase(const std::string& haystack, const std::string& needle) {
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Both sides are lowercased byte by byte. An empty needle always matches, so callers skip
    // blank filters.
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

/// The client's second filter over what the transport found.
bool acceptsScannedDevice(const QZBLEDevice& device, const QZScanOptions& options) {
    // Devices with blank names are dropped even when no filters are set.
    if (trimmed(device.name).empty()) return false;
    // Name filters are ORed. If every filter is blank, nothing matches and the device is rejected.
    if (!options.nameFilters.empty()) {
        bool matched = false;
        for (const auto& filter : options.nameFilters) {
            const auto text = trimmed(filter);
            if (!text.empty() && containsIgnoringCase(device.name, text)) matched = true;
        }
        if (!matched) return false;
    }
    if (!options.macSuffixFilters.empty()) {
        const auto mac = QZScanOptions::normalizedMac(device.mac);
        bool matched = false;
        for (const auto& filter : options.macSuffixFilters) {
            const auto suffix = QZScanOptions::normalizedMac(filter);
            // A suffix matches the tail of the normalized MAC. If either side fails to normalize,
            // that filter does not match.
            if (mac && suffix && mac->size() >= suffix->size() &&
                mac->compare(mac->size() - suffix->size(), suffix->size(), *suffix) == 0)
                matched = true;
        }
        if (!matched) return false;
    }
    // This MAC check applies after the name and suffix filters, whether or not they were set.
    return options.acceptsDeviceMac(device.mac);
}

}  // namespace

// ---- scan gate ----

bool QZBLEScanGate::begin() {
    std::lock_guard lock(mutex_);
    // The test and the set happen under one lock, so two concurrent scans cannot both begin.
    if (active_) return false;
    active_ = true;
    return true;
}

void QZBLEScanGate::end() {
    std::lock_guard lock(mutex_);
    active_ = false;
}

bool QZBLEScanGate::markStoppedIfActive() {
    std::lock_guard lock(mutex_);
    // The marker is set only while a scan is active, and the return value is read under the same
    // lock.
    if (active_) wasStopped_ = true;
    return active_;
}

bool QZBLEScanGate::takeWasStopped() {
    std::lock_guard lock(mutex_);
    // Reads and clears the marker in one locked step, so a stop is reported once.
    return std::exchange(wasStopped_, false);
}

void QZBLEScanGate::clearWasStopped() {
    std::lock_guard lock(mutex_);
    wasStopped_ = false;
}

// ---- construction and streams ----

std::shared_ptr<QZBLEClient> QZBLEClient::make(QZBLEConfig configuration,
                                               std::shared_ptr<QZBLETransport> transport,
                                               SessionDependencies sessionDependencies,
                                               SessionFeatureConfiguration sessionFeatureConfiguration) {
    // `Passkey` is private, so only `make` can call the public constructor. This guarantees the
    // shared ownership that `weak_from_this` and `shared_from_this` rely on.
    return std::make_shared<QZBLEClient>(Passkey{}, std::move(configuration), std::move(transport),
                                         std::move(sessionDependencies),
                                         std::move(sessionFeatureConfiguration));
}

QZBLEClient::QZBLEClient(Passkey, QZBLEConfig configuration, std::shared_ptr<QZBLETransport> transport,
                         SessionDependencies sessionDependencies,
                         SessionFeatureConfiguration sessionFeatureConfiguration)
    : configuration_(std::move(configuration)),
      sessionDependencies_(std::move(sessionDependencies)),
      sessionFeatureConfiguration_(std::move(sessionFeatureConfiguration)) {
    // Order matters: the slot store takes `sessionAccess_`, the default transport takes `logger_`
    // and `eventStream_`, and the cleanup copies `transport_`, so it is built last.
    sessionAccess_ = std::make_shared<SessionAccess>();
    connectionSlots_ = ConnectionSlotStore::make(sessionAccess_);
    legacySessionGate_ = LegacyTransportSessionGate::make();
    transportCompletionFence_ = TransportCompletionFence::make();
    lifecycle_ = std::make_shared<QZBLEClientLifecycle>();
    scanGate_ = std::make_shared<QZBLEScanGate>();
    payCodeOwnerGate_ = std::make_shared<QZPayCodeClientOwnerGate>();
    eventStream_ = std::make_shared<QZBLEEventStream>();
    logger_ = std::make_shared<TrafficLogFilteringLogger>(configuration_.bleTrafficLogEnabled,
                                                          configuration_.logger);
    if (transport) {
        transport_ = std::move(transport);
    } else {
        // One serial queue per client: its central, peripheral sessions and command queues.
        transport_ = std::make_shared<CoreBluetoothTransport>(
            configuration_.serviceConfiguration, BLEAdvertisementParser{}, BLEPacketizer(20, 19), logger_,
            eventStream_, async::SerialQueue::make("com.qzble.client.central"), 0.3,
            configuration_.centralManagerFactory);
    }
    // Snapshot times come from the wall clock.
    stateStore_ = QZConnectionStateStore::make([] { return std::chrono::system_clock::now(); });
    cleanup_ = PendingConnectionCleanup::make(PendingConnectionCleanup::Dependencies{
        connectionSlots_, stateStore_, eventStream_, transport_, transportCompletionFence_, sessionAccess_});
}

QZBLEClient::~QZBLEClient() = default;

async::AsyncStream<QZBLEEvent> QZBLEClient::events() const {
    return eventStream_->stream();
}

async::AsyncStream<QZConnectionStateSnapshot> QZBLEClient::stateUpdates() const {
    return stateStore_->makeStream();
}

async::AsyncStream<QZBLEClient::SessionMap> QZBLEClient::sessionUpdates() const {
    return connectionSlots_->sessionUpdates();
}

std::vector<std::shared_ptr<QZBLESession>> QZBLEClient::connectedSessions() const {
    return connectionSlots_->allSessions();
}

QZConnectionState QZBLEClient::currentState() const {
    return stateStore_->currentState();
}

std::unordered_map<QZBLESessionID, QZDeviceConnectionSnapshot> QZBLEClient::deviceStates() const {
    return stateStore_->deviceStates();
}

void QZBLEClient::log(int level, const std::string& message) const {
    // A throwing host logger is ignored, so scan and close paths never fail on logging.
    try {
        logger_->log(static_cast<QZBLELogLevel>(level), message);
    } catch (...) {
    }
}

// ---- scan ----

async::AsyncThrowingStream<QZBLEDevice> QZBLEClient::scan() {
    QZScanOptions options;
    // A timeout of zero or below means the scan has no timeout.
    options.timeout =
        configuration_.scanTimeout > 0 ? std::optional<double>(configuration_.scanTimeout) : std::nullopt;
    return scan(options);
}

async::AsyncThrowingStream<QZBLEDevice> QZBLEClient::scan(const QZScanOptions& options) {
    using Stream = async::AsyncThrowingStream<QZBLEDevice>;
    const auto failed = [](const QZBLEError& error) {
        // Failures are returned as a stream that ends with the error, not thrown from `scan`.
        return Stream::make([&](const Stream::Continuation& c) { c.finishThrowing(error); });
    };
    // Admission holds the lifecycle lock so that close() cannot slip between the open check and
    // the gate; the state store and the gate only take their own locks. The event, the log line
    // and the transport call wait until the lock is released: host code may call back in.
    std::optional<UUID> token;
    bool becameScanning = false;
    // Empty when the client is closed. Otherwise it holds the lambda's result, false when the gate
    // was already taken.
    const auto admitted = lifecycle_->performIfOpen([&] {
        if (!scanGate_->begin()) return false;
        token = UUID::random();
        // True only when this scan moved the stored state to scanning, so `scanning` is emitted
        // once.
        becameScanning = stateStore_->beginScan(*token);
        return true;
    });
    if (!admitted) return failed(QZBLEError::clientClosed());
    if (!*admitted) return failed(QZBLEError::scanInProgress());
    if (becameScanning)
        eventStream_->emit(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{QZConnectionState::scanning()}});
    log(1, "client scan");
    std::shared_ptr<async::AsyncStream<QZBLEDevice>> source;
    try {
        source = std::make_shared<async::AsyncStream<QZBLEDevice>>(transport_->scan(options));
    } catch (...) {
        // If the transport refuses to scan, the gate and scan token are released before the error
        // stream is returned.
        const auto error = std::current_exception();
        scanGate_->end();
        if (auto restored = stateStore_->endScan(*token))
            eventStream_->emit(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{*restored}});
        return Stream::make([&](const Stream::Continuation& c) { c.finish(error); });
    }

    auto [stream, continuation] = Stream::makeStream();
    // The forwarder captures its own copies of the stores and the stream, so it never needs the
    // client. The termination handler holds the client only weakly.
    std::weak_ptr<QZBLEClient> weak = weak_from_this();
    auto scanGate = scanGate_;
    auto stateStore = stateStore_;
    auto events = eventStream_;
    const UUID scanToken = *token;
    async::Task<void> forwarder(
        [source, continuation = continuation, options, events, scanGate, stateStore, scanToken] {
            std::exception_ptr error;
            try {
                // An empty `next()` means the transport's scan has ended.
                while (auto device = source->next()) {
                    if (!acceptsScannedDevice(*device, options)) continue;
                    events->emit(QZBLEEvent{QZBLEEvent::DeviceDiscovered{*device}});
                    // A terminated yield means the consumer has gone, so forwarding stops.
                    if (continuation.yield(*device) == async::YieldResult::terminated) break;
                }
            } catch (const async::CancellationError&) {
            } catch (...) {
                error = std::current_exception();
            }
            // This runs after the loop however it ended, so the gate and the scan token are always
            // released.
            scanGate->end();
            if (auto restored = stateStore->endScan(scanToken))
                events->emit(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{*restored}});
            continuation.finish(error);
        });
    continuation.setOnTermination([forwarder, weak](async::StreamTermination why) {
        // Only a consumer cancellation stops the radio here. A normal finish or error leaves it
        // alone.
        if (why != async::StreamTermination::cancelled) return;
        forwarder.cancel();
        // The consumer walked away: the radio scan stops with it.
        if (auto client = weak.lock()) client->transport_->stopScan();
    });
    return std::move(stream);
}

void QZBLEClient::stopScan() {
    stopScanning(true, true);
}

void QZBLEClient::stopScanning(bool markStopped, bool emitCancelled) {
    // `stopScan` passes true for both flags. `closeNow` passes false for `emitCancelled`, so
    // closing emits no `ScanCancelled`.
    if (markStopped) scanGate_->markStoppedIfActive();
    // Read before the radio stops: a scan's forwarder ends its own token as soon as it does.
    const bool hadScans = stateStore_->hasScans();
    try {
        // A throwing transport does not stop the scan tokens from being ended below.
        transport_->stopScan();
    } catch (...) {
    }
    const auto ended = stateStore_->endAllScansAndReport();
    // `ScanCancelled` is emitted if scans existed either before the radio stopped or when the
    // tokens were ended.
    if (emitCancelled && (hadScans || ended.hadScans))
        eventStream_->emit(QZBLEEvent{QZBLEEvent::ScanCancelled{}});
    if (ended.restored) eventStream_->emit(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{*ended.restored}});
}

// ---- ending things ----

void QZBLEClient::cancelPendingConnections(const std::vector<PendingClientConnection>& connections,
                                           const QZBLEError& error) {
    for (const auto& connection : connections) {
        // These connections were already taken out of the slot store. A cancellation handler this
        // triggers finds nothing to remove, so this loop does the cleanup.
        if (connection.cancellation) connection.cancellation->cancel(error);
        // Publishes `failed` only if this path claims the attempt's end.
        cleanup_->failPendingConnection(connection, error);
        cleanup_->cancelPendingTransport(connection);
        if (connection.pendingSession) connection.pendingSession->deactivate();
        connectionSlots_->removeSession(connection.pendingSessionToken);
        connectionSlots_->finishAttempt(connection.attempt);
    }
}

void QZBLEClient::cancelAllPendingConnections(const QZBLEError& error) {
    auto taken = connectionSlots_->takeAllPendingConnections(error);
    // IDs are deduplicated, so two pending attempts for one session ID cancel its reconnect once.
    std::vector<QZBLESessionID> ids;
    for (const auto& connection : taken) {
        const auto& id = connection.pendingSessionToken.sessionID;
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    for (const auto& id : ids) connectionSlots_->cancelReconnect(id);
    cancelPendingConnections(taken, error);
}

void QZBLEClient::cancelAllConnectionAttempts() {
    cancelAllPendingConnections(QZBLEError::cancelledMessage("connection cancelled"));
}

void QZBLEClient::close() {
    // False when another caller has already started or finished closing.
    if (!lifecycle_->beginClosing()) {
        // Someone else closes; a thread that close waits for must not wait for close in turn.
        if (!ClientThreadMarker::isInside(this)) lifecycle_->waitUntilClosed();
        return;
    }
    if (ClientThreadMarker::isInside(this)) {
        // Called from work that close waits for (a connect, a reconnect loop, a disconnect
        // handler): finish the shutdown elsewhere instead of waiting on ourselves.
        async::Task<void>([self = shared_from_this()] { self->closeNow(); });
        return;
    }
    closeNow();
}

void QZBLEClient::closeNow() {
    log(1, "client close");
    stopScanning(true, false);
    // The returned reconnect tasks are waited on only after pending connections and sessions have
    // been ended.
    auto reconnectTasks = connectionSlots_->closeReconnects();
    cancelAllPendingConnections(QZBLEError::clientClosed());
    for (const auto& session : connectionSlots_->allSessions()) {
        // A link loss leaves a vendor update running (the device may be rebooting into its
        // loader); closing the client ends it.
        if (const auto& engine = session->transferEngine()) engine->cancelRunningTransfers();
        if (const auto& ota = session->ota()) ota->cancelRunningUpdates();
        session->disconnect();
    }
    // Waits for reconnects, then for running operations, and only then finishes the streams.
    // Events from that work still reach subscribers.
    for (const auto& task : reconnectTasks) task.wait();
    lifecycle_->waitForOperationsToFinish();
    eventStream_->finish();
    stateStore_->finish();
    connectionSlots_->finishSessionUpdates();
    // Marking the client closed last releases callers blocked in `waitUntilClosed` only after
    // everything above is done.
    lifecycle_->markClosed();
}

void QZBLEClient::cleanLocalDeviceInfo(const std::string& mac) {
    // The key is trimmed and uppercased, so " aa:bb " becomes "AA:BB". A blank key, a missing
    // store or a throwing store does nothing.
    auto key = trimmed(mac);
    if (key.empty()) return;
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!configuration_.deviceBindingStore) return;
    try {
        configuration_.deviceBindingStore->removeDeviceInfo(key);
    } catch (...) {
    }
}

void QZBLEClient::cleanLocalDeviceInfo(const QZBLEDeviceInfo& info) {
    cleanLocalDeviceInfo(deviceKey(info.mac, info.uuid));
}

void QZBLEClient::unbindDevice(const std::shared_ptr<QZBLESession>& session) {
    if (!session) return;
    cleanLocalDeviceInfo(deviceKey(session->peripheral()));
    session->disconnect();
}

void QZBLEClient::disconnect(const QZBLESessionID& sessionID) {
    connectionSlots_->cancelReconnect(sessionID);
    const auto cancelled = QZBLEError::cancelledMessage("connection cancelled");
    // Pending attempts for the ID take priority: if any were removed, they are cancelled and a
    // stored session is left untouched. Otherwise, the stored session is disconnected.
    auto pending = connectionSlots_->removePendingConnections(sessionID, cancelled);
    if (!pending.empty()) {
        cancelPendingConnections(pending, cancelled);
        return;
    }
    if (auto session = connectionSlots_->session(sessionID)) session->disconnect();
}

}  // namespace qzble

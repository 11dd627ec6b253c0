// The connect pipeline, its entry points and what follows a ready connection: its end, manual or
// abnormal, and the reconnect loop.

#include <exception>
#include <limits>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/client/ClientSessionAccess.hpp"
#include "qzble/client/ClientThreadMarker.hpp"
#include "qzble/client/ConnectionPairingResultDispatcher.hpp"
#include "qzble/client/ConnectionSlotStore.hpp"
#include "qzble/client/IdentityResolutionCheck.hpp"
#include "qzble/client/LegacyTransportSessionGate.hpp"
#include "qzble/client/OptionalPostSync.hpp"
#include "qzble/client/PendingConnectionCleanup.hpp"
#include "qzble/client/PendingSessionCommandExecutor.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/client/QZBLEClientLifecycle.hpp"
#include "qzble/client/QZConnectionAttemptCancellation.hpp"
#include "qzble/client/QZConnectionStateStore.hpp"
#include "qzble/client/TransportCompletionFence.hpp"
#include "qzble/client/TransportInvocationState.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/link/QZSessionCommandExecutor.hpp"
#include "qzble/link/QZSessionCommandGate.hpp"
#include "qzble/link/TransportConnectionOperation.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZDeviceIdentityResolver.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"
#include "qzble/session/ConnectionHandshakeRunner.hpp"
#include "qzble/session/DeviceInfoResponseParser.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/DeviceInitializationSequence.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/support/ErrorText.hpp"

namespace qzble {

namespace {

// Built once on first call and returned by reference; the pipeline uses it as the fallback error
// whenever no cancellation error has been recorded for the attempt.
const QZBLEError& connectionCancelled() {
    static const QZBLEError error = QZBLEError::cancelledMessage("connection cancelled");
    return error;
}

// Who the device is on this side: the record a session's information starts from, so that every
// copy the host receives names its device. The device's answers never write these fields.
QZBLEDeviceInfo identityOf(const QZBLEDevice& device, const QZBLESessionID& sessionID) {
    QZBLEDeviceInfo info;
    info.name = device.name;
    // An empty mac string counts as no mac, so info.mac stays unset instead of holding an empty
    // value.
    if (device.mac && !device.mac->empty()) info.mac = device.mac;
    info.uuid = device.id;
    info.sessionID = sessionID;
    return info;
}

// Rethrows the stored exception only to inspect its type: a QZBLEError comes back as a copy, any
// other type gives nullopt. The callers in this file reach it only with a non-null exception.
std::optional<QZBLEError> asClientError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QZBLEError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Turns the error's code into the text that goes into the error-code field of log lines.
std::string errorCode(const QZBLEError& error) {
    return std::string(toString(error.code()));
}

// Wraps a state in a ConnectionStateChanged event, for streams that take events rather than
// states.
QZBLEEvent stateEvent(QZConnectionState state) {
    return QZBLEEvent{QZBLEEvent::ConnectionStateChanged{std::move(state)}};
}

/// Reassembles notifications into frames and publishes them on the connection hub; finishes the
/// hub when the notifications end.
std::shared_ptr<async::StreamSubscription> startRawDataPump(
    async::AsyncStream<Bytes> notifications, std::shared_ptr<QZRawDataHub> hub,
    const std::shared_ptr<async::SerialQueue>& queue) {
    // Shared by every call of the notification lambda, it carries a partly reassembled frame from
    // one notification to the next.
    auto state = std::make_shared<FrameReassemblyState>();
    return std::make_shared<async::StreamSubscription>(notifications.consume(
        queue,
        [state, hub](Bytes&& notification) {
            // An empty notification is dropped before it can touch the reassembly state.
            if (notification.empty()) return;
            // While a frame is still pending, the notification continues it; otherwise it starts a
            // new one. A frame comes back only once it is complete.
            auto frame = state->pending ? BLEPacketizer::reassembleNext(notification, *state)
                                        : BLEPacketizer::reassembleFirst(notification, *state);
            if (frame) hub->publish(*frame);
        },
        // Holds the connection's queue for as long as notifications come.
        [hub, queue](std::exception_ptr) { hub->finish(); }));
}

/// Whoever claims a ready connection's end first handles it: the manual disconnect handler or the
/// watcher of the transport session.
struct ConnectionEndClaim {
    std::mutex mutex;
    bool claimed = false;
    // std::exchange sets the flag and returns its old value, so only the first caller under the
    // lock gets true and every later caller gets false.
    bool claim() {
        std::lock_guard lock(mutex);
        return !std::exchange(claimed, true);
    }
};

}  // namespace

/// What the end handlers of one ready connection share.
struct ReadyConnection {
    // Weak, because copies of this record live in session and watcher handlers; a connection that
    // has ended must not keep its client alive.
    std::weak_ptr<QZBLEClient> client;
    QZBLEDevice device;
    QZConnectOptions options;
    ConnectionToken token;
    QZBLEConnectionLogContext log;
    // Released when the connection ends, whether the slot is cleared normally or the client is
    // already gone.
    std::shared_ptr<TransportCompletionLease> lease;
    // Opens a fresh connection to the same device; the reconnect loop calls it on every attempt.
    QZBLEClient::ReconnectConnect reconnect;
};

/// The pipeline and the routines it hands to ready sessions. A friend of the client.
struct QZBLEClientConnect {
    // The inputs of one connect call. requiresLegacyGate is set for transports without session
    // connects, and requiresCompletionFence for transports without operation-scoped connects;
    // isReconnect is set only by the reconnect closures.
    struct Attempt {
        QZBLEDevice device;
        QZConnectOptions options;
        bool requiresLegacyGate = false;
        bool requiresCompletionFence = false;
        bool isReconnect = false;
        std::shared_ptr<QZConnectionAttemptCancellation> cancellation;
        QZBLEClient::ConnectTransport connectTransport;
        QZBLEClient::ReconnectConnect reconnect;
    };

    static std::shared_ptr<QZBLESession> performConnect(QZBLEClient& client, Attempt in);
    static void watchTransportEvents(async::AsyncStream<QZBLEEvent> events, const ReadyConnection& connection,
                                     const std::weak_ptr<QZBLESession>& weakSession,
                                     const std::shared_ptr<QZBLEEventStream>& sessionEvents,
                                     const std::function<void(bool)>& endTasks,
                                     const std::shared_ptr<TransportSessionLifecycle>& lifecycle);
    static void handleManualDisconnect(QZBLEClient& client, const ReadyConnection& connection);
    static void handleAbnormalEnd(const ReadyConnection& connection,
                                  const std::shared_ptr<QZBLESession>& session);
    static void releaseStoredSession(QZBLEClient& client, const ReadyConnection& connection);
    static void runReconnectLoop(const QZReconnectPolicy& policy, const std::shared_ptr<QZBLELogger>& logger,
                                 const QZBLEConnectionLogContext& context,
                                 const std::function<void(std::int64_t)>& operation);
    static void runReconnectAttempt(const ReadyConnection& connection,
                                    const QZBLEConnectionLogContext& context, std::int64_t attempt);
};

// ---- entry points ----

QZConnectOptions QZBLEClient::defaultConnectOptions() const {
    // Reconnect is disabled by default. Pairing is enabled with the configured user ID, and the
    // purpose is a first connect.
    QZConnectOptions options;
    options.timeout = configuration_.connectTimeout;
    options.reconnectPolicy = QZReconnectPolicy(false, 0, 2.0);
    options.enableTransportBridging = true;
    options.pairingPolicy = QZPairingPolicy{true, 0, std::nullopt, configuration_.connectUserId};
    options.purpose = QZConnectionPurpose::firstConnect;
    return options;
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const QZBLEDevice& device) {
    // Connects with the client's default options.
    return connect(device, defaultConnectOptions());
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const QZBLEDevice& device,
                                                   const QZConnectOptions& options) {
    // A call from outside is always a first connect; only the reconnect closure passes true.
    return connectDevice(device, options, false);
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const QZDeviceScanTarget& target) {
    QZScanOptions scanOptions;
    // A configured scan timeout of zero or less passes no timeout at all.
    scanOptions.timeout =
        configuration_.scanTimeout > 0 ? std::optional<double>(configuration_.scanTimeout) : std::nullopt;
    return connect(target, scanOptions, defaultConnectOptions());
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const QZDeviceScanTarget& target,
                                                   const QZScanOptions& scanOptions,
                                                   const QZConnectOptions& connectOptions) {
    // After normalization the mac must be exactly twelve hex digits. Eleven digits, or any non-hex
    // character, throws before a scan starts; the cast to unsigned char keeps isxdigit defined for
    // negative chars.
    const auto mac = QZScanOptions::normalizedMac(target.mac);
    const bool valid = mac && mac->size() == 12 && std::all_of(mac->begin(), mac->end(), [](unsigned char c) {
                           return std::isxdigit(c) != 0;
                       });
    if (!valid) throw QZBLEError::invalidAdvertisement();

    // Only the timeout and the normalized mac are taken from the caller's scan options; every
    // other field keeps its default.
    QZScanOptions options;
    options.timeout = scanOptions.timeout;
    options.mac = mac;

    // set() returns true only on its first call, so the cancellation handler stops scanning at
    // most once however often it fires.
    struct SearchCancellation {
        std::mutex mutex;
        bool cancelled = false;
        bool set() {
            std::lock_guard lock(mutex);
            return !std::exchange(cancelled, true);
        }
        bool isSet() {
            std::lock_guard lock(mutex);
            return cancelled;
        }
    };
    auto search = std::make_shared<SearchCancellation>();
    // Captures by reference, which holds because the lambda is used only inside the body below,
    // which runs before this call returns.
    const auto searchCancelled = [&] { return search->isSet() || async::isCancelled(); };
    const auto cancelledError = [] { return QZBLEError::cancelledMessage("scan target search cancelled"); };
    // Weak, so a pending cancellation handler does not keep the client alive.
    std::weak_ptr<QZBLEClient> weak = weak_from_this();

    // Runs the body on the calling task and calls the second lambda if that task is cancelled.
    return async::withCancellationHandler(
        [&]() -> std::shared_ptr<QZBLESession> {
            // A marker left by an earlier, unrelated stop must not turn this search's
            // not-found into cancelled: only a stop during this search counts.
            scanGate_->clearWasStopped();
            // Filled by the first scanned device whose normalized mac equals the target; a device
            // without a mac never matches.
            std::optional<QZBLEDevice> found;
            try {
                auto stream = scan(options);
                while (auto device = stream.next()) {
                    const auto deviceMac = QZScanOptions::normalizedMac(device->mac);
                    if (!deviceMac || *deviceMac != *mac) continue;
                    found = *device;
                    break;
                }
                if (found) {
                    log(0,
                        "scan target matched name=" + found->name + " rssi=" + std::to_string(found->rssi));
                    // A failed stopScan is ignored: the device is already found and the connect
                    // goes ahead.
                    try {
                        transport_->stopScan();
                    } catch (...) {
                    }
                    // If ending the scans restored an earlier state, the host learns of it on the
                    // client stream.
                    if (auto restored = stateStore_->endAllScans()) eventStream_->emit(stateEvent(*restored));
                }
            } catch (const QZBLEError& error) {
                // Cancellation of this search takes priority. A scan timeout is reported as
                // device-not-found, and any other scan error passes through unchanged.
                if (searchCancelled()) throw cancelledError();
                if (error.code() == QZBLEErrorCode::scanTimeout) throw QZBLEError::deviceNotFound();
                throw;
            } catch (const async::CancellationError&) {
                throw cancelledError();
            }
            // The stream ended without a match. A stop during this search, seen through the
            // consumed marker, counts as cancelled; otherwise the device was simply not found.
            if (!found) {
                if (searchCancelled()) throw cancelledError();
                if (scanGate_->takeWasStopped()) throw cancelledError();
                throw QZBLEError::deviceNotFound();
            }
            try {
                return connectDevice(*found, connectOptions, false);
            } catch (...) {
                // A connect failure after a cancelled search is reported as a cancelled search,
                // not as the connect's own error.
                if (searchCancelled()) throw cancelledError();
                throw;
            }
        },
        [search, weak] {
            // A repeated cancellation returns at once; stopScanning runs only on the first one,
            // and only while the client exists.
            if (!search->set()) return;
            if (auto client = weak.lock()) client->stopScanning(true, true);
        });
}

std::shared_ptr<QZBLESession> QZBLEClient::connectDevice(const QZBLEDevice& device,
                                                         const QZConnectOptions& options, bool isReconnect) {
    // A new cancellation record for each call, which the pipeline and the cancellation handler
    // share.
    auto cancellation = QZConnectionAttemptCancellation::make();
    // These casts choose the connect path: an operation-scoped transport first, then a session
    // transport, and otherwise a plain transport.
    auto sessionTransport = std::dynamic_pointer_cast<QZBLESessionTransport>(transport_);
    auto scoped = std::dynamic_pointer_cast<QZBLEOperationScopedSessionTransport>(transport_);
    const QZBLESessionID sessionID(deviceKey(device));
    // A copy of the transport pointer, so the closure keeps the transport alive for as long as it
    // does.
    auto transport = transport_;
    QZBLEClient::ConnectTransport connectTransport = [transport, sessionTransport, scoped, device, sessionID](
                                                         const ConnectionAttempt& attempt,
                                                         const QZConnectOptions& options) {
        if (scoped) return scoped->connectSession(device, options, attempt.transportOperation);
        if (sessionTransport) return sessionTransport->connectSession(device, options);
        // A plain transport connects without a session, so the session is assembled here from the
        // transport's executor and its event and raw-data streams.
        auto executor = transport->connect(device, options);
        return QZBLETransportSession{sessionID, executor, transport->events(), transport->rawDataStream()};
    };
    // Holds the client weakly and fails as cancelled once the client is gone; passes true so the
    // pipeline leaves the running reconnect loop alone.
    QZBLEClient::ReconnectConnect reconnect = [weak = weak_from_this(),
                                               device](const QZConnectOptions& options) {
        auto client = weak.lock();
        if (!client) throw QZBLEError::cancelledMessage("BLE client released during reconnect");
        return client->connectDevice(device, options, true);
    };
    // Fields in declaration order: the legacy gate is needed exactly when the transport has no
    // session connect, and the completion fence exactly when it has no operation-scoped connect.
    QZBLEClientConnect::Attempt attempt{device,      options,      !sessionTransport, !scoped,
                                        isReconnect, cancellation, connectTransport,  reconnect};
    // A cancel records a cancelled error on the attempt's own record; the pipeline reads that
    // record at each of its checks.
    return async::withCancellationHandler(
        [&] { return QZBLEClientConnect::performConnect(*this, std::move(attempt)); },
        [cancellation] { cancellation->cancel(QZBLEError::cancelledMessage("connection cancelled")); });
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const QZExternalPeripheral& external) {
    // Uses the default options and counts as a first connect.
    return connectExternal(external, defaultConnectOptions(), false);
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const QZExternalPeripheral& external,
                                                   const QZConnectOptions& options) {
    return connectExternal(external, options, false);
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& mac) {
    return connect(peripheral, name, mac, defaultConnectOptions());
}

std::shared_ptr<QZBLESession> QZBLEClient::connect(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& mac,
                                                   const QZConnectOptions& options) {
    // Wraps the bare peripheral with the given name and mac, then takes the same external path.
    return connectExternal(QZExternalPeripheral(peripheral, name, mac, 0, std::nullopt, std::nullopt),
                           options, false);
}

std::shared_ptr<QZBLESession> QZBLEClient::connectExternal(const QZExternalPeripheral& external,
                                                           const QZConnectOptions& options,
                                                           bool isReconnect) {
    // Refused before anything is admitted, published or logged.
    auto externalTransport = std::dynamic_pointer_cast<QZBLEExternalPeripheralTransport>(transport_);
    // Thrown before any cancellation record or closure exists, so a failure here leaves no state
    // behind.
    if (!externalTransport) throw QZBLEError::unsupported();
    const auto device = external.makeDevice();
    auto cancellation = QZConnectionAttemptCancellation::make();
    auto scoped = std::dynamic_pointer_cast<QZBLEOperationScopedExternalPeripheralTransport>(transport_);
    QZBLEClient::ConnectTransport connectTransport = [externalTransport, scoped, external](
                                                         const ConnectionAttempt& attempt,
                                                         const QZConnectOptions& options) {
        // The scoped path also hands over the attempt's transport operation.
        if (scoped) return scoped->connectSessionExternal(external, options, attempt.transportOperation);
        return externalTransport->connectSessionExternal(external, options);
    };
    QZBLEClient::ReconnectConnect reconnect = [weak = weak_from_this(),
                                               external](const QZConnectOptions& options) {
        auto client = weak.lock();
        if (!client) throw QZBLEError::cancelledMessage("BLE client released during reconnect");
        // Like the device reconnect closure, it connects the same external peripheral again with
        // isReconnect set.
        return client->connectExternal(external, options, true);
    };
    // A session transport: the gate for transports without session connects is never used.
    QZBLEClientConnect::Attempt attempt{device,       options,          false,    !scoped, isReconnect,
                                        cancellation, connectTransport, reconnect};
    return async::withCancellationHandler(
        [&] { return QZBLEClientConnect::performConnect(*this, std::move(attempt)); },
        [cancellation] { cancellation->cancel(QZBLEError::cancelledMessage("connection cancelled")); });
}

// ---- the pipeline ----

std::shared_ptr<QZBLESession> QZBLEClientConnect::performConnect(QZBLEClient& client, Attempt in) {
    // Runs in stages: admission, a placeholder session, the transport call, session build,
    // handshake, identity resolution and commit. A failure at any stage removes what the earlier
    // stages stored, and each failure path throws the error it decided on.
    auto& slots = *client.connectionSlots_;
    auto& cleanup = *client.cleanup_;
    const auto& config = client.configuration_;

    // Stage 1: admission.
    client.lifecycle_->beginOperation();
    // Pairs beginOperation with endOperation through a destructor, so endOperation runs on every
    // exit, thrown errors included.
    struct OperationEnd {
        QZBLEClientLifecycle& lifecycle;
        ~OperationEnd() { lifecycle.endOperation(); }
    } operationEnd{*client.lifecycle_};
    ClientThreadMarker marker(&client);

    QZConnectOptions options = in.options;
    // Pairing with no user ID set takes the configured connect user ID.
    if (options.pairingPolicy.isEnabled && options.pairingPolicy.userID.empty())
        options.pairingPolicy.userID = config.connectUserId;
    const auto purpose = options.purpose;
    const auto& device = in.device;
    const QZBLESessionID sessionID(deviceKey(device));
    // An empty mac is logged as no mac.
    const std::optional<std::string> mac = device.mac && !device.mac->empty() ? device.mac : std::nullopt;

    // A first connect cancels any reconnect scheduled for this session ID. A reconnect skips this
    // step, since the scheduled loop is the one running it.
    if (!in.isReconnect) slots.cancelReconnect(sessionID);
    ConnectionAttempt attempt;
    try {
        // Admission can refuse the attempt, for example once maxConnectedDevices is reached. The
        // refusal is published as a failed state and then rethrown.
        attempt = slots.beginAttempt(sessionID, config.maxConnectedDevices);
    } catch (const QZBLEError& error) {
        cleanup.publishConnectionState(QZConnectionState::failed(sessionID, error), device, purpose);
        throw;
    }
    // An older pending connection for the same session ID is cancelled so that only this attempt
    // remains pending.
    client.cancelPendingConnections(slots.removePendingConnections(sessionID),
                                    QZBLEError::cancelledMessage("connection replaced by a newer attempt"));

    // Stage 2: the placeholder the host sees while the device connects.
    const ConnectionToken pendingToken(device.id, sessionID, attempt.generation);
    const QZBLEConnectionLogContext attemptLog(pendingToken, mac, purpose, std::chrono::system_clock::now());
    // Logger errors are swallowed, so logging never changes how the pipeline ends.
    const auto logLine = [&](QZBLELogLevel level, const std::string& line) {
        try {
            client.logger_->log(level, line);
        } catch (...) {
        }
    };
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    const std::string deviceID = deviceKey(device);
    auto pendingEvents = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<QZBLESession> pendingSession;
    {
        // The placeholder answers through a pending executor and never reports an active
        // connection. It neither emits a manual terminal state nor disconnects the transport, so
        // ending it has no effect on any real link.
        auto pendingExecutor = std::make_shared<PendingSessionCommandExecutor>();
        QZBLESession::Parameters p;
        p.sessionID = sessionID;
        p.executor = pendingExecutor;
        p.peripheral = device;
        p.deviceInfo = std::make_shared<DeviceInfoService>(
            identityOf(device, sessionID), pendingExecutor, DeviceInfoResponseParser{}, builder,
            DeviceInitializationSequence(builder), deviceID, config.isDeviceBound);
        p.transport = client.transport_;
        p.logger = client.logger_;
        p.eventStream = pendingEvents;
        p.dependencies = SessionDependencies::defaultDependencies();
        p.featureConfiguration = client.sessionFeatureConfiguration_;
        p.connectionToken = pendingToken;
        p.connectionLogContext = attemptLog;
        p.isConnectionActive = [](const ConnectionToken&) { return false; };
        p.clientEventStream = client.eventStream_;
        p.emitsManualTerminal = false;
        p.disconnectsTransportOnManualDisconnect = false;
        p.payCodeOwnerGate = client.payCodeOwnerGate_;
        pendingSession = QZBLESession::make(std::move(p));
    }
    // Older sessions under this ID are disconnected before the placeholder takes their slot.
    cleanup.disconnectSupersededSessions(sessionID, pendingToken);
    slots.storeSession(pendingSession, pendingToken);
    cleanup.publishConnectionState(QZConnectionState::connecting(sessionID), device, purpose);
    logLine(QZBLELogLevel::info, attemptLog.logFields("client connect.start"));

    // The invocation state carries the attempt ID only when a completion fence is used.
    auto invocation = TransportInvocationState::make(
        in.requiresCompletionFence ? std::optional<UUID>(attempt.id) : std::nullopt);
    PendingClientConnection pending{device,          pendingToken, pendingSession,
                                    pendingEvents,   attempt,      purpose,
                                    in.cancellation, invocation,   !in.requiresCompletionFence};
    // A cancel that came after the announcement but before this registration left its error. The
    // attempt ends here, cleaned up before the call returns (no handler task racing it).
    if (auto swept = slots.registerPendingConnection(pending)) {
        in.cancellation->cancel(*swept);
        const auto error = in.cancellation->cancellationError().value_or(*swept);
        cleanup.abandonPendingConnection(pendingToken, error);
        throw error;
    }
    // From here on, a cancel runs the pipeline's cleanup for this pending token.
    in.cancellation->setCancellationHandler(cleanup.makeAttemptCancellationHandler(pendingToken));

    const auto isCancelledNow = [&] {
        return in.cancellation->cancellationError().has_value() || async::isCancelled();
    };
    // A recorded cancellation error wins; otherwise the generic cancelled error is used.
    const auto recordOrTaskError = [&] {
        return in.cancellation->cancellationError().value_or(connectionCancelled());
    };
    // Fails the taken entry, if there is one, then deactivates the placeholder, clears its slot
    // and finishes the attempt, in that order.
    const auto dropPending = [&](const std::optional<PendingClientConnection>& taken,
                                 const QZBLEError& error) {
        if (taken) cleanup.failPendingConnection(*taken, error);
        pendingSession->deactivate();
        slots.removeSession(pendingToken);
        slots.finishAttempt(attempt);
    };

    // Stage 3: into the transport.
    if (isCancelledNow()) {
        const auto error = recordOrTaskError();
        cleanup.abandonPendingConnection(pendingToken, error);
        throw error;
    }
    // The empty action is used only as a test of whether the client is still open.
    if (!client.lifecycle_->performIfOpen([] {})) {
        dropPending(slots.removePendingConnection(pendingToken), QZBLEError::clientClosed());
        throw QZBLEError::clientClosed();
    }
    std::vector<std::shared_ptr<TransportCompletionLease>> leases;
    std::optional<QZBLETransportSession> transportSession;
    try {
        // beginWaitingForFence gives no waiter once the attempt is cancelled. The lease is kept
        // even if markFenceAcquired then fails, so the catch below releases it along with the
        // others.
        if (in.requiresCompletionFence) {
            auto waiter = invocation->beginWaitingForFence();
            if (!waiter) throw connectionCancelled();
            leases.push_back(client.transportCompletionFence_->acquire(device.id, waiter));
            if (!invocation->markFenceAcquired()) throw connectionCancelled();
        }
        if (in.requiresLegacyGate) leases.push_back(client.legacySessionGate_->enter(device.id, attempt.id));
        // The last check before the transport is called: the entry is still registered, nothing is
        // cancelled, and the invocation could be entered.
        if (!slots.hasPendingConnection(pendingToken) || isCancelledNow() || !invocation->enter())
            throw connectionCancelled();
        transportSession.emplace(in.connectTransport(attempt, options));
    } catch (...) {
        const auto caught = std::current_exception();
        // If marking the invocation terminal returns a completion, that completion is awaited
        // before the slot store is touched.
        if (auto completion = invocation->markTransportTerminal()) completion->wait();
        auto taken = slots.removePendingConnection(pendingToken);
        const bool isCurrent = slots.isCurrentAttempt(attempt);
        // Order of precedence: a recorded cancellation error, then task cancellation or a newer
        // attempt (both reported as cancelled), then the thrown QZBLEError with its cancelled code
        // normalized, and otherwise a connection failure that carries the exception's text.
        QZBLEError error = connectionCancelled();
        if (auto recorded = in.cancellation->cancellationError()) {
            error = *recorded;
        } else if (async::isCancelled() || !isCurrent) {
            error = connectionCancelled();
        } else if (auto qz = asClientError(caught)) {
            error = qz->code() == QZBLEErrorCode::cancelled ? connectionCancelled() : *qz;
        } else {
            error = QZBLEError::connectionFailedMessage(describeError(caught));
        }
        // Only the path that took the pending entry cleans up, logs and publishes; if a canceller
        // took it first, that canceller has already done so.
        if (taken) {
            pendingSession->deactivate();
            slots.removeSession(pendingToken);
            logLine(QZBLELogLevel::error,
                    attemptLog.logFields("client connect.failed", std::nullopt, errorCode(error)));
            cleanup.failPendingConnection(*taken, error);
            slots.finishAttempt(attempt);
        }
        // The leases are released on every failure of this stage, whoever took the entry.
        releaseTransportCompletionLeases(leases);
        throw error;
    }

    // Stage 4: the transport session is ours.
    auto completionLease = TransportCompletionLease::combining(leases);
    const auto lifecycle = transportSession->lifecycle;
    // A transport that ended before ready fixes the attempt's error.
    const auto observeTransportEnd = [&] {
        if (lifecycle && lifecycle->isTerminal())
            PendingConnectionCleanup::failAttemptOnTransportEnd(*in.cancellation, lifecycle.get());
    };
    observeTransportEnd();
    const bool scopedCleanup = !in.requiresCompletionFence;
    // Only the first caller to claim the cleanup disconnects the transport and marks it finished;
    // a caller that finds it already claimed waits for that cleanup to finish.
    const auto transportCleanup = [&](const std::optional<ConnectionToken>& token) {
        auto claim = invocation->claimTransportCleanup();
        if (auto* claimed = claim.get_if<TransportInvocationState::CleanupClaim::Claimed>()) {
            cleanup.disconnectTransport(token, device, scopedCleanup);
            claimed->completion->finish();
        } else if (auto* other = claim.get_if<TransportInvocationState::CleanupClaim::AlreadyClaimed>()) {
            other->completion->wait();
        }
    };
    // A canceller took the entry while the transport was connecting, so the transport that was
    // just opened is disconnected here.
    if (!slots.hasPendingConnection(pendingToken)) {
        const auto error = recordOrTaskError();
        transportCleanup(transportSession->connectionToken);
        dropPending(slots.removePendingConnection(pendingToken), error);
        completionLease->release();
        throw error;
    }
    if (isCancelledNow()) {
        const auto error = recordOrTaskError();
        cleanup.abandonPendingConnection(pendingToken, error);
        completionLease->release();
        throw error;
    }
    // The transport's token is used if it has one; otherwise a token is built from the device ID,
    // the transport's session ID and this attempt's generation.
    const ConnectionToken connectionToken = transportSession->connectionToken.value_or(
        ConnectionToken(device.id, transportSession->sessionID, attempt.generation));
    const QZBLEConnectionLogContext connectionLog(connectionToken, mac, purpose, attemptLog.startedAt);
    auto gate = std::make_shared<QZSessionCommandGate>(true);
    // A transport without a lifecycle is always treated as active.
    const std::function<bool()> isTransportActive = [lifecycle] {
        return !lifecycle || !lifecycle->isTerminal();
    };
    auto sessionExecutor = std::make_shared<QZSessionCommandExecutor>(
        transportSession->executor, gate, isTransportActive, client.logger_, true);
    // A newer attempt began meanwhile: the gate is closed before the transport is disconnected, so
    // no command slips through.
    if (!slots.isCurrentAttempt(attempt)) {
        auto taken = slots.removePendingConnection(pendingToken);
        gate->setActive(false);
        transportCleanup(connectionToken);
        const auto error = QZBLEError::cancelledMessage("connection replaced by a newer attempt");
        dropPending(taken, error);
        completionLease->release();
        throw error;
    }

    // Stage 5: services ready; the session is built.
    const QZBLESessionID id = connectionToken.sessionID;
    // The transport can report a session ID other than the device key; sessions already stored
    // under that ID are then superseded as well.
    if (id != sessionID) cleanup.disconnectSupersededSessions(id, connectionToken);
    cleanup.publishConnectionState(QZConnectionState::servicesReady(id), device, purpose);
    logLine(QZBLELogLevel::info, connectionLog.logFields("client services.ready"));

    auto sessionEvents = std::make_shared<QZBLEEventStream>();
    auto hub = std::make_shared<QZRawDataHub>(16);
    // The connection's inbound frames are reassembled and routed here, one after the other: a
    // frame costs one thread's wake-up however many steps it passes.
    auto inboundQueue = async::SerialQueue::make("qzble.connection");
    auto dispatcher = std::make_shared<ConnectionPairingResultDispatcher>(config.onConnectRequestResult);
    auto deviceInfo = std::make_shared<DeviceInfoService>(
        identityOf(device, id), sessionExecutor, DeviceInfoResponseParser{}, builder,
        DeviceInitializationSequence(builder), deviceID, config.isDeviceBound);
    std::shared_ptr<async::StreamSubscription> pump;
    std::shared_ptr<QZBLESession> session;
    // Claimed by the manual disconnect handler, by failAfterBuild and by abandonCommit, so that
    // only one of them ends the connection.
    auto endClaim = std::make_shared<ConnectionEndClaim>();
    const std::weak_ptr<QZBLEClient> weakClient = client.weak_from_this();

    // Every failure once the session may exist ends here.
    const auto failAfterBuild = [&](std::exception_ptr caught,
                                    std::optional<QZBLEError> fixed) -> QZBLEError {
        gate->setActive(false);
        observeTransportEnd();
        auto taken = slots.removePendingConnection(pendingToken);
        QZBLEError error = connectionCancelled();
        if (auto recorded = in.cancellation->cancellationError()) {
            error = *recorded;
        } else if (fixed) {
            error = *fixed;
        } else if (async::isCancelled() || !taken || !slots.isCurrentAttempt(attempt)) {
            error = connectionCancelled();
        } else if (auto qz = asClientError(caught)) {
            error = qz->code() == QZBLEErrorCode::cancelled ? connectionCancelled() : *qz;
        } else {
            error = QZBLEError::vendorFailedMessage(describeError(caught));
        }
        if (pump) pump->cancel();
        hub->finish();
        // Claiming the end here makes a later call of the session's disconnect handler return at
        // once.
        endClaim->claim();
        transportCleanup(connectionToken);
        if (session) session->deactivate();
        // Logged by the pipeline whoever took the entry: a canceller publishes, never logs.
        logLine(QZBLELogLevel::error,
                connectionLog.logFields("client connect.failed", std::nullopt, errorCode(error)));
        dropPending(taken, error);
        completionLease->release();
        return error;
    };

    // Copied into the disconnect handler and the watcher; it holds everything an end or a
    // reconnect needs.
    const ReadyConnection ready{weakClient,    device,          options,     connectionToken,
                                connectionLog, completionLease, in.reconnect};
    SessionDependencies dependencies;
    try {
        // Dependency resolution and validation run after the failure path exists, so an error here
        // is handled like a failed build.
        dependencies = client.sessionDependencies_.resolved(config);
        dependencies.validate();
    } catch (...) {
        throw failAfterBuild(std::current_exception(), std::nullopt);
    }

    {
        QZBLESession::Parameters p;
        p.sessionID = id;
        p.executor = sessionExecutor;
        p.peripheral = device;
        p.deviceInfo = deviceInfo;
        p.transport = client.transport_;
        p.logger = client.logger_;
        p.eventStream = sessionEvents;
        p.rawDataStream = hub->makeStream();
        p.inboundQueue = inboundQueue;
        p.zhongkeFotaChannel = transportSession->zhongkeFotaChannel;
        p.dependencies = dependencies;
        p.featureConfiguration = client.sessionFeatureConfiguration_;
        p.connectionToken = connectionToken;
        p.connectionLogContext = connectionLog;
        // Reports active only for this connection's own token, and only while the transport has
        // not ended.
        p.isConnectionActive = [connectionToken, isTransportActive](const ConnectionToken& token) {
            return token == connectionToken && isTransportActive();
        };
        p.commandGate = gate;
        p.clientEventStream = client.eventStream_;
        p.emitsManualTerminal = true;
        p.disconnectsTransportOnManualDisconnect = true;
        p.usesOperationScopedTransportCleanup = scopedCleanup;
        p.payCodeOwnerGate = client.payCodeOwnerGate_;
        // The manual end; holds the client weakly, so a session never keeps its client alive.
        p.disconnectHandler = [ready, endClaim, hub] {
            // Lost to an earlier claim: the connection's end has already been handled.
            if (!endClaim->claim()) return;
            hub->finish();
            auto client = ready.client.lock();
            // With the client gone there is no slot to clear; only the lease is released.
            if (!client) {
                ready.lease->release();
                return;
            }
            QZBLEClientConnect::handleManualDisconnect(*client, ready);
        };
        session = QZBLESession::make(std::move(p));
    }
    // Notifications begin flowing into the hub only once the session, which reads from it, exists.
    pump = startRawDataPump(std::move(transportSession->rawDataStream), hub, inboundQueue);
    sessionEvents->emit(stateEvent(QZConnectionState::initializing(id)));
    cleanup.publishConnectionState(QZConnectionState::initializing(id), device, purpose);

    // One device key for the whole attempt, for both the handshake and the later listener.
    const std::string pairingKey = id.rawValue();
    try {
        // A separate executor for the handshake that shares the session's gate and transport
        // check, so closing the gate stops both.
        auto handshakeExecutor = std::make_shared<QZSessionCommandExecutor>(
            transportSession->executor, gate, isTransportActive, client.logger_, true);
        ConnectionHandshakeRunner runner(
            handshakeExecutor, hub->makeStream(), deviceInfo, builder, UserInfoCommandBuilder{},
            client.logger_, purpose, connectionLog, options.pairingPolicy, deviceID, config.isDeviceBound,
            [dispatcher, pairingKey](const DeviceInfoResponse& response) {
                if (auto* pairing = response.get_if<DeviceInfoResponse::ConnectionPairing>())
                    dispatcher->dispatch(pairing->result, pairingKey);
            });
        // A handshake failure or timeout ends the attempt through failAfterBuild.
        runner.run(options.timeout);
    } catch (...) {
        throw failAfterBuild(std::current_exception(), std::nullopt);
    }

    // Stage 6: handshake done.
    if (isCancelledNow()) throw failAfterBuild(nullptr, connectionCancelled());
    // Identity resolution runs only when a resolver is configured; the device category decides
    // whether it resolves or skips.
    if (config.deviceIdentityResolver) {
        const auto category = session->deviceCategory();
        switch (identityResolutionStep(true, category)) {
            case IdentityResolutionStep::resolve:
                try {
                    config.deviceIdentityResolver->resolveIdentity(session);
                } catch (...) {
                    const auto caught = std::current_exception();
                    const auto qz = asClientError(caught);
                    // An error that is not a QZBLEError is reported as a device authentication
                    // failure carrying the exception's text.
                    const auto error = qz ? *qz : QZBLEError::deviceAuthFailedMessage(describeError(caught));
                    logLine(QZBLELogLevel::error, connectionLog.logFields("client deviceIdentity.failure",
                                                                          std::nullopt, errorCode(error)));
                    throw failAfterBuild(caught, error);
                }
                break;
            case IdentityResolutionStep::skip:
                logLine(QZBLELogLevel::debug, identityResolutionSkippedLine(category));
                break;
            case IdentityResolutionStep::notConfigured:
                break;
        }
    }
    // Checked once more after the resolver, which may have taken some time.
    if (isCancelledNow() || !slots.hasPendingConnection(pendingToken))
        throw failAfterBuild(nullptr, connectionCancelled());
    // A snapshot taken before commit; every ready event below carries this same value.
    const QZBLEDeviceInfo readyInfo = deviceInfo->current();

    // Stage 7: commit.
    slots.replaceSession(pendingToken, session, connectionToken);
    auto taken = slots.removePendingConnection(pendingToken);
    // Closes the gate first so no command starts, then fails the entry, clears the slot, claims
    // the end and stops the streams, disconnects the transport, and finally finishes the attempt
    // and releases the lease.
    const auto abandonCommit = [&](const QZBLEError& published) {
        gate->setActive(false);
        if (taken) cleanup.failPendingConnection(*taken, published);
        slots.removeSession(connectionToken);
        endClaim->claim();
        session->deactivate();
        pump->cancel();
        hub->finish();
        transportCleanup(connectionToken);
        slots.finishAttempt(attempt);
        completionLease->release();
    };
    // A canceller took the entry: the error it recorded is published, but the caller receives the
    // generic cancelled error.
    if (!taken) {
        abandonCommit(recordOrTaskError());
        throw connectionCancelled();
    }
    pendingSession->deactivate();
    // complete() or markAttemptTerminal returning false means a cancel or a newer attempt won the
    // race at the last step, so the connection is undone.
    if (isCancelledNow() || !in.cancellation->complete() || !slots.markAttemptTerminal(attempt)) {
        const auto error = recordOrTaskError();
        abandonCommit(error);
        throw error;
    }
    slots.finishAttempt(attempt);

    // The session stream receives the device info, the pair result and then ready. The client
    // stream receives the first two here, and the state through publishConnectionState.
    sessionEvents->emit(QZBLEEvent{QZBLEEvent::DeviceInfoUpdated{readyInfo}});
    sessionEvents->emit(QZBLEEvent{QZBLEEvent::PairSucceeded{readyInfo}});
    sessionEvents->emit(stateEvent(QZConnectionState::ready(id)));
    client.eventStream_->emit(QZBLEEvent{QZBLEEvent::DeviceInfoUpdated{readyInfo}});
    client.eventStream_->emit(QZBLEEvent{QZBLEEvent::PairSucceeded{readyInfo}});
    cleanup.publishConnectionState(QZConnectionState::ready(id), device, purpose);
    logLine(QZBLELogLevel::info, connectionLog.logFields("client connect.ready"));
    // Post-sync is scheduled to run only while the client exists.
    OptionalPostSync::schedule(session, readyInfo, client.logger_,
                               [weakClient] { return !weakClient.expired(); });

    // Later pairing answers of this connection reach the host through the same dispatcher.
    const auto isPairingAnswer = [parser = DeviceInfoResponseParser{}](const Bytes& frame) {
        const auto response = parser.parse(frame);
        return response && response->get_if<DeviceInfoResponse::ConnectionPairing>() != nullptr;
    };
    auto listener = std::make_shared<async::StreamSubscription>(
        hub->makeStream(isPairingAnswer)
            .consume("qzble.pairing",
                     [dispatcher, pairingKey, parser = DeviceInfoResponseParser{}](Bytes&& frame) {
                         auto response = parser.parse(frame);
                         if (!response) return;
                         if (auto* pairing = response->get_if<DeviceInfoResponse::ConnectionPairing>())
                             dispatcher->dispatch(pairing->result, pairingKey);
                     }));

    // The watcher: forwards the connection's events and notices its end.
    const std::function<void(bool)> endTasks = [pump, listener, hub,
                                                sessionEvents](bool finishSessionEvents) {
        pump->cancel();
        listener->cancel();
        hub->finish();
        if (finishSessionEvents) sessionEvents->finish();
    };
    // Weak, so the watcher never keeps a session alive after the host has released it.
    std::weak_ptr<QZBLESession> weakSession = session;
    QZBLEClientConnect::watchTransportEvents(std::move(transportSession->events), ready, weakSession,
                                             sessionEvents, endTasks, lifecycle);

    return session;
}

// ---- connection end and reconnect ----

void QZBLEClientConnect::watchTransportEvents(async::AsyncStream<QZBLEEvent> events,
                                              const ReadyConnection& connection,
                                              const std::weak_ptr<QZBLESession>& weakSession,
                                              const std::shared_ptr<QZBLEEventStream>& sessionEvents,
                                              const std::function<void(bool)>& endTasks,
                                              const std::shared_ptr<TransportSessionLifecycle>& lifecycle) {
    // A lifecycle that is already terminal when the connection became ready counts as an end seen,
    // and so does one that ends before the events do: the transport ends its lifecycle first.
    const bool terminalAtReady = lifecycle && lifecycle->isTerminal();
    // Touched only on the watcher's queue: an end handled on an event is not handled again.
    auto handled = std::make_shared<bool>(false);
    // Events are forwarded until the handler returns false; the second lambda runs when the stream
    // ends.
    events
        .consumeWhile(
            "qzble.watcher",
            [connection, weakSession, sessionEvents, endTasks, handled](QZBLEEvent&& event) {
                const auto& sessionID = connection.token.sessionID;
                auto client = connection.client.lock();
                // If the client is gone, or its slot no longer holds this token, the connection
                // has already ended elsewhere: the watcher stops without handling an abnormal end.
                if (!client || !client->connectionSlots_->containsSession(connection.token)) {
                    *handled = true;
                    endTasks(true);
                    return false;
                }
                const auto* changed = event.get_if<QZBLEEvent::ConnectionStateChanged>();
                // Only a failed or disconnected state for this connection's own session ID counts
                // as its end.
                const bool terminal = changed &&
                                      (changed->state.is<QZConnectionState::Failed>() ||
                                       changed->state.is<QZConnectionState::Disconnected>()) &&
                                      changed->state.sessionID() == sessionID;
                const auto session = weakSession.lock();
                const bool active = session && !session->isDisconnected();
                // A terminal event is forwarded only while the session is still active. After a
                // manual disconnect, the disconnected state already published is not followed by a
                // second terminal state.
                if (!terminal || active) {
                    sessionEvents->emit(event);
                    if (changed)
                        client->stateStore_->update(changed->state, std::nullopt,
                                                    QZConnectionPurpose::firstConnect);
                    client->eventStream_->emit(event);
                }
                if (!terminal) return true;
                *handled = true;
                endTasks(true);
                handleAbnormalEnd(connection, session);
                return false;
            },
            [connection, weakSession, endTasks, lifecycle, terminalAtReady, handled](std::exception_ptr) {
                // An end already handled on an event is not handled twice. Here the session stream
                // stays open, and an abnormal end is assumed only when the lifecycle is terminal.
                if (*handled) return;
                endTasks(false);
                if (terminalAtReady || (lifecycle && lifecycle->isTerminal()))
                    handleAbnormalEnd(connection, weakSession.lock());
            })
        .release();
}

// Clears the slot under this connection's token, then releases the completion lease, so a later
// connect to the same device can pass the fence or gate.
void QZBLEClientConnect::releaseStoredSession(QZBLEClient& client, const ReadyConnection& connection) {
    client.connectionSlots_->removeSession(connection.token);
    connection.lease->release();
}

// Order: cancel any scheduled reconnect, publish disconnecting, clear the slot, then publish a
// manual disconnected state.
void QZBLEClientConnect::handleManualDisconnect(QZBLEClient& client, const ReadyConnection& connection) {
    ClientThreadMarker marker(&client);
    const auto& id = connection.token.sessionID;
    const auto purpose = connection.options.purpose;
    client.log(1, connection.log.logFields("client disconnect.manual"));
    client.connectionSlots_->cancelReconnect(id);
    client.cleanup_->publishConnectionState(QZConnectionState::disconnecting(id), connection.device, purpose);
    releaseStoredSession(client, connection);
    client.cleanup_->publishConnectionState(QZConnectionState::disconnected(id, QZDisconnectReason::manual),
                                            connection.device, purpose);
}

void QZBLEClientConnect::handleAbnormalEnd(const ReadyConnection& connection,
                                           const std::shared_ptr<QZBLESession>& session) {
    // With the client gone, only the lease is released and no reconnect is possible.
    auto client = connection.client.lock();
    if (!client) {
        connection.lease->release();
        return;
    }
    ClientThreadMarker marker(client.get());
    auto& slots = *client->connectionSlots_;
    // Only the first caller to mark the session terminal continues; any later end of the same
    // token returns here.
    if (!slots.markSessionTerminal(connection.token)) return;
    // Read before the session is deactivated; only a session that was still active when its
    // connection dropped is reconnected.
    const bool wasActive = session && !session->isDisconnected();
    if (session) session->deactivate();
    releaseStoredSession(*client, connection);

    auto policy = connection.options.reconnectPolicy;
    // No reconnect when the session was already inactive, the policy is disabled, or it allows
    // fewer than one attempt.
    if (!wasActive || !policy.isEnabled || policy.maxAttempts < 1) return;
    if (!client->lifecycle_->performIfOpen([] {})) return;
    client->log(2, connection.log.logFields("client disconnect.abnormal"));
    const auto restarted =
        connection.log.restarted(QZConnectionPurpose::reconnect, std::chrono::system_clock::now());
    policy.isEnabled = true;
    // Scheduled under the session ID, so a manual disconnect or a new first connect for that ID
    // cancels the loop through cancelReconnect.
    slots.scheduleReconnect(connection.token.sessionID,
                            [policy, logger = client->logger_, restarted, connection] {
                                // The reference capture holds because the loop calls the operation
                                // before it returns.
                                runReconnectLoop(policy, logger, restarted, [&](std::int64_t attempt) {
                                    runReconnectAttempt(connection, restarted, attempt);
                                });
                            });
}

namespace {

/// The policy's delay as a duration that fits both its milliseconds and its nanoseconds: not a
/// number or below zero counts as none, and a huge one is capped at about 292 years.
std::chrono::nanoseconds reconnectDelay(double seconds) {
    // The negated comparison also catches NaN. For example, 2.0 seconds becomes 2e9 ns, and 1e12
    // seconds is capped at 9.2e9 s, which is 9.2e18 ns and still fits in int64.
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    constexpr double maxSeconds = 9.2e9;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(seconds, maxSeconds) * 1e9));
}

// Tolerates a null logger and swallows logger errors, so logging never stops the loop.
void logTo(const std::shared_ptr<QZBLELogger>& logger, QZBLELogLevel level, const std::string& line) {
    try {
        if (logger) logger->log(level, line);
    } catch (...) {
    }
}

}  // namespace

void QZBLEClientConnect::runReconnectLoop(const QZReconnectPolicy& policy,
                                          const std::shared_ptr<QZBLELogger>& logger,
                                          const QZBLEConnectionLogContext& context,
                                          const std::function<void(std::int64_t)>& operation) {
    // The delay is computed once; its milliseconds appear in every scheduled log line.
    const auto delay = reconnectDelay(policy.delay);
    const auto delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // Attempts count from 1. The loop ends on the first success, on cancellation, or after attempt
    // maxAttempts: with maxAttempts 3 it tries 1, 2 and 3, then returns.
    for (std::int64_t attempt = 1;; ++attempt) {
        logTo(logger, QZBLELogLevel::info,
              context.logFields("client reconnect.scheduled", attempt, std::nullopt,
                                "delayMs=" + std::to_string(delayMs), false));
        try {
            // The delay also comes before the first attempt, so a reconnect never starts the
            // moment the connection drops.
            if (delay.count() > 0) async::sleepFor(delay);
            // Throws a cancellation error if the scheduled task was cancelled during the sleep.
            async::checkCancellation();
            operation(attempt);
            return;
        } catch (const async::CancellationError&) {
            return;
        } catch (const QZBLEError& error) {
            // A failed attempt is logged with its code, and the loop continues unless the last
            // allowed attempt has been used.
            logTo(
                logger, QZBLELogLevel::error,
                context.logFields("client reconnect.failed", attempt, errorCode(error), std::nullopt, false));
        } catch (...) {
            logTo(logger, QZBLELogLevel::error,
                  context.logFields("client reconnect.failed", attempt, std::nullopt, std::nullopt, false));
        }
        if (attempt >= policy.maxAttempts) return;
    }
}

void QZBLEClientConnect::runReconnectAttempt(const ReadyConnection& connection,
                                             const QZBLEConnectionLogContext& context, std::int64_t attempt) {
    // Each attempt connects with the original options, its purpose changed to reconnect.
    auto options = connection.options;
    options.purpose = QZConnectionPurpose::reconnect;
    // Logs and publishes reconnecting only while the client exists; otherwise the reconnect call
    // below fails as cancelled.
    if (auto client = connection.client.lock()) {
        ClientThreadMarker marker(client.get());
        client->log(1,
                    context.logFields("client reconnect.start", attempt, std::nullopt, std::nullopt, false));
        client->cleanup_->publishConnectionState(QZConnectionState::reconnecting(), connection.device,
                                                 QZConnectionPurpose::reconnect);
    }
    // Runs a full connect with isReconnect set. The new session is not kept here, and any error
    // propagates to the loop, which counts it as a failed attempt.
    connection.reconnect(options);
}

}  // namespace qzble

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEConfig.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZConnectionStateSnapshot.hpp"
#include "qzble/model/QZScanOptions.hpp"
#include "qzble/transfer/SessionDependencies.hpp"

namespace qzble {

class ClientSessionAccess;
class ConnectionSlotStore;
class LegacyTransportSessionGate;
class PendingConnectionCleanup;
class QZBLEClientLifecycle;
class QZBLEEventStream;
class QZBLELogger;
class QZBLESession;
class QZBLETransport;
class QZConnectionAttemptCancellation;
class QZConnectionStateStore;
class QZExternalPeripheral;
class QZPayCodeClientOwnerGate;
class TransportCompletionFence;
struct QZBLEDeviceInfo;
struct QZBLETransportSession;
struct ConnectionAttempt;

namespace platform {
class Peripheral;
}

/// One scan at a time per client, and whether the last one was stopped from outside (so that a
/// target search can tell "stopped" from "not found"). Lock-guarded; never calls out.
class QZBLEScanGate {
  public:
    /// False when a scan is already active.
    bool begin();
    void end();
    /// Marks the running scan stopped; true when one was active.
    bool markStoppedIfActive();
    /// Reads and clears the stopped marker.
    bool takeWasStopped();
    /// Clears a marker left over from an earlier scan (a new scan starts clean).
    void clearWasStopped();

  private:
    std::mutex mutex_;
    bool active_ = false;
    bool wasStopped_ = false;
};

/// The one object a host creates to use the library: scans, connects devices into sessions, and
/// ends them. Clients are independent of each other; nothing is global.
///
/// Every operation may be called from any thread. Blocking operations (connects, `close()`,
/// `disconnect`) run on the caller's thread or task; cancelling the calling task cancels a
/// connect. Host callbacks run outside every lock.
class QZBLEClient : public std::enable_shared_from_this<QZBLEClient> {
    struct Passkey {};

  public:
    using SessionMap = std::unordered_map<QZBLESessionID, std::shared_ptr<QZBLESession>>;
    /// Connects the device of one attempt with the attempt's options and hands over the transport
    /// session.
    using ConnectTransport =
        std::function<QZBLETransportSession(const ConnectionAttempt&, const QZConnectOptions&)>;
    /// Connects the same device again as a reconnect attempt, with the given options.
    using ReconnectConnect = std::function<std::shared_ptr<QZBLESession>(const QZConnectOptions&)>;

    /// Starts nothing and touches no radio. No transport: the built-in one, created here.
    static std::shared_ptr<QZBLEClient> make(
        QZBLEConfig configuration, std::shared_ptr<QZBLETransport> transport = nullptr,
        SessionDependencies sessionDependencies = SessionDependencies::defaultDependencies(),
        SessionFeatureConfiguration sessionFeatureConfiguration =
            SessionFeatureConfiguration::defaultConfiguration());
    QZBLEClient(Passkey, QZBLEConfig configuration, std::shared_ptr<QZBLETransport> transport,
                SessionDependencies sessionDependencies,
                SessionFeatureConfiguration sessionFeatureConfiguration);
    ~QZBLEClient();
    QZBLEClient(const QZBLEClient&) = delete;
    QZBLEClient& operator=(const QZBLEClient&) = delete;

    const QZBLEConfig& configuration() const { return configuration_; }
    const SessionDependencies& sessionDependencies() const { return sessionDependencies_; }
    const SessionFeatureConfiguration& sessionFeatureConfiguration() const {
        return sessionFeatureConfiguration_;
    }
    const std::shared_ptr<QZBLETransport>& transport() const { return transport_; }

    // ---- public streams ----
    async::AsyncStream<QZBLEEvent> events() const;
    /// A new stream per call, subscribed at once: the snapshot current then, followed by each
    /// later change. It holds only the newest snapshot not yet read, so a slow reader skips the
    /// ones in between and its next read gives the latest. After `close()` it yields what it holds
    /// and ends; a stream made after `close()` yields the last snapshot and ends.
    async::AsyncStream<QZConnectionStateSnapshot> stateUpdates() const;
    async::AsyncStream<SessionMap> sessionUpdates() const;

    // ---- scan ----
    async::AsyncThrowingStream<QZBLEDevice> scan();
    async::AsyncThrowingStream<QZBLEDevice> scan(const QZScanOptions& options);
    void stopScan();

    // ---- connect ----
    QZConnectOptions defaultConnectOptions() const;
    std::shared_ptr<QZBLESession> connect(const QZBLEDevice& device);
    std::shared_ptr<QZBLESession> connect(const QZBLEDevice& device, const QZConnectOptions& options);
    std::shared_ptr<QZBLESession> connect(const QZDeviceScanTarget& target);
    std::shared_ptr<QZBLESession> connect(const QZDeviceScanTarget& target, const QZScanOptions& scanOptions,
                                          const QZConnectOptions& connectOptions);
    /// A peripheral the host already holds. The transport must be able to connect such
    /// peripherals; otherwise `QZBLEError::unsupported()` and nothing else happens.
    std::shared_ptr<QZBLESession> connect(const QZExternalPeripheral& external);
    std::shared_ptr<QZBLESession> connect(const QZExternalPeripheral& external,
                                          const QZConnectOptions& options);
    /// A platform peripheral (one the system already knows or has connected); without a name its
    /// own name is used.
    std::shared_ptr<QZBLESession> connect(const std::shared_ptr<platform::Peripheral>& peripheral,
                                          const std::optional<std::string>& name,
                                          const std::optional<std::string>& mac);
    std::shared_ptr<QZBLESession> connect(const std::shared_ptr<platform::Peripheral>& peripheral,
                                          const std::optional<std::string>& name,
                                          const std::optional<std::string>& mac,
                                          const QZConnectOptions& options);

    // ---- ending things (never throw) ----
    void cancelAllConnectionAttempts();
    /// Shuts the client down and returns once it is closed. Called from a thread that close itself
    /// waits for (a session's disconnect handler, a reconnect loop, a connect callback), it does
    /// not wait: it starts the shutdown and returns.
    void close();
    void cleanLocalDeviceInfo(const std::string& mac);
    void cleanLocalDeviceInfo(const QZBLEDeviceInfo& info);
    void unbindDevice(const std::shared_ptr<QZBLESession>& session);
    void disconnect(const QZBLESessionID& sessionID);

    // ---- queries (also after close(): they report what was last held) ----
    /// Every stored session, ordered by session ID text, then by peripheral identifier text. A
    /// connect in progress is listed with its placeholder session until it ends or is ready.
    std::vector<std::shared_ptr<QZBLESession>> connectedSessions() const;
    /// Copies: later changes do not reach them; `stateUpdates()` follows the changes.
    QZConnectionState currentState() const;
    std::unordered_map<QZBLESessionID, QZDeviceConnectionSnapshot> deviceStates() const;

  private:
    friend struct QZBLEClientConnect;

    void stopScanning(bool markStopped, bool emitCancelled);
    void cancelAllPendingConnections(const QZBLEError& error);
    void cancelPendingConnections(const std::vector<struct PendingClientConnection>& connections,
                                  const QZBLEError& error);
    void closeNow();
    std::shared_ptr<QZBLESession> connectDevice(const QZBLEDevice& device, const QZConnectOptions& options,
                                                bool isReconnect);
    std::shared_ptr<QZBLESession> connectExternal(const QZExternalPeripheral& external,
                                                  const QZConnectOptions& options, bool isReconnect);
    void log(int level, const std::string& message) const;

    const QZBLEConfig configuration_;
    const SessionDependencies sessionDependencies_;
    const SessionFeatureConfiguration sessionFeatureConfiguration_;
    std::shared_ptr<QZBLETransport> transport_;
    std::shared_ptr<QZBLEEventStream> eventStream_;
    std::shared_ptr<QZConnectionStateStore> stateStore_;
    std::shared_ptr<QZBLELogger> logger_;
    std::shared_ptr<const ClientSessionAccess> sessionAccess_;
    std::shared_ptr<ConnectionSlotStore> connectionSlots_;
    std::shared_ptr<LegacyTransportSessionGate> legacySessionGate_;
    std::shared_ptr<TransportCompletionFence> transportCompletionFence_;
    std::shared_ptr<QZBLEClientLifecycle> lifecycle_;
    std::shared_ptr<QZBLEScanGate> scanGate_;
    std::shared_ptr<QZPayCodeClientOwnerGate> payCodeOwnerGate_;
    std::shared_ptr<PendingConnectionCleanup> cleanup_;
};

}  // namespace qzble

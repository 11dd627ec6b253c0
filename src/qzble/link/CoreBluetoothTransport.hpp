#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/BLEServiceConfiguration.hpp"
#include "qzble/link/ConnectionPreparationGate.hpp"
#include "qzble/link/ConnectionToken.hpp"
#include "qzble/link/CoreBluetoothScanRequestState.hpp"
#include "qzble/link/PendingTransportConnection.hpp"
#include "qzble/link/PeripheralGenerationSequence.hpp"
#include "qzble/link/PeripheralRegistry.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/link/TransportConnectionOperation.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZConnectionState.hpp"
#include "qzble/model/QZScanOptions.hpp"
#include "qzble/platform/bluetooth/CentralManager.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

namespace async {
class SerialQueue;
}

class CoreBluetoothPeripheralSession;
class PeripheralConnectionOwnership;
class QZBLEEventStream;

/// The library's Bluetooth LE central: scans, connects peripherals, prepares each one's command
/// channel and hands every connected device over as a transport session.
///
/// All mutable state lives on `queue`, on which the central manager also delivers its callbacks
/// and every peripheral session and command queue runs. Public operations may be called from any
/// task: they submit work to the queue and wait on a continuation, never on the queue.
///
/// Host code reached from the link (the logger, the secondary-channel notify and write-ready
/// handlers) runs on `queue`. A blocking call of the link made there (connect, disconnect,
/// cancelConnection, a command's execute, the peripheral session's operations) could never
/// complete, so it fails at once with `QZBLEError::protocolInvalidMessage` naming the call. Host
/// code that throws is dropped at the call-out (a handler's throw is logged as a warning).
/// Make it with `std::make_shared`.
class CoreBluetoothTransport final : public QZBLEExternalPeripheralTransport,
                                     public QZBLEOperationScopedExternalPeripheralTransport,
                                     public platform::CentralManagerDelegate,
                                     public std::enable_shared_from_this<CoreBluetoothTransport> {
  public:
    /// Creates no central manager: the first scan or connect makes one with
    /// `centralManagerFactory`. Without a factory the transport runs as on a platform without
    /// Bluetooth LE: its central is `unsupported`, so scans and connects fail with
    /// `QZBLEError::bluetoothUnavailable`. `reconnectQuarantine` is accepted for the client's sake
    /// and not used.
    CoreBluetoothTransport(BLEServiceConfiguration serviceConfiguration,
                           BLEAdvertisementParser advertisementParser, BLEPacketizer packetizer,
                           std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
                           std::shared_ptr<async::SerialQueue> queue, double reconnectQuarantine,
                           std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory);
    ~CoreBluetoothTransport() override;
    CoreBluetoothTransport(const CoreBluetoothTransport&) = delete;
    CoreBluetoothTransport& operator=(const CoreBluetoothTransport&) = delete;

    // ---- QZBLETransport ----

    /// A new subscriber of the transport's shared event stream. The transport itself emits only
    /// `connectionStateChanged(idle)` there, whenever the central reports powered on.
    async::AsyncStream<QZBLEEvent> events() override;
    /// A consumer of the transport-wide raw-data stream. The transport never yields to it nor
    /// ends it: each connection's notifications travel on its own transport session.
    async::AsyncStream<Bytes> rawDataStream() override;
    /// Starts one scan request. The stream fails with `scanInProgress` while another is open, with
    /// the power or permission error when Bluetooth is unusable, and with `scanTimedOut` when the
    /// time-out runs out; it ends normally after `stopScan()`. Ending the stream from the consumer
    /// side stops this request (and never a later one).
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions& options) override;
    void stopScan() override;
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice& device,
                                                const QZConnectOptions& options) override;
    void disconnect(const QZBLEDevice& device) override;
    /// Always fails with `QZBLEError::unsupported()`.
    std::shared_ptr<BLECommandExecutor> executor(const std::string& serviceUUID,
                                                 const std::string& writeCharUUID,
                                                 const std::string& notifyCharUUID) override;

    // ---- session transports ----

    QZBLETransportSession connectSession(const QZBLEDevice& device, const QZConnectOptions& options) override;
    QZBLETransportSession connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                 const QZConnectOptions& options) override;
    QZBLETransportSession connectSession(
        const QZBLEDevice& device, const QZConnectOptions& options,
        const std::shared_ptr<TransportConnectionOperation>& operation) override;
    QZBLETransportSession connectSessionExternal(
        const QZExternalPeripheral& peripheral, const QZConnectOptions& options,
        const std::shared_ptr<TransportConnectionOperation>& operation) override;
    void cancelConnection(const UUID& operationID, const UUID& deviceID) override;
    void disconnect(const ConnectionToken& token) override;

    /// The options of the platform connect: transport bridging unless the caller turned it off,
    /// in which case no options at all.
    static std::optional<platform::ConnectPeripheralOptions> connectOptionsDictionary(
        const std::optional<QZConnectOptions>& options);

    // ---- central manager delegate (called on `queue`) ----

    void centralManagerDidUpdateState(platform::CentralManager& central) override;
    void centralManagerDidDiscover(platform::CentralManager& central,
                                   const std::shared_ptr<platform::Peripheral>& peripheral,
                                   const platform::AdvertisementData& advertisementData,
                                   std::int64_t rssi) override;
    void centralManagerDidConnect(platform::CentralManager& central,
                                  const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void centralManagerDidFailToConnect(platform::CentralManager& central,
                                        const std::shared_ptr<platform::Peripheral>& peripheral,
                                        std::exception_ptr error) override;
    void centralManagerDidDisconnectPeripheral(platform::CentralManager& central,
                                               const std::shared_ptr<platform::Peripheral>& peripheral,
                                               std::exception_ptr error) override;

  private:
    friend struct CoreBluetoothTransportTestAccess;

    using PeripheralPtr = std::shared_ptr<platform::Peripheral>;
    using OperationPtr = std::shared_ptr<TransportConnectionOperation>;

    /// One wait for the central to become usable.
    struct CentralStateWaiter {
        UUID id;
        UUID operationID;
        PendingTransportConnection<void> pending;
        /// When set, called on the queue right after `pending` is resumed: the connect that waits
        /// goes on in the same queue turn instead of a waiting task.
        std::function<void(std::exception_ptr)> onResumed;
    };

    /// One connect attempt and, once it succeeded, the live link.
    struct PeripheralSlot {
        PeripheralPtr peripheral;
        OperationPtr operation;
        QZBLESessionID sessionID;
        ConnectionToken token;
        std::shared_ptr<QZBLEEventStream> eventStream;
        std::shared_ptr<TransportSessionLifecycle> lifecycle;
        async::AsyncStream<Bytes>::Continuation rawDataContinuation;
        /// Handed to the transport session by the ready step.
        std::optional<async::AsyncStream<Bytes>> rawDataStream;
        QZConnectOptions connectOptions;
        QZBLEConnectionLogContext connectionLogContext;
        PendingTransportConnection<QZBLETransportSession> pendingConnection;
        ConnectionPreparationGate preparationGate;
        std::shared_ptr<CoreBluetoothPeripheralSession> session;
        std::optional<async::ScheduledJob> timeoutTask;
        bool hasRetriedAfterManagerEpochReset = false;
    };
    using SlotPtr = std::shared_ptr<PeripheralSlot>;

    // Central manager and power state.
    void createCentralManager();
    void ensurePoweredOn(const OperationPtr& operation);
    void checkCentralState(const std::shared_ptr<CentralStateWaiter>& waiter, const OperationPtr& operation);
    static void resumeWaiter(const std::shared_ptr<CentralStateWaiter>& waiter, std::exception_ptr error);
    void startConnect(const QZBLEDevice& device, const QZConnectOptions& options,
                      const PeripheralPtr& preferredPeripheral, const OperationPtr& operation,
                      const async::Continuation<QZBLETransportSession>& continuation);
    void dropCentralAfterBluetoothLoss(std::int64_t rawState);
    void endConnectionsAfterReset();
    void resumeCentralStateWaiters();

    // Scanning.
    void handleScanRequest(const async::AsyncStream<QZBLEDevice>::Continuation& continuation,
                           const QZScanOptions& options, std::uint64_t requestID);
    void startScanning(const QZScanOptions& options);
    void armScanTimeout(std::uint64_t nanoseconds, std::uint64_t generation);
    void scanTimeoutFired(std::uint64_t generation);
    void failScan(const QZBLEError& error);
    void finishScan();
    void endScan(std::exception_ptr error);
    void stopScanRequest(std::uint64_t requestID);
    bool matchesScanFilters(const QZBLEDevice& device, const std::optional<std::string>& localName,
                            const std::optional<std::string>& peripheralName) const;

    // Manager epochs.
    void rotateManagerEpochIfIdle();
    void resetManagerEpoch(const UUID& peripheralID, const UUID& operationID);
    void resumeOperationsAwaitingManager();
    void discardCentralManager();

    // Connect pipeline.
    QZBLETransportSession connectSessionWith(const QZBLEDevice& device, const QZConnectOptions& options,
                                             const PeripheralPtr& preferredPeripheral,
                                             const OperationPtr& operation);
    void unregisterOperation(const OperationPtr& operation);
    void resolveAndBeginConnection(const QZBLEDevice& device, const QZConnectOptions& options,
                                   const PeripheralPtr& preferredPeripheral, const OperationPtr& operation,
                                   const async::Continuation<QZBLETransportSession>& continuation);
    void beginConnection(const QZBLEDevice& device, const PeripheralPtr& peripheral,
                         const OperationPtr& operation, std::uint64_t generation,
                         const QZConnectOptions& options,
                         const async::Continuation<QZBLETransportSession>& continuation);
    void admitConnection(const SlotPtr& slot);
    void supersede(const SlotPtr& slot);
    void activateConnection(const SlotPtr& slot, bool allowingTransitionalState);
    void finishSlot(const SlotPtr& slot, const QZBLEError& error,
                    const std::optional<QZConnectionState>& state);
    std::shared_ptr<PeripheralConnectionOwnership> connectionOwnership(const UUID& peripheralID);
    SlotPtr slotFor(const UUID& operationID) const;

    // Time-out, cancellation and drain.
    void scheduleConnectTimeout(const SlotPtr& slot);
    void handleConnectTimeout(const SlotPtr& slot);
    void issueDrain(const UUID& peripheralID, const PeripheralPtr& peripheral);
    void handleDrainTimeout(const UUID& peripheralID, const UUID& operationID);
    void cancelOperation(const OperationPtr& operation, const UUID& deviceID);
    void cancelCentralStateWaiters(const UUID& operationID);

    // Connection events and disconnect.
    void handleConnected(const PeripheralPtr& peripheral, const SlotPtr& slot);
    void handlePreparationReady(const PeripheralPtr& peripheral, const SlotPtr& slot,
                                const std::shared_ptr<CoreBluetoothPeripheralSession>& session);
    void handlePreparationFailure(const PeripheralPtr& peripheral, const SlotPtr& slot,
                                  std::exception_ptr error);
    void endOperation(const UUID& operationID, const UUID& peripheralID, const QZBLEError& error,
                      const std::optional<QZConnectionState>& state);
    void handleLinkEnded(platform::CentralManager& central, const PeripheralPtr& peripheral,
                         std::exception_ptr error, bool failedToConnect);
    bool slotOwnsPeripheral(const SlotPtr& slot, const PeripheralPtr& peripheral) const;
    bool hasOtherCentralActivity(const UUID& peripheralID, const UUID& excludedOperationID) const;
    static std::string cbErrorDetail(const std::exception_ptr& error);

    void log(QZBLELogLevel level, const std::string& message) const;
    void logConnection(QZBLELogLevel level, const SlotPtr& slot, const std::string& stage,
                       const std::optional<std::string>& errorCode = std::nullopt,
                       const std::optional<std::string>& detail = std::nullopt) const;

    // Fixed.
    const BLEServiceConfiguration serviceConfiguration_;
    const BLEAdvertisementParser advertisementParser_;
    const std::shared_ptr<async::SerialQueue> queue_;
    const BLEPacketizer packetizer_;
    const std::shared_ptr<QZBLELogger> logger_;
    const std::shared_ptr<QZBLEEventStream> eventStream_;
    const std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory_;

    // Only touched on `queue_`.
    std::shared_ptr<platform::CentralManager> centralManager_;
    std::map<UUID, std::shared_ptr<CentralStateWaiter>> centralStateWaiters_;
    std::optional<async::AsyncStream<QZBLEDevice>::Continuation> scanContinuation_;
    std::uint64_t scanRequestID_ = 0;
    std::optional<async::ScheduledJob> scanTimeoutTask_;
    std::optional<QZScanOptions> activeScanOptions_;
    CoreBluetoothScanRequestState scanRequestState_;
    std::uint64_t scanGeneration_ = 0;
    PeripheralRegistry<platform::Peripheral> peripheralRegistry_;
    std::map<UUID, SlotPtr> slotsByOperationID_;
    std::map<UUID, std::shared_ptr<PeripheralConnectionOwnership>> ownershipByPeripheralID_;
    std::map<UUID, PeripheralPtr> drainingPeripheralByID_;
    std::set<UUID> stalePeripheralIDs_;
    std::set<UUID> operationsAwaitingManager_;
    std::map<UUID, OperationPtr> registeredOperationsByID_;
    std::map<UUID, UUID> operationDeviceIDs_;
    PeripheralGenerationSequence generationSequence_;
    bool isRotatingManagerEpoch_ = false;
    std::optional<std::uint64_t> scanDeadlineUptimeNanoseconds_;

    // Any thread.
    std::atomic<std::uint64_t> nextScanRequestID_{1};
    std::mutex rawDataMutex_;
    std::vector<async::AsyncStream<Bytes>::Continuation> rawDataContinuations_;
};

}  // namespace qzble

/*
 * Groups the transport's fields by who may touch them. Collaborators are const and set once at
 * construction. The central manager, connection records and scan fields are plain members with no
 * lock, relying on the queue alone. A counter for scan requests is atomic, and the raw-data
 * continuations sit behind their own mutex. Steps are grouped by concern: power, scanning, manager
 * epochs, the connect pipeline, time-outs and drains, and link events. Work that starts off the
 * queue enters through onQueue.
 */
#pragma once

// The private state of CoreBluetoothTransport and the steps that work on it. Only the transport's
// own sources include this.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/CoreBluetoothScanRequestState.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/link/PeripheralGenerationSequence.hpp"
#include "qzble/link/detail/TransportRecords.hpp"
#include "qzble/model/BLEServiceConfiguration.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZConnectionState.hpp"
#include "qzble/model/QZScanOptions.hpp"

namespace qzble {

/// Everything the transport keeps. Mutable fields live on `queue` (the central manager delivers
/// there too); the raw-data ends are the only state touched from any thread, under their lock.
/// Queue jobs hold the transport (`self()`), never the state alone, so the state is never used
/// after the transport's destructor handed what is open to its last job.
struct CoreBluetoothTransport::State {
    using PeripheralPtr = std::shared_ptr<platform::Peripheral>;
    using OperationPtr = std::shared_ptr<TransportConnectionOperation>;
    using RecordPtr = detail::TransportRecords::OperationPtr;

    // The transport passes itself as owner; only this reference connects the state back to it.
    State(CoreBluetoothTransport& owner, BLEServiceConfiguration serviceConfiguration,
          BLEAdvertisementParser advertisementParser, BLEPacketizer packetizer,
          std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
          std::shared_ptr<async::SerialQueue> queue,
          std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory);

    // shared_from_this needs the transport to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    std::shared_ptr<CoreBluetoothTransport> self() const { return owner.shared_from_this(); }
    // Unlike self, this does not keep the transport alive and never throws; an expired pointer
    // means the transport is gone.
    std::weak_ptr<CoreBluetoothTransport> weakSelf() const { return owner.weak_from_this(); }
    /// Runs `step` on the queue with the state, holding the transport until it ran.
    template <class Step>
    void onQueue(Step step) const {
        // The captured shared_ptr keeps the transport, and so *state_, alive until the step has
        // run, even if every other owner let go meanwhile.
        queue->async([transport = self(), step = std::move(step)]() mutable { step(*transport->state_); });
    }
    // Compares identity by address, so a callback from any other manager object is told apart.
    // With no manager held, the result is false.
    bool isCurrentCentral(const platform::CentralManager& central) const {
        return centralManager && &central == centralManager.get();
    }

    // Central manager and power state.
    void createCentralManager();
    void checkCentralState(const RecordPtr& record);
    void powerResolved(const RecordPtr& record, std::exception_ptr error);
    void resumePowerWaiters(const std::optional<QZBLEError>& error);
    void centralStateDidUpdate(platform::CentralManager& central);
    void dropCentralAfterBluetoothLoss(std::int64_t rawState);
    void endConnectionsAfterReset();

    // Scanning.
    void handleScanRequest(const async::AsyncStream<QZBLEDevice>::Continuation& continuation,
                           const QZScanOptions& options, std::uint64_t requestID);
    void startScanning(const QZScanOptions& options);
    void armScanTimeout(std::uint64_t nanoseconds, std::uint64_t generation);
    void scanTimeoutFired(std::uint64_t generation);
    void endScan(std::exception_ptr error);
    void discovered(platform::CentralManager& central, const PeripheralPtr& peripheral,
                    const platform::AdvertisementData& advertisementData, std::int64_t rssi);
    bool matchesScanFilters(const QZBLEDevice& device, const std::optional<std::string>& localName,
                            const std::optional<std::string>& peripheralName) const;

    // Manager epochs.
    void rotateManagerEpochIfIdle();
    void resetManagerEpoch(const UUID& peripheralID, const RecordPtr& record);
    void resumeOperationsAwaitingCentral();
    void discardCentralManager();

    // Connect pipeline.
    QZBLETransportSession connect(const QZBLEDevice& device, const QZConnectOptions& options,
                                  const PeripheralPtr& preferredPeripheral, const OperationPtr& operation);
    void startConnect(const RecordPtr& record);
    void callerReturned(const OperationPtr& operation);
    void failBeforeConnection(const RecordPtr& record, const QZBLEError& error);
    void resolveAndBeginConnection(const RecordPtr& record);
    void beginConnection(const RecordPtr& record, const PeripheralPtr& peripheral, std::uint64_t generation);
    void admitConnection(const RecordPtr& record);
    void supersede(const RecordPtr& record);
    void activateConnection(const RecordPtr& record, bool allowingTransitionalState);
    void finish(const RecordPtr& record, const QZBLEError& error,
                const std::optional<QZConnectionState>& state);
    // The excluded ID lets an operation leave itself out when it asks whether the peripheral has
    // other activity.
    bool hasOtherCentralActivity(const UUID& peripheralID, const UUID& excludedOperationID) const;

    // Time-out, cancellation and drain.
    void scheduleConnectTimeout(const RecordPtr& record);
    void handleConnectTimeout(const RecordPtr& record);
    void issueDrain(const UUID& peripheralID, const PeripheralPtr& peripheral);
    void handleDrainTimeout(const UUID& peripheralID, const RecordPtr& record);

    // Connection events and disconnect.
    void connected(platform::CentralManager& central, const PeripheralPtr& peripheral);
    void handleConnected(const PeripheralPtr& peripheral, const RecordPtr& record);
    void handlePreparationReady(const PeripheralPtr& peripheral, const RecordPtr& record,
                                const std::shared_ptr<CoreBluetoothPeripheralSession>& session);
    void handlePreparationFailure(const PeripheralPtr& peripheral, const RecordPtr& record,
                                  std::exception_ptr error);
    void endOperation(const UUID& operationID, const UUID& peripheralID, const QZBLEError& error,
                      const std::optional<QZConnectionState>& state);
    void handleLinkEnded(platform::CentralManager& central, const PeripheralPtr& peripheral,
                         std::exception_ptr error, bool failedToConnect);
    bool ownsPeripheral(const RecordPtr& record, const PeripheralPtr& peripheral);

    void log(QZBLELogLevel level, const std::string& message) const;
    void logConnection(QZBLELogLevel level, const RecordPtr& record, const std::string& stage,
                       const std::optional<std::string>& errorCode = std::nullopt,
                       const std::optional<std::string>& detail = std::nullopt) const;

    // This is a plain reference rather than an owning pointer; self and weakSelf reach the
    // transport's shared ownership through it.
    CoreBluetoothTransport& owner;

    // Fixed.
    const BLEServiceConfiguration serviceConfiguration;
    const BLEAdvertisementParser advertisementParser;
    // Every mutable field below is read and written only by jobs on this queue.
    const std::shared_ptr<async::SerialQueue> queue;
    const BLEPacketizer packetizer;
    const std::shared_ptr<QZBLELogger> logger;
    const std::shared_ptr<QZBLEEventStream> eventStream;
    // The factory is kept because createCentralManager may build a new manager, for example after
    // discardCentralManager.
    const std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory;

    // Only touched on `queue`.
    std::shared_ptr<platform::CentralManager> centralManager;
    detail::TransportRecords records;
    PeripheralGenerationSequence generationSequence;
    bool isRotatingManagerEpoch = false;
    // The open scan request.
    std::optional<async::AsyncStream<QZBLEDevice>::Continuation> scanContinuation;
    // Identifies the open scan request; handleScanRequest receives the ID of the request it
    // serves.
    std::uint64_t scanRequestID = 0;
    std::optional<async::ScheduledJob> scanTimeoutTask;
    std::optional<QZScanOptions> activeScanOptions;
    CoreBluetoothScanRequestState scanRequestState;
    // armScanTimeout and scanTimeoutFired both carry a generation, which can be compared with this
    // counter when the timeout fires.
    std::uint64_t scanGeneration = 0;
    std::optional<std::uint64_t> scanDeadlineUptimeNanoseconds;

    // Any thread.
    std::atomic<std::uint64_t> nextScanRequestID{1};
    // Guards rawDataContinuations, which are reached from threads other than the queue.
    std::mutex rawDataMutex;
    // This is a vector, so several raw-data streams can be open at once.
    std::vector<async::AsyncStream<Bytes>::Continuation> rawDataContinuations;
};

}  // namespace qzble

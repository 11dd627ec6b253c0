#pragma once

// The transport's bookkeeping: one record per peripheral, one per connect operation. Only the
// transport's own sources and their tests include this.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/PendingTransportConnection.hpp"
#include "qzble/link/PeripheralConnectionOwnership.hpp"
#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/link/TransportConnectionOperation.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/link/detail/TransportOperationProgress.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/platform/bluetooth/CentralManager.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

class CoreBluetoothPeripheralSession;

namespace detail {

/// What the transport knows of one peripheral under the current central.
struct PeripheralRecord {
    /// The object discovery, retrieval or a caller gave for this identifier.
    std::shared_ptr<platform::Peripheral> known;
    /// Which operation owns the link; absent until a connect touches the peripheral.
    std::optional<PeripheralConnectionOwnership> ownership;
    /// The residual link being taken down, while the ownership drains.
    std::shared_ptr<platform::Peripheral> draining;
    /// Its drain never ended: connects are refused until the central is replaced.
    bool stale = false;

    /// The ownership, made idle on first use.
    PeripheralConnectionOwnership& owner() { return ownership ? *ownership : ownership.emplace(); }
    /// Forgets the link (ownership, drain and mark) but keeps `known`.
    void forgetLink() {
        ownership.reset();
        draining.reset();
        stale = false;
    }
    bool isEmpty() const { return !known && !ownership && !draining && !stale; }
};

/// One connection of an operation, from the moment its peripheral was resolved.
struct ConnectionRecord {
    std::shared_ptr<platform::Peripheral> peripheral;
    QZBLESessionID sessionID;
    ConnectionToken token;
    std::shared_ptr<QZBLEEventStream> eventStream;
    /// Published to the transport session; finished, and let go, when the record ends.
    std::shared_ptr<TransportSessionLifecycle> lifecycle;
    async::AsyncStream<Bytes>::Continuation rawDataContinuation;
    /// Handed to the transport session on delivery.
    std::optional<async::AsyncStream<Bytes>> rawDataStream;
    QZBLEConnectionLogContext connectionLogContext;
    std::shared_ptr<CoreBluetoothPeripheralSession> session;
    std::optional<async::ScheduledJob> timeout;
};

/// One connect operation: what was asked, where it stands, its waiting caller and, once it began,
/// its connection.
struct OperationRecord {
    OperationRecord(std::shared_ptr<TransportConnectionOperation> operation, QZBLEDevice device,
                    QZConnectOptions options, std::shared_ptr<platform::Peripheral> preferredPeripheral,
                    async::Continuation<QZBLETransportSession> caller)
        : operation(std::move(operation)),
          device(std::move(device)),
          options(std::move(options)),
          preferredPeripheral(std::move(preferredPeripheral)),
          caller(std::move(caller)) {}

    const std::shared_ptr<TransportConnectionOperation> operation;
    const QZBLEDevice device;
    const QZConnectOptions options;
    const std::shared_ptr<platform::Peripheral> preferredPeripheral;
    TransportOperationProgress progress;
    PendingTransportConnection<QZBLETransportSession> caller;
    std::optional<ConnectionRecord> connection;

    const UUID& id() const { return operation->id; }
    /// The identifier of the peripheral the operation connects.
    const UUID& peripheralID() const { return device.id; }
};

/// Every record of one transport. Confined to the transport's queue; no lock. The queries are
/// plain reads, so they can be checked without a transport.
class TransportRecords {
  public:
    using OperationPtr = std::shared_ptr<OperationRecord>;

    std::map<UUID, OperationPtr> operations;
    std::map<UUID, PeripheralRecord> peripherals;

    /// The record of `operationID`, whatever its stage.
    OperationPtr find(const UUID& operationID) const;
    /// The record of `operationID` while its connection is live.
    OperationPtr live(const UUID& operationID) const;
    /// Every record whose connection is live, in identifier order.
    std::vector<OperationPtr> liveConnections() const;
    /// Every record in `stage`, in identifier order.
    std::vector<OperationPtr> inStage(TransportOperationProgress::Stage stage) const;
    /// Drops `record` once nothing needs it (see `TransportOperationProgress::isDisposable`).
    void disposeIfDone(const OperationPtr& record);

    /// The peripheral's record, made empty on first use.
    PeripheralRecord& peripheral(const UUID& peripheralID) { return peripherals[peripheralID]; }
    /// The peripheral's record, or null.
    PeripheralRecord* findPeripheral(const UUID& peripheralID);
    /// Drops the peripheral's record when nothing is left in it.
    void compact(const UUID& peripheralID);
    /// Forgets every link (ownerships, drains, marks); the known peripheral objects stay.
    void forgetLinks();

    /// The object for `identifier`: `preferred` when it matches, else the known one, else the first
    /// match `central` retrieves (none without a central). What is found is remembered.
    std::shared_ptr<platform::Peripheral> resolve(const UUID& identifier,
                                                  const std::shared_ptr<platform::Peripheral>& preferred,
                                                  platform::CentralManager* central);

    /// No operation is recorded: no caller waits and no connection is live.
    bool isIdle() const { return operations.empty(); }
    bool isStale(const UUID& peripheralID) const;
    bool hasStale() const;
    /// Another operation, on another peripheral, waits for its caller or holds a live connection.
    bool hasOtherActivity(const UUID& peripheralID, const UUID& excludedOperationID) const;
};

}  // namespace detail
}  // namespace qzble

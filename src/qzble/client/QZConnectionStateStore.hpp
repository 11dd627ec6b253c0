#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZConnectionState.hpp"
#include "qzble/model/QZConnectionStateSnapshot.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

struct QZBLEDevice;

/// The client's connection states for the host: one current state and the latest snapshot of
/// each device, published to any number of snapshot streams. It only records and publishes;
/// emitting events is the caller's business.
///
/// Any thread may call anything. Snapshots are yielded to the subscribers inside the lock (a
/// yield never blocks and runs no foreign code), so every subscriber receives them in the order
/// they were recorded and the newest one is always the last it gets; streams are finished and
/// dropped only after the lock is released, so a termination handler may call back in.
class QZConnectionStateStore : public std::enable_shared_from_this<QZConnectionStateStore> {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using SnapshotStream = async::AsyncStream<QZConnectionStateSnapshot>;

    static std::shared_ptr<QZConnectionStateStore> make(Clock currentDate);
    QZConnectionStateStore(const QZConnectionStateStore&) = delete;
    QZConnectionStateStore& operator=(const QZConnectionStateStore&) = delete;

    /// Records `state` as the current state and, for a state with a session ID, as that device's
    /// snapshot (with `device`, or the device already recorded for the ID); then publishes.
    void update(const QZConnectionState& state, const std::optional<QZBLEDevice>& device,
                QZConnectionPurpose purpose);
    /// True when this scan switched an idle client to scanning.
    bool beginScan(const UUID& token);
    /// The restored state when the last scan ended and the client was still scanning.
    std::optional<QZConnectionState> endScan(const UUID& token);
    /// Drops every scan; the restored state when there were scans and the client was scanning.
    std::optional<QZConnectionState> endAllScans();
    struct AllScansEnded {
        /// Whether any scan was running.
        bool hadScans = false;
        std::optional<QZConnectionState> restored;
    };
    /// Whether any scan is running.
    bool hasScans() const;
    /// `endAllScans()` that also tells whether there was anything to end.
    AllScansEnded endAllScansAndReport();

    /// Subscribes a stream's producer end: it first receives the current snapshot; once the store
    /// is finished it receives that one snapshot and ends.
    void addContinuation(const SnapshotStream::Continuation& continuation);
    /// A new stream keeping only the newest undelivered snapshot, subscribed at once.
    SnapshotStream makeStream();
    /// Ends every subscriber once; recording goes on.
    void finish();

    QZConnectionState currentState() const;
    std::unordered_map<QZBLESessionID, QZDeviceConnectionSnapshot> deviceStates() const;
    /// For diagnostics: registered subscribers.
    std::size_t subscriberCount() const;

  private:
    explicit QZConnectionStateStore(Clock currentDate) : currentDate_(std::move(currentDate)) {}

    /// Caller holds the lock.
    void publishLocked() const;
    void removeContinuation(const UUID& id);

    mutable std::mutex mutex_;
    const Clock currentDate_;
    QZConnectionStateSnapshot snapshot_{QZConnectionState::idle(), {}};
    std::unordered_map<UUID, SnapshotStream::Continuation> continuations_;
    bool isFinished_ = false;
    std::set<UUID> activeScanTokens_;
    std::optional<QZConnectionState> stateBeforeScanning_;
};

}  // namespace qzble

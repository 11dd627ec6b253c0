/*
 * Keeps the latest connection snapshot, which is the current state plus a record for each session,
 * and yields each change to every subscriber while holding the lock, so updates arrive in order.
 * Scans are counted by token: the first token saves the state to restore, the state only switches
 * to scanning from idle, and the last token restores it. After finish, later subscribers get one
 * snapshot and then end.
 */
#include "qzble/client/QZConnectionStateStore.hpp"

#include <utility>
#include <vector>

#include "qzble/model/QZBLEDevice.hpp"

namespace qzble {

std::shared_ptr<QZConnectionStateStore> QZConnectionStateStore::make(Clock currentDate) {
    // Shared ownership is required because addContinuation takes weak_from_this.
    return std::shared_ptr<QZConnectionStateStore>(new QZConnectionStateStore(std::move(currentDate)));
}

void QZConnectionStateStore::publishLocked() const {
    for (const auto& [id, continuation] : continuations_) continuation.yield(snapshot_);
}

void QZConnectionStateStore::update(const QZConnectionState& state, const std::optional<QZBLEDevice>& device,
                                    QZConnectionPurpose purpose) {
    // The clock is read before locking, so the stored time can be earlier than the moment the
    // snapshot is replaced.
    const auto now = currentDate_();
    std::lock_guard lock(mutex_);
    if (const auto sessionID = state.sessionID()) {
        // Without a device, the session's earlier record supplies one. A session never seen with a
        // device gets no record, but the current state still changes.
        std::optional<QZBLEDevice> known = device;
        if (!known) {
            if (auto existing = snapshot_.deviceStates.find(*sessionID);
                existing != snapshot_.deviceStates.end()) {
                known = existing->second.device;
            }
        }
        if (known) {
            // Ending states always store firstConnect, whatever purpose was passed.
            const bool ending = state.is<QZConnectionState::Disconnecting>() ||
                                state.is<QZConnectionState::Disconnected>() ||
                                state.is<QZConnectionState::Failed>();
            snapshot_.deviceStates.insert_or_assign(
                *sessionID, QZDeviceConnectionSnapshot(*sessionID, std::move(*known), state,
                                                       ending ? QZConnectionPurpose::firstConnect : purpose,
                                                       state.disconnectReason(), now));
        }
    }
    snapshot_.current = state;
    publishLocked();
}

bool QZConnectionStateStore::beginScan(const UUID& token) {
    std::lock_guard lock(mutex_);
    if (!activeScanTokens_.insert(token).second) return false;
    // Only the first token saves the pre-scan state. A scanning state is saved as idle, so the
    // last endScan never restores scanning.
    if (activeScanTokens_.size() == 1) {
        stateBeforeScanning_ = snapshot_.current.is<QZConnectionState::Scanning>() ? QZConnectionState::idle()
                                                                                   : snapshot_.current;
    }
    // A second token, or a scan begun while not idle, is still counted, but it returns false and
    // publishes nothing.
    if (!snapshot_.current.is<QZConnectionState::Idle>()) return false;
    snapshot_.current = QZConnectionState::scanning();
    publishLocked();
    return true;
}

std::optional<QZConnectionState> QZConnectionStateStore::endScan(const UUID& token) {
    std::lock_guard lock(mutex_);
    // Unknown tokens and all tokens but the last return none. For example, with tokens A and B,
    // endScan(A) gives none and endScan(B) restores.
    if (activeScanTokens_.erase(token) == 0) return std::nullopt;
    if (!activeScanTokens_.empty()) return std::nullopt;
    QZConnectionState restored =
        std::exchange(stateBeforeScanning_, std::nullopt).value_or(QZConnectionState::idle());
    // The saved state is cleared even if an update has already moved the store out of scanning. In
    // that case nothing is restored or published.
    if (!snapshot_.current.is<QZConnectionState::Scanning>()) return std::nullopt;
    snapshot_.current = restored;
    publishLocked();
    return restored;
}

std::optional<QZConnectionState> QZConnectionStateStore::endAllScans() {
    return endAllScansAndReport().restored;
}

bool QZConnectionStateStore::hasScans() const {
    std::lock_guard lock(mutex_);
    return !activeScanTokens_.empty();
}

QZConnectionStateStore::AllScansEnded QZConnectionStateStore::endAllScansAndReport() {
    std::lock_guard lock(mutex_);
    const bool hadScans = !activeScanTokens_.empty();
    activeScanTokens_.clear();
    QZConnectionState restored =
        std::exchange(stateBeforeScanning_, std::nullopt).value_or(QZConnectionState::idle());
    // hadScans tells the caller whether any scan was dropped, even when no state was restored.
    if (!hadScans || !snapshot_.current.is<QZConnectionState::Scanning>()) return {hadScans, std::nullopt};
    snapshot_.current = restored;
    publishLocked();
    return {true, restored};
}

void QZConnectionStateStore::addContinuation(const SnapshotStream::Continuation& continuation) {
    const UUID id = UUID::random();
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        // A subscriber added after finish is not stored, but it still gets the current snapshot
        // and is then finished outside the lock.
        finished = isFinished_;
        if (!finished) continuations_.insert_or_assign(id, continuation);
        continuation.yield(snapshot_);  // inside the lock: never overtakes a later publication
    }
    if (finished) continuation.finish();
    // The weak reference stops a terminated stream from keeping the store alive or touching it
    // after it is gone.
    continuation.setOnTermination([store = weak_from_this(), id](async::StreamTermination) {
        if (auto strong = store.lock()) strong->removeContinuation(id);
    });
}

QZConnectionStateStore::SnapshotStream QZConnectionStateStore::makeStream() {
    auto [stream, continuation] = SnapshotStream::makeStream(async::BufferingPolicy::newest(1));
    addContinuation(continuation);
    return std::move(stream);
}

void QZConnectionStateStore::removeContinuation(const UUID& id) {
    SnapshotStream::Continuation removed;  // dropped after the lock is released
    std::lock_guard lock(mutex_);
    if (auto it = continuations_.find(id); it != continuations_.end()) {
        removed = std::move(it->second);
        continuations_.erase(it);
    }
}

void QZConnectionStateStore::finish() {
    std::unordered_map<UUID, SnapshotStream::Continuation> finishing;
    {
        std::lock_guard lock(mutex_);
        if (isFinished_) return;
        isFinished_ = true;
        // Swapping empties the map, so a later removeContinuation finds nothing, and each stream
        // is finished outside the lock.
        finishing.swap(continuations_);
    }
    for (const auto& [id, continuation] : finishing) continuation.finish();
}

QZConnectionState QZConnectionStateStore::currentState() const {
    std::lock_guard lock(mutex_);
    return snapshot_.current;
}

std::unordered_map<QZBLESessionID, QZDeviceConnectionSnapshot> QZConnectionStateStore::deviceStates() const {
    std::lock_guard lock(mutex_);
    return snapshot_.deviceStates;
}

std::size_t QZConnectionStateStore::subscriberCount() const {
    std::lock_guard lock(mutex_);
    return continuations_.size();
}

}  // namespace qzble

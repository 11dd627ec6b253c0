/*
 * Keeps the client's connection bookkeeping under one mutex. It tracks admitted connect attempts
 * (with pending counts per ID and a device limit), stored sessions keyed by connection token,
 * pending connections, one reconnect task per session ID, and subscribers to the session map.
 * Every change to the stored sessions publishes a sorted ID-to-session snapshot to each
 * subscriber. Objects whose release may reach other code (replaced sessions, tasks, continuations)
 * are moved into locals declared before the lock, so they are released only after it is dropped.
 * An attempt swept by a cancel before it registers gets that error back from
 * registerPendingConnection.
 */
#include "qzble/client/ConnectionSlotStore.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "qzble/client/ClientSessionAccess.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

// Built inside a shared_ptr because scheduleReconnect and registerSessionUpdates capture
// weak_from_this, which needs an owning shared_ptr.
std::shared_ptr<ConnectionSlotStore> ConnectionSlotStore::make(
    std::shared_ptr<const ClientSessionAccess> sessionAccess) {
    return std::shared_ptr<ConnectionSlotStore>(new ConnectionSlotStore(std::move(sessionAccess)));
}

ConnectionSlotStore::ConnectionSlotStore(std::shared_ptr<const ClientSessionAccess> sessionAccess)
    : sessionAccess_(std::move(sessionAccess)) {}

ConnectionSlotStore::~ConnectionSlotStore() = default;

// ---- attempts ------------------------------------------------------------------------------

ConnectionSlotStore::ConnectionAttempt ConnectionSlotStore::beginAttempt(
    const QZBLESessionID& sessionID, std::optional<std::int64_t> maxConnectedDevices) {
    std::lock_guard lock(mutex_);
    if (maxConnectedDevices) {
        // The limit counts distinct session IDs that are either stored or have a pending attempt,
        // and an ID already counted is always admitted. Example: with a limit of 2, session A
        // stored and B pending, a new C throws while another attempt of A goes through. A limit of
        // 0 or below refuses every ID not yet known.
        std::unordered_set<QZBLESessionID> known;
        for (const auto& [token, entry] : sessionsByToken_) known.insert(entry.sessionID);
        for (const auto& [id, count] : pendingSessionCounts_) known.insert(id);
        if (!known.contains(sessionID) && static_cast<std::int64_t>(known.size()) >= *maxConnectedDevices) {
            throw QZBLEError::deviceRejected("max connected devices reached");
        }
    }
    // The counter is unsigned, so after its largest value it wraps to 0. The attempt's transport
    // operation shares the same id and generation.
    const std::uint64_t generation = nextFallbackGeneration_++;  // wraps
    const UUID id = UUID::random();
    ConnectionAttempt attempt{id, sessionID, generation,
                              std::make_shared<TransportConnectionOperation>(id, generation)};
    // Each attempt adds one to its ID's pending count. The newest attempt of an ID becomes the
    // active one, replacing any earlier active attempt without finishing it.
    ++pendingSessionCounts_[sessionID];
    activeAttempts_.insert_or_assign(sessionID, attempt);
    attemptStates_.insert_or_assign(attempt, AttemptState::pending);
    return attempt;
}

void ConnectionSlotStore::finishAttempt(const ConnectionAttempt& attempt) {
    std::lock_guard lock(mutex_);
    // Only an attempt that is still known counts: finishing twice must not lower the count of a
    // newer attempt of the same ID, which would let the ID slip past the device limit.
    sweptAttempts_.erase(attempt);
    // An attempt already finished, or never begun here, changes nothing further. Its swept error
    // has been discarded above either way.
    if (attemptStates_.erase(attempt) == 0) return;
    if (auto count = pendingSessionCounts_.find(attempt.sessionID); count != pendingSessionCounts_.end()) {
        // A count of 1 is erased rather than lowered to 0, so the map holds only IDs that still
        // have an unfinished attempt, which is what beginAttempt counts.
        if (count->second >= 2) {
            --count->second;
        } else {
            pendingSessionCounts_.erase(count);
        }
    }
    // Cleared only while this attempt is still the newest of its ID, so a newer attempt stays
    // active.
    if (auto active = activeAttempts_.find(attempt.sessionID);
        active != activeAttempts_.end() && active->second.id == attempt.id) {
        activeAttempts_.erase(active);
    }
}

// True only for the newest attempt begun for the ID, and only until that attempt is finished.
bool ConnectionSlotStore::isCurrentAttempt(const ConnectionAttempt& attempt) const {
    std::lock_guard lock(mutex_);
    auto active = activeAttempts_.find(attempt.sessionID);
    return active != activeAttempts_.end() && active->second.id == attempt.id;
}

// Lets exactly one caller move a known attempt from pending to terminal. Later calls, and any call
// after finishAttempt, return false.
bool ConnectionSlotStore::markAttemptTerminal(const ConnectionAttempt& attempt) {
    std::lock_guard lock(mutex_);
    auto state = attemptStates_.find(attempt);
    if (state == attemptStates_.end() || state->second != AttemptState::pending) return false;
    state->second = AttemptState::terminal;
    return true;
}

// ---- stored sessions -----------------------------------------------------------------------

ConnectionSlotStore::StoredEntry ConnectionSlotStore::entryFor(std::shared_ptr<QZBLESession> session) const {
    // Read before taking the lock: the keys never change, and reading them calls into the session.
    QZBLESessionID sessionID = sessionAccess_->sessionID(session);
    // Kept as text for the tie-break in sortedLocked.
    std::string peripheralText = sessionAccess_->peripheralID(session).uuidString();
    return StoredEntry{std::move(session), std::move(sessionID), std::move(peripheralText)};
}

// Returns pointers into sessionsByToken_, which are valid only while the lock is held and the map
// is unchanged. Entries are ordered by raw session ID, then by peripheral text.
std::vector<const ConnectionSlotStore::StoredEntry*> ConnectionSlotStore::sortedLocked() const {
    std::vector<const StoredEntry*> entries;
    entries.reserve(sessionsByToken_.size());
    for (const auto& [token, entry] : sessionsByToken_) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const StoredEntry* lhs, const StoredEntry* rhs) {
        return std::tie(lhs->sessionID.rawValue(), lhs->peripheralText) <
               std::tie(rhs->sessionID.rawValue(), rhs->peripheralText);
    });
    return entries;
}

ConnectionSlotStore::SessionMap ConnectionSlotStore::sessionMapLocked() const {
    SessionMap map;
    // Built from the sorted order, so the same stored entries always give the same map whatever
    // their token order.
    for (const StoredEntry* entry : sortedLocked()) map.emplace(entry->sessionID, entry->session);
    return map;
}

void ConnectionSlotStore::publishLocked() const {
    // With no subscribers the snapshot is not built at all.
    if (continuations_.empty()) return;
    const SessionMap map = sessionMapLocked();
    // Yields under the lock so that subscribers see publications in the order the changes were
    // made.
    for (const auto& [id, continuation] : continuations_) continuation.yield(map);
}

void ConnectionSlotStore::storeSession(std::shared_ptr<QZBLESession> session, const ConnectionToken& token) {
    StoredEntry entry = entryFor(std::move(session));
    std::lock_guard lock(mutex_);
    std::swap(sessionsByToken_[token], entry);  // the replaced session is released after unlocking
    // Storing resets the token's terminal mark to pending, even when the token was used before, so
    // markSessionTerminal can succeed once for the new session.
    sessionTerminalStates_.insert_or_assign(token, SessionTerminalState::pending);
    publishLocked();
}

void ConnectionSlotStore::replaceSession(const ConnectionToken& oldToken,
                                         std::shared_ptr<QZBLESession> session,
                                         const ConnectionToken& token) {
    StoredEntry entry = entryFor(std::move(session));
    // Declared before the lock so that the old session is released after unlocking.
    std::optional<StoredEntry> removed;
    std::lock_guard lock(mutex_);
    // A missing old token is not an error, and the new session is stored anyway.
    if (auto old = sessionsByToken_.find(oldToken); old != sessionsByToken_.end()) {
        removed = std::move(old->second);
        sessionsByToken_.erase(old);
    }
    sessionTerminalStates_.erase(oldToken);
    std::swap(sessionsByToken_[token], entry);
    sessionTerminalStates_.insert_or_assign(token, SessionTerminalState::pending);
    publishLocked();
}

void ConnectionSlotStore::removeSession(const ConnectionToken& token) {
    std::optional<StoredEntry> removed;
    std::lock_guard lock(mutex_);
    // The terminal mark is erased even when no session is stored under the token. Only an actual
    // removal publishes.
    sessionTerminalStates_.erase(token);
    auto stored = sessionsByToken_.find(token);
    if (stored == sessionsByToken_.end()) return;
    removed = std::move(stored->second);
    sessionsByToken_.erase(stored);
    publishLocked();
}

std::vector<ConnectionSlotStore::StoredSession> ConnectionSlotStore::removeSupersededSessions(
    const QZBLESessionID& sessionID, const ConnectionToken& keeping) {
    std::vector<StoredSession> taken;
    std::lock_guard lock(mutex_);
    for (auto it = sessionsByToken_.begin(); it != sessionsByToken_.end();) {
        // Every other token with the same session ID is taken. The sessions are returned so the
        // caller deals with them outside the lock, and subscribers get one publication for all of
        // them.
        if (it->first.sessionID == sessionID && !(it->first == keeping)) {
            taken.push_back(StoredSession{it->first, std::move(it->second.session)});
            sessionTerminalStates_.erase(it->first);
            it = sessionsByToken_.erase(it);
        } else {
            ++it;
        }
    }
    if (!taken.empty()) publishLocked();
    return taken;
}

bool ConnectionSlotStore::containsSession(const ConnectionToken& token) const {
    std::lock_guard lock(mutex_);
    return sessionsByToken_.contains(token);
}

std::shared_ptr<QZBLESession> ConnectionSlotStore::session(const QZBLESessionID& sessionID) const {
    std::lock_guard lock(mutex_);
    // Scans in sorted order, so when several tokens share the ID, the one with the smallest
    // peripheral text is returned. Returns nullptr when none is stored.
    for (const StoredEntry* entry : sortedLocked()) {
        if (entry->sessionID == sessionID) return entry->session;
    }
    return nullptr;
}

std::vector<std::shared_ptr<QZBLESession>> ConnectionSlotStore::allSessions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<QZBLESession>> sessions;
    // Uses the same sorted order as the published map.
    for (const StoredEntry* entry : sortedLocked()) sessions.push_back(entry->session);
    return sessions;
}

// Succeeds once per storing of the token. It returns false for unknown tokens, for repeats, and
// for every token after finishSessionUpdates has cleared the marks.
bool ConnectionSlotStore::markSessionTerminal(const ConnectionToken& token) {
    std::lock_guard lock(mutex_);
    auto state = sessionTerminalStates_.find(token);
    if (state == sessionTerminalStates_.end() || state->second != SessionTerminalState::pending) return false;
    state->second = SessionTerminalState::terminal;
    return true;
}

// ---- pending connections -------------------------------------------------------------------

std::optional<QZBLEError> ConnectionSlotStore::registerPendingConnection(PendingClientConnection connection) {
    // Token and attempt are copied first because connection is moved below.
    const ConnectionToken token = connection.pendingSessionToken;
    const ConnectionAttempt attempt = connection.attempt;
    std::optional<PendingClientConnection> replaced;
    std::lock_guard lock(mutex_);
    // A connection under the same token is replaced. The old one, held in replaced, is released
    // after unlocking.
    if (auto existing = pendingConnections_.find(token); existing != pendingConnections_.end()) {
        replaced = std::move(existing->second);
        existing->second = std::move(connection);
    } else {
        pendingConnections_.emplace(token, std::move(connection));
    }
    // If a cancel swept this attempt before it registered, the error is handed back once and then
    // forgotten. The connection stays registered either way.
    auto swept = sweptAttempts_.find(attempt);
    if (swept == sweptAttempts_.end()) return std::nullopt;
    auto error = std::move(swept->second);
    sweptAttempts_.erase(swept);
    return error;
}

bool ConnectionSlotStore::hasPendingConnection(const ConnectionToken& token) const {
    std::lock_guard lock(mutex_);
    return pendingConnections_.contains(token);
}

std::optional<PendingClientConnection> ConnectionSlotStore::removePendingConnection(
    const ConnectionToken& token) {
    std::lock_guard lock(mutex_);
    auto it = pendingConnections_.find(token);
    if (it == pendingConnections_.end()) return std::nullopt;
    std::optional<PendingClientConnection> removed(std::move(it->second));
    pendingConnections_.erase(it);
    return removed;
}

std::vector<PendingClientConnection> ConnectionSlotStore::removePendingConnections(
    const QZBLESessionID& sessionID, const std::optional<QZBLEError>& cancelError) {
    std::vector<PendingClientConnection> removed;
    std::lock_guard lock(mutex_);
    // The sweep runs before removal, so it marks only attempts that had not yet registered.
    // Registered connections are returned instead.
    if (cancelError) sweepUnregisteredLocked(sessionID, *cancelError);
    for (auto it = pendingConnections_.begin(); it != pendingConnections_.end();) {
        if (it->first.sessionID == sessionID) {
            removed.push_back(std::move(it->second));
            it = pendingConnections_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<PendingClientConnection> ConnectionSlotStore::takeAllPendingConnections(
    const std::optional<QZBLEError>& cancelError) {
    std::vector<PendingClientConnection> taken;
    std::lock_guard lock(mutex_);
    // With no session ID, unregistered pending attempts of every ID are swept.
    if (cancelError) sweepUnregisteredLocked(std::nullopt, *cancelError);
    taken.reserve(pendingConnections_.size());
    for (auto& [token, connection] : pendingConnections_) taken.push_back(std::move(connection));
    pendingConnections_.clear();
    return taken;
}

void ConnectionSlotStore::sweepUnregisteredLocked(const std::optional<QZBLESessionID>& sessionID,
                                                  const QZBLEError& error) {
    // An attempt announces itself before it registers its connection; a cancel in between must
    // still reach it, so it is marked here and its registration answers the error.
    std::unordered_set<UUID> registered;
    // Attempts that already have a pending connection are skipped by their id.
    for (const auto& [token, connection] : pendingConnections_) registered.insert(connection.attempt.id);
    for (const auto& [attempt, state] : attemptStates_) {
        // Terminal attempts are skipped too, so only pending, unregistered attempts are marked.
        if (state != AttemptState::pending || registered.contains(attempt.id)) continue;
        if (sessionID && attempt.sessionID != *sessionID) continue;
        // try_emplace keeps the first error when an attempt is swept twice.
        sweptAttempts_.try_emplace(attempt, error);
    }
}

// ---- reconnect entries ---------------------------------------------------------------------

void ConnectionSlotStore::scheduleReconnect(const QZBLESessionID& sessionID, ReconnectLoop loop) {
    // A replaced task is cancelled only after the lock is dropped.
    std::optional<async::Task<void>> replaced;
    {
        std::lock_guard lock(mutex_);
        if (auto old = reconnectEntries_.find(sessionID); old != reconnectEntries_.end()) {
            replaced = std::move(old->second.task);
            reconnectEntries_.erase(old);
        }
        // After closeReconnects, the old entry is still removed and cancelled, but no new loop
        // starts.
        if (!reconnectsClosed_) {
            const UUID entryID = UUID::random();
            // Started under the lock so that the entry is stored before the loop can finish and
            // look for it; the task's own final step waits for the lock like any caller.
            async::Task<void> task([store = weak_from_this(), sessionID, entryID, loop = std::move(loop)] {
                // A throw from the loop is swallowed so that the entry is still cleaned up.
                try {
                    loop();
                } catch (...) {
                }
                // The store is captured weakly, so a loop that outlives the store skips cleanup.
                // The entry ID stops a finished older loop from removing a newer entry of the same
                // session ID.
                if (auto strong = store.lock()) strong->finishReconnect(sessionID, entryID);
            });
            reconnectEntries_.insert_or_assign(sessionID, ReconnectEntry{entryID, std::move(task)});
        }
    }
    if (replaced) replaced->cancel();
}

// Does nothing when no entry exists; otherwise the task is cancelled outside the lock.
void ConnectionSlotStore::cancelReconnect(const QZBLESessionID& sessionID) {
    std::optional<async::Task<void>> removed;
    {
        std::lock_guard lock(mutex_);
        auto entry = reconnectEntries_.find(sessionID);
        if (entry == reconnectEntries_.end()) return;
        removed = std::move(entry->second.task);
        reconnectEntries_.erase(entry);
    }
    removed->cancel();
}

void ConnectionSlotStore::finishReconnect(const QZBLESessionID& sessionID, const UUID& entryID) {
    std::optional<async::Task<void>> removed;  // released after unlocking
    std::lock_guard lock(mutex_);
    auto entry = reconnectEntries_.find(sessionID);
    // Only the entry this loop was started as is removed.
    if (entry == reconnectEntries_.end() || entry->second.id != entryID) return;
    removed = std::move(entry->second.task);
    reconnectEntries_.erase(entry);
}

// The tasks are returned already cancelled, so the caller can wait for them without the lock.
// Later scheduleReconnect calls start nothing.
std::vector<async::Task<void>> ConnectionSlotStore::closeReconnects() {
    std::vector<async::Task<void>> tasks;
    {
        std::lock_guard lock(mutex_);
        reconnectsClosed_ = true;
        for (auto& [id, entry] : reconnectEntries_) tasks.push_back(std::move(entry.task));
        reconnectEntries_.clear();
    }
    for (const auto& task : tasks) task.cancel();
    return tasks;
}

// Lets a caller tell one scheduled loop from the next for the same session ID.
std::optional<UUID> ConnectionSlotStore::reconnectEntryID(const QZBLESessionID& sessionID) const {
    std::lock_guard lock(mutex_);
    auto entry = reconnectEntries_.find(sessionID);
    if (entry == reconnectEntries_.end()) return std::nullopt;
    return entry->second.id;
}

// ---- session map ---------------------------------------------------------------------------

void ConnectionSlotStore::registerSessionUpdates(const SessionMapStream::Continuation& continuation) {
    const UUID id = UUID::random();
    addSessionUpdatesContinuation(continuation, id);
    // The termination handler holds the store weakly and removes only this subscriber's
    // continuation, by its id.
    continuation.setOnTermination([store = weak_from_this(), id](async::StreamTermination) {
        if (auto strong = store.lock()) strong->removeSessionUpdatesContinuation(id);
    });
}

ConnectionSlotStore::SessionMapStream ConnectionSlotStore::sessionUpdates() {
    // The buffer keeps only the newest map, so a slow reader skips straight to the latest
    // snapshot.
    auto [stream, continuation] = SessionMapStream::makeStream(async::BufferingPolicy::newest(1));
    registerSessionUpdates(continuation);
    return std::move(stream);
}

ConnectionSlotStore::SessionMap ConnectionSlotStore::addSessionUpdatesContinuation(
    const SessionMapStream::Continuation& continuation, const UUID& id) {
    SessionMap map;
    {
        std::lock_guard lock(mutex_);
        map = sessionMapLocked();
        // After finishSessionUpdates, a new subscriber gets no map. Its continuation is finished
        // at once outside the lock, and the current map is only returned.
        if (!isFinished_) {
            continuations_.insert_or_assign(id, continuation);
            continuation.yield(map);  // inside the lock: a later publication always arrives after it
            return map;
        }
    }
    continuation.finish();
    return map;
}

void ConnectionSlotStore::removeSessionUpdatesContinuation(const UUID& id) {
    SessionMapStream::Continuation removed;  // dropped after unlocking
    std::lock_guard lock(mutex_);
    if (auto it = continuations_.find(id); it != continuations_.end()) {
        removed = std::move(it->second);
        continuations_.erase(it);
    }
}

ConnectionSlotStore::SessionMap ConnectionSlotStore::currentSessionMap() const {
    std::lock_guard lock(mutex_);
    return sessionMapLocked();
}

void ConnectionSlotStore::publishSessions() {
    std::lock_guard lock(mutex_);
    publishLocked();
}

void ConnectionSlotStore::finishSessionUpdates() {
    std::unordered_map<UUID, SessionMapStream::Continuation> finishing;
    {
        std::lock_guard lock(mutex_);
        // Runs once. Clearing the terminal marks makes every later markSessionTerminal return
        // false, and the continuations are finished outside the lock. Stored sessions remain, and
        // later changes publish to nobody because the subscriber list stays empty.
        if (isFinished_) return;
        isFinished_ = true;
        sessionTerminalStates_.clear();
        finishing.swap(continuations_);
    }
    for (const auto& [id, continuation] : finishing) continuation.finish();
}

// Counts live subscribers; it drops as their streams terminate and becomes 0 after
// finishSessionUpdates.
std::size_t ConnectionSlotStore::sessionUpdatesSubscriberCount() const {
    std::lock_guard lock(mutex_);
    return continuations_.size();
}

}  // namespace qzble

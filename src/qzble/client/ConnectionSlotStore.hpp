#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/client/ConnectionAttempt.hpp"
#include "qzble/client/PendingClientConnection.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

class ClientSessionAccess;
class QZBLESession;

/// The client's bookkeeping of everything connecting or connected: admission of connect attempts
/// against the device limit with generation numbers, the newest attempt and the count of
/// unfinished attempts per session ID, once-only end claims per attempt and per stored session,
/// the stored (pending and ready) sessions and pending connections keyed by token, one reconnect
/// loop per session ID, and the subscribers of the session map.
///
/// It decides nothing about Bluetooth: callers act on its answers. Every operation is one atomic
/// step under the store's lock; the lock is never held across a call out. Session maps are yielded
/// inside the lock (a yield never blocks), so subscribers receive them in the order the store
/// produced them; streams are finished, tasks cancelled and removed sessions released only after
/// the lock is released, so termination handlers and destructors may call back in.
///
/// Stored sessions are always listed in session order: session ID text, then the peripheral
/// identifier's text, both ascending.
class ConnectionSlotStore : public std::enable_shared_from_this<ConnectionSlotStore> {
  public:
    using ConnectionAttempt = qzble::ConnectionAttempt;
    using SessionMap = std::unordered_map<QZBLESessionID, std::shared_ptr<QZBLESession>>;
    using SessionMapStream = async::AsyncStream<SessionMap>;

    struct StoredSession {
        ConnectionToken token;
        std::shared_ptr<QZBLESession> session;
    };

    /// The body of one reconnect loop; it runs in the entry's task, which the store cancels to
    /// stop it. It must not throw (whatever it throws is dropped).
    using ReconnectLoop = std::function<void()>;

    static std::shared_ptr<ConnectionSlotStore> make(
        std::shared_ptr<const ClientSessionAccess> sessionAccess);
    ConnectionSlotStore(const ConnectionSlotStore&) = delete;
    ConnectionSlotStore& operator=(const ConnectionSlotStore&) = delete;
    ~ConnectionSlotStore();

    // Attempts.

    /// Admits an attempt and numbers it from the store's one counter. A session ID that is neither
    /// stored nor counted is refused with `QZBLEError::deviceRejected("max connected devices
    /// reached")` once the known IDs reach `maxConnectedDevices` (none: no limit).
    ConnectionAttempt beginAttempt(const QZBLESessionID& sessionID,
                                   std::optional<std::int64_t> maxConnectedDevices);
    /// The attempt stops counting and is forgotten. Only the first call for an attempt counts; a
    /// repeated one changes nothing, so it cannot un-count a newer attempt of the same ID.
    void finishAttempt(const ConnectionAttempt& attempt);
    bool isCurrentAttempt(const ConnectionAttempt& attempt) const;
    /// Claims the attempt's end: true once, false for every later claim or an unknown attempt.
    bool markAttemptTerminal(const ConnectionAttempt& attempt);

    // Stored sessions.

    void storeSession(std::shared_ptr<QZBLESession> session, const ConnectionToken& token);
    void replaceSession(const ConnectionToken& oldToken, std::shared_ptr<QZBLESession> session,
                        const ConnectionToken& token);
    void removeSession(const ConnectionToken& token);
    /// Takes out every other stored session of the ID; the caller ends them.
    std::vector<StoredSession> removeSupersededSessions(const QZBLESessionID& sessionID,
                                                        const ConnectionToken& keeping);
    bool containsSession(const ConnectionToken& token) const;
    /// The first stored session of the ID in session order.
    std::shared_ptr<QZBLESession> session(const QZBLESessionID& sessionID) const;
    std::vector<std::shared_ptr<QZBLESession>> allSessions() const;
    /// Claims the handling of a stored session's end: true once, false afterwards, for an unknown
    /// token, and for every session once the session map is finished.
    bool markSessionTerminal(const ConnectionToken& token);

    // Pending connections.

    /// Registers the connection. Answers the error of a cancel that swept its attempt before it
    /// was registered; the caller then cancels the attempt with it.
    std::optional<QZBLEError> registerPendingConnection(PendingClientConnection connection);
    bool hasPendingConnection(const ConnectionToken& token) const;
    std::optional<PendingClientConnection> removePendingConnection(const ConnectionToken& token);
    /// Takes out the ID's pending connections. With `cancelError`, the ID's admitted attempts that
    /// have not registered their connection yet are swept too: their registration answers it.
    std::vector<PendingClientConnection> removePendingConnections(
        const QZBLESessionID& sessionID, const std::optional<QZBLEError>& cancelError = std::nullopt);
    /// The same for every session ID.
    std::vector<PendingClientConnection> takeAllPendingConnections(
        const std::optional<QZBLEError>& cancelError = std::nullopt);

    // Reconnect entries.

    /// Replaces the ID's loop by a new one running `loop`, unless reconnects are closed (then it
    /// only cancels the old one). When the loop ends and the store still exists, its entry is
    /// removed, and only its own.
    void scheduleReconnect(const QZBLESessionID& sessionID, ReconnectLoop loop);
    void cancelReconnect(const QZBLESessionID& sessionID);
    void finishReconnect(const QZBLESessionID& sessionID, const UUID& entryID);
    /// Closes the reconnect side for good, cancels every loop and returns their tasks.
    std::vector<async::Task<void>> closeReconnects();
    /// For diagnostics: the entry ID registered for the session ID.
    std::optional<UUID> reconnectEntryID(const QZBLESessionID& sessionID) const;

    // The session map.

    /// Subscribes a stream's producer end: it receives the current map first, then every change;
    /// once finished it ends without a value. Unsubscribes itself when the stream ends.
    void registerSessionUpdates(const SessionMapStream::Continuation& continuation);
    /// A new stream keeping only the newest undelivered map, subscribed at once.
    SessionMapStream sessionUpdates();
    /// Registers the continuation (yielding it the current map) and returns that map; once
    /// finished, finishes the continuation instead and returns the map unsent.
    SessionMap addSessionUpdatesContinuation(const SessionMapStream::Continuation& continuation,
                                             const UUID& id);
    void removeSessionUpdatesContinuation(const UUID& id);
    SessionMap currentSessionMap() const;
    void publishSessions();
    /// Ends every subscription once and forgets every session end claim.
    void finishSessionUpdates();
    /// For diagnostics: registered subscribers.
    std::size_t sessionUpdatesSubscriberCount() const;

  private:
    explicit ConnectionSlotStore(std::shared_ptr<const ClientSessionAccess> sessionAccess);

    enum class AttemptState { pending, terminal };
    enum class SessionTerminalState { pending, terminal };

    struct StoredEntry {
        std::shared_ptr<QZBLESession> session;
        QZBLESessionID sessionID;
        std::string peripheralText;
    };
    struct ReconnectEntry {
        UUID id;
        async::Task<void> task;
    };

    StoredEntry entryFor(std::shared_ptr<QZBLESession> session) const;
    // The caller holds the lock.
    std::vector<const StoredEntry*> sortedLocked() const;
    SessionMap sessionMapLocked() const;
    void publishLocked() const;
    void sweepUnregisteredLocked(const std::optional<QZBLESessionID>& sessionID, const QZBLEError& error);

    const std::shared_ptr<const ClientSessionAccess> sessionAccess_;

    mutable std::mutex mutex_;
    std::unordered_map<ConnectionToken, StoredEntry> sessionsByToken_;
    std::unordered_map<ConnectionToken, PendingClientConnection> pendingConnections_;
    std::unordered_map<QZBLESessionID, std::int64_t> pendingSessionCounts_;
    std::unordered_map<QZBLESessionID, ConnectionAttempt> activeAttempts_;
    std::unordered_map<ConnectionAttempt, AttemptState> attemptStates_;
    /// Attempts a cancel reached before their connection was registered, with its error.
    std::unordered_map<ConnectionAttempt, QZBLEError> sweptAttempts_;
    std::unordered_map<ConnectionToken, SessionTerminalState> sessionTerminalStates_;
    std::unordered_map<QZBLESessionID, ReconnectEntry> reconnectEntries_;
    std::unordered_map<UUID, SessionMapStream::Continuation> continuations_;
    std::uint64_t nextFallbackGeneration_ = 0;
    bool isFinished_ = false;
    bool reconnectsClosed_ = false;
};

}  // namespace qzble

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "qzble/support/Bytes.hpp"

namespace qzble {

class FileTransChannelHandler;
class UUID;

/// Decides when the host's file-trans channel is really on: while the public owner has enabled it
/// or at least one lease is held.
///
/// Threading: every operation is a blocking call from any thread or task. Channel operations take
/// turns, strictly in arrival order; the turn passes straight from the finishing operation to the
/// oldest waiter. Handler calls and watched actions run on a task of their own under the watchdog
/// while the caller keeps its turn; the lock guards the state only and is never held while the
/// handler, an action or the terminal handler runs. A waiting operation is cancellable (its task's
/// cancellation), and every waiter is resumed exactly once: with the turn, with the cancellation,
/// or with `disconnectedDuringCommand` when the session ends.
///
/// A handler call or action that does not finish within the watchdog's time ends the channel for
/// good and starts the terminal handler once, on a task of its own.
class FileTransChannelCoordinator {
  public:
    using TerminalHandler = std::function<void()>;

    FileTransChannelCoordinator(std::shared_ptr<FileTransChannelHandler> handler,
                                bool isEnabledByConfiguration, std::uint64_t watchdogTimeoutNanoseconds);
    ~FileTransChannelCoordinator();
    FileTransChannelCoordinator(const FileTransChannelCoordinator&) = delete;
    FileTransChannelCoordinator& operator=(const FileTransChannelCoordinator&) = delete;

    // Each operation below throws `disconnectedDuringCommand` once the session has ended (also
    // when it ends while the operation waits or works), `unsupported` while the channel is
    // switched off, "file-trans channel handler unavailable" without a handler,
    // `commandTimedOut()` when the watchdog fires, `async::CancellationError` when the calling
    // task is cancelled, and the handler's own error unchanged.

    /// The public owner turns the channel on; the handler is called only when it is off.
    void enable();
    /// The public owner turns the channel off; the handler is called only when no lease holds it.
    void disable();
    /// Turns the channel on when it is off and counts one more lease.
    void acquireLease();
    /// Counts one lease less; the last one disables the channel when asked to and the public
    /// owner has not enabled it. Never throws; the caller's cancellation does not stop it.
    void releaseLease(bool disableTransport);
    /// Passes the bytes to the handler, whether the channel is on or not.
    void write(const Bytes& data, std::int64_t splitNumber);
    /// Runs `operation` in the channel's turn, under the watchdog. The action may outlive the call
    /// when the watchdog fires: it must own what it touches.
    void performWatchedOperation(std::function<void()> operation);
    /// Ends the channel for good (once): every waiter fails with `disconnectedDuringCommand`; with
    /// `watchdogTerminal` the terminal handler is started.
    void handleSessionDisconnected(bool watchdogTerminal);
    /// Throws as the operations do before they take a turn.
    void ensureAvailable() const;
    /// Throws `disconnectedDuringCommand` once the session has ended; checks nothing else.
    void ensureSessionConnected() const;
    /// Stores (or, with an empty function, clears) the action run once when the watchdog has ended
    /// the channel; runs it at once when that has already happened and it has not run yet.
    void setTerminalHandler(TerminalHandler handler);

    bool sessionDisconnected() const;
    bool watchdogTerminal() const;
    bool didNotifyTerminalHandler() const;
    bool publicOwnerEnabled() const;
    bool channelEnabled() const;
    std::int64_t leaseCount() const;
    std::size_t waiterCount() const;
    std::uint64_t watchdogTimeoutNanoseconds() const { return watchdogTimeoutNanoseconds_; }

  private:
    struct OperationWaiter;

    std::uint64_t acquireOperation(bool cancellationAware);
    void releaseOperation();
    void cancelWaiter(const UUID& id);
    /// Runs `operation` under the watchdog and maps its outcome to a return or a throw.
    void runWatched(std::function<void()> operation, bool followsCallerCancellation = true);
    /// Takes a turn, runs `body` with the turn's generation and passes the turn on, whatever
    /// happens.
    void inTurn(const std::function<void(std::uint64_t generation)>& body);
    /// Throws unless the calling task goes on, the channel is available and `generation` is
    /// still the current one. Call with the lock held.
    void recheckLocked(std::uint64_t generation) const;
    void ensureAvailableLocked() const;
    /// Marks the terminal handler as started and hands it out, when it is due.
    TerminalHandler takeDueTerminalHandlerLocked();
    static void startTerminalHandler(TerminalHandler handler);

    const std::shared_ptr<FileTransChannelHandler> handler_;
    const bool isEnabledByConfiguration_;
    const std::uint64_t watchdogTimeoutNanoseconds_;
    mutable std::mutex lock_;
    bool publicOwnerEnabled_ = false;
    std::int64_t leaseCount_ = 0;
    bool channelEnabled_ = false;
    bool sessionDisconnected_ = false;
    std::uint64_t generation_ = 0;
    bool operationInProgress_ = false;
    std::deque<std::shared_ptr<OperationWaiter>> operationWaiters_;
    TerminalHandler terminalHandler_;
    bool watchdogTerminal_ = false;
    bool didNotifyTerminalHandler_ = false;
};

}  // namespace qzble

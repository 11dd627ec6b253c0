/*
 * Serializes every use of the file-trans channel through a single turn and tracks who needs the
 * channel enabled. Each public operation runs inside inTurn, which takes the turn (waiting in
 * order, cancellably, behind other holders), rechecks availability and the generation, runs the
 * body and gives the turn back. Handler calls go through runWatched, where a watchdog time-out
 * ends the session. The channel stays enabled while the public owner wants it or any lease is
 * held. handleSessionDisconnected bumps the generation, clears the counts and fails every waiter,
 * so a turn that spans a disconnect fails its recheck instead of writing over the reset state.
 */
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/channels/filetrans/FileTransChannelWatchdog.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

struct FileTransChannelCoordinator::OperationWaiter {
    // A random ID lets cancelWaiter find this waiter in the queue by value.
    UUID id = UUID::random();
    /// Resumed with the generation under which the waiter now holds the turn, or failed.
    async::Continuation<std::uint64_t> continuation;
};

FileTransChannelCoordinator::FileTransChannelCoordinator(std::shared_ptr<FileTransChannelHandler> handler,
                                                         bool isEnabledByConfiguration,
                                                         std::uint64_t watchdogTimeoutNanoseconds)
    : handler_(std::move(handler)),
      isEnabledByConfiguration_(isEnabledByConfiguration),
      watchdogTimeoutNanoseconds_(watchdogTimeoutNanoseconds) {}

FileTransChannelCoordinator::~FileTransChannelCoordinator() = default;

// ---- availability and turns -------------------------------------------------------------------

void FileTransChannelCoordinator::ensureAvailableLocked() const {
    // Checked in this order, so a disconnected session reports disconnection even when the channel
    // is also off by configuration or has no handler.
    if (sessionDisconnected_) throw QZBLEError::disconnectedDuringCommand();
    if (!isEnabledByConfiguration_) throw QZBLEError::unsupported();
    if (!handler_) throw QZBLEError::vendorFailedMessage("file-trans channel handler unavailable");
}

void FileTransChannelCoordinator::ensureAvailable() const {
    std::lock_guard guard(lock_);
    ensureAvailableLocked();
}

void FileTransChannelCoordinator::recheckLocked(std::uint64_t generation) const {
    async::checkCancellation();
    ensureAvailableLocked();
    // A changed generation means a disconnect happened while the caller waited or worked, so it is
    // reported as one.
    if (generation != generation_) throw QZBLEError::disconnectedDuringCommand();
}

std::uint64_t FileTransChannelCoordinator::acquireOperation(bool cancellationAware) {
    // Checked before queuing, so an already-cancelled caller neither takes the turn nor waits.
    if (cancellationAware) async::checkCancellation();
    auto waiter = std::make_shared<OperationWaiter>();
    {
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        // A free turn is taken at once under the current generation.
        if (!operationInProgress_) {
            operationInProgress_ = true;
            return generation_;
        }
        operationWaiters_.push_back(waiter);
    }
    // Waits without a cancellation handler or recheck; its only caller here, releaseLease,
    // compares the generation itself.
    if (!cancellationAware) return waiter->continuation.wait();

    // The handler runs before withCancellationHandler returns, so `this` outlives it.
    const UUID id = waiter->id;
    // If the caller is cancelled while queued, cancelWaiter removes and fails the waiter. If the
    // turn was already handed over, cancelWaiter finds nothing and the turn stays with this
    // caller.
    const std::uint64_t generation = async::withCancellationHandler(
        [&] { return waiter->continuation.wait(); }, [this, id] { cancelWaiter(id); });
    // From here the caller holds the turn: it gives it back whenever it does not go on.
    try {
        std::lock_guard guard(lock_);
        // A turn that was handed over while the caller was being cancelled or the session ended is
        // not kept: the recheck throws and the turn passes on.
        recheckLocked(generation);
    } catch (...) {
        releaseOperation();
        throw;
    }
    return generation;
}

void FileTransChannelCoordinator::releaseOperation() {
    std::shared_ptr<OperationWaiter> next;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        // Releasing with no turn held does nothing, so a second release is harmless.
        if (!operationInProgress_) return;
        // The turn passes straight to the oldest waiter without becoming free, so no newcomer can
        // jump the queue; after a disconnect it is freed instead.
        if (!sessionDisconnected_ && !operationWaiters_.empty()) {
            next = std::move(operationWaiters_.front());
            operationWaiters_.pop_front();
            generation = generation_;
        } else {
            operationInProgress_ = false;
        }
    }
    // Resumed outside the lock, with the generation current at the hand-over.
    if (next) next->continuation.resume(generation);
}

void FileTransChannelCoordinator::cancelWaiter(const UUID& id) {
    std::shared_ptr<OperationWaiter> removed;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(operationWaiters_.begin(), operationWaiters_.end(),
                               [&](const auto& waiter) { return waiter->id == id; });
        // Not found means the waiter already got the turn or was failed by a disconnect, so there
        // is nothing to cancel.
        if (it == operationWaiters_.end()) return;
        removed = std::move(*it);
        operationWaiters_.erase(it);
    }
    removed->continuation.resumeThrowing(async::CancellationError());
}

void FileTransChannelCoordinator::inTurn(const std::function<void(std::uint64_t generation)>& body) {
    // The turn is released on every path, including a failed recheck or a throwing body.
    const std::uint64_t generation = acquireOperation(true);
    try {
        {
            std::lock_guard guard(lock_);
            recheckLocked(generation);
        }
        body(generation);
    } catch (...) {
        releaseOperation();
        throw;
    }
    releaseOperation();
}

void FileTransChannelCoordinator::runWatched(std::function<void()> operation,
                                             bool followsCallerCancellation) {
    // followsCallerCancellation decides whether the caller's cancellation ends the watched call.
    const auto outcome =
        runWithWatchdog(watchdogTimeoutNanoseconds_, std::move(operation), followsCallerCancellation);
    using Outcome = FileTransChannelWatchdogOutcome;
    if (outcome.is<Outcome::Completed>()) return;
    if (outcome.is<Outcome::TimedOut>()) {
        // A timed-out handler call leaves the channel in an unknown state, so the session is ended
        // and flagged as the watchdog's doing before the caller gets commandTimedOut.
        handleSessionDisconnected(true);
        throw QZBLEError::commandTimedOut();
    }
    if (outcome.is<Outcome::Cancelled>()) throw async::CancellationError();
    std::rethrow_exception(outcome.get_if<Outcome::Failed>()->failure->error());
}

// ---- channel operations -----------------------------------------------------------------------

void FileTransChannelCoordinator::enable() {
    inTurn([&](std::uint64_t generation) {
        {
            std::lock_guard guard(lock_);
            // A second enable changes nothing, and a channel already on for leases only records
            // the public owner.
            if (publicOwnerEnabled_) return;
            if (channelEnabled_) {
                publicOwnerEnabled_ = true;
                return;
            }
        }
        // The handler runs with the lock released; the recheck afterwards keeps a disconnect
        // during the call from being overwritten by marking the channel on.
        runWatched([handler = handler_] { handler->enable(); });
        std::lock_guard guard(lock_);
        recheckLocked(generation);
        channelEnabled_ = true;
        publicOwnerEnabled_ = true;
    });
}

void FileTransChannelCoordinator::disable() {
    inTurn([&](std::uint64_t generation) {
        {
            std::lock_guard guard(lock_);
            if (!publicOwnerEnabled_) return;
            // While leases are held, or the channel is already off, the public owner only steps
            // back; the last lease's release then decides.
            if (leaseCount_ != 0 || !channelEnabled_) {
                publicOwnerEnabled_ = false;
                return;
            }
        }
        runWatched([handler = handler_] { handler->disable(); });
        std::lock_guard guard(lock_);
        recheckLocked(generation);
        channelEnabled_ = false;
        publicOwnerEnabled_ = false;
    });
}

void FileTransChannelCoordinator::acquireLease() {
    inTurn([&](std::uint64_t generation) {
        {
            std::lock_guard guard(lock_);
            // A lease on an enabled channel only adds to the count; the first lease on a disabled
            // channel turns it on through the handler.
            if (channelEnabled_) {
                ++leaseCount_;
                return;
            }
        }
        runWatched([handler = handler_] { handler->enable(); });
        std::lock_guard guard(lock_);
        recheckLocked(generation);
        channelEnabled_ = true;
        ++leaseCount_;
    });
}

void FileTransChannelCoordinator::releaseLease(bool disableTransport) {
    std::uint64_t generation = 0;
    try {
        // Not cancellation-aware, so a release from a cancelled task still waits its turn and is
        // counted.
        generation = acquireOperation(false);
    } catch (...) {
        return;  // the channel has ended: nothing is counted any more
    }
    bool callDisable = false;
    {
        std::lock_guard guard(lock_);
        // Counted only if no disconnect came since the turn was granted; e.g. with two leases and
        // no public owner, the first release leaves 1 and the channel on, and the second reaches 0
        // and disables it when disableTransport is set.
        if (generation == generation_ && !sessionDisconnected_ && leaseCount_ >= 1) {
            --leaseCount_;
            callDisable = leaseCount_ == 0 && disableTransport && !publicOwnerEnabled_ && channelEnabled_;
        }
    }
    if (callDisable) {
        try {
            // A holder often releases while its own task is being cancelled; that must not end
            // the session, so only the handler or the watchdog end this call.
            runWatched([handler = handler_] { handler->disable(); }, false);
            std::lock_guard guard(lock_);
            // Not marked off if a disconnect came meanwhile, since handleSessionDisconnected has
            // already reset the state.
            if (generation == generation_ && !sessionDisconnected_) channelEnabled_ = false;
        } catch (...) {
            // The link may still be open with no one to close it: the channel cannot go on.
            handleSessionDisconnected(true);
        }
    }
    // The turn is given back on every path, including after a failed disable.
    releaseOperation();
}

void FileTransChannelCoordinator::write(const Bytes& data, std::int64_t splitNumber) {
    inTurn([&](std::uint64_t generation) {
        runWatched([handler = handler_, data, splitNumber] { handler->write(data, splitNumber); });
        std::lock_guard guard(lock_);
        // A write that completes after a disconnect still fails its caller through this recheck.
        recheckLocked(generation);
    });
}

void FileTransChannelCoordinator::performWatchedOperation(std::function<void()> operation) {
    inTurn([&](std::uint64_t generation) {
        runWatched(std::move(operation));
        std::lock_guard guard(lock_);
        recheckLocked(generation);
    });
}

// ---- the end of the channel -------------------------------------------------------------------

FileTransChannelCoordinator::TerminalHandler FileTransChannelCoordinator::takeDueTerminalHandlerLocked() {
    // The terminal handler runs at most once, and only when a watchdog time-out has ended the
    // session and a handler is set; whichever of the two comes second starts it.
    if (!watchdogTerminal_ || didNotifyTerminalHandler_ || !terminalHandler_) return nullptr;
    didNotifyTerminalHandler_ = true;
    return terminalHandler_;
}

void FileTransChannelCoordinator::startTerminalHandler(TerminalHandler handler) {
    if (!handler) return;
    // The handler ends the session; the coordinator never waits for it.
    async::Task<void>([handler = std::move(handler)] {
        try {
            handler();
        } catch (...) {
        }
    });
}

void FileTransChannelCoordinator::handleSessionDisconnected(bool watchdogTerminal) {
    std::deque<std::shared_ptr<OperationWaiter>> waiters;
    TerminalHandler due;
    {
        std::lock_guard guard(lock_);
        // Only the first disconnect acts; a later one, even from the watchdog, changes neither the
        // state nor watchdogTerminal_.
        if (sessionDisconnected_) return;
        if (watchdogTerminal) watchdogTerminal_ = true;
        // Bumping the generation invalidates every turn in flight, because their rechecks now
        // fail.
        ++generation_;
        publicOwnerEnabled_ = false;
        leaseCount_ = 0;
        channelEnabled_ = false;
        sessionDisconnected_ = true;
        // Waiters are failed outside the lock. A current turn holder keeps operationInProgress_
        // until it releases, and that release then frees the turn.
        waiters = std::exchange(operationWaiters_, {});
        due = takeDueTerminalHandlerLocked();
    }
    for (const auto& waiter : waiters) {
        waiter->continuation.resumeThrowing(QZBLEError::disconnectedDuringCommand());
    }
    startTerminalHandler(std::move(due));
}

void FileTransChannelCoordinator::ensureSessionConnected() const {
    std::lock_guard guard(lock_);
    if (sessionDisconnected_) throw QZBLEError::disconnectedDuringCommand();
}

void FileTransChannelCoordinator::setTerminalHandler(TerminalHandler handler) {
    TerminalHandler due;
    {
        std::lock_guard guard(lock_);
        terminalHandler_ = std::move(handler);
        // A handler set after a watchdog end is started at once.
        due = takeDueTerminalHandlerLocked();
    }
    startTerminalHandler(std::move(due));
}

// ---- inspection -------------------------------------------------------------------------------

bool FileTransChannelCoordinator::sessionDisconnected() const {
    std::lock_guard guard(lock_);
    return sessionDisconnected_;
}

bool FileTransChannelCoordinator::watchdogTerminal() const {
    std::lock_guard guard(lock_);
    return watchdogTerminal_;
}

bool FileTransChannelCoordinator::didNotifyTerminalHandler() const {
    std::lock_guard guard(lock_);
    return didNotifyTerminalHandler_;
}

bool FileTransChannelCoordinator::publicOwnerEnabled() const {
    std::lock_guard guard(lock_);
    return publicOwnerEnabled_;
}

bool FileTransChannelCoordinator::channelEnabled() const {
    std::lock_guard guard(lock_);
    return channelEnabled_;
}

std::int64_t FileTransChannelCoordinator::leaseCount() const {
    std::lock_guard guard(lock_);
    return leaseCount_;
}

std::size_t FileTransChannelCoordinator::waiterCount() const {
    std::lock_guard guard(lock_);
    // Counts only queued waiters, not the current turn holder.
    return operationWaiters_.size();
}

}  // namespace qzble

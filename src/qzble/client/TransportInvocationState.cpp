/*
 * Implements the connect's state machine together with a sticky cancel flag for fence waiters and
 * a one-shot cleanup completion. Each state method checks the current variant under the lock and
 * moves on only from the states it accepts. It returns what its caller must do, so the connect
 * task and a canceller racing on one record each get a single, consistent outcome. A fenced
 * connect goes Pending, WaitingForFence, HoldingFence, Entered, then TransportTerminal or
 * TransportCleanupClaimed; an unfenced one goes straight from Pending to Entered.
 */
#include "qzble/client/TransportInvocationState.hpp"

#include <utility>

namespace qzble {

bool TransportFenceWaiter::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void TransportFenceWaiter::markCancelled() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

// A waiter that arrives after `finish` returns at once. Otherwise its continuation is registered
// under the lock and waited on outside it.
void TransportCleanupCompletion::wait() {
    async::Continuation<> waiter;
    {
        std::lock_guard lock(mutex_);
        if (isFinished_) return;
        waiters_.push_back(waiter);
    }
    waiter.wait();
}

// The waiter list is swapped out so resumption happens after the lock is released. A second call
// returns before touching anything.
void TransportCleanupCompletion::finish() {
    std::vector<async::Continuation<>> woken;
    {
        std::lock_guard lock(mutex_);
        if (isFinished_) return;
        isFinished_ = true;
        woken.swap(waiters_);
    }
    for (const auto& waiter : woken) waiter.resume();
}

bool TransportCleanupCompletion::isFinished() const {
    std::lock_guard lock(mutex_);
    return isFinished_;
}

std::size_t TransportCleanupCompletion::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

// A fence waiter exists only when an operation ID is given.
TransportInvocationState::TransportInvocationState(std::optional<UUID> operationID)
    : fenceWaiter_(operationID ? std::make_shared<TransportFenceWaiter>(*operationID) : nullptr) {}

TransportInvocationState::State TransportInvocationState::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<TransportFenceWaiter> TransportInvocationState::beginWaitingForFence() {
    std::lock_guard lock(mutex_);
    // Without a waiter, or when no longer Pending, this returns null and leaves the state
    // unchanged. An unfenced connect then goes straight to `enter`.
    if (!std::holds_alternative<Pending>(state_) || !fenceWaiter_) return nullptr;
    state_ = WaitingForFence{};
    return fenceWaiter_;
}

bool TransportInvocationState::markFenceAcquired() {
    std::lock_guard lock(mutex_);
    // Returns false when `cancel` has already moved the state to CancelledBeforeEntry.
    if (!std::holds_alternative<WaitingForFence>(state_)) return false;
    state_ = HoldingFence{};
    return true;
}

bool TransportInvocationState::enter() {
    std::lock_guard lock(mutex_);
    // Pending is accepted for connects that skip the fence.
    if (!std::holds_alternative<Pending>(state_) && !std::holds_alternative<HoldingFence>(state_))
        return false;
    state_ = Entered{};
    return true;
}

std::shared_ptr<TransportCleanupCompletion> TransportInvocationState::markTransportTerminal() {
    std::lock_guard lock(mutex_);
    // A failed transport call owes no cleanup unless a canceller claimed it first. In that case
    // its completion is returned so the caller can wait for it. Every other state returns null.
    if (std::holds_alternative<Entered>(state_)) {
        state_ = TransportTerminal{};
        return nullptr;
    }
    if (const auto* claimed = std::get_if<TransportCleanupClaimed>(&state_)) return claimed->completion;
    return nullptr;
}

TransportInvocationState::CleanupClaim TransportInvocationState::claimTransportCleanup() {
    std::lock_guard lock(mutex_);
    // Only one of `claimTransportCleanup` and `cancel` can move Entered to
    // TransportCleanupClaimed. A later `claimTransportCleanup` gets AlreadyClaimed with the same
    // completion.
    if (std::holds_alternative<Entered>(state_)) {
        auto completion = std::make_shared<TransportCleanupCompletion>();
        state_ = TransportCleanupClaimed{completion};
        return CleanupClaim{CleanupClaim::Claimed{std::move(completion)}};
    }
    if (const auto* claimed = std::get_if<TransportCleanupClaimed>(&state_)) {
        return CleanupClaim{CleanupClaim::AlreadyClaimed{claimed->completion}};
    }
    // After TransportTerminal or a cancel before entry, there is no cleanup to claim.
    return CleanupClaim{};
}

TransportInvocationState::CancelOutcome TransportInvocationState::cancel() {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<WaitingForFence>(state_) || std::holds_alternative<HoldingFence>(state_)) {
        state_ = CancelledBeforeEntry{};
        if (!fenceWaiter_) return CancelOutcome{};
        // Set before returning, so the fence refuses or skips this waiter even before the
        // withdrawal reaches it.
        fenceWaiter_->markCancelled();
        return CancelOutcome{CancelOutcome::WithdrawFenceWaiter{fenceWaiter_}};
    }
    // Nothing has been taken yet, so there is nothing to undo; a later `enter` returns false.
    if (std::holds_alternative<Pending>(state_)) {
        state_ = CancelledBeforeEntry{};
        return CancelOutcome{};
    }
    if (std::holds_alternative<Entered>(state_)) {
        // The canceller takes on the cleanup, and a later `claimTransportCleanup` from the connect
        // task must wait for it.
        auto completion = std::make_shared<TransportCleanupCompletion>();
        state_ = TransportCleanupClaimed{completion};
        return CancelOutcome{CancelOutcome::CleanUpTransport{std::move(completion)}};
    }
    // A terminal, claimed or already-cancelled connect needs nothing more, so repeated cancels do
    // nothing.
    return CancelOutcome{};
}

}  // namespace qzble

/*
 * Tracks whether a client is open, closing or closed and counts running operations, all under one
 * mutex. A closer calls beginClosing, then waitForOperationsToFinish, then markClosed, while each
 * operation wraps itself in beginOperation and endOperation. Parked waiters are resumed only after
 * the lock is released.
 */
#include "qzble/client/QZBLEClientLifecycle.hpp"

#include <algorithm>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

bool QZBLEClientLifecycle::beginClosing() {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return false;
    state_ = State::closing;
    return true;
}

void QZBLEClientLifecycle::beginOperation() {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) throw QZBLEError::clientClosed();
    ++activeOperations_;
}

void QZBLEClientLifecycle::endOperation() {
    std::vector<async::Continuation<>> woken;
    {
        std::lock_guard lock(mutex_);
        // The wake test uses the raw decrement. An unmatched call at 0 gives -1, so the count is
        // clamped back to 0 and every parked waiter is still woken.
        const std::int64_t remaining = activeOperations_ - 1;
        activeOperations_ = std::max<std::int64_t>(remaining, 0);
        if (remaining <= 0) woken.swap(operationWaiters_);
    }
    for (const auto& waiter : woken) waiter.resume();
}

void QZBLEClientLifecycle::waitForOperationsToFinish() {
    async::Continuation<> waiter;
    {
        std::lock_guard lock(mutex_);
        // The check and the park happen under the lock that endOperation takes, so a wake cannot
        // fall between them.
        if (activeOperations_ == 0) return;
        operationWaiters_.push_back(waiter);
    }
    waiter.wait();
}

void QZBLEClientLifecycle::waitUntilClosed() {
    async::Continuation<> waiter;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::closed) return;
        closeWaiters_.push_back(waiter);
    }
    waiter.wait();
}

void QZBLEClientLifecycle::markClosed() {
    std::vector<async::Continuation<>> woken;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::closing) return;
        state_ = State::closed;
        woken.swap(closeWaiters_);
    }
    for (const auto& waiter : woken) waiter.resume();
}

std::int64_t QZBLEClientLifecycle::activeOperations() const {
    std::lock_guard lock(mutex_);
    return activeOperations_;
}

std::size_t QZBLEClientLifecycle::waiterCount() const {
    std::lock_guard lock(mutex_);
    return operationWaiters_.size() + closeWaiters_.size();
}

}  // namespace qzble

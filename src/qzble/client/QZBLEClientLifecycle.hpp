#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qzble/async/Continuation.hpp"

namespace qzble {

/// Whether a client is open, closing or closed, and how many connect operations run. `close()`
/// claims the move to closing, waits for the running operations and marks the client closed;
/// every connect counts itself from its first step to its last.
///
/// Any thread may call anything. The lock guards every field and is never held while a waiter is
/// resumed; the only foreign code run under it is the short step given to `performIfOpen`, so
/// this lock comes before the scan gate's and never after it.
class QZBLEClientLifecycle {
  public:
    QZBLEClientLifecycle() = default;
    QZBLEClientLifecycle(const QZBLEClientLifecycle&) = delete;
    QZBLEClientLifecycle& operator=(const QZBLEClientLifecycle&) = delete;

    /// Open becomes closing and the answer is true; otherwise nothing changes.
    bool beginClosing();

    /// Runs `step` under the lock while open and returns its result (true for a step without
    /// one); none, without running it, once closing. The step must be short and must not block.
    template <class Step>
    auto performIfOpen(Step&& step) {
        using R = std::invoke_result_t<Step&>;
        std::lock_guard lock(mutex_);
        if constexpr (std::is_void_v<R>) {
            if (state_ != State::open) return false;
            step();
            return true;
        } else {
            if (state_ != State::open) return std::optional<R>{};
            return std::optional<R>{step()};
        }
    }

    /// Counts one more running operation; throws `QZBLEError::clientClosed()` once not open.
    void beginOperation();
    /// Counts one operation less (never below 0); wakes the waiters of
    /// `waitForOperationsToFinish` once none is left.
    void endOperation();
    /// Returns once no operation runs.
    void waitForOperationsToFinish();
    /// Returns once the client is closed.
    void waitUntilClosed();
    /// Closing becomes closed and every `waitUntilClosed` returns; any other state is left alone.
    void markClosed();

    /// For diagnostics: the running operations and the parked waiters.
    std::int64_t activeOperations() const;
    std::size_t waiterCount() const;

  private:
    enum class State { open, closing, closed };

    mutable std::mutex mutex_;
    State state_ = State::open;
    std::int64_t activeOperations_ = 0;
    std::vector<async::Continuation<>> operationWaiters_;
    std::vector<async::Continuation<>> closeWaiters_;
};

}  // namespace qzble

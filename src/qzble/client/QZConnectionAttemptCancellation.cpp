/*
 * Records one connect attempt's outcome as a variant that leaves Active once, for Completed or
 * Cancelled. The handler is taken out of the record under the lock and is only called or destroyed
 * after the lock is released.
 */
#include "qzble/client/QZConnectionAttemptCancellation.hpp"

#include <utility>

namespace qzble {

bool QZConnectionAttemptCancellation::cancel(const QZBLEError& error) {
    CancellationHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!std::holds_alternative<Active>(state_)) return false;
        state_ = Cancelled{error};
        // Exchanging with null means this handler runs at most once. A handler set later sees
        // Cancelled and runs itself instead.
        handler = std::exchange(cancellationHandler_, nullptr);
    }
    if (handler) handler(error);
    return true;
}

bool QZConnectionAttemptCancellation::complete() {
    CancellationHandler dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (!std::holds_alternative<Active>(state_)) return false;
    state_ = Completed{};
    dropped = std::exchange(cancellationHandler_, nullptr);
    return true;
}

void QZConnectionAttemptCancellation::setCancellationHandler(CancellationHandler handler) {
    std::optional<QZBLEError> runWith;
    {
        std::lock_guard lock(mutex_);
        if (std::holds_alternative<Active>(state_)) {
            std::swap(cancellationHandler_, handler);  // the replaced one dies below, unlocked
        } else if (const auto* cancelled = std::get_if<Cancelled>(&state_)) {
            runWith = cancelled->error;
        }
    }
    // A handler registered after cancel runs here with the stored error. When the attempt is
    // completed, the handler is not run and is only destroyed on return.
    if (runWith && handler) handler(*runWith);
}

std::optional<QZBLEError> QZConnectionAttemptCancellation::cancellationError() const {
    std::lock_guard lock(mutex_);
    if (const auto* cancelled = std::get_if<Cancelled>(&state_)) return cancelled->error;
    return std::nullopt;
}

bool QZConnectionAttemptCancellation::isCompleted() const {
    std::lock_guard lock(mutex_);
    return std::holds_alternative<Completed>(state_);
}

}  // namespace qzble

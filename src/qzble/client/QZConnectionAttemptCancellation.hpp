#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

/// The cancellation record of one connect attempt: the attempt ends exactly once, completed or
/// cancelled, and the first cancel fixes the error the connect call reports. Any thread may call
/// any operation; the lock guards the state and the handler only, and the handler always runs
/// after the lock is released, so it may call back into this record or the client.
class QZConnectionAttemptCancellation {
  public:
    /// Cleanup run once when the attempt is cancelled; it may be called on any thread, so it must
    /// not block (the client's handler only starts a task).
    using CancellationHandler = std::function<void(const QZBLEError&)>;

    QZConnectionAttemptCancellation() = default;
    QZConnectionAttemptCancellation(const QZConnectionAttemptCancellation&) = delete;
    QZConnectionAttemptCancellation& operator=(const QZConnectionAttemptCancellation&) = delete;

    static std::shared_ptr<QZConnectionAttemptCancellation> make() {
        return std::make_shared<QZConnectionAttemptCancellation>();
    }

    /// Moves an active attempt to cancelled with `error` and runs the stored handler, on the calling
    /// thread. False (and nothing else) when the attempt already ended.
    bool cancel(const QZBLEError& error);
    /// Moves an active attempt to completed and drops the handler unrun. False when it already ended.
    bool complete();
    /// Stores the handler while active (replacing an earlier one); runs it at once with the error
    /// when already cancelled; drops it when completed.
    void setCancellationHandler(CancellationHandler handler);
    /// The first cancel's error; none while active or once completed.
    std::optional<QZBLEError> cancellationError() const;
    bool isCompleted() const;

  private:
    struct Active {};
    struct Completed {};
    struct Cancelled {
        QZBLEError error;
    };

    mutable std::mutex mutex_;
    std::variant<Active, Completed, Cancelled> state_ = Active{};
    CancellationHandler cancellationHandler_;
};

}  // namespace qzble

#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace qzble::async {

/// Thrown by cancellable waits when the current task is cancelled.
class CancellationError : public std::exception {
  public:
    const char* what() const noexcept override { return "task cancelled"; }
};

namespace detail {
class TaskState;
/// The task running on this thread, or nullptr on a plain thread.
TaskState* currentTaskState();
std::shared_ptr<TaskState> currentTaskStateShared();
}  // namespace detail

/// True when the task running on this thread has been cancelled (false on a plain thread).
bool isCancelled();
/// Throws `CancellationError` when the current task has been cancelled.
void checkCancellation();

/// Runs `op`; if the current task is cancelled meanwhile, `onCancel` runs once, on the cancelling
/// thread (or at once, here, when the task was already cancelled). `onCancel` may run while `op`
/// is blocked; it has finished running before this returns.
void withCancellationHandlerVoid(const std::function<void()>& op, std::function<void()> onCancel);

template <class Op, class OnCancel>
auto withCancellationHandler(Op&& op, OnCancel&& onCancel) -> decltype(op()) {
    using R = decltype(op());
    if constexpr (std::is_void_v<R>) {
        withCancellationHandlerVoid(std::function<void()>(std::forward<Op>(op)),
                                    std::function<void()>(std::forward<OnCancel>(onCancel)));
    } else {
        std::optional<R> result;
        withCancellationHandlerVoid([&] { result.emplace(op()); },
                                    std::function<void()>(std::forward<OnCancel>(onCancel)));
        return std::move(*result);
    }
}

}  // namespace qzble::async

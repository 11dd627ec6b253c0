#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "qzble/async/Cancellation.hpp"

namespace qzble::async {

namespace detail {

/// Cancellation state of one task, shared by the task handle and the thread running it.
class TaskState {
  public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    struct Handler;
    /// Registers a handler; runs it at once (returning nullptr) when already cancelled.
    std::shared_ptr<Handler> addHandler(std::function<void()> fn);
    /// Removes a handler; waits while the cancelling thread is running it.
    void removeHandler(const std::shared_ptr<Handler>& handler);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable handlerDone_;
    std::list<std::shared_ptr<Handler>> handlers_;
};

/// Runs `job` on a pooled worker thread with `state` as the thread's current task. Idle workers
/// are reused; new ones are started whenever none is idle, so blocking work never starves.
void runOnWorker(std::shared_ptr<TaskState> state, std::function<void()> job);

template <class T>
struct TaskResult {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

}  // namespace detail

/// Unstructured work on a worker thread. Dropping the handle neither cancels nor waits.
template <class T = void>
class Task {
  public:
    // Constrained so that copying a non-const handle copies it instead of wrapping it in a new task.
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Task>) explicit Task(F&& body)
        : state_(std::make_shared<detail::TaskState>()), result_(std::make_shared<detail::TaskResult<T>>()) {
        detail::runOnWorker(state_,
                            [result = result_, fn = std::function<T()>(std::forward<F>(body))]() mutable {
                                std::exception_ptr error;
                                std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
                                try {
                                    if constexpr (std::is_void_v<T>) {
                                        fn();
                                        value.emplace(true);
                                    } else {
                                        value.emplace(fn());
                                    }
                                } catch (...) {
                                    error = std::current_exception();
                                }
                                fn = nullptr;  // release captures before waking waiters
                                {
                                    std::lock_guard lock(result->mutex);
                                    result->value = std::move(value);
                                    result->error = error;
                                    result->finished = true;
                                }
                                result->done.notify_all();
                            });
    }

    Task(const Task&) = default;
    Task& operator=(const Task&) = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }

    bool isFinished() const {
        std::lock_guard lock(result_->mutex);
        return result_->finished;
    }

    /// Waits for the task and returns its value or rethrows its error.
    T value() const {
        std::unique_lock lock(result_->mutex);
        result_->done.wait(lock, [&] { return result_->finished; });
        if (result_->error) std::rethrow_exception(result_->error);
        if constexpr (!std::is_void_v<T>) return *result_->value;
    }

    /// Waits for the task to end, ignoring its result.
    void wait() const {
        std::unique_lock lock(result_->mutex);
        result_->done.wait(lock, [&] { return result_->finished; });
    }

  private:
    std::shared_ptr<detail::TaskState> state_;
    std::shared_ptr<detail::TaskResult<T>> result_;
};

template <class F>
Task(F&&) -> Task<std::invoke_result_t<std::decay_t<F>>>;

}  // namespace qzble::async

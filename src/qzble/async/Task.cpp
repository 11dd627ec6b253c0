/*
 * Keeps each task's cancellation flag and handlers, and runs task bodies on a growing pool of
 * detached worker threads. A worker sets the thread-local current task before it runs a job and
 * clears it afterwards, which is how isCancelled and withCancellationHandlerVoid find the task.
 * cancel marks every registered handler as running and runs it outside the lock. removeHandler
 * waits for that run to end, so a handler never outlives the scope that registered it.
 */
#include "qzble/async/Task.hpp"

#include <cassert>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace qzble::async {

namespace detail {

struct TaskState::Handler {
    std::function<void()> fn;
    bool running = false;
    bool removed = false;
};

namespace {
thread_local std::shared_ptr<TaskState> tlsCurrentTask;
}

TaskState* currentTaskState() {
    return tlsCurrentTask.get();
}
std::shared_ptr<TaskState> currentTaskStateShared() {
    return tlsCurrentTask;
}

void TaskState::cancel() {
    std::list<std::shared_ptr<Handler>> toRun;
    {
        std::lock_guard lock(mutex_);
        // Only the first cancel runs the handlers; every later call returns at once.
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        for (auto& h : handlers_) h->running = true;
        // The copy lets the handlers run after the lock is released.
        toRun = handlers_;
    }
    for (auto& h : toRun) {
        h->fn();
        std::lock_guard lock(mutex_);
        h->running = false;
    }
    handlerDone_.notify_all();
}

std::shared_ptr<TaskState::Handler> TaskState::addHandler(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_acquire)) {
            auto handler = std::make_shared<Handler>();
            handler->fn = std::move(fn);
            handlers_.push_back(handler);
            return handler;
        }
    }
    // The task is already cancelled, so the handler runs now on the caller's thread and is not
    // registered. removeHandler later gets nullptr and returns.
    fn();
    return nullptr;
}

void TaskState::removeHandler(const std::shared_ptr<Handler>& handler) {
    if (!handler) return;
    std::unique_lock lock(mutex_);
    // Waits while cancel() is inside this handler's fn, so state captured by the caller stays
    // alive until the handler returns.
    handlerDone_.wait(lock, [&] { return !handler->running; });
    handlers_.remove(handler);
}

// ---- worker pool ------------------------------------------------------------------------------

namespace {

// A worker idle this long leaves: a host whose devices disconnected gets its threads back at once,
// while back-to-back work still finds a warm worker.
constexpr auto kIdleLinger = std::chrono::milliseconds(500);

class WorkerPool {
  public:
    void submit(std::shared_ptr<TaskState> state, std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.emplace_back(std::move(state), std::move(job));
        // An idle worker is woken only when at least as many workers are idle as jobs are queued;
        // otherwise a new detached thread starts. For example, with 1 idle worker and 2 queued
        // jobs, a new thread starts.
        if (idle_ >= jobs_.size()) {
            lock.unlock();
            available_.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this] { workerLoop(); }).detach();
    }

  private:
    void workerLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                // The predicate absorbs spurious wakeups. A worker that sees no job within
                // kIdleLinger leaves the loop and its thread ends.
                const bool got = available_.wait_for(lock, kIdleLinger, [&] { return !jobs_.empty(); });
                --idle_;
                if (!got) return;  // idle too long: let the thread go
            }
            auto [state, job] = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            tlsCurrentTask = std::move(state);
            job();
            // Drops the job's captures before the current task is cleared, while the lock is still
            // not held.
            job = nullptr;
            tlsCurrentTask.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::pair<std::shared_ptr<TaskState>, std::function<void()>>> jobs_;
    std::size_t idle_ = 0;
};

WorkerPool& pool() {
    // Never destroyed: detached workers may outlive static destruction.
    static auto* instance = new WorkerPool();
    return *instance;
}

}  // namespace

void runOnWorker(std::shared_ptr<TaskState> state, std::function<void()> job) {
    pool().submit(std::move(state), std::move(job));
}

}  // namespace detail

bool isCancelled() {
    auto* state = detail::currentTaskState();
    return state != nullptr && state->isCancelled();
}

void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

void withCancellationHandlerVoid(const std::function<void()>& op, std::function<void()> onCancel) {
    auto state = detail::currentTaskStateShared();
    if (!state) {
        op();
        return;
    }
    auto handler = state->addHandler(std::move(onCancel));
    try {
        op();
    } catch (...) {
        state->removeHandler(handler);
        throw;
    }
    state->removeHandler(handler);
}

}  // namespace qzble::async

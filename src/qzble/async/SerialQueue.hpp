#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qzble::async {

/// The handle of one delayed job of a `SerialQueue`. `cancel()` may be called from any thread,
/// any number of times: a job cancelled before it started never runs (also when its deadline has
/// passed and it already waits in the queue), and its clock wake-up is withdrawn at once. A
/// default-made handle refers to nothing. Copies refer to the same job.
class ScheduledJob {
  public:
    ScheduledJob() = default;
    /// Withdraws the job unless it has started; no effect afterwards.
    void cancel() const;
    /// True once `cancel()` withdrew the job before it started.
    bool isCancelled() const;
    /// True while the job neither started nor was cancelled.
    bool isPending() const;

    struct Token;

  private:
    friend class SerialQueue;
    explicit ScheduledJob(std::shared_ptr<Token> token) : token_(std::move(token)) {}
    std::shared_ptr<Token> token_;
};

/// A serial dispatch queue: the submitted jobs run one at a time, in order, on the kit's pooled
/// workers. A queue owns no thread: an idle one costs memory only, a busy one borrows one worker
/// until it runs dry. Delayed jobs go through the installed clock. Destroying the queue drops every
/// job that has not started and waits for the running one (unless it is that job destroying it).
class SerialQueue {
  public:
    explicit SerialQueue(std::string label = "qzble.queue");
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    static std::shared_ptr<SerialQueue> make(std::string label = "qzble.queue") {
        return std::make_shared<SerialQueue>(std::move(label));
    }

    void async(std::function<void()> job);
    /// Runs `job` on the queue once `delay` has passed on the installed clock (no thread sleeps
    /// for it). The returned handle withdraws it; ignoring the handle is fine.
    ScheduledJob asyncAfter(std::chrono::nanoseconds delay, std::function<void()> job);
    /// True when called from a job of this queue.
    bool isCurrent() const;
    /// Runs `job` on the queue and waits for it. Never call it from the queue itself; meant for
    /// hosts and tests that must observe queue-confined state.
    void sync(const std::function<void()>& job);
    const std::string& label() const { return label_; }
    /// Delayed jobs whose deadline has not come and that were not cancelled (a diagnostic).
    std::size_t pendingDelayedJobs() const;

  private:
    friend class ScheduledJob;
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
};

/// Asserts (in debug builds) that the caller runs on `queue`.
void assertOnQueue(const SerialQueue& queue);

}  // namespace qzble::async

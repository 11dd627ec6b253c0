#include "qzble/async/SerialQueue.hpp"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"

namespace qzble::async {

namespace {
// The queue whose job runs on this thread, so that `isCurrent()` needs no thread of its own.
thread_local const void* tlsCurrentQueue = nullptr;
}  // namespace

// A strand: the jobs run one at a time, in order, on pooled workers. A drain is handed to the
// pool when the first job arrives and runs until the queue is empty, so an idle queue holds no
// thread and a busy one holds exactly one.
struct SerialQueue::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    std::condition_variable drained;  // a drain ended: the destructor waits for it
    std::deque<std::function<void()>> jobs;
    std::unordered_set<TimerHandle> timers;  // wake-ups still on the clock, withdrawn on destruction
    std::shared_ptr<Clock> clock;            // the clock the delayed jobs were scheduled on
    bool stopped = false;
    bool draining = false;  // a drain is with the pool or running

    /// Adds a job under the lock; answers whether a drain must be started.
    bool pushLocked(std::function<void()> job) {
        if (stopped) return false;
        jobs.push_back(std::move(job));
        return !std::exchange(draining, true);
    }

    void startDrain() {
        detail::runOnWorker(nullptr, [self = shared_from_this()] { self->drain(); });
    }

    void enqueue(std::function<void()> job) {
        bool start = false;
        {
            std::lock_guard lock(mutex);
            start = pushLocked(std::move(job));
        }
        if (start) startDrain();
    }

    void drain() {
        const void* outer = std::exchange(tlsCurrentQueue, this);
        std::unique_lock lock(mutex);
        while (!stopped && !jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job that throws ends itself, not the queue nor the worker's thread.
            }
            job = nullptr;  // captured references die here, outside the lock
            lock.lock();
        }
        draining = false;
        lock.unlock();
        drained.notify_all();
        tlsCurrentQueue = outer;
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
    std::deque<std::function<void()>> dropped;
    std::unordered_set<TimerHandle> timers;
    std::shared_ptr<Clock> clk;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->jobs);
        timers.swap(state_->timers);
        clk = state_->clock;
    }
    if (clk) {
        for (auto handle : timers) clk->cancel(handle);
    }
    dropped.clear();
    // The job running now finishes first, unless it is the one destroying the queue.
    if (isCurrent()) return;
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock, [&] { return !state_->draining; });
}

void SerialQueue::async(std::function<void()> job) {
    state_->enqueue(std::move(job));
}

// Shared by the handle, the clock wake-up and the queued job. Whoever changes `phase` first under
// the lock decides: a cancel before the start withdraws the job, a start before the cancel runs it.
struct ScheduledJob::Token {
    enum class Phase { pending, started, cancelled };
    std::mutex mutex;
    Phase phase = Phase::pending;
    std::shared_ptr<Clock> clock;
    TimerHandle handle = 0;
    bool fired = false;                       // the wake-up ran: nothing left to withdraw from the clock
    std::weak_ptr<SerialQueue::State> queue;  // forgets the wake-up's record when cancelled
};

void ScheduledJob::cancel() const {
    if (!token_) return;
    std::shared_ptr<Clock> clk;
    TimerHandle handle = 0;
    std::shared_ptr<SerialQueue::State> queue;
    {
        std::lock_guard lock(token_->mutex);
        if (token_->phase != Token::Phase::pending) return;
        token_->phase = Token::Phase::cancelled;
        if (!token_->fired) {
            clk = token_->clock;
            handle = token_->handle;
            queue = token_->queue.lock();
        }
    }
    if (handle == 0) return;
    if (queue) {
        std::lock_guard lock(queue->mutex);
        queue->timers.erase(handle);
    }
    // Outside every lock: the clock destroys the wake-up (and the job's captures) here.
    if (clk) clk->cancel(handle);
}

bool ScheduledJob::isCancelled() const {
    if (!token_) return false;
    std::lock_guard lock(token_->mutex);
    return token_->phase == Token::Phase::cancelled;
}

bool ScheduledJob::isPending() const {
    if (!token_) return false;
    std::lock_guard lock(token_->mutex);
    return token_->phase == Token::Phase::pending;
}

ScheduledJob SerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> job) {
    auto token = std::make_shared<ScheduledJob::Token>();
    // The queued form checks the token first, so a cancel that wins the race withdraws it even
    // after the wake-up has queued it.
    auto guarded = [token, job = std::move(job)]() mutable {
        {
            std::lock_guard lock(token->mutex);
            if (token->phase != ScheduledJob::Token::Phase::pending) return;
            token->phase = ScheduledJob::Token::Phase::started;
        }
        auto run = std::move(job);
        run();
    };
    if (delay.count() <= 0) {
        async(std::move(guarded));
        return ScheduledJob(std::move(token));
    }
    auto clk = currentClock();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return ScheduledJob(std::move(token));
        state_->clock = clk;
    }
    const std::uint64_t now = clk->uptimeNanoseconds();
    const auto wait = static_cast<std::uint64_t>(delay.count());
    const std::uint64_t deadline = wait > UINT64_MAX - now ? UINT64_MAX : now + wait;
    // The wake-up holds the queue's state weakly. Its handle is recorded so that the destructor
    // can cancel it; both sides touch the record under the state's lock, whichever comes first.
    std::weak_ptr<State> weak = state_;
    const TimerHandle handle = clk->schedule(deadline, [weak, token, guarded = std::move(guarded)]() mutable {
        TimerHandle recorded = 0;
        {
            std::lock_guard lock(token->mutex);
            token->fired = true;
            recorded = token->handle;
            if (token->phase != ScheduledJob::Token::Phase::pending) return;
        }
        auto state = weak.lock();
        if (!state) return;
        bool start = false;
        {
            std::lock_guard lock(state->mutex);
            if (recorded != 0) state->timers.erase(recorded);
            start = state->pushLocked(std::move(guarded));
        }
        if (start) state->startDrain();
    });
    if (handle != 0) {
        // Under the state's lock, so a wake-up that reads the handle erases it after this insert.
        bool withdrawn = false;  // cancelled before the handle was known: withdraw it here
        {
            std::lock_guard lock(state_->mutex);
            bool fired = false;
            {
                std::lock_guard tokenLock(token->mutex);
                token->clock = clk;
                token->handle = handle;
                token->queue = state_;
                fired = token->fired;
                withdrawn = !fired && token->phase == ScheduledJob::Token::Phase::cancelled;
            }
            if (!fired && !withdrawn && !state_->stopped) state_->timers.insert(handle);
        }
        if (withdrawn) clk->cancel(handle);
    }
    return ScheduledJob(std::move(token));
}

std::size_t SerialQueue::pendingDelayedJobs() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

bool SerialQueue::isCurrent() const {
    return tlsCurrentQueue == state_.get();
}

void SerialQueue::sync(const std::function<void()>& job) {
    assert(!isCurrent() && "sync on the queue's own thread deadlocks");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        job();
        // Notify under the lock: the waiter owns `cv` and may return as soon as it sees `done`.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void assertOnQueue([[maybe_unused]] const SerialQueue& queue) {
    assert(queue.isCurrent());
}

}  // namespace qzble::async

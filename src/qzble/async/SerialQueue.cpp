#include "qzble/async/SerialQueue.hpp"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "qzble/async/Clock.hpp"

namespace qzble::async {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::set<TimerHandle> timers;
    std::shared_ptr<Clock> clock;  // the clock the delayed jobs were scheduled on
    bool stopped = false;
    std::thread::id threadId;
    std::thread thread;

    void enqueue(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            jobs.push_back(std::move(job));
        }
        changed.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopped || !jobs.empty(); });
            if (stopped) return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // captured references die here, outside the lock
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    std::lock_guard lock(state_->mutex);
    state_->thread = std::thread([state = state_] { state->run(); });
    state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    std::deque<std::function<void()>> dropped;
    std::set<TimerHandle> timers;
    std::shared_ptr<Clock> clk;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->jobs);
        timers.swap(state_->timers);
        clk = state_->clock;
    }
    state_->changed.notify_all();
    if (clk) {
        for (auto handle : timers) clk->cancel(handle);
    }
    dropped.clear();
    if (std::this_thread::get_id() == state_->threadId) {
        state_->thread.detach();  // we are the queue's own thread: it ends after this job
    } else {
        state_->thread.join();
    }
}

void SerialQueue::async(std::function<void()> job) { state_->enqueue(std::move(job)); }

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> job) {
    if (delay.count() <= 0) {
        async(std::move(job));
        return;
    }
    auto clk = currentClock();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->clock = clk;
    }
    // The wake-up holds the state weakly. Its handle is recorded so that the destructor can
    // cancel it; both sides touch the record under the state's lock, whichever comes first.
    struct Pending {
        TimerHandle handle = 0;
        bool fired = false;
    };
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<State> weak = state_;
    const TimerHandle handle = clk->schedule(
        clk->uptimeNanoseconds() + static_cast<std::uint64_t>(delay.count()),
        [weak, pending, job = std::move(job)]() mutable {
            auto state = weak.lock();
            if (!state) return;
            {
                std::lock_guard lock(state->mutex);
                pending->fired = true;
                if (pending->handle != 0) state->timers.erase(pending->handle);
                if (state->stopped) return;
                state->jobs.push_back(std::move(job));
            }
            state->changed.notify_one();
        });
    if (handle != 0) {
        std::lock_guard lock(state_->mutex);
        pending->handle = handle;
        if (!pending->fired && !state_->stopped) state_->timers.insert(handle);
    }
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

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

void assertOnQueue([[maybe_unused]] const SerialQueue& queue) { assert(queue.isCurrent()); }

}  // namespace qzble::async

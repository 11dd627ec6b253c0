#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/SerialQueue.hpp"

using namespace qzble::async;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsJobsOneAtATimeInOrderOnItsOwnThread) {
    SerialQueue queue("test");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (++inside > 1) overlapped = true;
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(i);
            --inside;
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DelayedJobsRunByDeadlineOnTheManualClock) {
    ManualClockScope scope;
    SerialQueue queue("delays");
    std::mutex m;
    std::vector<int> order;
    auto record = [&](int v) {
        return [&, v] {
            std::lock_guard lock(m);
            order.push_back(v);
        };
    };
    queue.asyncAfter(5s, record(5));
    queue.asyncAfter(1s, record(1));  // sooner, added later: still first
    queue.asyncAfter(0s, record(0));
    ASSERT_TRUE(scope->waitForPending(2));
    queue.sync([] {});
    scope->advance(1s);
    queue.sync([] {});
    {
        std::lock_guard lock(m);
        EXPECT_EQ(order, (std::vector<int>{0, 1}));
    }
    scope->advance(4s);
    queue.sync([] {});
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 5}));
}

TEST(SerialQueue, DestructionRunsNothingFurtherAndCancelsDelayedJobs) {
    ManualClockScope scope;
    std::atomic<int> ran{0};
    Continuation<void> blockerStarted;
    Continuation<void> releaseBlocker;
    {
        SerialQueue queue("doomed");
        queue.async([&] {
            blockerStarted.resume();
            releaseBlocker.wait();
        });
        blockerStarted.wait();
        queue.async([&] { ++ran; });
        queue.asyncAfter(1s, [&] { ++ran; });
        EXPECT_EQ(scope->pendingCount(), 1u);
        // Release the running job only once the destructor has stopped the queue (it cancels the
        // delayed job after that), so the queued job provably never runs.
        std::thread([releaseBlocker, &clock = scope.clock()] {
            while (clock.pendingCount() != 0) std::this_thread::yield();
            releaseBlocker.resume();
        }).detach();
    }
    EXPECT_EQ(scope->pendingCount(), 0u);
    scope->advance(2s);
    EXPECT_EQ(ran.load(), 0);
}

TEST(SerialQueue, DroppingTheLastReferenceOnTheQueueItselfDoesNotDeadlock) {
    auto queue = SerialQueue::make("self");
    Continuation<void> done;
    struct Holder {
        std::shared_ptr<SerialQueue> queue;
    };
    auto holder = std::make_shared<Holder>(Holder{queue});
    queue.reset();
    holder->queue->async([holder, done]() mutable {
        holder->queue.reset();  // the queue is destroyed on its own thread
        done.resume();
    });
    holder.reset();
    done.wait();
}

TEST(SerialQueue, CancelledDelayedJobNeverRunsWhereverItWas) {
    ManualClockScope scope;
    SerialQueue queue("cancel");
    std::atomic<int> ran{0};

    // Still on the clock: the wake-up is withdrawn at once.
    auto early = queue.asyncAfter(1s, [&] { ++ran; });
    ASSERT_EQ(scope->pendingCount(), 1u);
    EXPECT_TRUE(early.isPending());
    early.cancel();
    EXPECT_EQ(scope->pendingCount(), 0u);
    EXPECT_TRUE(early.isCancelled());

    // Already due and waiting behind a busy job: the cancel still wins.
    Continuation<void> blockerStarted;
    Continuation<void> releaseBlocker;
    queue.async([&] {
        blockerStarted.resume();
        releaseBlocker.wait();
    });
    blockerStarted.wait();
    auto queued = queue.asyncAfter(1s, [&] { ++ran; });
    scope->advance(1s);  // the wake-up has put it in the queue behind the blocker
    queued.cancel();
    releaseBlocker.resume();
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(queued.isCancelled());

    // Once started, a cancel changes nothing.
    ScheduledJob self;
    Continuation<void> selfDone;
    std::mutex m;
    {
        std::lock_guard lock(m);
        self = queue.asyncAfter(1s, [&] {
            std::lock_guard lock(m);
            self.cancel();
            ++ran;
            selfDone.resume();
        });
    }
    scope->advance(1s);
    selfDone.wait();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(self.isCancelled());
    EXPECT_FALSE(self.isPending());
    ScheduledJob{}.cancel();  // a handle of nothing
}

// Every answered command withdraws its time-out: nothing of it may stay behind, on the queue or
// on the clock, and the captures die at the cancel.
TEST(SerialQueue, CancelledDelayedJobsLeaveNoRecordBehind) {
    ManualClockScope scope;
    SerialQueue queue("forget");
    auto capture = std::make_shared<int>(0);
    std::vector<ScheduledJob> kept;
    for (int i = 0; i < 1000; ++i) kept.push_back(queue.asyncAfter(5s, [capture] {}));
    for (int round = 0; round < 5000; ++round) {
        queue.asyncAfter(5s, [capture] {}).cancel();
    }
    EXPECT_EQ(queue.pendingDelayedJobs(), 1000u);
    EXPECT_EQ(scope->pendingCount(), 1000u);
    EXPECT_EQ(capture.use_count(), 1001);

    // Withdrawn out of deadline order, from the middle and both ends.
    for (std::size_t i = 0; i < kept.size(); i += 2) kept[i].cancel();
    EXPECT_EQ(queue.pendingDelayedJobs(), 500u);
    EXPECT_EQ(scope->pendingCount(), 500u);
    scope->advance(5s);
    queue.sync([] {});
    EXPECT_EQ(queue.pendingDelayedJobs(), 0u);
    EXPECT_EQ(scope->pendingCount(), 0u);
    kept.clear();
    EXPECT_EQ(capture.use_count(), 1);
}

// A queue's jobs run on shared workers: one that throws must not end the worker's thread (and the
// process with it) nor stop the jobs queued after it.
TEST(SerialQueue, AJobThatThrowsEndsOnlyItself) {
    SerialQueue queue("throwing");
    std::atomic<int> ran{0};
    queue.async([] { throw std::runtime_error("job"); });
    queue.async([&] { ++ran; });
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialQueue, CancelRacingTheWakeUpRunsTheJobAtMostOnceAndNeverAfterACancel) {
    ManualClockScope scope;
    SerialQueue queue("race");
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> cancelledFirst{false};
        std::atomic<int> ran{0};
        auto job = queue.asyncAfter(1ms, [&] { ++ran; });
        std::thread canceller([&] {
            const bool wasPending = job.isPending();
            job.cancel();
            cancelledFirst = wasPending && job.isCancelled();
        });
        scope->advance(1ms);
        canceller.join();
        queue.sync([] {});
        if (cancelledFirst) {
            EXPECT_EQ(ran.load(), 0);
        }
        EXPECT_LE(ran.load(), 1);
        EXPECT_EQ(ran.load() == 1, !job.isCancelled());
    }
}

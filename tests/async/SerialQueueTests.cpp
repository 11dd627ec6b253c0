#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"

using namespace qzble::async;
using namespace std::chrono_literals;

TEST(ManualClock, RunsDueWakeUpsInDeadlineOrderIncludingOnesScheduledOnTheWay) {
    ManualClock clock;
    const auto start = clock.uptimeNanoseconds();
    std::vector<int> order;
    clock.schedule(start + 300, [&] { order.push_back(3); });
    clock.schedule(start + 100, [&] {
        order.push_back(1);
        // Due inside the same advance: must run, at its own time, before the later one.
        clock.schedule(clock.uptimeNanoseconds() + 100, [&] { order.push_back(2); });
    });
    const auto late = clock.schedule(start + 1000, [&] { order.push_back(99); });
    clock.advance(500ns);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.uptimeNanoseconds(), start + 500);
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.cancel(late);
    clock.advance(1s);
    EXPECT_EQ(order.size(), 3u);
}

TEST(ManualClock, WallTimeMovesWithUptime) {
    ManualClock clock;
    const auto wall = clock.wallNow();
    clock.advance(1500ms);
    EXPECT_EQ(clock.wallNow() - wall, std::chrono::system_clock::duration(1500ms));
}

TEST(Sleep, ReturnsOnlyWhenTheManualClockReachesTheDeadline) {
    ManualClockScope scope;
    std::atomic<bool> woke{false};
    Task<void> sleeper([&] {
        sleepFor(5s);
        woke = true;
    });
    ASSERT_TRUE(scope->waitForPending(1));
    scope->advance(4999ms);
    EXPECT_FALSE(sleeper.isFinished());
    scope->advance(1ms);
    sleeper.value();
    EXPECT_TRUE(woke.load());
}

TEST(Sleep, CancellationThrowsAtOnceAndRemovesTheSleeper) {
    ManualClockScope scope;
    Task<void> sleeper([] { sleepFor(10s); });
    ASSERT_TRUE(scope->waitForPending(1));
    sleeper.cancel();
    EXPECT_THROW(sleeper.value(), CancellationError);
    EXPECT_EQ(scope->pendingCount(), 0u);

    Task<void> alreadyCancelled([] {
        while (!isCancelled()) {
        }
        sleepFor(1ns);
    });
    alreadyCancelled.cancel();
    EXPECT_THROW(alreadyCancelled.value(), CancellationError);
}

TEST(Sleep, ZeroAndNegativeDurationsReturnAtOnce) {
    ManualClockScope scope;
    Task<void> sleeper([] {
        sleepFor(0ns);
        sleepFor(-5s);
    });
    sleeper.value();
    EXPECT_EQ(scope->pendingCount(), 0u);
}

TEST(SystemClock, RealSleepsAndWakeUpsWork) {
    // The one place that touches real time: a tiny sleep on the system clock.
    const auto before = uptimeNanoseconds();
    sleepFor(2ms);
    EXPECT_GE(uptimeNanoseconds() - before, 2'000'000u);
}

TEST(Clock, SecondsToNanosecondsClampsNegativeAndNaN) {
    EXPECT_EQ(nanosecondsFromSeconds(1.5), 1'500'000'000u);
    EXPECT_EQ(nanosecondsFromSeconds(-1), 0u);
    EXPECT_EQ(nanosecondsFromSeconds(std::nan("")), 0u);
    EXPECT_EQ(nanosecondsFromSeconds(1e30), UINT64_MAX);
}

namespace {

// Captured by a wake-up. When destroyed it calls the clock from another thread and reports
// whether that call got through: a wake-up's captures must not die while the clock holds its lock,
// or a destructor that cancels another wake-up deadlocks.
struct UsesClockWhenDestroyed {
    std::shared_ptr<Clock> clock;
    Continuation<bool> clockWasFree;

    ~UsesClockWhenDestroyed() {
        auto reached = std::make_shared<std::promise<void>>();
        auto future = reached->get_future();
        std::thread([clock = clock, reached] {
            clock->cancel(999'999);  // takes the clock's lock
            reached->set_value();
        }).detach();
        clockWasFree.resume(future.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    }
};

}  // namespace

TEST(Clock, WakeUpCapturesAreReleasedOutsideTheClockLock) {
    const std::vector<std::shared_ptr<Clock>> clocks{std::make_shared<ManualClock>(),
                                                     std::make_shared<SystemClock>()};
    for (const auto& clock : clocks) {
        Continuation<bool> clockWasFree;
        clock->schedule(clock->uptimeNanoseconds() + 1'000,
                        [guard = std::make_shared<UsesClockWhenDestroyed>(clock, clockWasFree)] {});
        if (auto* manual = dynamic_cast<ManualClock*>(clock.get())) manual->advance(1ms);
        EXPECT_TRUE(clockWasFree.wait());
    }
}

TEST(SystemClock, FarDeadlinesNeitherOverflowNorSpin) {
    // Time-outs of centuries: the timer thread waits for them in bounded slices. Unbounded, the
    // first overflows the wait's own arithmetic (UndefinedBehaviorSanitizer stops the process) and
    // the second becomes a negative, spinning wait. A near wake-up schedules them, so the timer
    // thread turns to them right after it with nothing nearer pending. Each round uses a private
    // clock whose thread keeps waiting for them; the later rounds give the earlier threads time.
    for (int round = 0; round < 10; ++round) {
        auto clock = std::make_shared<SystemClock>();
        Continuation<void> nearFired;
        clock->schedule(clock->uptimeNanoseconds() + 1'000, [clock = clock.get(), nearFired] {
            clock->schedule(clock->uptimeNanoseconds() + static_cast<std::uint64_t>(INT64_MAX) - 1, [] {});
            clock->schedule(UINT64_MAX, [] {});
            nearFired.resume();
        });
        nearFired.wait();
    }
}

TEST(SystemClock, AnEarlierDeadlineWakesATimerThreadParkedOnALaterOne) {
    // The timer thread is woken only for a deadline earlier than the one it sleeps until; one that
    // lost that comparison would fire an hour late.
    for (int round = 0; round < 20; ++round) {
        auto clock = std::make_shared<SystemClock>();
        clock->schedule(clock->uptimeNanoseconds() + 3'600'000'000'000, [] {});
        if (round % 2 == 1) std::this_thread::sleep_for(1ms);  // lets the thread park on the far one
        auto fired = std::make_shared<std::promise<void>>();
        clock->schedule(clock->uptimeNanoseconds() + 100'000, [fired] { fired->set_value(); });
        EXPECT_EQ(fired->get_future().wait_for(10s), std::future_status::ready) << "round " << round;
    }
}

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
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

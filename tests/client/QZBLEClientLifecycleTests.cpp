/*
 * Checks the client lifecycle gate, which moves from open to closing to closed and never back,
 * admits work only while open, counts running operations, and parks threads that wait for
 * operations to drain or for the close to finish. The tests synchronise their threads through
 * waiterCount, which reports how many callers are parked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/ClientTestSupport.hpp"
#include "qzble/client/QZBLEClientLifecycle.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using test::eventually;

TEST(QZBLEClientLifecycleTest, StatesMoveForwardOnly) {
    QZBLEClientLifecycle lifecycle;
    // For a closure that returns a value, performIfOpen wraps that value in an optional; for a
    // void closure it returns a bool.
    EXPECT_EQ(lifecycle.performIfOpen([] { return 7; }), std::optional<int>(7));
    // markClosed from the open state does not skip the closing step, so the gate still admits
    // work.
    lifecycle.markClosed();  // open: no change
    EXPECT_TRUE(lifecycle.performIfOpen([] {}));

    EXPECT_TRUE(lifecycle.beginClosing());
    // Only the first beginClosing claims the close, and later calls return false.
    EXPECT_FALSE(lifecycle.beginClosing());
    bool ran = false;
    EXPECT_FALSE(lifecycle.performIfOpen([&] { ran = true; }));
    // Once closing, closures are not run at all, so ran stays false.
    EXPECT_EQ(lifecycle.performIfOpen([] { return 1; }), std::nullopt);
    EXPECT_FALSE(ran);

    lifecycle.markClosed();
    // After markClosed, waitUntilClosed returns at once.
    lifecycle.waitUntilClosed();  // returns at once
    EXPECT_FALSE(lifecycle.beginClosing());
}

TEST(QZBLEClientLifecycleTest, OperationsAreRefusedOnceClosingAndNotCounted) {
    QZBLEClientLifecycle lifecycle;
    lifecycle.beginOperation();
    ASSERT_TRUE(lifecycle.beginClosing());
    try {
        lifecycle.beginOperation();
        FAIL() << "expected clientClosed";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::clientClosed());
    }
    // The refused beginOperation throws clientClosed and leaves the count at the one operation
    // admitted before closing.
    EXPECT_EQ(lifecycle.activeOperations(), 1);
}

TEST(QZBLEClientLifecycleTest, EndOperationNeverGoesBelowZero) {
    QZBLEClientLifecycle lifecycle;
    // Unmatched ends are clamped at zero instead of driving the count negative.
    lifecycle.endOperation();
    lifecycle.endOperation();
    EXPECT_EQ(lifecycle.activeOperations(), 0);
    lifecycle.beginOperation();
    EXPECT_EQ(lifecycle.activeOperations(), 1);  // not 0 after -2 + 1
    lifecycle.endOperation();
    lifecycle.waitForOperationsToFinish();
}

TEST(QZBLEClientLifecycleTest, WaitForOperationsReturnsAfterTheLastEnd) {
    QZBLEClientLifecycle lifecycle;
    lifecycle.waitForOperationsToFinish();  // none running: at once
    lifecycle.beginOperation();
    lifecycle.beginOperation();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        lifecycle.waitForOperationsToFinish();
        done = true;
    });
    // The main thread waits until the waiter is parked before ending operations, so the first end
    // is seen by a blocked waiter.
    ASSERT_TRUE(eventually([&] { return lifecycle.waiterCount() == 1; }));
    lifecycle.endOperation();
    EXPECT_FALSE(done.load());
    EXPECT_EQ(lifecycle.waiterCount(), 1u);  // still parked after the first end
    // The waiter is released only when the count reaches zero.
    lifecycle.endOperation();
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(QZBLEClientLifecycleTest, SecondCloseWaitsUntilTheFirstMarksClosed) {
    QZBLEClientLifecycle lifecycle;
    std::atomic<int> claims{0};
    std::atomic<bool> secondReturned{false};
    ASSERT_TRUE(lifecycle.beginClosing());
    ++claims;
    std::thread second([&] {
        // beginClosing returns false here because the main thread claimed the close, so this
        // second closer only waits.
        if (lifecycle.beginClosing()) ++claims;
        lifecycle.waitUntilClosed();
        secondReturned = true;
    });
    ASSERT_TRUE(eventually([&] { return lifecycle.waiterCount() == 1; }));
    EXPECT_FALSE(secondReturned.load());
    lifecycle.markClosed();
    second.join();
    EXPECT_TRUE(secondReturned.load());
    // claims stays 1, because only the main thread claimed the close.
    EXPECT_EQ(claims.load(), 1);
}

TEST(QZBLEClientLifecycleTest, ScanAdmittedInsideTheLockIsSeenByClose) {
    QZBLEClientLifecycle lifecycle;
    bool scanRegistered = false;
    // A scan registered inside performIfOpen is admitted before beginClosing can claim the close,
    // so the close sees it.
    ASSERT_TRUE(lifecycle.performIfOpen([&] { scanRegistered = true; }));
    ASSERT_TRUE(lifecycle.beginClosing());
    EXPECT_TRUE(scanRegistered);  // close runs after the admission and stops that scan
    EXPECT_FALSE(lifecycle.performIfOpen([&] { scanRegistered = false; }));
    EXPECT_TRUE(scanRegistered);
}

}  // namespace
}  // namespace qzble

/*
 * Checks the cancellation record for one connection attempt. The first of cancel or complete
 * decides how the attempt ends. If a cancel won, the cancellation handler runs exactly once,
 * whether it was set before or after that cancel. The tests also cover handler replacement, a
 * handler that calls back into the record, and races between two cancels and a complete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qzble/client/QZConnectionAttemptCancellation.hpp"

namespace qzble {
namespace {

// The two cancellation errors differ so the tests can tell which cancel won.
const QZBLEError kCancelled = QZBLEError::cancelledMessage("connection cancelled");
const QZBLEError kReplaced = QZBLEError::cancelledMessage("connection replaced by a newer attempt");

TEST(QZConnectionAttemptCancellationTest, FirstCancelWinsAndRunsTheHandlerOnce) {
    QZConnectionAttemptCancellation record;
    std::vector<QZBLEError> seen;
    record.setCancellationHandler([&](const QZBLEError& error) { seen.push_back(error); });

    EXPECT_TRUE(record.cancel(kReplaced));
    // Once cancelled, a later cancel and a complete both return false, and the stored error stays
    // the first one.
    EXPECT_FALSE(record.cancel(kCancelled));
    EXPECT_FALSE(record.complete());

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], kReplaced);
    EXPECT_EQ(record.cancellationError(), kReplaced);
}

TEST(QZConnectionAttemptCancellationTest, CompletedAttemptIgnoresCancelsAndHandlers) {
    QZConnectionAttemptCancellation record;
    int runs = 0;
    record.setCancellationHandler([&](const QZBLEError&) { ++runs; });
    EXPECT_TRUE(record.complete());
    EXPECT_FALSE(record.complete());
    // After completion, cancel returns false, and neither handler ever runs, whether set before or
    // after.
    EXPECT_FALSE(record.cancel(kCancelled));
    record.setCancellationHandler([&](const QZBLEError&) { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(record.cancellationError().has_value());
    EXPECT_TRUE(record.isCompleted());
}

TEST(QZConnectionAttemptCancellationTest, HandlerSetAfterCancelRunsAtOnceWithTheFirstError) {
    QZConnectionAttemptCancellation record;
    // Without a handler, the cancel still wins and stores its error.
    EXPECT_TRUE(record.cancel(kCancelled));  // no handler: only recorded
    EXPECT_EQ(record.cancellationError(), kCancelled);
    std::vector<QZBLEError> seen;
    // The handler runs inside setCancellationHandler and receives the error from the first cancel.
    record.setCancellationHandler([&](const QZBLEError& error) { seen.push_back(error); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], kCancelled);
}

TEST(QZConnectionAttemptCancellationTest, ASecondHandlerReplacesTheFirst) {
    QZConnectionAttemptCancellation record;
    int first = 0;
    int second = 0;
    record.setCancellationHandler([&](const QZBLEError&) { ++first; });
    // Only one handler is kept: the later one replaces the earlier before any cancel.
    record.setCancellationHandler([&](const QZBLEError&) { ++second; });
    record.cancel(kCancelled);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(QZConnectionAttemptCancellationTest, HandlerMayReenterTheRecord) {
    QZConnectionAttemptCancellation record;
    std::optional<QZBLEError> readInside;
    record.setCancellationHandler([&](const QZBLEError&) {
        readInside = record.cancellationError();
        // The handler can read the record and cancel again without deadlock. The error is already
        // stored, so the read sees kCancelled and the nested cancel loses.
        EXPECT_FALSE(record.cancel(kReplaced));
    });
    record.cancel(kCancelled);
    EXPECT_EQ(readInside, kCancelled);
}

TEST(QZConnectionAttemptCancellationTest, ConcurrentCancelsAndCompleteEndTheAttemptOnce) {
    // Fifty rounds give the three threads many chances to interleave differently.
    for (int round = 0; round < 50; ++round) {
        QZConnectionAttemptCancellation record;
        std::atomic<int> handlerRuns{0};
        record.setCancellationHandler([&](const QZBLEError&) { handlerRuns.fetch_add(1); });
        std::atomic<int> winners{0};
        std::atomic<bool> completed{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] { winners += record.cancel(kCancelled) ? 1 : 0; });
        threads.emplace_back([&] { winners += record.cancel(kReplaced) ? 1 : 0; });
        threads.emplace_back([&] {
            if (record.complete()) {
                completed = true;
                winners += 1;
            }
        });
        for (auto& t : threads) t.join();
        // Exactly one of the three calls wins. The handler runs, and the error is stored, only
        // when a cancel won.
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(handlerRuns.load(), completed ? 0 : 1);
        EXPECT_EQ(record.cancellationError().has_value(), !completed);
    }
}

}  // namespace
}  // namespace qzble

/*
 * Tests Task handles and cooperative cancellation. A Task starts its body as soon as it is built.
 * value() blocks for the result or rethrows the body's exception, and copies of a handle share one
 * task, so a cancel() through any copy is seen by all of them. Continuation<void> serves as a
 * one-shot gate: wait() blocks until some thread calls resume(). Inside a body, isCancelled()
 * reports the current task's own flag, and withCancellationHandler runs its handler once, on the
 * cancelling thread, and only while the operation is still inside the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"

using namespace qzble::async;

TEST(Task, ReturnsValueAndRethrowsError) {
    Task<int> ok([] { return 42; });
    EXPECT_EQ(ok.value(), 42);

    // The exception leaves the body on another thread, and value() rethrows it here with its type
    // kept, which EXPECT_THROW checks.
    Task<int> failing([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.value(), std::runtime_error);

    Task<void> plain([] {});
    plain.value();
    EXPECT_TRUE(plain.isFinished());
}

TEST(Task, CopyingANonConstHandleSharesTheSameTask) {
    Continuation<void> release;
    Task<int> task([release] {
        release.wait();
        return 7;
    });
    Task<int> copy(task);  // a non-const lvalue: must copy the handle, not start a task running it
    Task<void> watcher([task] { (void)task.value(); });
    // Cancelling only sets a flag. The body never checks it, so it still returns 7 once released,
    // and the original handle reports the cancellation set through the copy.
    copy.cancel();
    EXPECT_TRUE(task.isCancelled());
    release.resume();
    EXPECT_EQ(copy.value(), 7);
    watcher.value();
}

TEST(Task, ManyBlockedTasksDoNotStarveEachOther) {
    // Every task waits until all of them have started: a capped pool would deadlock here.
    constexpr int kCount = 64;
    std::latch allStarted(kCount);
    std::vector<Task<void>> tasks;
    for (int i = 0; i < kCount; ++i) {
        tasks.emplace_back([&] { allStarted.arrive_and_wait(); });
    }
    for (auto& t : tasks) t.value();
}

TEST(Task, CurrentTaskSeesItsOwnCancellation) {
    Continuation<void> started;
    Continuation<void> release;
    Task<bool> task([&] {
        EXPECT_FALSE(isCancelled());
        started.resume();
        release.wait();
        return isCancelled();
    });
    // Waiting for started makes the cancel land while the body is blocked, so the body's second
    // isCancelled() sees a change that its first did not.
    started.wait();
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    release.resume();
    EXPECT_TRUE(task.value());
    EXPECT_FALSE(isCancelled()) << "a plain thread is never cancelled";
    EXPECT_NO_THROW(checkCancellation());
}

TEST(Task, CancellationStateDoesNotLeakIntoTheNextTaskOnAReusedWorker) {
    for (int i = 0; i < 50; ++i) {
        Task<void> cancelled([] {});
        cancelled.cancel();
        cancelled.wait();
        // Fifty rounds raise the chance that this task runs on the worker that just ran a
        // cancelled one, and its flag must still start clear.
        Task<bool> fresh([] { return isCancelled(); });
        EXPECT_FALSE(fresh.value());
    }
}

TEST(CancellationHandler, RunsOnceOnTheCancellingThreadWhileTheOperationIsBlocked) {
    std::atomic<int> runs{0};
    std::thread::id handlerThread;
    Continuation<void> inside;
    Continuation<void> unblock;
    Task<void> task([&] {
        withCancellationHandler(
            [&] {
                inside.resume();
                unblock.wait();  // blocked until the handler itself releases it
            },
            [&] {
                handlerThread = std::this_thread::get_id();
                ++runs;
                unblock.resume();
            });
    });
    inside.wait();
    task.cancel();
    task.cancel();  // a second cancel runs nothing
    task.value();
    EXPECT_EQ(runs.load(), 1);
    // The handler ran synchronously inside task.cancel() on this thread, and that run is what
    // released the blocked operation.
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(CancellationHandler, RunsAtOnceWhenAlreadyCancelledAndNeverAfterTheOperation) {
    Continuation<void> cancelled;
    std::atomic<int> earlyRuns{0};
    std::atomic<int> lateRuns{0};
    Continuation<void> afterFirst;
    Continuation<void> finish;
    Task<void> task([&] {
        cancelled.wait();
        withCancellationHandler([] {}, [&] { ++earlyRuns; });
        afterFirst.resume();
        finish.wait();
    });
    // The cancel comes before the body reaches withCancellationHandler, so the handler must run at
    // once on entry rather than wait for a later cancel.
    task.cancel();
    cancelled.resume();
    afterFirst.wait();
    EXPECT_EQ(earlyRuns.load(), 1);

    Task<void> second([&] { withCancellationHandler([] {}, [&] { ++lateRuns; }); });
    second.wait();
    second.cancel();  // after the operation returned: the handler is gone
    EXPECT_EQ(lateRuns.load(), 0);
    finish.resume();
    task.wait();
}

TEST(CancellationHandler, CancelRacingWithRemovalIsSafe) {
    // The handler touches a stack object of the operation; removal must wait for a running
    // handler, or ASan catches a use after scope.
    for (int i = 0; i < 200; ++i) {
        Continuation<void> ready;
        Task<void> task([&] {
            ready.resume();
            int local = 0;
            withCancellationHandler([] {}, [&local] { local = 1; });
            (void)local;
        });
        ready.wait();
        // The cancel races the task's exit from withCancellationHandler, and 200 rounds vary which
        // side wins.
        task.cancel();
        task.wait();
    }
}

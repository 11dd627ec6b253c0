#include <gtest/gtest.h>

#include <vector>

#include "qzble/async/Continuation.hpp"
#include "qzble/async/RunningTasks.hpp"

using namespace qzble::async;

namespace {

/// A task that waits until the test releases it; it has not ended when the checks run.
struct HeldTask {
    Continuation<void> release;
    Task<void> task{[release = release] { release.wait(); }};
    ~HeldTask() {
        release.resume();
        task.wait();
    }
};

}  // namespace

TEST(RunningTasks, CancelAllReachesTasksAddedBeforeItAndTasksStartedBeforeItButAddedAfter) {
    RunningTasks running;
    HeldTask added;
    running.add(added.task, running.ticket());

    // Started, then a cancellation, then added: the gap a plain list would miss.
    const auto early = running.ticket();
    HeldTask startedBefore;
    running.cancelAll();
    EXPECT_TRUE(added.task.isCancelled());
    EXPECT_FALSE(startedBefore.task.isCancelled());
    running.add(startedBefore.task, early);
    EXPECT_TRUE(startedBefore.task.isCancelled()) << "a cancellation between start and add was missed";

    // A task started after the cancellation is not touched by it.
    HeldTask startedAfter;
    running.add(startedAfter.task, running.ticket());
    EXPECT_FALSE(startedAfter.task.isCancelled());
    running.cancelAll();
    EXPECT_TRUE(startedAfter.task.isCancelled());
}

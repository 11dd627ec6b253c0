/*
 * Tracks an owner's tasks with a cancellation counter: a ticket is the counter read before a task
 * is made, so add can tell whether cancelAll ran in between.
 */
#include "qzble/async/RunningTasks.hpp"

#include <utility>

namespace qzble::async {

RunningTasks::Ticket RunningTasks::ticket() {
    std::lock_guard lock(mutex_);
    return cancellations_;
}

void RunningTasks::add(const Task<void>& task, Ticket ticket) {
    {
        std::lock_guard lock(mutex_);
        if (ticket == cancellations_) {
            std::erase_if(tasks_, [](const Task<void>& t) { return t.isFinished(); });
            tasks_.push_back(task);
            return;
        }
    }
    // A ticket of 0 after one cancelAll (counter now 1) lands here, and the task is cancelled
    // outside the lock.
    task.cancel();
}

void RunningTasks::cancelAll() {
    std::vector<Task<void>> taken;
    {
        std::lock_guard lock(mutex_);
        ++cancellations_;
        taken = std::exchange(tasks_, {});
    }
    for (const auto& task : taken) task.cancel();
}

}  // namespace qzble::async

#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "qzble/async/Task.hpp"

namespace qzble::async {

/// The tasks one owner started and may have to cancel together (a client closing ends the
/// updates of its sessions). Finished tasks are dropped as new ones come.
///
/// A task runs from the moment it is made, so it is added only after it started; a cancellation
/// that falls in between would miss it. A `ticket` taken before the task is made closes that gap:
/// a task whose ticket predates a `cancelAll` is cancelled as it is added.
///
/// Thread-safe. The lock covers only the list: tasks are cancelled after it is released, since a
/// cancellation runs the task's cancellation handlers on the calling thread.
class RunningTasks {
  public:
    using Ticket = std::uint64_t;

    /// Taken before the task is made and handed to `add`.
    Ticket ticket();
    void add(const Task<void>& task, Ticket ticket);
    /// Cancels every task added so far and every one whose ticket was taken before this call.
    void cancelAll();

  private:
    std::mutex mutex_;
    std::vector<Task<void>> tasks_;
    Ticket cancellations_ = 0;
};

}  // namespace qzble::async

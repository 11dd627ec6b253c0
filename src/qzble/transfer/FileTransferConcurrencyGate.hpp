#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// First come, first served: at most one block-protocol send of a session at a time.
///
/// `acquire()` blocks the calling task until it holds the gate and throws
/// `async::CancellationError` when the task is cancelled first (then it holds nothing). Every
/// successful `acquire()` is followed by exactly one `release()`, which hands the gate straight
/// to the oldest waiter, so a newcomer queues behind the waiters. The gate does not track
/// owners: an extra `release()` acts like the holder's. Nothing is called under the lock.
class FileTransferConcurrencyGate : public std::enable_shared_from_this<FileTransferConcurrencyGate> {
  public:
    FileTransferConcurrencyGate();
    ~FileTransferConcurrencyGate();

    void acquire();
    void release();
    /// Removes a waiter that is still queued and fails its `acquire()` as cancelled.
    void cancelWaiter(const UUID& id);

    bool isLocked() const;
    std::size_t waiterCount() const;

  private:
    struct Waiter;
    mutable std::mutex mutex_;
    bool isLocked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace qzble

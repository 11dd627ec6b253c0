/*
 * A transfer lock: acquire takes it at once when free, otherwise queues a Waiter and suspends
 * until release hands the lock over oldest first. The hand-over keeps isLocked_ true while waiters
 * remain. Cancellation removes the waiter by id and resumes it with CancellationError.
 */
#include "qzble/transfer/FileTransferConcurrencyGate.hpp"

#include <algorithm>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"

namespace qzble {

struct FileTransferConcurrencyGate::Waiter {
    UUID id = UUID::random();
    async::Continuation<void> continuation;
};

FileTransferConcurrencyGate::FileTransferConcurrencyGate() = default;
FileTransferConcurrencyGate::~FileTransferConcurrencyGate() = default;

void FileTransferConcurrencyGate::acquire() {
    async::checkCancellation();
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        // The fast path returns without suspending and the waiter made above is dropped.
        if (!isLocked_) {
            isLocked_ = true;
            return;
        }
        waiters_.push_back(waiter);
    }
    // The handler only starts the removal; it never touches the queue itself.
    const UUID id = waiter->id;
    // Weak, so a gate destroyed in the meantime makes cancellation do nothing; without a
    // shared_ptr owning the gate this reference is empty.
    std::weak_ptr<FileTransferConcurrencyGate> weakGate = weak_from_this();
    async::withCancellationHandler([&] { waiter->continuation.wait(); },
                                   [weakGate, id] {
                                       async::Task<void>([weakGate, id] {
                                           if (auto gate = weakGate.lock()) gate->cancelWaiter(id);
                                       });
                                   });
}

void FileTransferConcurrencyGate::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            isLocked_ = false;
            return;
        }
        // Passes the lock to the oldest waiter without clearing isLocked_, and resumes it after
        // the mutex is released.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next->continuation.resume();
}

void FileTransferConcurrencyGate::cancelWaiter(const UUID& id) {
    std::shared_ptr<Waiter> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& w) { return w->id == id; });
        // A waiter already handed the lock is no longer queued, so a late cancellation is ignored
        // and that waiter keeps the lock.
        if (it == waiters_.end()) return;
        removed = std::move(*it);
        waiters_.erase(it);
    }
    removed->continuation.resumeThrowing(async::CancellationError());
}

bool FileTransferConcurrencyGate::isLocked() const {
    std::lock_guard lock(mutex_);
    return isLocked_;
}

std::size_t FileTransferConcurrencyGate::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace qzble

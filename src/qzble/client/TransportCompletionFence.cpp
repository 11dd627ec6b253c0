/*
 * Grants one transport permit per device at a time and passes it from the holder to the next
 * queued waiter. `acquire` either takes a free permit at once or parks a continuation in that
 * device's deque. `release` and `cancel` drop the active permit under the lock and let
 * `resumeNextWaiter` choose who is resumed next. `perform` carries out those resumptions once the
 * lock is released. Each grant gets a fresh random permit ID, so a lease whose permit was taken
 * away and granted again later releases nothing.
 */
#include "qzble/client/TransportCompletionFence.hpp"

#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/client/TransportInvocationState.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

namespace {

QZBLEError connectionCancelled() {
    return QZBLEError::cancelledMessage("connection cancelled");
}

}  // namespace

// Swapping the action out under the lock means only the first caller gets it. Running it after the
// lock is dropped lets the action block, or release this lease again, without deadlocking.
void TransportCompletionLease::release() {
    ReleaseAction action;
    {
        std::lock_guard lock(mutex_);
        action = std::exchange(releaseAction_, nullptr);
    }
    if (action) action();
}

// The lambda owns the vector, so the component leases stay alive for as long as the combined lease
// does.
std::shared_ptr<TransportCompletionLease> TransportCompletionLease::combining(
    std::vector<std::shared_ptr<TransportCompletionLease>> leases) {
    return make([leases = std::move(leases)] { releaseTransportCompletionLeases(leases); });
}

// Iterating in reverse releases the last-taken lease first: with [fence permit, gate entry] the
// gate entry goes before the permit. Null entries are skipped.
void releaseTransportCompletionLeases(const std::vector<std::shared_ptr<TransportCompletionLease>>& leases) {
    for (auto it = leases.rbegin(); it != leases.rend(); ++it) {
        if (*it) (*it)->release();
    }
}

TransportCompletionFence::Lease TransportCompletionFence::makeLease(const UUID& deviceID,
                                                                    const UUID& permitID) {
    // The weak reference means a lease that outlives the fence does nothing. The captured permit
    // ID keeps a stale lease from freeing a later grant.
    return TransportCompletionLease::make([fence = weak_from_this(), deviceID, permitID] {
        if (auto strong = fence.lock()) strong->release(deviceID, permitID);
    });
}

TransportCompletionFence::Lease TransportCompletionFence::acquire(
    const UUID& deviceID, const std::shared_ptr<TransportFenceWaiter>& waiter) {
    std::weak_ptr<TransportCompletionFence> weakFence = weak_from_this();
    return async::withCancellationHandler(
        [&]() -> Lease {
            async::Continuation<Lease> continuation;
            {
                std::lock_guard lock(mutex_);
                // The check runs under the fence lock. A waiter marked after this point is still
                // found later by `cancel`, either in the queue or as the permit holder.
                if (waiter->isCancelled()) throw connectionCancelled();
                if (activePermitByDeviceID_.contains(deviceID)) {
                    // The waiter is queued under the lock but waits outside it, so `release` and
                    // `cancel` can take the lock to resume it.
                    waitersByDeviceID_[deviceID].push_back(Waiter{waiter, continuation});
                } else {
                    // The device is free, so the permit is granted at once.
                    const UUID permitID = UUID::random();
                    activePermitByDeviceID_.insert_or_assign(deviceID, ActivePermit{waiter, permitID});
                    return makeLease(deviceID, permitID);
                }
            }
            // Yields the lease granted by `resumeNextWaiter`, or throws "connection cancelled"
            // when `perform` resumes it with a null lease.
            return continuation.wait();
        },
        [weakFence, deviceID, waiter] {
            // Runs on the cancelling thread: only mark and hand the withdrawal to a task.
            waiter->markCancelled();
            async::Task<void>([weakFence, deviceID, waiter] {
                if (auto fence = weakFence.lock()) fence->cancel(deviceID, waiter);
            });
        });
}

void TransportCompletionFence::cancel(const UUID& deviceID,
                                      const std::shared_ptr<TransportFenceWaiter>& waiter) {
    waiter->markCancelled();
    std::vector<Resumption> resumptions;
    {
        std::lock_guard lock(mutex_);
        auto permit = activePermitByDeviceID_.find(deviceID);
        // Waiters are matched by `id`. If the waiter holds the permit, the device is handed on; if
        // it is queued, only its own entry is removed and its `acquire` fails. A waiter found in
        // neither place only has its flag set.
        if (permit != activePermitByDeviceID_.end() && permit->second.waiter->id == waiter->id) {
            activePermitByDeviceID_.erase(permit);
            resumeNextWaiter(deviceID, resumptions);
        } else if (auto queue = waitersByDeviceID_.find(deviceID); queue != waitersByDeviceID_.end()) {
            auto& list = queue->second;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->token->id != waiter->id) continue;
                resumptions.push_back(Resumption{it->continuation, nullptr});
                list.erase(it);
                break;
            }
            // Empty deques are erased so that only devices with queued waiters keep an entry.
            if (list.empty()) waitersByDeviceID_.erase(queue);
        }
    }
    perform(resumptions);
}

void TransportCompletionFence::release(const UUID& deviceID, const UUID& permitID) {
    std::vector<Resumption> resumptions;
    {
        std::lock_guard lock(mutex_);
        auto permit = activePermitByDeviceID_.find(deviceID);
        // A duplicate release, or a stale one after a cancel and regrant, finds no matching permit
        // and changes nothing.
        if (permit == activePermitByDeviceID_.end() || permit->second.permitID != permitID) return;
        activePermitByDeviceID_.erase(permit);
        resumeNextWaiter(deviceID, resumptions);
    }
    perform(resumptions);
}

// The caller holds the lock and has already erased the active permit. For example, with the queue
// [A cancelled, B live, C], A is failed, B gets a new permit and lease, and C stays queued.
void TransportCompletionFence::resumeNextWaiter(const UUID& deviceID, std::vector<Resumption>& resumptions) {
    auto queue = waitersByDeviceID_.find(deviceID);
    if (queue == waitersByDeviceID_.end()) return;
    auto& list = queue->second;
    while (!list.empty()) {
        Waiter next = std::move(list.front());
        list.pop_front();
        if (next.token->isCancelled()) {
            resumptions.push_back(Resumption{next.continuation, nullptr});
            continue;
        }
        const UUID permitID = UUID::random();
        activePermitByDeviceID_.insert_or_assign(deviceID, ActivePermit{next.token, permitID});
        resumptions.push_back(Resumption{next.continuation, makeLease(deviceID, permitID)});
        break;
    }
    if (list.empty()) waitersByDeviceID_.erase(queue);
}

// Runs without the fence lock. A non-null lease resumes that `acquire` with the grant; a null one
// makes it throw "connection cancelled".
void TransportCompletionFence::perform(std::vector<Resumption>& resumptions) {
    for (auto& resumption : resumptions) {
        if (resumption.lease) {
            resumption.continuation.resume(std::move(resumption.lease));
        } else {
            resumption.continuation.resumeThrowing(connectionCancelled());
        }
    }
}

std::optional<UUID> TransportCompletionFence::permitHolder(const UUID& deviceID) const {
    std::lock_guard lock(mutex_);
    auto permit = activePermitByDeviceID_.find(deviceID);
    if (permit == activePermitByDeviceID_.end()) return std::nullopt;
    // Reports the holder's waiter `id`, not its operation ID.
    return permit->second.waiter->id;
}

std::size_t TransportCompletionFence::queuedWaiterCount(const UUID& deviceID) const {
    std::lock_guard lock(mutex_);
    auto queue = waitersByDeviceID_.find(deviceID);
    return queue == waitersByDeviceID_.end() ? 0 : queue->second.size();
}

}  // namespace qzble

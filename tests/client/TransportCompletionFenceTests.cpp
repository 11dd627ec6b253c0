/*
 * Exercises the per-device completion fence, the completion leases that wrap releases, and the
 * legacy session gate, with async tasks standing in for connects that block in acquire. A connect
 * acquires a lease for a device and later callers queue behind it. Releasing or cancelling the
 * holder hands the permit to the next waiter that is not cancelled. queuedAcquire polls
 * queuedWaiterCount so each test knows a task is really queued before it releases or cancels
 * anything. Leases are checked to act once and to do nothing after their fence or gate is gone,
 * and combined leases to release in reverse listing order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/client/LegacyTransportSessionGate.hpp"
#include "qzble/client/TransportCompletionFence.hpp"
#include "qzble/client/TransportInvocationState.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using test::eventually;
using Lease = TransportCompletionFence::Lease;

// Two distinct random devices. The fence keeps a separate permit and queue per device, so
// acquiring kOtherDevice never waits on a kDevice holder.
const UUID kDevice = UUID::random();
const UUID kOtherDevice = UUID::random();

// Each waiter gets a fresh random id, which permitHolder reports back so a test can tell which
// waiter holds the device.
std::shared_ptr<TransportFenceWaiter> newWaiter() {
    return std::make_shared<TransportFenceWaiter>(UUID::random());
}

// Blocks on the task's result. It is true only when the task threw a QZBLEError equal to the
// cancelled error with this exact message. A lease returned normally, or a QZBLEError of another
// kind, gives false, and exceptions of other types propagate.
bool failsWithConnectionCancelled(const async::Task<Lease>& task) {
    try {
        task.value();
    } catch (const QZBLEError& error) {
        return error == QZBLEError::cancelledMessage("connection cancelled");
    }
    return false;
}

/// Starts `acquire` on a task and waits until it is queued behind `queuedBefore` others.
async::Task<Lease> queuedAcquire(const std::shared_ptr<TransportCompletionFence>& fence,
                                 const std::shared_ptr<TransportFenceWaiter>& waiter,
                                 std::size_t queuedBefore, const UUID& device = kDevice) {
    async::Task<Lease> task([fence, waiter, device] { return fence->acquire(device, waiter); });
    // The count includes the new task, so with queuedBefore = 1 this waits for two queued waiters.
    // Without the wait, a later release or cancel could run before the task reaches acquire, and
    // the test would no longer fix the arrival order.
    EXPECT_TRUE(eventually([&] { return fence->queuedWaiterCount(device) == queuedBefore + 1; }));
    return task;
}

TEST(TransportCompletionFenceTest, SecondConnectWaitsForTheFirstLeaseAndDevicesAreIndependent) {
    auto fence = TransportCompletionFence::make();
    auto first = newWaiter();
    auto second = newWaiter();
    Lease firstLease = fence->acquire(kDevice, first);
    ASSERT_TRUE(firstLease);
    Lease otherLease = fence->acquire(kOtherDevice, newWaiter());  // another device: no wait
    ASSERT_TRUE(otherLease);

    // This task queues at position zero because the first lease still holds kDevice.
    auto waiting = queuedAcquire(fence, second, 0);
    EXPECT_FALSE(waiting.isFinished());
    firstLease->release();
    Lease secondLease = waiting.value();
    ASSERT_TRUE(secondLease);
    // Releasing the first lease grants the permit straight to the queued waiter instead of leaving
    // the device free.
    EXPECT_EQ(fence->permitHolder(kDevice), second->id);

    firstLease->release();  // spent: must not free the second holder's permit
    EXPECT_EQ(fence->permitHolder(kDevice), second->id);
    secondLease->release();
    EXPECT_EQ(fence->permitHolder(kDevice), std::nullopt);
}

TEST(TransportCompletionFenceTest, QueuedWaitersAreGrantedInArrivalOrderSkippingCancelledOnes) {
    auto fence = TransportCompletionFence::make();
    Lease holder = fence->acquire(kDevice, newWaiter());
    auto w1 = newWaiter();
    auto w2 = newWaiter();
    auto w3 = newWaiter();
    auto t1 = queuedAcquire(fence, w1, 0);
    auto t2 = queuedAcquire(fence, w2, 1);
    auto t3 = queuedAcquire(fence, w3, 2);

    holder->release();
    Lease l1 = t1.value();
    EXPECT_EQ(fence->permitHolder(kDevice), w1->id);
    w2->markCancelled();  // cancelled by its invocation state, withdrawal not yet run
    l1->release();
    // w2 is still queued but marked cancelled, so releasing l1 passes over it. Its task fails with
    // the cancelled error, and w3 is granted next.
    EXPECT_TRUE(failsWithConnectionCancelled(t2));
    Lease l3 = t3.value();
    EXPECT_EQ(fence->permitHolder(kDevice), w3->id);
    EXPECT_EQ(fence->queuedWaiterCount(kDevice), 0u);
}

TEST(TransportCompletionFenceTest, CancellingAQueuedTaskWithdrawsOnlyThatWaiter) {
    auto fence = TransportCompletionFence::make();
    auto holderWaiter = newWaiter();
    Lease holder = fence->acquire(kDevice, holderWaiter);
    auto w1 = newWaiter();
    auto w2 = newWaiter();
    auto t1 = queuedAcquire(fence, w1, 0);
    auto t2 = queuedAcquire(fence, w2, 1);

    // Cancelling the task itself, not the fence, marks its waiter cancelled and removes it from
    // the queue. The queue count is polled with eventually rather than read once.
    t1.cancel();
    EXPECT_TRUE(failsWithConnectionCancelled(t1));
    EXPECT_TRUE(w1->isCancelled());
    ASSERT_TRUE(eventually([&] { return fence->queuedWaiterCount(kDevice) == 1; }));
    // Withdrawing a queued waiter leaves the current holder in place.
    EXPECT_EQ(fence->permitHolder(kDevice), holderWaiter->id);

    holder->release();
    EXPECT_TRUE(t2.value());
    EXPECT_EQ(fence->permitHolder(kDevice), w2->id);
}

TEST(TransportCompletionFenceTest, CancellingTheHolderHandsTheDeviceOnAtOnce) {
    auto fence = TransportCompletionFence::make();
    auto holderWaiter = newWaiter();
    Lease holder = fence->acquire(kDevice, holderWaiter);
    auto next = newWaiter();
    auto t = queuedAcquire(fence, next, 0);

    // Cancelling the holder through the fence grants the next waiter at once, without waiting for
    // the holder's lease to be released.
    fence->cancel(kDevice, holderWaiter);
    Lease nextLease = t.value();
    EXPECT_EQ(fence->permitHolder(kDevice), next->id);
    holder->release();  // the old permit is gone: the new holder keeps the device
    EXPECT_EQ(fence->permitHolder(kDevice), next->id);
}

TEST(TransportCompletionFenceTest, WaiterCancelledBeforeEntryFailsAtOnceAndLeavesNoPermit) {
    auto fence = TransportCompletionFence::make();
    auto waiter = newWaiter();
    waiter->markCancelled();
    // A waiter marked cancelled before acquire throws at once instead of queueing or taking the
    // free permit.
    EXPECT_THROW(fence->acquire(kDevice, waiter), QZBLEError);
    EXPECT_EQ(fence->permitHolder(kDevice), std::nullopt);

    // A task that is already cancelled never takes the permit either.
    auto fresh = newWaiter();
    // The task spins until its own cancellation is visible, so acquire is entered only after the
    // cancel below. It must then fail without taking the free permit.
    async::Task<Lease> task([fence, fresh] {
        while (!async::isCancelled()) std::this_thread::yield();
        return fence->acquire(kDevice, fresh);
    });
    task.cancel();
    EXPECT_TRUE(failsWithConnectionCancelled(task));
    EXPECT_EQ(fence->permitHolder(kDevice), std::nullopt);
}

TEST(TransportCompletionFenceTest, InvocationCancelWithdrawsAWaiterQueuedAtTheFence) {
    // The canceller's path: the invocation state marks the waiter, then the fence withdraws it.
    auto fence = TransportCompletionFence::make();
    Lease holder = fence->acquire(kDevice, newWaiter());
    TransportInvocationState invocation(UUID::random());
    // The invocation state hands out the waiter it tracks, so its later cancel can name this same
    // waiter for withdrawal.
    auto waiter = invocation.beginWaitingForFence();
    auto t = queuedAcquire(fence, waiter, 0);

    // cancel marks the waiter and returns it inside WithdrawFenceWaiter. Telling the fence is a
    // separate step, which the test performs next with fence->cancel.
    auto outcome = invocation.cancel();
    auto* withdraw = outcome.get_if<TransportInvocationState::CancelOutcome::WithdrawFenceWaiter>();
    ASSERT_NE(withdraw, nullptr);
    fence->cancel(kDevice, withdraw->waiter);
    EXPECT_TRUE(failsWithConnectionCancelled(t));
    // Once withdrawn, the invocation can no longer record a fence acquisition. Releasing the
    // holder then leaves no permit, because nothing is left in the queue.
    EXPECT_FALSE(invocation.markFenceAcquired());
    holder->release();
    EXPECT_EQ(fence->permitHolder(kDevice), std::nullopt);
}

// The lease outlives its fence. Both releases must then do nothing rather than touch the destroyed
// fence.
TEST(TransportCompletionFenceTest, LeaseOutlivingItsFenceReleasesNothing) {
    Lease lease;
    {
        auto fence = TransportCompletionFence::make();
        lease = fence->acquire(kDevice, newWaiter());
    }
    lease->release();
    lease->release();
}

// Releases run in reverse listing order, so the gate lease listed last goes first. A second call
// with the same leases, or an empty list, adds nothing to order.
TEST(TransportCompletionLeaseTest, ReleasesRunOnceAndListsReleaseLastFirst) {
    std::vector<std::string> order;
    auto fenceLease = TransportCompletionLease::make([&] { order.push_back("fence"); });
    auto gateLease = TransportCompletionLease::make([&] { order.push_back("gate"); });
    releaseTransportCompletionLeases({fenceLease, gateLease});
    releaseTransportCompletionLeases({fenceLease, gateLease});
    releaseTransportCompletionLeases({});
    EXPECT_EQ(order, (std::vector<std::string>{"gate", "fence"}));
}

TEST(TransportCompletionLeaseTest, CombinedLeaseLeavesTheGateBeforeGivingUpTheFence) {
    auto fence = TransportCompletionFence::make();
    auto gate = LegacyTransportSessionGate::make();
    const UUID attempt = UUID::random();
    auto waiter = std::make_shared<TransportFenceWaiter>(attempt);
    // The fence lease sits first and the gate lease second, the same order the connect uses, so
    // combining them releases the gate before the fence.
    std::vector<Lease> leases{fence->acquire(kDevice, waiter), gate->enter(kDevice, attempt)};

    // Wrap the two as the connect does, and watch the order from inside the fence release.
    std::vector<std::string> seen;
    // Wraps the real fence lease so that its release records whether the gate was still held at
    // that moment.
    auto observedFence = TransportCompletionLease::make([&] {
        seen.push_back(gate->isHeld() ? "fence released with gate held" : "fence released after gate");
        leases[0]->release();
    });
    auto combined = TransportCompletionLease::combining({observedFence, leases[1]});
    combined->release();
    // A second release of the combined lease must not rerun the wrapped releases, so seen keeps
    // exactly one entry.
    combined->release();
    EXPECT_EQ(seen, (std::vector<std::string>{"fence released after gate"}));
    EXPECT_FALSE(gate->isHeld());
    EXPECT_EQ(fence->permitHolder(kDevice), std::nullopt);
}

TEST(LegacyTransportSessionGateTest, RefusesEveryOtherConnectUntilTheLeaseIsReleased) {
    auto gate = LegacyTransportSessionGate::make();
    const UUID a1 = UUID::random();
    auto lease = gate->enter(kDevice, a1);
    // While the first lease is live, the gate refuses entry with the unsupported error for the
    // same device and for another device alike. It admits one entry in total, not one per device.
    for (const UUID& device : {kDevice, kOtherDevice}) {
        try {
            gate->enter(device, UUID::random());
            ADD_FAILURE() << "second connect admitted";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::unsupported());
        }
    }
    lease->release();
    EXPECT_FALSE(gate->isHeld());
    auto next = gate->enter(kOtherDevice, UUID::random());
    EXPECT_TRUE(gate->isHeld());
}

// leave frees the gate only when both the device and the attempt id match the current entry. A
// spent lease or the old attempt id must not free the newer entry.
TEST(LegacyTransportSessionGateTest, LeaveNeedsTheExactPairAndOldLeasesDoNotFreeNewEntries) {
    auto gate = LegacyTransportSessionGate::make();
    const UUID a1 = UUID::random();
    auto first = gate->enter(kDevice, a1);
    gate->leave(kDevice, UUID::random());
    gate->leave(kOtherDevice, a1);
    EXPECT_TRUE(gate->isHeld());
    first->release();
    auto second = gate->enter(kDevice, UUID::random());
    first->release();
    gate->leave(kDevice, a1);
    EXPECT_TRUE(gate->isHeld());
    second.reset();
    std::shared_ptr<TransportCompletionLease> orphan;
    {
        auto shortLived = LegacyTransportSessionGate::make();
        // orphan outlives the gate that issued it.
        orphan = shortLived->enter(kDevice, a1);
    }
    orphan->release();  // gate gone: nothing happens
}

}  // namespace
}  // namespace qzble

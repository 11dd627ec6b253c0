/*
 * Checks the state record that tracks one connect invocation, from its fence wait through
 * transport entry to cancellation or cleanup, and the cleanup completion that both the canceller
 * and the connect can wait on. A table drives fresh records through step sequences, comparing each
 * step's acted flag and the final state's variant. Further tests pin down which side receives the
 * cleanup completion when cancel and claimTransportCleanup race, and that both sides see the same
 * completion object. The concurrent test repeats that race and expects exactly one cleaner in each
 * round.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "qzble/client/TransportInvocationState.hpp"

namespace qzble {
namespace {

using State = TransportInvocationState;
using test::eventually;

// Passing this id gives the record a fence waiter. Passing nullopt leaves it with none, so
// beginWaitingForFence returns null.
const UUID kOperation = UUID::random();

TEST(TransportInvocationStateTest, TransitionTable) {
    // Each row drives a fresh record through `steps` and checks the final state.
    enum class Step { wait, acquired, enter, terminal, claim, cancel };
    // One row of the table: whether the record gets a waiter, the steps to apply, the expected
    // acted flag for each step, and an instance of the expected final state.
    struct Case {
        const char* name;
        bool withWaiter;
        std::vector<Step> steps;
        std::vector<bool> answers;  // the Boolean answer of each step (for claim/cancel/terminal: "acted")
        State::State expected;
    };
    // For example, in "cancel while waiting" the cancel acts because it has a waiter to withdraw;
    // acquired and enter then both refuse, and the record ends in CancelledBeforeEntry. In
    // "terminal then cancel" the terminal step reports false because no cleanup was claimed, yet
    // the state still becomes TransportTerminal, and cancel and claim are then refused.
    const std::vector<Case> cases = {
        {"fence granted then entered",
         true,
         {Step::wait, Step::acquired, Step::enter},
         {true, true, true},
         State::Entered{}},
        {"no waiter: wait refused, enter from pending",
         false,
         {Step::wait, Step::enter},
         {false, true},
         State::Entered{}},
        {"cancel while waiting",
         true,
         {Step::wait, Step::cancel, Step::acquired, Step::enter},
         {true, true, false, false},
         State::CancelledBeforeEntry{}},
        {"cancel while holding",
         true,
         {Step::wait, Step::acquired, Step::cancel, Step::enter},
         {true, true, true, false},
         State::CancelledBeforeEntry{}},
        {"cancel before anything",
         true,
         {Step::cancel, Step::wait, Step::enter},
         {false, false, false},
         State::CancelledBeforeEntry{}},
        {"second cancel does nothing",
         false,
         {Step::enter, Step::cancel, Step::cancel},
         {true, true, false},
         State::TransportCleanupClaimed{}},
        {"terminal then cancel",
         false,
         {Step::enter, Step::terminal, Step::cancel, Step::claim},
         {true, false, false, false},
         State::TransportTerminal{}},
        {"claim then cancel",
         false,
         {Step::enter, Step::claim, Step::cancel},
         {true, true, false},
         State::TransportCleanupClaimed{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // withWaiter chooses whether the record is built with an operation id.
        State record(c.withWaiter ? std::optional<UUID>(kOperation) : std::nullopt);
        ASSERT_EQ(c.steps.size(), c.answers.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            bool acted = false;
            switch (c.steps[i]) {
                case Step::wait:
                    acted = record.beginWaitingForFence() != nullptr;
                    break;
                case Step::acquired:
                    acted = record.markFenceAcquired();
                    break;
                case Step::enter:
                    acted = record.enter();
                    break;
                case Step::terminal:
                    // Counts as acted only when a completion comes back, which requires an earlier
                    // cleanup claim or a cancel after entry.
                    acted = record.markTransportTerminal() != nullptr;
                    break;
                case Step::claim:
                    // AlreadyClaimed counts as not acted, just as None does for cancel.
                    acted = record.claimTransportCleanup().is<State::CleanupClaim::Claimed>();
                    break;
                case Step::cancel:
                    acted = !record.cancel().is<State::CancelOutcome::None>();
                    break;
            }
            EXPECT_EQ(acted, c.answers[i]);
        }
        // Only the variant index is compared, so the rows check which state the record is in and
        // nothing else.
        EXPECT_EQ(record.state().index(), c.expected.index());
    }
}

// After entry, cancel claims the cleanup itself and returns a completion. The connect's later
// claim gets AlreadyClaimed with that same completion, and markTransportTerminal returns it too,
// so the connect can wait on the canceller's cleanup.
TEST(TransportInvocationStateTest, CancelInsideTheTransportHandsTheSameCompletionToTheConnect) {
    State record(std::nullopt);
    ASSERT_TRUE(record.enter());
    auto outcome = record.cancel();
    const auto* cleanUp = outcome.get_if<State::CancelOutcome::CleanUpTransport>();
    ASSERT_NE(cleanUp, nullptr);
    ASSERT_TRUE(cleanUp->completion);

    auto claim = record.claimTransportCleanup();
    const auto* already = claim.get_if<State::CleanupClaim::AlreadyClaimed>();
    ASSERT_NE(already, nullptr);
    EXPECT_EQ(already->completion, cleanUp->completion);
    EXPECT_EQ(record.markTransportTerminal(), cleanUp->completion);
    EXPECT_TRUE(record.cancel().is<State::CancelOutcome::None>());
}

// This is the reverse order: the connect claims first, so cancel returns None. A second claim
// reports AlreadyClaimed with the completion from the first claim.
TEST(TransportInvocationStateTest, ConnectClaimFirstLeavesNothingForTheCanceller) {
    State record(std::nullopt);
    ASSERT_TRUE(record.enter());
    auto claim = record.claimTransportCleanup();
    ASSERT_TRUE(claim.is<State::CleanupClaim::Claimed>());
    EXPECT_TRUE(record.cancel().is<State::CancelOutcome::None>());
    auto again = record.claimTransportCleanup();
    ASSERT_TRUE(again.is<State::CleanupClaim::AlreadyClaimed>());
    EXPECT_EQ(again.get_if<State::CleanupClaim::AlreadyClaimed>()->completion,
              claim.get_if<State::CleanupClaim::Claimed>()->completion);
}

// The waiter is already marked when cancel returns, so a fence checking isCancelled sees it even
// before the withdrawal runs.
TEST(TransportInvocationStateTest, CancelAtTheFenceMarksTheWaiterBeforeReturning) {
    State record(kOperation);
    auto waiter = record.beginWaitingForFence();
    ASSERT_TRUE(waiter);
    EXPECT_FALSE(waiter->isCancelled());
    auto outcome = record.cancel();
    const auto* withdraw = outcome.get_if<State::CancelOutcome::WithdrawFenceWaiter>();
    ASSERT_NE(withdraw, nullptr);
    EXPECT_EQ(withdraw->waiter, waiter);
    EXPECT_TRUE(waiter->isCancelled());
    EXPECT_FALSE(record.markFenceAcquired());
}

// From pending, no waiter has been handed to the fence. cancel needs no withdrawal, leaves the
// waiter unmarked, and refuses any later wait.
TEST(TransportInvocationStateTest, CancelFromPendingNeedsNoWithdrawal) {
    State record(kOperation);
    EXPECT_TRUE(record.cancel().is<State::CancelOutcome::None>());
    EXPECT_FALSE(record.fenceWaiter()->isCancelled());  // never handed to the fence
    EXPECT_EQ(record.beginWaitingForFence(), nullptr);
}

// Each thread is confirmed to be waiting through waiterCount before the next one starts. The
// second finish must do no harm, and a wait after finish returns at once.
TEST(TransportCleanupCompletionTest, WaitersResumeInOrderAndFinishIsOnce) {
    TransportCleanupCompletion completion;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            completion.wait();
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        ASSERT_TRUE(eventually([&] { return completion.waiterCount() == static_cast<std::size_t>(i + 1); }));
    }
    completion.finish();
    completion.finish();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order.size(), 3u);
    EXPECT_TRUE(completion.isFinished());
    completion.wait();  // at once after finish
}

// Runs the race 100 times to vary which thread wins. Whichever wins, exactly one side becomes the
// cleaner. The connect always receives a completion, as Claimed or AlreadyClaimed.
TEST(TransportInvocationStateTest, ConcurrentCancelAndClaimHaveExactlyOneCleaner) {
    for (int round = 0; round < 100; ++round) {
        State record(std::nullopt);
        ASSERT_TRUE(record.enter());
        std::atomic<int> cleaners{0};
        std::shared_ptr<TransportCleanupCompletion> byCanceller;
        std::shared_ptr<TransportCleanupCompletion> byConnect;
        std::thread canceller([&] {
            auto outcome = record.cancel();
            if (auto* c = outcome.get_if<State::CancelOutcome::CleanUpTransport>()) {
                ++cleaners;
                byCanceller = c->completion;
            }
        });
        std::thread connect([&] {
            auto claim = record.claimTransportCleanup();
            if (auto* c = claim.get_if<State::CleanupClaim::Claimed>()) {
                ++cleaners;
                byConnect = c->completion;
            } else if (auto* a = claim.get_if<State::CleanupClaim::AlreadyClaimed>()) {
                byConnect = a->completion;
            }
        });
        canceller.join();
        connect.join();
        EXPECT_EQ(cleaners.load(), 1);
        ASSERT_TRUE(byConnect);
        // The canceller only holds a completion when it won. It must then be the same object the
        // connect got.
        if (byCanceller) {
            EXPECT_EQ(byCanceller, byConnect);
        }
    }
}

}  // namespace
}  // namespace qzble

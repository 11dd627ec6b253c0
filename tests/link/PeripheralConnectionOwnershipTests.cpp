/*
 * Checks the bookkeeping that decides which connect operation owns a peripheral. The phase moves
 * between Idle, Active with an owner, and Draining with an optional old owner. admit turns a new
 * operation into Activate, Drain or AwaitDrain; it keeps one waiter in pendingOperationID and
 * returns any waiter it displaces. routeTerminal consumes the end of the current phase: a drain's
 * end activates the waiter, and an active end returns to Idle. abandon and cancelPending withdraw
 * an operation. drainCancellationIssued is cleared when a fresh drain begins, when a drain ends,
 * or when cancelPending removes the waiter.
 */
#include <gtest/gtest.h>

#include "qzble/link/PeripheralConnectionOwnership.hpp"

namespace qzble {
namespace {

using Ownership = PeripheralConnectionOwnership;
using Phase = Ownership::Phase;
using Admission = Ownership::Admission;
using Route = Ownership::TerminalRoute;
using Outcome = Ownership::AbandonOutcome;

const UUID kA = UUID::random();
const UUID kB = UUID::random();
const UUID kC = UUID::random();

// Admitting on Idle with peripheral state 0 activates at once, so the phase becomes Active owned
// by owner.
Ownership activeOwnedBy(const UUID& owner) {
    Ownership ownership;
    ownership.admit(owner, 0);
    return ownership;
}

TEST(PeripheralConnectionOwnershipTest, AdmissionOnIdleDependsOnThePeripheralState) {
    struct Case {
        std::int64_t peripheralState;
        Admission verdict;
        Phase phase;
        std::optional<UUID> pending;
    };
    // States 0 and 2 activate immediately; every other value in the table, even 42, starts an
    // ownerless drain with the operation waiting.
    const Case cases[] = {
        {0, Admission{Admission::Activate{}}, Phase{Phase::Active{kA}}, std::nullopt},
        {2, Admission{Admission::Activate{}}, Phase{Phase::Active{kA}}, std::nullopt},
        {1, Admission{Admission::Drain{}}, Phase{Phase::Draining{}}, kA},
        {3, Admission{Admission::Drain{}}, Phase{Phase::Draining{}}, kA},
        {42, Admission{Admission::Drain{}}, Phase{Phase::Draining{}}, kA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peripheralState);
        Ownership ownership;
        // Set beforehand so the check below can tell a reset flag from an untouched one.
        ownership.drainCancellationIssued = true;
        const auto [verdict, displaced] = ownership.admit(kA, c.peripheralState);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(displaced, std::nullopt);
        EXPECT_EQ(ownership.phase, c.phase);
        EXPECT_EQ(ownership.pendingOperationID, c.pending);
        // A fresh drain has not cancelled anything yet; an activation leaves the flag alone.
        EXPECT_EQ(ownership.drainCancellationIssued, c.phase.is<Phase::Active>());
    }
}

TEST(PeripheralConnectionOwnershipTest, NewerConnectsDrainTheOwnerAndDisplaceTheWaiter) {
    Ownership ownership = activeOwnedBy(kA);

    // A second operation on an active peripheral drains the owner and becomes the waiter.
    auto [first, firstDisplaced] = ownership.admit(kB, 0);
    EXPECT_EQ(first, Admission{Admission::Drain{kA}});
    EXPECT_EQ(firstDisplaced, std::nullopt);
    EXPECT_EQ(ownership.phase, Phase{Phase::Draining{kA}});
    ownership.drainCancellationIssued = true;

    // A third operation replaces the waiter: kB is handed back as displaced and kC now waits.
    auto [second, secondDisplaced] = ownership.admit(kC, 0);
    EXPECT_EQ(second, Admission{Admission::AwaitDrain{}});
    EXPECT_EQ(secondDisplaced, kB);
    EXPECT_EQ(ownership.pendingOperationID, kC);
    EXPECT_TRUE(ownership.drainCancellationIssued) << "a waiting connect must not re-issue the drain";

    // The drain's end hands the peripheral to the newest waiter; its own end then routes to it.
    EXPECT_EQ(ownership.routeTerminal(), (Route{Route::Drained{kA, kC}}));
    EXPECT_EQ(ownership.phase, Phase{Phase::Active{kC}});
    EXPECT_EQ(ownership.pendingOperationID, std::nullopt);
    EXPECT_FALSE(ownership.drainCancellationIssued);
    EXPECT_EQ(ownership.routeTerminal(), Route{Route::Active{kC}});
    EXPECT_EQ(ownership.phase, Phase{Phase::Idle{}});
    EXPECT_EQ(ownership.routeTerminal(), Route{Route::Ignored{}});
}

TEST(PeripheralConnectionOwnershipTest, AbandonAndCancelPending) {
    struct Case {
        const char* name;
        Ownership (*setUp)();
        UUID operation;
        Outcome outcome;
        Phase phase;
        std::optional<UUID> pending;
    };
    // Unary plus turns the captureless lambda into a plain function pointer, which is the type of
    // Case::setUp.
    const auto drainingAWithBWaiting = +[] {
        Ownership o = activeOwnedBy(kA);
        o.admit(kB, 0);
        return o;
    };
    const Case cases[] = {
        {"waiter gives up", drainingAWithBWaiting, kB, Outcome::pendingCleared, Phase{Phase::Draining{kA}},
         std::nullopt},
        {"owner gives up", +[] { return activeOwnedBy(kA); }, kA, Outcome::nowDraining,
         Phase{Phase::Draining{kA}}, std::nullopt},
        {"drained owner gives up again", drainingAWithBWaiting, kA, Outcome::alreadyDraining,
         Phase{Phase::Draining{kA}}, kB},
        {"stranger", drainingAWithBWaiting, kC, Outcome::notInvolved, Phase{Phase::Draining{kA}}, kB},
        {"stranger on active", +[] { return activeOwnedBy(kA); }, kC, Outcome::notInvolved,
         Phase{Phase::Active{kA}}, std::nullopt},
        {"stranger on idle", +[] { return Ownership{}; }, kA, Outcome::notInvolved, Phase{Phase::Idle{}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ownership ownership = c.setUp();
        ownership.drainCancellationIssued = true;
        const bool wasDraining = ownership.phase.is<Phase::Draining>();
        EXPECT_EQ(ownership.abandon(c.operation), c.outcome);
        EXPECT_EQ(ownership.phase, c.phase);
        EXPECT_EQ(ownership.pendingOperationID, c.pending);
        // Only turning an active owner into a drain clears the flag; every other outcome leaves it
        // set.
        EXPECT_EQ(ownership.drainCancellationIssued, c.outcome != Outcome::nowDraining || wasDraining);
    }

    // The drain of an abandoned waiter still ends, and then activates nothing.
    Ownership ownership = drainingAWithBWaiting();
    ownership.abandon(kB);
    EXPECT_EQ(ownership.routeTerminal(), (Route{Route::Drained{kA, std::nullopt}}));
    EXPECT_EQ(ownership.phase, Phase{Phase::Idle{}});

    // cancelPending only clears the waiter of a drain.
    Ownership waiting = drainingAWithBWaiting();
    waiting.drainCancellationIssued = true;
    // kC is not the waiter, so nothing changes.
    EXPECT_FALSE(waiting.cancelPending(kC));
    EXPECT_EQ(waiting.pendingOperationID, kB);
    EXPECT_TRUE(waiting.drainCancellationIssued);
    EXPECT_TRUE(waiting.cancelPending(kB));
    EXPECT_EQ(waiting.pendingOperationID, std::nullopt);
    // Unlike abandoning the waiter, cancelPending also clears the drain-cancellation flag.
    EXPECT_FALSE(waiting.drainCancellationIssued);
    EXPECT_EQ(waiting.phase, Phase{Phase::Draining{kA}});
    // Outside a drain there is no waiter to cancel, even for the owner.
    EXPECT_FALSE(activeOwnedBy(kA).cancelPending(kA));
}

TEST(PeripheralConnectionOwnershipTest, DrainWithoutOwnerActivatesTheWaiter) {
    Ownership ownership;
    // State 1 on Idle starts a drain with no owner and kA waiting, so the drain's end hands the
    // peripheral straight to kA.
    ownership.admit(kA, 1);
    EXPECT_EQ(ownership.routeTerminal(), (Route{Route::Drained{std::nullopt, kA}}));
    EXPECT_EQ(ownership.phase, Phase{Phase::Active{kA}});
}

}  // namespace
}  // namespace qzble

/*
 * Tests for the connection slot store: admission of session IDs against an optional device limit,
 * one generation counter per store, claims on the end of attempts and sessions that succeed only
 * once, ordering of the session listing, the registry of pending connections with its early cancel
 * marks, the stream that publishes session maps, and the lifecycle of reconnect loops. Each test
 * gets a fresh store built over its own fake sessions, so the generation counter starts at zero
 * and no IDs are known.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "client/FakeSessions.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/client/ConnectionSlotStore.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using test::eventually;
using Store = ConnectionSlotStore;

// Three fixed IDs; with A and B stored and a limit of 2, C is the first unknown ID past the limit.
const QZBLESessionID kA("A");
const QZBLESessionID kB("B");
const QZBLESessionID kC("C");

struct SlotStoreTest : ::testing::Test {
    std::shared_ptr<test::FakeSessions> sessions = std::make_shared<test::FakeSessions>();
    std::shared_ptr<Store> store = Store::make(sessions);

    // The default UUID() peripheral is used where a test only compares tokens it built itself.
    ConnectionToken token(const QZBLESessionID& id, std::uint64_t generation = 0, UUID peripheral = UUID()) {
        return ConnectionToken(peripheral, id, generation);
    }
    // Stores a new fake session under a token whose peripheral is that session's own peripheral
    // ID, so tokens rebuilt later from peripheralID(session), ID and generation match the stored
    // one.
    std::shared_ptr<QZBLESession> stored(const QZBLESessionID& id, std::uint64_t generation = 0) {
        auto session = sessions->make(id.rawValue());
        store->storeSession(session, token(id, generation, sessions->peripheralID(session)));
        return session;
    }
    // Builds a pending connection whose token and fake session carry the attempt's session ID and
    // generation, on a fresh random device ID, so two attempts for one ID give distinct tokens.
    PendingClientConnection pending(const ConnectionAttempt& attempt) {
        QZBLEDevice device;
        device.id = UUID::random();
        return PendingClientConnection{device,
                                       ConnectionToken(device.id, attempt.sessionID, attempt.generation),
                                       sessions->make(attempt.sessionID.rawValue(), device.id),
                                       nullptr,
                                       attempt,
                                       QZConnectionPurpose::firstConnect,
                                       nullptr,
                                       nullptr,
                                       false};
    }
};

// Returns true only when admit throws a QZBLEError, which must then be the deviceRejected "max
// connected devices reached" error; other exception types are not caught, and a normal return
// gives false.
bool refused(const std::function<void()>& admit) {
    try {
        admit();
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::deviceRejectedMessage("max connected devices reached"));
        EXPECT_EQ(error.code(), QZBLEErrorCode::deviceRejected);
        return true;
    }
    return false;
}

// Trace: A and B known gives 2, so C at limit 2 is refused; A is already known and passes; with no
// limit C is admitted and becomes known; at limit 3 the known IDs are A, B and C, so C passes and
// D is refused.
TEST_F(SlotStoreTest, AdmissionAgainstTheDeviceLimit) {
    stored(kA);
    stored(kB);
    EXPECT_TRUE(refused([&] { store->beginAttempt(kC, 2); }));
    EXPECT_FALSE(refused([&] { store->beginAttempt(kA, 2); }));  // known ID: admitted whatever the limit
    EXPECT_FALSE(refused([&] { store->beginAttempt(kC, std::nullopt); }));
    // kC now only has an unfinished attempt, and counts as known.
    EXPECT_FALSE(refused([&] { store->beginAttempt(kC, 3); }));
    EXPECT_TRUE(refused([&] { store->beginAttempt(QZBLESessionID("D"), 3); }));
}

// Even an empty store refuses an unknown ID at a limit of 0 or below. A fresh store per iteration
// keeps the kA admitted in the first pass from counting in the second.
TEST_F(SlotStoreTest, ZeroAndNegativeLimitsRefuseEveryUnknownID) {
    for (std::int64_t limit : {0, -1}) {
        SCOPED_TRACE(limit);
        auto fresh = Store::make(sessions);
        EXPECT_TRUE(refused([&] { fresh->beginAttempt(kA, limit); }));
        EXPECT_FALSE(refused([&] { fresh->beginAttempt(kA, std::nullopt); }));
        EXPECT_FALSE(refused([&] { fresh->beginAttempt(kA, limit); }));  // known now
    }
}

// The counter is shared across IDs: A gets 0, B gets 1, A again gets 2. Each attempt also carries
// an active transport operation with its own ID and generation, and a new store starts again at 0.
TEST_F(SlotStoreTest, GenerationsComeFromOneCounterPerStore) {
    EXPECT_EQ(store->beginAttempt(kA, std::nullopt).generation, 0u);
    EXPECT_EQ(store->beginAttempt(kB, std::nullopt).generation, 1u);
    auto third = store->beginAttempt(kA, std::nullopt);
    EXPECT_EQ(third.generation, 2u);
    ASSERT_TRUE(third.transportOperation);
    EXPECT_EQ(third.transportOperation->id, third.id);
    EXPECT_EQ(third.transportOperation->generation, std::optional<std::uint64_t>(2));
    EXPECT_TRUE(third.transportOperation->state().isActive());
    EXPECT_EQ(Store::make(sessions)->beginAttempt(kA, std::nullopt).generation, 0u);
}

// At limit 1 a second attempt for A is still admitted because A is known, and it supersedes the
// first. Finishing the superseded one leaves A counted, so B stays refused until the current
// attempt also finishes.
TEST_F(SlotStoreTest, FinishingAnOlderAttemptKeepsTheNewerCurrentAndCounted) {
    auto first = store->beginAttempt(kA, 1);
    auto second = store->beginAttempt(kA, 1);
    EXPECT_FALSE(store->isCurrentAttempt(first));
    EXPECT_TRUE(store->isCurrentAttempt(second));
    store->finishAttempt(first);
    EXPECT_TRUE(store->isCurrentAttempt(second));
    EXPECT_TRUE(refused([&] { store->beginAttempt(kB, 1); }));  // kA still counted once
    store->finishAttempt(second);
    EXPECT_FALSE(store->isCurrentAttempt(second));
    EXPECT_FALSE(refused([&] { store->beginAttempt(kB, 1); }));
}

TEST_F(SlotStoreTest, FinishingTheSameAttemptTwiceDoesNotUncountANewerOne) {
    // Two paths may both finish an attempt (abandonment and the pipeline's own exit). The second
    // call must not lower the count that belongs to a newer attempt of the same ID, or the ID
    // would look unknown and a further device would slip past the limit.
    auto first = store->beginAttempt(kA, 1);
    auto second = store->beginAttempt(kA, 1);
    store->finishAttempt(first);
    // The repeat finish must be a no-op: the newer attempt stays current, B stays refused, and its
    // end can still be claimed.
    store->finishAttempt(first);
    EXPECT_TRUE(store->isCurrentAttempt(second));
    EXPECT_TRUE(refused([&] { store->beginAttempt(kB, 1); }));
    EXPECT_TRUE(store->markAttemptTerminal(second));
}

// The first claim wins and later ones fail, also after the attempt is finished; an attempt the
// store never began, here a random ID with generation 9, cannot be claimed either.
TEST_F(SlotStoreTest, AttemptEndIsClaimedOnce) {
    auto attempt = store->beginAttempt(kA, std::nullopt);
    EXPECT_TRUE(store->markAttemptTerminal(attempt));
    EXPECT_FALSE(store->markAttemptTerminal(attempt));
    store->finishAttempt(attempt);
    EXPECT_FALSE(store->markAttemptTerminal(attempt));
    EXPECT_FALSE(store->markAttemptTerminal(ConnectionAttempt{UUID::random(), kA, 9, nullptr}));
}

// Four threads race for one claim in each of 50 rounds; adding each bool result to the atomic
// counts winners, which must be exactly one. Finishing the attempt clears it before the next round
// begins.
TEST_F(SlotStoreTest, ConcurrentClaimsHaveOneWinner) {
    for (int round = 0; round < 50; ++round) {
        auto attempt = store->beginAttempt(kA, std::nullopt);
        std::atomic<int> winners{0};
        std::vector<std::thread> claimers;
        for (int i = 0; i < 4; ++i)
            claimers.emplace_back([&] { winners += store->markAttemptTerminal(attempt); });
        for (auto& t : claimers) t.join();
        EXPECT_EQ(winners.load(), 1);
        store->finishAttempt(attempt);
    }
}

// Listing follows session ID, not insertion: B is stored first but listed after A.
TEST_F(SlotStoreTest, SessionsAreListedInSessionOrder) {
    auto b = stored(kB);
    auto a = stored(kA);
    EXPECT_EQ(store->allSessions(), (std::vector<std::shared_ptr<QZBLESession>>{a, b}));

    // Two sessions of one ID: the one whose peripheral text sorts first comes first.
    auto high = sessions->make("C", *UUID::fromString("F0000000-0000-0000-0000-000000000000"));
    // Although high is stored first and with the lower generation, "0A..." sorts before "F0...",
    // so low comes first and is the one session(kC) returns.
    auto low = sessions->make("C", *UUID::fromString("0A000000-0000-0000-0000-000000000000"));
    store->storeSession(high, token(kC, 1, sessions->peripheralID(high)));
    store->storeSession(low, token(kC, 2, sessions->peripheralID(low)));
    EXPECT_EQ(store->session(kC), low);
    EXPECT_EQ(store->allSessions(), (std::vector<std::shared_ptr<QZBLESession>>{a, b, low, high}));
    EXPECT_EQ(store->session(QZBLESessionID("none")), nullptr);
}

// Replacement moves the entry, and its claim, from the placeholder token to the ready token: the
// old token is gone and cannot be claimed, and the new one is claimed exactly once.
TEST_F(SlotStoreTest, SessionEndIsClaimedOnceAndReplacementMovesTheClaim) {
    auto placeholder = sessions->make("A");
    const auto pendingToken = token(kA, 0);
    store->storeSession(placeholder, pendingToken);
    EXPECT_TRUE(store->containsSession(pendingToken));

    auto ready = sessions->make("A");
    const auto readyToken = token(kA, 7);
    store->replaceSession(pendingToken, ready, readyToken);
    EXPECT_FALSE(store->containsSession(pendingToken));
    EXPECT_FALSE(store->markSessionTerminal(pendingToken));
    EXPECT_TRUE(store->markSessionTerminal(readyToken));
    EXPECT_FALSE(store->markSessionTerminal(readyToken));
    EXPECT_EQ(store->session(kA), ready);
    store->removeSession(readyToken);
    EXPECT_FALSE(store->containsSession(readyToken));
}

// Passing the stored token itself as the kept one takes nothing and publishes nothing; a token of
// another generation takes the stored entry out, returns it with its own token and drops its
// claim.
TEST_F(SlotStoreTest, SupersededSessionsAreTakenOutExceptTheKeptOne) {
    auto only = sessions->make("A");
    const auto kept = token(kA, 1);
    store->storeSession(only, kept);
    auto updates = store->sessionUpdates();
    ASSERT_TRUE(updates.next());  // the registration's map

    EXPECT_TRUE(store->removeSupersededSessions(kA, kept).empty());
    auto taken = store->removeSupersededSessions(kA, token(kA, 2));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].session, only);
    EXPECT_EQ(taken[0].token, kept);
    EXPECT_FALSE(store->markSessionTerminal(kept));
    store->finishSessionUpdates();
    int maps = 0;
    while (updates.next()) ++maps;
    EXPECT_EQ(maps, 1);  // one publication, for the removal that took something
}

// Both attempts for A are kept because their tokens differ in generation; a sweep by ID takes
// both, removal by token answers only once, and takeAll leaves nothing for a second call.
TEST_F(SlotStoreTest, PendingConnectionsAreKeyedByTokenAndRemovedOnce) {
    auto a1 = pending(store->beginAttempt(kA, std::nullopt));
    auto a2 = pending(store->beginAttempt(kA, std::nullopt));
    auto b1 = pending(store->beginAttempt(kB, std::nullopt));
    for (const auto& p : {a1, a2, b1}) store->registerPendingConnection(p);
    EXPECT_TRUE(store->hasPendingConnection(a1.pendingSessionToken));

    auto removedA = store->removePendingConnections(kA);
    EXPECT_EQ(removedA.size(), 2u);
    EXPECT_FALSE(store->hasPendingConnection(a1.pendingSessionToken));
    EXPECT_TRUE(store->hasPendingConnection(b1.pendingSessionToken));

    auto once = store->removePendingConnection(b1.pendingSessionToken);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->attempt, b1.attempt);
    EXPECT_FALSE(store->removePendingConnection(b1.pendingSessionToken));

    store->registerPendingConnection(a1);
    EXPECT_EQ(store->takeAllPendingConnections().size(), 1u);
    EXPECT_TRUE(store->takeAllPendingConnections().empty());
}

// registerPendingConnection returns no error on normal registration, or the error of an earlier
// sweep that reached this attempt before it registered.
TEST_F(SlotStoreTest, CancelsReachAttemptsThatHaveNotRegisteredTheirConnectionYet) {
    const auto cancelled = QZBLEError::cancelledMessage("connection cancelled");
    const auto closed = QZBLEError::clientClosed();
    auto registered = pending(store->beginAttempt(kA, std::nullopt));
    EXPECT_FALSE(store->registerPendingConnection(registered));
    auto early = pending(store->beginAttempt(kA, std::nullopt));
    auto other = pending(store->beginAttempt(kB, std::nullopt));
    auto plain = pending(store->beginAttempt(kB, std::nullopt));

    // A sweep of one ID leaves the other ID alone; a removal without an error sweeps nothing.
    EXPECT_EQ(store->removePendingConnections(kA, cancelled).size(), 1u);
    EXPECT_TRUE(store->removePendingConnections(kB).empty());
    // The first error stays; a later sweep does not replace it.
    EXPECT_TRUE(store->takeAllPendingConnections(closed).empty());
    EXPECT_EQ(store->registerPendingConnection(early), cancelled);
    EXPECT_EQ(store->registerPendingConnection(other), closed);
    // A mark is consumed by the registration that reports it.
    EXPECT_FALSE(store->registerPendingConnection(other)) << "answered once";
    // A finished attempt keeps no mark.
    store->finishAttempt(plain.attempt);
    store->takeAllPendingConnections(closed);
    EXPECT_FALSE(store->registerPendingConnection(plain));
}

// Each subscriber first gets the current map, empty here, then one map per change; a replacement
// keeps one entry per ID.
TEST_F(SlotStoreTest, SessionMapSubscribersGetTheCurrentMapThenEveryChange) {
    auto first = store->sessionUpdates();
    auto second = store->sessionUpdates();
    auto empty = first.next();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto placeholder = sessions->make("A");
    store->storeSession(placeholder, token(kA, 0));
    auto map = first.next();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at(kA), placeholder);

    auto ready = sessions->make("A");
    store->replaceSession(token(kA, 0), ready, token(kA, 5));
    map = first.next();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at(kA), ready);

    // second has read nothing since subscribing; it still gets just one map, holding both A and B.
    store->removeSession(token(QZBLESessionID("nothing"), 0));  // publishes nothing
    // A reader that fell behind gets only the newest map.
    store->storeSession(sessions->make("B"), token(kB, 1));
    auto latest = second.next();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->size(), 2u);
}

// Letting the updates object go out of scope unsubscribes it, taking the count back to zero.
TEST_F(SlotStoreTest, StoppedSubscriberIsRemovedAndFinishIsFinal) {
    {
        auto updates = store->sessionUpdates();
        EXPECT_EQ(store->sessionUpdatesSubscriberCount(), 1u);
    }
    EXPECT_EQ(store->sessionUpdatesSubscriberCount(), 0u);

    stored(kA);
    auto live = store->sessionUpdates();
    store->finishSessionUpdates();
    store->finishSessionUpdates();
    // Finishing twice is harmless; the map buffered at registration is still delivered before the
    // stream ends.
    EXPECT_TRUE(live.next());  // the registration map stays readable
    EXPECT_FALSE(live.next());

    // After finish, a new subscription ends at once and is not counted, and stored sessions can no
    // longer be claimed.
    auto late = store->sessionUpdates();
    EXPECT_FALSE(late.next());  // ends without a value
    for (const auto& s : store->allSessions()) {
        EXPECT_FALSE(store->markSessionTerminal(ConnectionToken(sessions->peripheralID(s), kA, 0)));
    }
    EXPECT_EQ(store->sessionUpdatesSubscriberCount(), 0u);
}

// A stream registered directly whose termination handler calls back into the store; the test needs
// finishSessionUpdates to let that handler run and return.
TEST_F(SlotStoreTest, SubscriberEndingFromItsOwnTerminationDoesNotDeadlock) {
    auto [stream, continuation] = Store::SessionMapStream::makeStream();
    store->registerSessionUpdates(continuation);
    std::atomic<bool> ran{false};
    // Replaces the store's own handler with one that re-enters the store from the finish.
    continuation.setOnTermination([&](async::StreamTermination) {
        store->publishSessions();
        store->allSessions();
        ran = true;
    });
    store->finishSessionUpdates();
    EXPECT_TRUE(ran.load());
}

// Each loop spins until its task is cancelled, then counts itself as finished.
TEST_F(SlotStoreTest, ReconnectEntriesAreReplacedCancelledAndFinishedByTheirOwnLoop) {
    std::atomic<int> finishedLoops{0};
    auto blockingLoop = [&finishedLoops] {
        return [&finishedLoops] {
            while (!async::isCancelled()) std::this_thread::yield();
            ++finishedLoops;
        };
    };
    store->scheduleReconnect(kA, blockingLoop());
    auto firstID = store->reconnectEntryID(kA);
    ASSERT_TRUE(firstID);
    // Rescheduling A cancels the running loop and installs an entry with a new ID.
    store->scheduleReconnect(kA, blockingLoop());  // cancels the first loop
    auto secondID = store->reconnectEntryID(kA);
    ASSERT_TRUE(secondID);
    EXPECT_NE(*firstID, *secondID);
    ASSERT_TRUE(eventually([&] { return finishedLoops.load() == 1; }));
    // The first loop's final step found another entry and left it in place.
    EXPECT_EQ(store->reconnectEntryID(kA), secondID);

    // Cancelling removes the entry at once; the loop itself ends later, so its count is awaited.
    store->cancelReconnect(kA);
    EXPECT_EQ(store->reconnectEntryID(kA), std::nullopt);
    ASSERT_TRUE(eventually([&] { return finishedLoops.load() == 2; }));

    // A loop that ends on its own removes its entry.
    store->scheduleReconnect(kB, [] {});
    ASSERT_TRUE(eventually([&] { return !store->reconnectEntryID(kB).has_value(); }));
}

// closeReconnects returns the task of every loop, each already cancelled; waiting on them shows
// both loops ran to their end.
TEST_F(SlotStoreTest, CloseReconnectsCancelsEveryLoopAndRefusesNewOnes) {
    std::atomic<int> ended{0};
    auto loop = [&ended] {
        while (!async::isCancelled()) std::this_thread::yield();
        ++ended;
    };
    store->scheduleReconnect(kA, loop);
    store->scheduleReconnect(kB, loop);
    auto tasks = store->closeReconnects();
    ASSERT_EQ(tasks.size(), 2u);
    for (const auto& task : tasks) {
        EXPECT_TRUE(task.isCancelled());
        task.wait();
    }
    EXPECT_EQ(ended.load(), 2);
    bool started = false;
    // After close, scheduling makes no entry and the closure has not run by the time of the check;
    // a second close has nothing to return.
    store->scheduleReconnect(kA, [&] { started = true; });
    EXPECT_EQ(store->reconnectEntryID(kA), std::nullopt);
    EXPECT_FALSE(started);
    EXPECT_TRUE(store->closeReconnects().empty());
}

// The store is dropped while its loop still runs; the loop must still finish once released, with
// no store left for its final entry removal.
TEST_F(SlotStoreTest, LoopEndingAfterTheStoreIsGoneSkipsItsFinalStep) {
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    {
        auto shortLived = Store::make(sessions);
        shortLived->scheduleReconnect(kA, [&] {
            while (!release) std::this_thread::yield();
            done = true;
        });
    }
    release = true;
    ASSERT_TRUE(eventually([&] { return done.load(); }));
}

}  // namespace
}  // namespace qzble

/*
 * Checks the connection state store, which keeps the client's current state, one snapshot per
 * known session, a set of scan tokens and a list of subscriber streams. update records states and
 * publishes snapshots. beginScan and endScan switch between idle and scanning only when nothing
 * else is shown, and finish ends each stream once. The store reads time through a clock closure,
 * so the fixture moves time by changing now.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "qzble/client/QZConnectionStateStore.hpp"
#include "qzble/model/QZBLEDevice.hpp"

namespace qzble {
namespace {

using test::eventually;
using State = QZConnectionState;
using Purpose = QZConnectionPurpose;

const QZBLESessionID kA("AA:BB:CC:DD:EE:01");
const QZBLESessionID kB("AA:BB:CC:DD:EE:02");

// Each call gives the device a new random id along with the given name.
QZBLEDevice device(const std::string& name) {
    QZBLEDevice d;
    d.id = UUID::random();
    d.name = name;
    return d;
}

struct StateStoreTest : ::testing::Test {
    // The clock starts 1000 seconds after its epoch, and tests add to it and expect lastUpdatedAt
    // to match.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1000)};
    // The closure captures the fixture, so the store always reads the current value of now.
    std::shared_ptr<QZConnectionStateStore> store = QZConnectionStateStore::make([this] { return now; });
};

TEST_F(StateStoreTest, FreshStoreIsIdleAndNewSubscribersGetTheSnapshotFirst) {
    EXPECT_EQ(store->currentState(), State::idle());
    EXPECT_TRUE(store->deviceStates().empty());
    auto stream = store->makeStream();
    // A new stream yields the current snapshot before any change.
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->current, State::idle());
}

TEST_F(StateStoreTest, DeviceSnapshotsFollowTheRecordingRules) {
    const auto watch = device("watch");
    store->update(State::connecting(kA), watch, Purpose::reconnect);
    now += std::chrono::seconds(5);
    // A nullopt device keeps the device recorded by the earlier update for the same session.
    store->update(State::ready(kA), std::nullopt, Purpose::reconnect);  // keeps the device
    auto states = store->deviceStates();
    ASSERT_EQ(states.count(kA), 1u);
    EXPECT_EQ(states.at(kA).device, watch);
    EXPECT_EQ(states.at(kA).state, State::ready(kA));
    EXPECT_EQ(states.at(kA).purpose, Purpose::reconnect);
    // lastUpdatedAt is 1005 seconds, the clock at the second update.
    EXPECT_EQ(states.at(kA).lastUpdatedAt, now);
    EXPECT_EQ(states.at(kA).disconnectReason, std::nullopt);

    struct Case {
        State state;
        std::optional<QZDisconnectReason> reason;
    };
    const Case endings[] = {
        {State::disconnecting(kA), std::nullopt},
        {State::disconnected(kA, QZDisconnectReason::manual), QZDisconnectReason::manual},
        {State::failed(kA, QZBLEError::cancelledMessage("connection cancelled")), std::nullopt},
    };
    for (const auto& c : endings) {
        store->update(c.state, std::nullopt, Purpose::reconnect);
        const auto snapshot = store->deviceStates().at(kA);
        // Each ending records firstConnect even though reconnect is passed. Only disconnected
        // carries a reason, while failed and disconnecting leave it empty.
        EXPECT_EQ(snapshot.purpose, Purpose::firstConnect);  // endings always record a first connect
        EXPECT_EQ(snapshot.disconnectReason, c.reason);
        EXPECT_EQ(store->currentState(), c.state);
    }
}

TEST_F(StateStoreTest, StatesWithoutAKnownDeviceOnlyMoveTheCurrentState) {
    // kB has no recorded device and none is given, so no snapshot is made for it and only the
    // current state moves.
    store->update(State::ready(kB), std::nullopt, Purpose::firstConnect);
    EXPECT_EQ(store->currentState(), State::ready(kB));
    EXPECT_TRUE(store->deviceStates().empty());
    // A failed state without a session id has no entry to record into, so the given device is
    // ignored.
    store->update(State::failed(std::nullopt, QZBLEError::clientClosed()), device("x"),
                  Purpose::firstConnect);
    EXPECT_TRUE(store->deviceStates().empty());
    EXPECT_EQ(store->currentState(), State::failed(std::nullopt, QZBLEError::clientClosed()));
}

TEST_F(StateStoreTest, ScansSwitchOnlyAnIdleClientAndRestoreOnTheLastEnd) {
    const UUID s1 = UUID::random();
    const UUID s2 = UUID::random();
    // Only the first token switches idle to scanning and returns true. A repeat of the same token,
    // or a second token, returns false.
    EXPECT_TRUE(store->beginScan(s1));
    EXPECT_FALSE(store->beginScan(s1));
    EXPECT_FALSE(store->beginScan(s2));
    EXPECT_EQ(store->currentState(), State::scanning());
    // Ending one of two tokens leaves the state scanning and returns nothing to restore.
    EXPECT_EQ(store->endScan(s1), std::nullopt);
    EXPECT_EQ(store->currentState(), State::scanning());
    // Ending the last token restores idle and returns it.
    EXPECT_EQ(store->endScan(s2), State::idle());
    EXPECT_EQ(store->currentState(), State::idle());
    EXPECT_EQ(store->endScan(UUID::random()), std::nullopt);  // unknown token
}

TEST_F(StateStoreTest, ScanNeverHidesAConnectionState) {
    store->update(State::ready(kA), device("w"), Purpose::firstConnect);
    const UUID s = UUID::random();
    // While a connection is shown, beginScan returns false, and ending that scan restores nothing.
    EXPECT_FALSE(store->beginScan(s));
    EXPECT_EQ(store->endScan(s), std::nullopt);
    EXPECT_EQ(store->currentState(), State::ready(kA));

    store->update(State::idle(), std::nullopt, Purpose::firstConnect);
    ASSERT_TRUE(store->beginScan(s));
    store->update(State::connecting(kB), device("b"), Purpose::firstConnect);  // connect during the scan
    // The connection state set during the scan is not replaced by idle, so endAllScans returns
    // nothing.
    EXPECT_EQ(store->endAllScans(), std::nullopt);
    EXPECT_EQ(store->currentState(), State::connecting(kB));
    EXPECT_EQ(store->endAllScans(), std::nullopt);  // no scans: forgets the remembered state only
}

TEST_F(StateStoreTest, EndingAllScansTellsWhetherThereWereAny) {
    EXPECT_FALSE(store->endAllScansAndReport().hadScans);
    ASSERT_TRUE(store->beginScan(UUID::random()));
    // The second scan returns false because the first already switched to scanning, yet it still
    // counts toward hadScans.
    ASSERT_FALSE(store->beginScan(UUID::random()));
    const auto ended = store->endAllScansAndReport();
    EXPECT_TRUE(ended.hadScans);
    EXPECT_EQ(ended.restored, State::idle());
    EXPECT_FALSE(store->endAllScansAndReport().hadScans);

    store->update(State::ready(kA), device("w"), Purpose::firstConnect);
    ASSERT_FALSE(store->beginScan(UUID::random()));  // a scan beside a connection restores nothing
    const auto beside = store->endAllScansAndReport();
    EXPECT_TRUE(beside.hadScans);
    // A scan begun beside a connection is reported, but nothing is restored.
    EXPECT_EQ(beside.restored, std::nullopt);
}

TEST_F(StateStoreTest, SubscribersSeeEveryChangeInRecordedOrderAndTheNewestLast) {
    // Passing the continuation to addContinuation subscribes it directly, instead of through
    // store->makeStream.
    auto [stream, continuation] = QZConnectionStateStore::SnapshotStream::makeStream();
    store->addContinuation(continuation);  // unbounded: sees every snapshot
    store->update(State::connecting(kA), device("a"), Purpose::firstConnect);
    store->beginScan(UUID::random());  // not idle: no publication
    store->update(State::ready(kA), std::nullopt, Purpose::firstConnect);
    store->finish();
    std::vector<State> seen;
    for (auto& snapshot : stream) seen.push_back(snapshot.current);
    // idle comes from the snapshot given on subscribe, and the beginScan call added none.
    EXPECT_EQ(seen, (std::vector<State>{State::idle(), State::connecting(kA), State::ready(kA)}));
}

TEST_F(StateStoreTest, ConcurrentUpdatesLeaveEachNewestOneSubscriberOnTheCurrentSnapshot) {
    // The stream keeps only the newest snapshot, so earlier ones from the writers may be dropped.
    auto stream = store->makeStream();  // newest(1)
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // Each writer uses its own session id, W0 to W3, and makes 200 updates.
            const QZBLESessionID id('W' + std::to_string(w));
            for (int i = 0; i < 200; ++i)
                store->update(State::connecting(id), device("d"), Purpose::firstConnect);
        });
    }
    for (auto& t : writers) t.join();
    // finish ends the stream after its buffered snapshot, so the loop below terminates.
    store->finish();
    std::optional<QZConnectionStateSnapshot> last;
    for (auto& snapshot : stream) last = snapshot;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->current, store->currentState());  // the newest value is never overtaken
}

TEST_F(StateStoreTest, FinishIsOnceAndLateSubscribersGetOneSnapshot) {
    auto early = store->makeStream();
    store->update(State::connecting(kA), device("a"), Purpose::firstConnect);
    store->finish();
    store->finish();
    // The second finish changes nothing, and the buffered snapshot is still delivered before the
    // end.
    EXPECT_TRUE(early.next());  // the newest snapshot is still delivered
    EXPECT_FALSE(early.next());

    // Updates after finish still change the recorded state, though no stream is open.
    store->update(State::ready(kA), std::nullopt, Purpose::firstConnect);  // still recorded
    // A stream made after finish gets the current snapshot once and then ends, and it is not kept
    // as a subscriber.
    auto late = store->makeStream();
    auto only = late.next();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->current, State::ready(kA));
    EXPECT_FALSE(late.next());
    EXPECT_EQ(store->subscriberCount(), 0u);
}

TEST_F(StateStoreTest, DroppedSubscriberIsRemovedAndMayReenterFromItsTermination) {
    {
        auto stream = store->makeStream();
        EXPECT_EQ(store->subscriberCount(), 1u);
    }
    // Destroying the stream removed its subscription.
    EXPECT_EQ(store->subscriberCount(), 0u);

    // A consumer whose termination handler updates the store must not deadlock the finish.
    auto [stream, continuation] = QZConnectionStateStore::SnapshotStream::makeStream();
    store->addContinuation(continuation);
    std::atomic<bool> reentered{false};
    auto [probe, probeContinuation] = QZConnectionStateStore::SnapshotStream::makeStream();
    store->addContinuation(probeContinuation);
    // The termination handler runs during finish and calls update; reentered shows that the call
    // returned.
    probeContinuation.setOnTermination([&](async::StreamTermination) {
        store->update(State::idle(), std::nullopt, Purpose::firstConnect);
        reentered = true;
    });
    store->finish();
    EXPECT_TRUE(reentered.load());
}

}  // namespace
}  // namespace qzble

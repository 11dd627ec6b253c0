// The transport's bookkeeping on its own: the progress of one operation (the one record of a
// connection's end) and the records of operations and peripherals.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/BluetoothTestSupport.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/link/detail/TransportOperationProgress.hpp"
#include "qzble/link/detail/TransportRecords.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble::detail {
namespace {

using Stage = TransportOperationProgress::Stage;
using Move = std::function<bool(TransportOperationProgress&)>;

// Checks the transport's bookkeeping without a radio. Each `Move` wraps one transition of
// `TransportOperationProgress` and returns whether that transition was taken, so a case can list a
// sequence of moves and the result it expects from each. The progress tests cover the stage order,
// the live window, when a record may be disposed and the stalled-drain decision. The record tests
// file `OperationRecord`s through `add` and check disposal, lookups, the idle state and activity
// on other peripherals. The peripheral test runs on the harness's central queue and checks
// `resolve`, `forgetLinks` and `compact`.
const Move begin = [](auto& p) { return p.begin(); };
const Move awaitFreshCentral = [](auto& p) { return p.awaitFreshCentral(); };
const Move freshCentralReady = [](auto& p) { return p.freshCentralReady(); };
const Move startPreparing = [](auto& p) { return p.startPreparing(); };
const Move deliver = [](auto& p) { return p.deliver(); };
const Move end = [](auto& p) { return p.end(); };

// `moves` run in order on a fresh progress, `taken` holds the expected return of each (same
// length), and `stage` is the stage expected after the last move.
struct ProgressCase {
    const char* name;
    std::vector<Move> moves;
    std::vector<bool> taken;
    Stage stage;
};

class ProgressMoves : public ::testing::TestWithParam<ProgressCase> {};

// The whole list of results is compared at once, so a refused move shows up as `false` in its own
// place. For example, "deliveredThenEndedOnce" gives true for begin, startPreparing, deliver and
// the first end, and false for the second end, leaving the stage at ended.
TEST_P(ProgressMoves, HappenOnlyFromTheirStage) {
    const auto& c = GetParam();
    TransportOperationProgress progress;
    std::vector<bool> taken;
    for (const auto& move : c.moves) taken.push_back(move(progress));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(progress.stage(), c.stage);
}

// "aFailureBeforeTheConnectionEndsIt" shows that `end` is taken even before `begin`, and that
// nothing begins afterwards. "restartedOnAFreshCentralOnlyOnce" returns to connecting after
// `freshCentralReady` and refuses a second `awaitFreshCentral`. The last lambda turns each case's
// `name` into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressMoves,
    ::testing::Values(
        ProgressCase{"deliveredThenEndedOnce",
                     {begin, startPreparing, deliver, end, end},
                     {true, true, true, true, false},
                     Stage::ended},
        ProgressCase{"preparedOnceWhateverIsReportedAgain",
                     {begin, startPreparing, startPreparing},
                     {true, true, false},
                     Stage::preparing},
        ProgressCase{
            "nothingIsDeliveredBeforePreparation", {begin, deliver}, {true, false}, Stage::connecting},
        ProgressCase{"aFailureBeforeTheConnectionEndsIt", {end, begin}, {true, false}, Stage::ended},
        ProgressCase{"anEndedConnectionNeverComesBack",
                     {begin, end, startPreparing, deliver},
                     {true, true, false, false},
                     Stage::ended},
        ProgressCase{"restartedOnAFreshCentralOnlyOnce",
                     {begin, awaitFreshCentral, freshCentralReady, awaitFreshCentral},
                     {true, true, true, false},
                     Stage::connecting},
        ProgressCase{"noRestartOncePreparing",
                     {begin, startPreparing, awaitFreshCentral},
                     {true, true, false},
                     Stage::preparing},
        ProgressCase{"aRestartWaitingForItsCentralCanEnd",
                     {begin, awaitFreshCentral, end, freshCentralReady},
                     {true, true, true, false},
                     Stage::ended}),
    [](const auto& info) { return std::string(info.param.name); });

// The progress counts as live from `begin` until `end`, including while it waits for a fresh
// central, and is not live before `begin` or after `end`.
TEST(TransportOperationProgress, LiveOnlyBetweenItsBeginAndItsEnd) {
    TransportOperationProgress progress;
    EXPECT_FALSE(progress.isLive());
    progress.begin();
    EXPECT_TRUE(progress.isLive());
    progress.awaitFreshCentral();
    EXPECT_TRUE(progress.isLive());
    progress.end();
    EXPECT_FALSE(progress.isLive());
}

// Both orders are tried. The record becomes disposable only once `callerReturned` and `end` have
// both happened, and either one alone leaves it in place.
TEST(TransportOperationProgress, DisposableOnceTheCallerReturnedAndTheConnectionEnded) {
    for (const bool callerFirst : {true, false}) {
        TransportOperationProgress progress;
        progress.begin();
        if (callerFirst) progress.callerReturned();
        EXPECT_FALSE(progress.isDisposable()) << callerFirst;
        if (callerFirst) {
            progress.end();
        } else {
            progress.end();
            EXPECT_FALSE(progress.isDisposable()) << "the caller still waits";
            progress.callerReturned();
        }
        EXPECT_TRUE(progress.isDisposable()) << callerFirst;
    }
}

// With `true` the answer is `giveUp`. With `false` it is `restartOnFreshCentral` until a restart
// has gone through `awaitFreshCentral` and `freshCentralReady`, and `giveUp` after that.
TEST(TransportOperationProgress, AStalledDrainRestartsOnAFreshCentralOnceAndOnlyWhenNothingElseUsesIt) {
    using StalledDrain = TransportOperationProgress::StalledDrain;
    TransportOperationProgress progress;
    progress.begin();
    EXPECT_EQ(progress.stalledDrain(false), StalledDrain::restartOnFreshCentral);
    EXPECT_EQ(progress.stalledDrain(true), StalledDrain::giveUp);
    progress.awaitFreshCentral();
    progress.freshCentralReady();
    EXPECT_TRUE(progress.hasRestartedOnFreshCentral());
    EXPECT_EQ(progress.stalledDrain(false), StalledDrain::giveUp);
}

// ---- records -------------------------------------------------------------------------------

class TransportRecordsTest : public ::testing::Test {
  protected:
    // Two peripheral identifiers, so the tests can tell the watched peripheral's operations from
    // everything else.
    const UUID watch = UUID::random();
    const UUID other = UUID::random();
    TransportRecords records;

    /// A recorded operation on `peripheralID`, moved on by `moves`.
    TransportRecords::OperationPtr add(const UUID& peripheralID, const std::vector<Move>& moves = {}) {
        // Only the device's `id` is set. The record gets a new operation, default options, a null
        // argument and an empty continuation, its progress is moved on by `moves`, and it is filed
        // under its own id, replacing any record already there.
        QZBLEDevice device;
        device.id = peripheralID;
        auto record = std::make_shared<OperationRecord>(TransportConnectionOperation::make(), device,
                                                        QZConnectOptions{}, nullptr,
                                                        async::Continuation<QZBLETransportSession>());
        for (const auto& move : moves) move(record->progress);
        records.operations[record->id()] = record;
        return record;
    }
};

// `waiting` has ended but its caller has not returned, `live` has begun and its caller has
// returned, and `done` has both ended and returned. Only `done` is removed. `find` still sees the
// ended `waiting` record, but `live()` and `liveConnections()` report only records whose progress
// is live.
TEST_F(TransportRecordsTest, ARecordStaysWhileItsCallerWaitsOrItsConnectionLives) {
    auto waiting = add(watch, {begin, end});
    auto live = add(watch, {begin});
    live->progress.callerReturned();
    auto done = add(watch, {begin, end});
    done->progress.callerReturned();
    for (const auto& record : {waiting, live, done}) records.disposeIfDone(record);
    EXPECT_TRUE(records.find(waiting->id()));
    EXPECT_TRUE(records.find(live->id()));
    EXPECT_FALSE(records.find(done->id()));
    EXPECT_EQ(records.live(waiting->id()), nullptr) << "ended: found, but not live";
    EXPECT_EQ(records.liveConnections(), std::vector{live});

    // A record that no longer is the one filed under its identifier leaves that one alone.
    auto replacement = add(watch);
    // `replacement` is filed under `live`'s id. Disposing the outdated `live` pointer after it
    // ends must not erase the record now filed there.
    records.operations[live->id()] = replacement;
    live->progress.end();
    records.disposeIfDone(live);
    EXPECT_EQ(records.find(live->id()), replacement);
}

// A record that has never begun still makes the records busy. Ending it (allowed before `begin`),
// returning its caller and disposing it makes them idle again.
TEST_F(TransportRecordsTest, IdleOnlyWithoutAnyOperation) {
    EXPECT_TRUE(records.isIdle());
    auto record = add(watch);
    EXPECT_FALSE(records.isIdle());
    record->progress.end();
    record->progress.callerReturned();
    records.disposeIfDone(record);
    EXPECT_TRUE(records.isIdle());
}

// `onOtherPeripheral` chooses which peripheral the second record belongs to, `moves` and
// `callerReturned` set its state, and `counts` is the expected `hasOtherActivity` result.
struct ActivityCase {
    const char* name;
    bool onOtherPeripheral;
    std::vector<Move> moves;
    bool callerReturned;
    bool counts;
};

class OtherActivity : public TransportRecordsTest, public ::testing::WithParamInterface<ActivityCase> {};

TEST_P(OtherActivity, CountsOtherPeripheralsOperationsThatWaitOrLive) {
    const auto& c = GetParam();
    // `excluded` is a live operation on `watch` whose id is passed as the exclusion, so only the
    // second record can change the answer.
    auto excluded = add(watch, {begin});
    auto record = add(c.onOtherPeripheral ? other : watch, c.moves);
    if (c.callerReturned) record->progress.callerReturned();
    EXPECT_EQ(records.hasOtherActivity(watch, excluded->id()), c.counts);
}

// A record on the same peripheral never counts, even when live. A record on another peripheral
// counts while it is live or while its caller still waits, even before `begin` or after a failed
// `end`. Once it has both ended and returned, it no longer counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherActivity,
    ::testing::Values(ActivityCase{"samePeripheralLive", false, {begin}, true, false},
                      ActivityCase{"otherPeripheralLive", true, {begin}, true, true},
                      ActivityCase{"otherPeripheralCallerWaitsForPower", true, {}, false, true},
                      ActivityCase{"otherPeripheralFailedCallerStillWaits", true, {end}, false, true},
                      ActivityCase{"otherPeripheralEndedAndReturned", true, {begin, end}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// All work runs inside `onQueue` on the harness's central. `resolve` with a central finds the
// peripheral and remembers it, so a later call without one returns the same object. `forgetLinks`
// clears the stale, ownership and draining state but keeps `known`, and drops the entry of
// `other`, whose only content was the stale flag. `compact` then removes `watch`'s entry once
// `known` is reset.
TEST(TransportRecordsPeripherals, ForgettingLinksKeepsTheKnownObjectsAndDropsWhatIsLeftEmpty) {
    async::ManualClockScope clock;
    auto radio = platform::SimulatedRadio::make();
    const UUID watch = radio->addPeripheral({})->identifier();
    const UUID other = radio->addPeripheral({})->identifier();
    testing::CentralHarness harness{radio};
    TransportRecords records;
    harness.onQueue([&] {
        auto found = records.resolve(watch, nullptr, &harness.central());
        ASSERT_TRUE(found);
        EXPECT_EQ(records.resolve(watch, nullptr, nullptr), found) << "remembered";
        records.peripheral(watch).owner();
        records.peripheral(watch).draining = found;
        records.peripheral(other).stale = true;
        EXPECT_TRUE(records.isStale(other));
        EXPECT_TRUE(records.hasStale());

        records.forgetLinks();
        EXPECT_FALSE(records.hasStale());
        ASSERT_NE(records.findPeripheral(watch), nullptr);
        EXPECT_EQ(records.findPeripheral(watch)->known, found);
        EXPECT_FALSE(records.findPeripheral(watch)->ownership);
        EXPECT_FALSE(records.findPeripheral(watch)->draining);
        EXPECT_EQ(records.findPeripheral(other), nullptr) << "nothing was left of it";

        records.peripheral(watch).known.reset();
        records.compact(watch);
        EXPECT_EQ(records.findPeripheral(watch), nullptr);
    });
}

}  // namespace
}  // namespace qzble::detail

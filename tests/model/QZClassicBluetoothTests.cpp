/*
 * Checks the Classic Bluetooth value types: operation reports, layer states and failures, the iOS
 * system snapshot, and the text conversions of their enums. A helper builds connect reports that
 * differ only in stage, state and failure. The tests cover raw status, success, equality, layer
 * order and case-sensitive round trips.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qzble/model/QZClassicBluetoothOperationReport.hpp"
#include "qzble/model/QZClassicBluetoothSystemSnapshot.hpp"

namespace qzble {
namespace {

using State = QZClassicBluetoothLayerState;
using Failure = QZClassicBluetoothOperationFailure;
using Stage = QZClassicBluetoothOperationStage;
using Source = QZClassicBluetoothStatusSource;
using Reason = QZClassicBluetoothAvailabilityReason;

// Builds a connect report from the core device protocol source, leaving the last field empty, so
// each test varies only stage, state and failure.
QZClassicBluetoothOperationReport report(Stage stage, State state, std::optional<Failure> failure) {
    return {QZClassicBluetoothOperation::connect,
            stage,
            Source::coreDeviceProtocol,
            std::move(state),
            std::move(failure),
            std::nullopt};
}

// Rejected and unknown-device-status states carry their own byte, connected maps to 1 and
// disconnected to 0. The unknown and unavailable states have no raw status.
TEST(QZClassicBluetoothOperationReportTest, RawStatusFollowsTheDeviceState) {
    struct Case {
        const char* name;
        State state;
        std::optional<std::uint8_t> raw;
    };
    const std::vector<Case> table{
        {"rejected", State::rejected(7), 7},
        {"unknownDeviceStatus", State::unknownDeviceStatus(9), 9},
        {"connected", State::connected(), 1},
        {"disconnected", State::disconnected(), 0},
        {"unknown", State::unknown(), std::nullopt},
        {"unavailable", State::unavailable(Reason::notImplemented), std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report(Stage::completed, c.state, std::nullopt).rawStatus(), c.raw);
    }
}

// A report counts as successful only when the stage is completed and no failure is attached;
// either condition alone is not enough.
TEST(QZClassicBluetoothOperationReportTest, SuccessNeedsCompletedStageAndNoFailure) {
    EXPECT_TRUE(report(Stage::completed, State::connected(), std::nullopt).isSuccessful());
    EXPECT_FALSE(report(Stage::completed, State::connected(), Failure::writeFailed()).isSuccessful());
    EXPECT_FALSE(report(Stage::waitingDeviceResponse, State::connected(), std::nullopt).isSuccessful());
}

// The iOS picture puts the device protocol first with the given state. Bond, HFP and A2DP follow
// in that order, each unavailable for platform restriction with no detail. `layerSnapshots()`
// returns that same order, and the named fields hold the matching layers.
TEST(QZClassicBluetoothSnapshotTest, PlatformRestrictedPictureKeepsDeviceProtocolFirst) {
    const auto restricted = State::unavailable(Reason::platformRestricted, std::nullopt);
    const std::vector<QZClassicBluetoothLayerSnapshot> expected{
        {Source::coreDeviceProtocol, State::connected()},
        {Source::systemBond, restricted},
        {Source::systemHfp, restricted},
        {Source::systemA2dp, restricted}};
    EXPECT_EQ(QZClassicBluetoothLayerSnapshot::iOS(State::connected()), expected);
    const auto system = QZClassicBluetoothSystemSnapshot::iOS(State::connected());
    EXPECT_EQ(system.layerSnapshots(), expected);
    EXPECT_EQ(system.systemBond.source, Source::systemBond);
    EXPECT_EQ(system.coreDeviceProtocol.state, State::connected());
}

// An absent detail and an empty detail are different values. Rejected and unknown-device-status
// states differ even with the same byte, while equal failures with equal details compare equal.
TEST(QZClassicBluetoothValuesTest, EqualityTellsAbsentDetailFromEmpty) {
    EXPECT_NE(State::unavailable(Reason::notObserved, std::nullopt),
              State::unavailable(Reason::notObserved, ""));
    EXPECT_NE(Failure::unavailable(Reason::notObserved, std::nullopt),
              Failure::unavailable(Reason::notObserved, ""));
    EXPECT_NE(Failure::writeFailed(), Failure::writeFailed(""));
    EXPECT_NE(State::rejected(1), State::unknownDeviceStatus(1));
    EXPECT_EQ(Failure::writeRejected("x"), Failure::writeRejected("x"));
}

// Each parser accepts exactly the text `toString` produces and rejects other casing, as with
// "Completed" and "Query".
TEST(QZClassicBluetoothValuesTest, TextsMatchCaseNamesExactly) {
    EXPECT_EQ(QZClassicBluetoothOperationStageFromString("completed"), Stage::completed);
    EXPECT_EQ(QZClassicBluetoothOperationStageFromString("Completed"), std::nullopt);
    for (auto s :
         {Stage::preflight, Stage::pairing, Stage::writing, Stage::waitingDeviceResponse, Stage::completed})
        EXPECT_EQ(QZClassicBluetoothOperationStageFromString(toString(s)), s);
    for (auto s : {Source::systemBond, Source::systemHfp, Source::systemA2dp, Source::coreDeviceProtocol,
                   Source::glassesDeviceProtocol})
        EXPECT_EQ(QZClassicBluetoothStatusSourceFromString(toString(s)), s);
    for (auto r : {Reason::platformRestricted, Reason::notImplemented, Reason::notObserved})
        EXPECT_EQ(QZClassicBluetoothAvailabilityReasonFromString(toString(r)), r);
    EXPECT_EQ(toString(Source::systemA2dp), "systemA2dp");
    EXPECT_EQ(QZClassicBluetoothOperationFromString("connect"), QZClassicBluetoothOperation::connect);
    EXPECT_EQ(QZClassicBluetoothOperationFromString("Query"), std::nullopt);
}

}  // namespace
}  // namespace qzble

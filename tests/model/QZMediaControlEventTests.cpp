/*
 * Checks the media-control value types. It covers mapping numeric failure codes to named reasons
 * or to an unknown reason that keeps the code, the raw-code parsers for type, action, message type
 * and result, and field-by-field equality of events and states.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qzble/model/QZMediaControlEvent.hpp"

namespace qzble {
namespace {

using R = QZMediaControlFailureReason;

// Codes 1, 2, 4, 5, 6, 8 and 10 have named reasons. Every other code, including 0, 255 and -1,
// becomes unknown carrying that same code, and rawValue returns the input code in both cases.
TEST(QZMediaControlFailureReasonTest, CodesConvertToNamedOrUnknownReasons) {
    struct Case {
        std::int64_t code;
        R expected;
    };
    const std::vector<Case> table{
        {0, R::unknown(0)},     {1, R::audioRecordingBusy()}, {2, R::videoRecordingBusy()},
        {3, R::unknown(3)},     {4, R::lowBattery()},         {5, R::cameraOrHallDisabled()},
        {6, R::cameraError()},  {7, R::unknown(7)},           {8, R::wifiConnectedOrTransferring()},
        {9, R::unknown(9)},     {10, R::storageFull()},       {11, R::unknown(11)},
        {255, R::unknown(255)}, {-1, R::unknown(-1)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.code);
        const auto reason = R::fromCode(c.code);
        EXPECT_EQ(reason, c.expected);
        EXPECT_EQ(reason.rawValue(), c.code);
    }
}

TEST(QZMediaControlFailureReasonTest, UnknownNeverEqualsANamedReason) {
    // unknown(1) has the same raw value as audioRecordingBusy but compares unequal, so equality
    // tells named and unknown reasons apart, not just their codes.
    EXPECT_NE(R::unknown(1), R::audioRecordingBusy());
    EXPECT_EQ(R::unknown(1).rawValue(), R::audioRecordingBusy().rawValue());
    EXPECT_EQ(R::unknown(3), R::unknown(3));
    EXPECT_NE(R::unknown(3), R::unknown(4));
}

// For each enum, one valid code maps to its case and one neighbouring code is rejected as nullopt.
TEST(QZMediaControlValuesTest, DeviceCodesRoundTripAndRejectOthers) {
    EXPECT_EQ(fromRawQZMediaControlType(2), QZMediaControlType::audio);
    EXPECT_EQ(fromRawQZMediaControlType(3), std::nullopt);
    EXPECT_EQ(fromRawQZMediaControlAction(1), QZMediaControlAction::start);
    EXPECT_EQ(fromRawQZMediaControlAction(2), std::nullopt);
    EXPECT_EQ(fromRawQZMediaControlMessageType(1), QZMediaControlMessageType::report);
    EXPECT_EQ(fromRawQZMediaControlMessageType(2), std::nullopt);
    EXPECT_EQ(fromRawQZMediaControlResult(0), QZMediaControlResult::success);
    EXPECT_EQ(fromRawQZMediaControlResult(2), std::nullopt);
}

TEST(QZMediaControlValuesTest, EventsAndStatesCompareAllFields) {
    const QZMediaControlEvent event{
        QZMediaControlMessageType::response, QZMediaControlType::video, QZMediaControlAction::start,
        QZMediaControlResult::failure,       R::lowBattery(),           4};
    // A copy must compare equal. Each later change touches exactly one field to show that field
    // takes part in equality.
    auto other = event;
    EXPECT_EQ(event, other);
    other.rawReason = 5;
    EXPECT_NE(event, other);
    other = event;
    // rawReason stays 4 while failureReason becomes unknown(4), so failureReason is compared on
    // its own terms, not derived from rawReason.
    other.failureReason = R::unknown(4);
    EXPECT_NE(event, other);

    // An empty optional and an explicit false are different states.
    EXPECT_NE((QZMediaControlState{std::nullopt, true}), (QZMediaControlState{false, true}));
    EXPECT_EQ((QZMediaControlState{false, std::nullopt}), (QZMediaControlState{false, std::nullopt}));
}

}  // namespace
}  // namespace qzble

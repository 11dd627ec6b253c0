/*
 * Checks MediaService::parseControlResponse against a table of EA frames. The table holds one
 * well-formed eleven-byte frame for each accepted event, plus single-byte variations of it that
 * must yield no event. Each row pairs a frame with the optional event it should give. The loop
 * compares the two under the row's name, so a failure shows which variation broke.
 */
#include "qzble/features/media/MediaService.hpp"

#include <gtest/gtest.h>

#include "common/HexFrames.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using A = QZMediaControlAction;
using M = QZMediaControlMessageType;
using Res = QZMediaControlResult;
using T = QZMediaControlType;

TEST(MediaService, ParseControlResponseAcceptsOnlyWellFormedAnswers) {
    struct Row {
        std::string name;
        Bytes frame;
        std::optional<QZMediaControlEvent> expected;
    };
    // Byte layout traced from the rows: byte 6 is the message type (0 response, 1 report), 7 the
    // media type (0 photo, 1 video, 2 audio), 8 the action (1 start, 0 stop), 9 the result (0
    // success, 1 failure) and 10 the raw reason. Only eleven bytes with declared length 8 are
    // accepted. A success still keeps its raw reason, while a failure also maps it to a reason: 4
    // becomes lowBattery and 3 becomes unknown(3).
    const std::vector<Row> rows = {
        {"report that video recording started", hexFrame("EA 00 08 00 34 11 01 01 01 00 00"),
         QZMediaControlEvent{M::report, T::video, A::start, Res::success, std::nullopt, 0}},
        {"success keeps the raw reason", hexFrame("EA 00 08 00 34 11 00 02 01 00 07"),
         QZMediaControlEvent{M::response, T::audio, A::start, Res::success, std::nullopt, 7}},
        {"failure with a known reason", hexFrame("EA 00 08 00 34 11 00 00 01 01 04"),
         QZMediaControlEvent{M::response, T::photo, A::start, Res::failure,
                             QZMediaControlFailureReason::lowBattery(), 4}},
        {"failure with an unknown reason", hexFrame("EA 00 08 00 34 11 00 02 00 01 03"),
         QZMediaControlEvent{M::response, T::audio, A::stop, Res::failure,
                             QZMediaControlFailureReason::unknown(3), 3}},
        {"photo with action stop", hexFrame("EA 00 08 00 34 11 00 00 00 00 00"), std::nullopt},
        {"message type 2", hexFrame("EA 00 08 00 34 11 02 01 01 00 00"), std::nullopt},
        {"media type 3", hexFrame("EA 00 08 00 34 11 00 03 01 00 00"), std::nullopt},
        {"action 2", hexFrame("EA 00 08 00 34 11 00 01 02 00 00"), std::nullopt},
        {"result 2", hexFrame("EA 00 08 00 34 11 00 01 01 02 00"), std::nullopt},
        {"10 bytes", hexFrame("EA 00 08 00 34 11 00 01 01 00"), std::nullopt},
        {"12 bytes", hexFrame("EA 00 08 00 34 11 00 01 01 00 00 00"), std::nullopt},
        {"other declared length", hexFrame("EA 00 09 00 34 11 00 01 01 00 00"), std::nullopt},
        {"other channel", hexFrame("EA 00 08 01 34 11 00 01 01 00 00"), std::nullopt},
        {"other key", hexFrame("EA 00 08 00 34 12 00 01 01 00 00"), std::nullopt},
        {"standard frame", hexFrame("AB 00 08 00 34 11 00 01 01 00 00"), std::nullopt},
    };
    for (const auto& row : rows) {
        // Attaches the row's name to any expectation that fails in this iteration.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MediaService::parseControlResponse(row.frame), row.expected);
    }
}

}  // namespace
}  // namespace qzble

/*
 * Checks RecordCommandBuilder's stream-text frames, its static parseResponse for recording
 * reports, and the raw-value conversions of the two stream enumerations. Builder rows compare
 * whole frames. Decoder rows list the RecordEvent each EA frame must yield, or none.
 */
#include "qzble/features/record/RecordCommandBuilder.hpp"

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = RecordEvent;

TEST(RecordCommandBuilder, BuildsStreamTextAlwaysPacketized) {
    const RecordCommandBuilder b;
    using R = RecordStreamResultType;
    using S = RecordStreamSendStatus;
    const auto a300 = repeated("a", 300);
    // Text frames carry the result type at byte 6, the send status at 7, the flag at 8, the
    // big-endian text length at 9–10, and then the text. 300 bytes give a text length of 01 2C and
    // a frame length of 0x134 = 308. Even empty text is packetized.
    const std::vector<testing::FeatureRow> rows = {
        {"empty text", b.sendStreamText("", R::begin, S::end, false),
         hexFrame("EA 00 08 00 17 01 03 01 00 00 00"), true},
        {"the two flags are independent", b.sendStreamText("", R::replaying, S::sending, true),
         hexFrame("EA 00 08 00 17 01 04 00 01 00 00"), true},
        {"300 bytes", b.sendStreamText(a300, R::success, S::sending, false),
         frameWith("EA 01 34 00 17 01 01 00 00 01 2C", a300), true},
    };
    testing::expectFeatureRows(rows);
    // Raw 4 is accepted as a result type and 5 is rejected; for send status, 1 is accepted and 2
    // rejected.
    EXPECT_EQ(fromRawRecordStreamResultType(4), R::replaying);
    EXPECT_EQ(fromRawRecordStreamResultType(5), std::nullopt);
    EXPECT_EQ(fromRawRecordStreamSendStatus(1), S::end);
    EXPECT_EQ(fromRawRecordStreamSendStatus(2), std::nullopt);
}

TEST(RecordCommandBuilder, DecodesRecordingReports) {
    // Record control (key 01) needs all ten bytes, and it reads its third value big-endian from
    // two bytes: 00 3C is 60. Key 04 of the same command is a navigation image report and yields
    // nothing here.
    const std::vector<testing::DecoderRow<E>> rows = {
        {"recording control", hexFrame("EA 00 07 00 17 01 01 02 00 3C"), {E{E::RecordControl{1, 2, 60}}}},
        {"recording control of 9 bytes", hexFrame("EA 00 06 00 17 01 01 02 00"), {}},
        {"stop stream", hexFrame("EA 00 03 00 17 02"), {E{E::StopStreamSend{}}}},
        {"navigation image key", hexFrame("EA 00 05 00 17 04 00 02"), {}},
        {"other command", hexFrame("EA 00 03 00 16 02"), {}},
        {"standard frame", hexFrame("AB 00 03 00 17 02"), {}},
        {"no key", hexFrame("EA 00 02 00 17"), {}},
    };
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return RecordCommandBuilder::parseResponse(frame); });
}

TEST(RecordCommandBuilder, StreamEnumerationsRejectUnknownRawValues) {
    EXPECT_EQ(fromRawRecordStreamResultType(4), RecordStreamResultType::replaying);
    EXPECT_EQ(fromRawRecordStreamResultType(5), std::nullopt);
    EXPECT_EQ(fromRawRecordStreamSendStatus(1), RecordStreamSendStatus::end);
    EXPECT_EQ(fromRawRecordStreamSendStatus(2), std::nullopt);
}

}  // namespace
}  // namespace qzble

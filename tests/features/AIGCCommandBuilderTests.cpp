/*
 * Checks the generated-content builder against a table of expected frames, then the calls it must
 * refuse, then the decoding of device requests into events, all through the shared table helpers.
 * Every frame here carries command byte 11 after the EA header and the length field. The decoder
 * must yield no event for a frame with another header, another command, a key the phone itself
 * sends, or too few bytes.
 */
#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = AIGCEvent;

TEST(AIGCCommandBuilder, BuildsEveryGeneratedContentCommand) {
    const AIGCCommandBuilder b;
    const auto a20 = repeated("a", 20);
    const auto a29 = repeated("a", 29);
    const auto a30 = repeated("a", 30);
    // Rows marked `true` are the text payloads that must be packetized. Length byte 1C is 28: the
    // 8 bytes after it up to the text length 14, plus the 20 text bytes. Byte 8 turns from 00 to
    // 01 once the text reaches the limit, at 30 characters with limit 30. With limit 0 even an
    // empty text sets it.
    const std::vector<testing::FeatureRow> rows = {
        {"content result of 20 bytes", b.sendContentResult(1, 3, 0, a20),
         frameWith("EA 00 1C 00 11 02 01 03 00 00 14", a20), true},
        {"spoken text below the limit", b.sendSpeakText(1, 2, a29, 30),
         frameWith("EA 00 25 00 11 02 01 02 00 00 1D", a29), true},
        {"spoken text at the limit", b.sendSpeakText(1, 2, a30, 30),
         frameWith("EA 00 26 00 11 02 01 02 01 00 1E", a30), true},
        {"limit 0 always marks the text long", b.sendSpeakText(1, 2, "", 0),
         hexFrame("EA 00 08 00 11 02 01 02 01 00 00")},
        {"foreground", b.syncForegroundStatus(1), hexFrame("EA 00 04 00 11 03 01")},
        {"style: clean flag, then the name to the end", b.syncStyle("A", 1),
         hexFrame("EA 00 05 00 11 04 01 41")},
        {"creation result", b.sendAIGCResult(2), hexFrame("EA 00 04 00 11 05 02")},
        {"picture transfer state", b.sendAIGCTransferState(2, 0), hexFrame("EA 00 05 00 11 06 02 00")},
    };
    testing::expectFeatureRows(rows);
    // A state of 256 no longer fits its one byte, and a negative picture error is refused before
    // any frame is built.
    testing::expectRefused({
        {"state 256", [&] { (void)b.sendContentResult(256, 0, 0, ""); }, "content state"},
        {"negative error", [&] { (void)b.sendAIGCTransferState(0, -1); }, "picture error"},
    });
}

TEST(AIGCCommandBuilder, DecodesGeneratedContentRequests) {
    // The record status row reads its two values from bytes 6 and 8–9 and skips byte 7, so 01 2C
    // gives 300. A frame that stops before those bytes gives no event, and so does a build request
    // without its type byte.
    const std::vector<testing::DecoderRow<E>> rows = {
        {"foreground request", hexFrame("EA 00 03 00 11 03"), {E{E::RequestForegroundStatus{}}}},
        {"style request", hexFrame("EA 00 03 00 11 04"), {E{E::RequestCurrentStyle{}}}},
        {"build request", hexFrame("EA 00 04 00 11 05 02"), {E{E::BuildRequest{2}}}},
        {"build request without type", hexFrame("EA 00 03 00 11 05"), {}},
        {"record status skips byte 7",
         hexFrame("EA 00 07 00 11 01 01 7F 01 2C"),
         {E{E::RecordStatus{1, 300}}}},
        {"record status of 9 bytes", hexFrame("EA 00 06 00 11 01 01 00 01"), {}},
        {"content key of the phone", hexFrame("EA 00 04 00 11 02 01"), {}},
        {"transfer key of the phone", hexFrame("EA 00 05 00 11 06 02 00"), {}},
        {"other command", hexFrame("EA 00 03 00 05 03"), {}},
        {"standard frame", hexFrame("AB 00 03 00 11 03"), {}},
        {"no key", hexFrame("EA 00 02 00 11"), {}},
    };
    // Each row's frame goes through the static `parseResponse`, and its result must equal the
    // row's event list exactly.
    testing::expectDecodes(rows, [](const Bytes& frame) { return AIGCCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble

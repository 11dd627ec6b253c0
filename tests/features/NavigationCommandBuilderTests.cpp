/*
 * Exercises NavigationCommandBuilder in three tables: frames built from caller values, calls that
 * must be refused with an exception, and EA frames that the static parseResponse turns into zero
 * or one QZNavigationEvent. Builder rows pin each frame byte for byte. Each refusal row pairs a
 * throwing call with text expected in its error. Decoder rows list the events each frame must
 * produce, so the tables together show which arguments are clamped into a byte and which are
 * refused.
 */
#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = QZNavigationEvent;

// Three UTF-8 bytes make one character here, so the status rows can tell a cut by characters from
// a cut by bytes.
const std::string kHan = "\xE4\xBD\xA0";
// A family emoji: five code points joined, one character.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

// Status text is cut to at most eight characters, never bytes, and the byte before it becomes 1
// once the text reaches eight. Nine Han characters keep 24 bytes (length 0x1E); nine family emoji
// keep 8 × 18 = 144 bytes (length 0x96). Map data keeps at most 30 characters: 29 send flag 0,
// while 31 are cut to 30 with flag 1.
TEST(NavigationCommandBuilder, BuildsEveryNavigationCommand) {
    const NavigationCommandBuilder b;
    // Frames read EA, a two-byte length counting every byte after it (a 6-byte query gives 3),
    // channel 00, then command and key. Map mode clamps into a byte, so -5 gives 00 and 300 gives
    // FF. The action destination is never cut: 9 header bytes plus 40 give 49, length 0x2E.
    const std::vector<testing::FeatureRow> rows = {
        {"device type query", b.queryDeviceType(), hexFrame("EA 00 03 00 09 01")},
        {"map mode clamps below", b.sendMapMode(-5), hexFrame("EA 00 04 00 09 05 00")},
        {"map mode clamps above", b.sendMapMode(300), hexFrame("EA 00 04 00 09 05 FF")},
        {"action sends the destination whole", b.sendNavigationAction(1, 2, 3, repeated("x", 40)),
         frameWith("EA 00 2E 00 09 02 01 02 03", repeated("x", 40)), true},
        {"short action is packetized all the same", b.sendNavigationAction(1, 2, 3, ""),
         hexFrame("EA 00 06 00 09 02 01 02 03"), true},
        {"status with 7 characters: flag 0", b.sendMapNaviStatus(1, 2, "abcdefg"),
         frameWith("EA 00 0D 00 09 02 01 02 00", "abcdefg"), true},
        {"status with 8 characters: flag 1", b.sendMapNaviStatus(1, 2, "abcdefgh"),
         frameWith("EA 00 0E 00 09 02 01 02 01", "abcdefgh"), true},
        {"status with 20 characters keeps 8", b.sendMapNaviStatus(-1, 999, repeated("abcd", 5)),
         frameWith("EA 00 0E 00 09 02 00 FF 01", "abcdabcd"), true},
        {"status of 8 three-byte characters", b.sendMapNaviStatus(0, 0, repeated(kHan, 9)),
         frameWith("EA 00 1E 00 09 02 00 00 01", repeated(kHan, 8)), true},
        {"status cuts between characters, never inside one", b.sendMapNaviStatus(0, 0, repeated(kFamily, 9)),
         frameWith("EA 00 96 00 09 02 00 00 01", repeated(kFamily, 8)), true},
        {"navigation data", b.sendNavigationData(4, true, "go"), hexFrame("EA 00 07 00 09 03 04 01 67 6F"),
         true},
        {"map data with 29 characters", b.sendMapNaviData(400, repeated("a", 29)),
         frameWith("EA 00 22 00 09 03 FF 00", repeated("a", 29)), true},
        {"map data with 31 characters keeps 30", b.sendMapNaviData(3, repeated("a", 31)),
         frameWith("EA 00 23 00 09 03 03 01", repeated("a", 30)), true},
        {"compass", b.sendCompassOrientation(90), hexFrame("EA 00 04 00 09 04 5A")},
        {"map direction clamps", b.sendMapNaviDirection(-7), hexFrame("EA 00 04 00 09 04 00")},
        {"image transfer over", b.sendNaviTransferOverState(256), hexFrame("EA 00 05 00 17 04 00 FF")},
        {"navigation state", b.sendNaviState(1, 2, 3), hexFrame("EA 00 07 00 17 05 01 02 00 03")},
    };
    testing::expectFeatureRows(rows);
}

// Arguments that are not clamped get a range check instead: a byte-sized value outside 0–255
// throws rather than wrapping.
TEST(NavigationCommandBuilder, RefusesUnclampedValuesOutOfRange) {
    const NavigationCommandBuilder b;
    const std::vector<testing::RefusalRow> rows = {
        {"action model 256", [&] { (void)b.sendNavigationAction(256, 0, 0, ""); }, "navigation model"},
        {"action flag -1", [&] { (void)b.sendNavigationAction(0, 0, -1, ""); }, "navigation flag"},
        {"orientation 256", [&] { (void)b.sendNavigationData(256, false, ""); }, "orientation"},
        {"compass -1", [&] { (void)b.sendCompassOrientation(-1); }, "compass"},
    };
    testing::expectRefused(rows);
}

TEST(NavigationCommandBuilder, DecodesNavigationReports) {
    // Status key 01 needs its mode byte. Width and height come as two big-endian 16-bit values,
    // and only an 11-byte frame carries both: 01 68 is 360 and 00 F0 is 240; otherwise both are
    // -1. Image-transfer key 17 04 needs byte 6 to be zero and a state of 0–2. State 1 needs a
    // ninth byte and takes an optional path, which ends up empty when the path bytes are FF.
    const std::vector<testing::DecoderRow<E>> rows = {
        {"navigation ended", hexFrame("EA 00 03 00 09 02"), {E{E::NavigationEnded{}}}},
        {"status without size", hexFrame("EA 00 04 00 09 01 07"), {E{E::DeviceStatus{7, -1, -1}}}},
        {"status of 10 bytes has no size",
         hexFrame("EA 00 07 00 09 01 07 01 68 00"),
         {E{E::DeviceStatus{7, -1, -1}}}},
        {"status with size", hexFrame("EA 00 08 00 09 01 07 01 68 00 F0"), {E{E::DeviceStatus{7, 360, 240}}}},
        {"status without mode", hexFrame("EA 00 03 00 09 01"), {}},
        {"other navigation key", hexFrame("EA 00 04 00 09 03 01"), {}},
        {"image transfer of 8 bytes", hexFrame("EA 00 06 00 17 04 00 01"), {}},
        {"image transfer without path",
         hexFrame("EA 00 07 00 17 04 00 01 03"),
         {E{E::ImageTransfer{1, 3, ""}}}},
        {"image transfer with path",
         hexFrame("EA 00 0E 00 17 04 00 01 02", "a/b.png"),
         {E{E::ImageTransfer{1, 2, "a/b.png"}}}},
        {"image transfer with broken path",
         hexFrame("EA 00 08 00 17 04 00 01 02 FF"),
         {E{E::ImageTransfer{1, 2, ""}}}},
        {"image transfer started",
         hexFrame("EA 00 05 00 17 04 00 00"),
         {E{E::ImageTransfer{0, std::nullopt, std::nullopt}}}},
        {"image transfer done",
         hexFrame("EA 00 05 00 17 04 00 02"),
         {E{E::ImageTransfer{2, std::nullopt, std::nullopt}}}},
        {"unknown image state", hexFrame("EA 00 05 00 17 04 00 03"), {}},
        {"image transfer with nonzero byte 6", hexFrame("EA 00 05 00 17 04 01 02"), {}},
        {"image transfer without state", hexFrame("EA 00 04 00 17 04 00"), {}},
        {"recording control is not navigation", hexFrame("EA 00 07 00 17 01 01 02 00 3C"), {}},
        {"standard frame", hexFrame("AB 00 03 00 09 02"), {}},
        {"no key", hexFrame("EA 00 02 00 09"), {}},
    };
    // parseResponse is static; the lambda adapts it to the helper's frame-to-events shape.
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return NavigationCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble

/*
 * Checks VQTranslateCommandBuilder in three tables: exact frames for each translation command, the
 * calls it must refuse, and which EA frames its static parseResponse turns into a TranslateEvent.
 * Rows compare whole frames, so every clamp, forced byte and length field is pinned down by
 * example.
 */
#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = TranslateEvent;

// sendStreamResult clamps its third value into a byte (400 gives FF) until the text reaches 300
// units, and from then on sends 1; the two length bytes follow, with 299 written as 01 2B.
// sendQuestionStreamResult clamps its first three values (300 to FF, -1 to 00) and forces the
// third to 1 from 30 units on.
TEST(VQTranslateCommandBuilder, BuildsEveryTranslationCommand) {
    const VQTranslateCommandBuilder b;
    const auto a299 = repeated("a", 299);
    const auto a300 = repeated("a", 300);
    const auto a29 = repeated("a", 29);
    const auto a30 = repeated("a", 30);
    // Language lists pair ids with names index by index and stop at the shorter list. Each entry
    // is the id byte, the name's bytes and a comma, the last entry included. A translated result
    // puts 13 text bytes after an 11-byte header, 24 in all, with length 0x15.
    const std::vector<testing::FeatureRow> rows = {
        {"one entry: the shorter list wins, trailing comma", b.sendLangTypes({1, 2}, {"en"}),
         hexFrame("EA 00 07 00 16 01 01 65 6E 2C")},
        {"no entries", b.sendLangTypes({}, {}), hexFrame("EA 00 03 00 16 01")},
        {"two entries", b.sendLangTypes({1, 2}, {"en", "zh"}),
         hexFrame("EA 00 0B 00 16 01 01 65 6E 2C 02 7A 68 2C")},
        {"more names than ids", b.sendLangTypes({9}, {"de", "fr", "it"}),
         hexFrame("EA 00 07 00 16 01 09 64 65 2C")},
        {"stream result below 300 units keeps the clamped byte", b.sendStreamResult(1, 2, 400, a299),
         frameWith("EA 01 33 00 16 04 01 02 FF 01 2B", a299), true},
        {"stream result of 300 units forces 1", b.sendStreamResult(1, 2, 0, a300),
         frameWith("EA 01 34 00 16 04 01 02 01 01 2C", a300), true},
        {"question stream result clamps", b.sendQuestionStreamResult(300, -1, 0, "hello"),
         hexFrame("EA 00 0D 00 17 01 FF 00 00 00 05 68 65 6C 6C 6F")},
        {"question stream result below 30 units", b.sendQuestionStreamResult(0, 0, 5, a29),
         frameWith("EA 00 25 00 17 01 00 00 05 00 1D", a29), true},
        {"question stream result of 30 units", b.sendQuestionStreamResult(0, 0, 5, a30),
         frameWith("EA 00 26 00 17 01 00 00 01 00 1E", a30), true},
        {"translated result of 13 bytes makes 24", b.sendTranslatedResult("hello, world!", true, false, true),
         frameWith("EA 00 15 00 16 04 01 00 01 00 0D", "hello, world!"), true},
        {"speech ended", b.sendTTSEnd(), hexFrame("EA 00 04 00 16 03 01")},
        {"speech language not supported", b.sendTTSLangType(7, false), hexFrame("EA 00 05 00 16 05 07 00")},
    };
    testing::expectFeatureRows(rows);
}

TEST(VQTranslateCommandBuilder, RefusesIdsOutOfRangeAndNamesThatForgeEntries) {
    const VQTranslateCommandBuilder b;
    // Ids outside 0–255 throw, as does any comma in a name, and a 70,000-byte text cannot be
    // counted by the 16-bit length field.
    const std::vector<testing::RefusalRow> rows = {
        {"id 256", [&] { (void)b.sendLangTypes({256}, {"en"}); }, "language id"},
        {"negative id", [&] { (void)b.sendLangTypes({-1}, {"en"}); }, "language id"},
        // "en,5zz" would reach the device as two languages: en, and zz with id 0x35.
        {"name with the separator", [&] { (void)b.sendLangTypes({1}, {"en,5zz"}); }, "separator"},
        {"text beyond the length field",
         [&] { (void)b.sendTranslatedResult(std::string(70000, 'a'), 0, 0, 0); }, "text"},
    };
    testing::expectRefused(rows);
}

TEST(VQTranslateCommandBuilder, DecodesTranslationRequests) {
    // Key 02 needs both language bytes, and keys 03 and 05 need one value byte each; a shorter
    // frame decodes to nothing. Key 04 is the phone's own result key and command 17 is question
    // text, so neither decodes here.
    const std::vector<testing::DecoderRow<E>> rows = {
        {"language list request", hexFrame("EA 00 03 00 16 01"), {E{E::RequestLangTypes{}}}},
        {"chosen languages", hexFrame("EA 00 05 00 16 02 07 09"), {E{E::ReceiveLang{7, 9}}}},
        {"chosen languages of 7 bytes", hexFrame("EA 00 04 00 16 02 07"), {}},
        {"speech result", hexFrame("EA 00 04 00 16 03 05"), {E{E::TtsResult{5}}}},
        {"speech result without value", hexFrame("EA 00 03 00 16 03"), {}},
        {"speech support check", hexFrame("EA 00 04 00 16 05 FE"), {E{E::TtsSupportCheck{254}}}},
        {"speech support check without value", hexFrame("EA 00 03 00 16 05"), {}},
        {"result key of the phone", hexFrame("EA 00 04 00 16 04 01"), {}},
        {"question text command", hexFrame("EA 00 03 00 17 01"), {}},
        {"standard frame", hexFrame("AB 00 03 00 16 01"), {}},
        {"no key", hexFrame("EA 00 02 00 16"), {}},
    };
    testing::expectDecodes(
        rows, [](const Bytes& frame) { return VQTranslateCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble

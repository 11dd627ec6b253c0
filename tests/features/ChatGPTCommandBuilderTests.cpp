/*
 * Table tests of ChatGPTCommandBuilder in three parts. The first checks each builder call against
 * the exact frame it must produce. The second checks each value a field cannot hold against a
 * refusal naming that field. The third feeds raw frames through the static parseResponse and
 * compares the events they give. Expected frames are hex from hexFrame, or a hex head with the
 * text appended by frameWith, so text rows show their length and flag bytes next to the payload.
 * Lengths are chosen on both sides of every threshold the builder applies.
 */
#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

#include <cmath>

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"
#include "qzble/support/Calendar.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = ChatGPTEvent;

// Four bytes but two UTF-16 units, so 15 of these are 60 bytes and 30 units; it tells apart the
// byte count written in length fields from the unit count that sets the long-text flags.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units, four bytes
const std::string kHan = "\xE4\xBD\xA0";        // one character, one UTF-16 unit, three bytes

// Dereferences the lookup unchecked, so every name passed here must be one TimeZone::named knows.
TimeZone zone(const char* name) {
    return *TimeZone::named(name);
}

// Every expected frame is EA, then a two-byte big-endian length counting all bytes after it, then
// channel 00, command 05 and a key: "EA 00 04 00 05 01 03" has four bytes after its length. Text
// goes as a two-byte byte count and then its bytes. So 15 emoji give "00 3C" (60), while their 30
// units set the question's flag byte to 1. The 300-byte answer's length 0x133 is 7 bytes plus 300.
// Text that is not valid UTF-8 is sent as empty.
TEST(ChatGPTCommandBuilder, BuildsEveryAssistantCommand) {
    const ChatGPTCommandBuilder b;
    // a29/a30 and a299/a300 sit on both sides of the 30-unit question threshold and the 300-unit
    // result threshold; han100 and han101 are 300 and 303 bytes, on both sides of the 300-byte
    // limit of health titles and template questions.
    const auto a29 = repeated("a", 29);
    const auto a30 = repeated("a", 30);
    const auto a299 = repeated("a", 299);
    const auto a300 = repeated("a", 300);
    const auto han100 = repeated(kHan, 100);  // 300 bytes, 100 units
    const auto han101 = repeated(kHan, 101);
    // 2024-03-05 07:09:30 in Tokyo; the calendar's own zone (New York) plays no part.
    const Calendar newYork(zone("America/New_York"));
    // In the question row, 300 clamps to FF and -1 and -3 to 00; -4 clamps the template id to 00.
    // Health titles and template questions carry no length field: their text runs to the frame's
    // end, after a flag byte that turns 1 past 300 bytes. The memorandum writes year minus 2000,
    // month, day, hour and minute in the zone passed last. 1709590170 gives 18 03 05 07 09 in
    // Tokyo and 18 03 04 16 09 in UTC, with the seconds dropped. Each text then follows a two-byte
    // length and the caller's flag.
    const std::vector<testing::FeatureRow> rows = {
        {"message count", b.sendMessageCount(3), hexFrame("EA 00 04 00 05 01 03")},
        {"empty memorandum", b.sendEmptyMemorandum(), hexFrame("EA 00 04 00 05 06 00")},
        {"area type shares key 07", b.sendAreaType(2), hexFrame("EA 00 04 00 05 07 02")},
        {"speech with empty text", b.sendASR(1, "", true), hexFrame("EA 00 07 00 05 03 01 00 00 01")},
        {"answer of 300 bytes is sent whole", b.sendAnswer(2, a300, false),
         frameWith("EA 01 33 00 05 04 02 01 2C 00", a300), true},
        {"question below 30 units keeps the caller's byte", b.sendQuestion(1, a29, 2, 7),
         frameWith("EA 00 25 00 05 07 01 02 07 00 1D", a29), true},
        {"question of 30 units forces 1", b.sendQuestion(1, a30, 2, 7),
         frameWith("EA 00 26 00 05 07 01 02 01 00 1E", a30), true},
        {"question counts UTF-16 units: 15 emoji are 30", b.sendQuestion(1, repeated(kEmoji, 15), 2, 0),
         frameWith("EA 00 44 00 05 07 01 02 01 00 3C", repeated(kEmoji, 15)), true},
        {"question clamps code, complete code and over-length", b.sendQuestion(300, "q", -1, -3),
         hexFrame("EA 00 09 00 05 07 FF 00 00 00 01 71")},
        {"result below 300 units", b.sendResult(0, a299, 1, 0),
         frameWith("EA 01 33 00 05 08 00 01 00 01 2B", a299), true},
        {"result of 300 units", b.sendResult(0, a300, 1, 0),
         frameWith("EA 01 34 00 05 08 00 01 01 01 2C", a300), true},
        {"streaming speech: two zero bytes, the status; pack and ellipsis are not sent",
         b.sendASRStreaming(5, 9, true, "hi"), hexFrame("EA 00 0A 00 05 07 00 00 05 00 02 68 69")},
        {"streaming answer: two-byte status", b.sendAnswerStreaming(0x0102, "hi", true),
         hexFrame("EA 00 0A 00 05 08 01 02 01 00 02 68 69")},
        {"question type: content to the end", b.sendQAType(1, 2, "x"),
         hexFrame("EA 00 06 00 05 0A 01 02 78")},
        {"health title", b.sendHealthQATitle(3, "ab"), hexFrame("EA 00 08 00 05 0C 03 00 00 61 62")},
        {"health title over 300 bytes", b.sendHealthQATitle(3, han101),
         frameWith("EA 01 35 00 05 0C 03 00 01", han101), true},
        {"template question of 300 bytes", b.sendTemplateQuestion(5, han100),
         frameWith("EA 01 32 00 05 0C 01 05 00", han100), true},
        {"template question of 301 bytes, id clamped", b.sendTemplateQuestion(-4, han100 + "a"),
         frameWith("EA 01 33 00 05 0C 01 00 01", han100 + "a"), true},
        {"memorandum in the given zone",
         b.sendMemorandum(0x0102, "T", 1709590170.0, "C", true, false, newYork, zone("Asia/Tokyo")),
         hexFrame("EA 00 12 00 05 05 01 02 18 03 05 07 09 00 01 01 54 00 01 00 43"), true},
        {"memorandum title of 40 units with the flag off is sent whole with 0",
         b.sendMemorandum(1, repeated("t", 40), 1709590170.0, "", false, false, newYork, zone("UTC")),
         frameWith("EA 00 38 00 05 05 00 01 18 03 04 16 09 00 28 00",
                   repeated("t", 40) + std::string(3, '\0')),
         true},
        {"text that is not UTF-8 counts as empty", b.sendASR(1, "\xC3\x28", false),
         hexFrame("EA 00 07 00 05 03 01 00 00 00")},
    };
    testing::expectFeatureRows(rows);
}

// Each lambda must be refused. 256 overflows the count byte, 65536 the two-byte status and id
// fields, and 70000 bytes of text the 16-bit length. 946641600 is noon on 31 December 1999 UTC and
// 9025300800 falls in 2256, outside the years 2000 to 2255 that a year-minus-2000 byte holds. NaN
// has no date at all.
TEST(ChatGPTCommandBuilder, RefusesValuesItsFieldsCannotHold) {
    const ChatGPTCommandBuilder b;
    const Calendar utc(zone("UTC"));
    const std::vector<testing::RefusalRow> rows = {
        {"message count 256", [&] { (void)b.sendMessageCount(256); }, "message count"},
        {"negative status", [&] { (void)b.sendASR(-1, "", false); }, "status"},
        {"streaming status above one byte", [&] { (void)b.sendASRStreaming(256, 0, false, ""); }, "status"},
        {"streaming answer status above two bytes", [&] { (void)b.sendAnswerStreaming(65536, "", false); },
         "status"},
        {"memorandum id above two bytes",
         [&] { (void)b.sendMemorandum(65536, "", 1709590170.0, "", false, false, utc, zone("UTC")); },
         "memorandum id"},
        {"memorandum in 1999",
         [&] { (void)b.sendMemorandum(1, "", 946641600.0, "", false, false, utc, zone("UTC")); }, "year"},
        {"memorandum in 2256",
         [&] { (void)b.sendMemorandum(1, "", 9025300800.0, "", false, false, utc, zone("UTC")); }, "year"},
        {"memorandum at no time",
         [&] { (void)b.sendMemorandum(1, "", std::nan(""), "", false, false, utc, zone("UTC")); },
         "timestamp"},
        {"text beyond the length field", [&] { (void)b.sendASR(1, std::string(70000, 'a'), false); }, "text"},
    };
    testing::expectRefused(rows);
}

// parseResponse yields an event only for an EA frame with command 05 and a key it knows; channel,
// length and bytes past the value are ignored. A missing value byte gives no event, while missing
// or non-UTF-8 label text becomes an empty string. Keys 03 and 10 give nothing. The topic key
// needs its index at byte 7, after 09 at byte 6, so a frame that stops at byte 6 gives nothing.
TEST(ChatGPTCommandBuilder, DecodesEveryAssistantKeyAndRejectsEverythingElse) {
    const std::vector<testing::DecoderRow<E>> rows = {
        {"message count request", hexFrame("EA 00 03 00 05 01"), {E{E::RequestMessageCount{}}}},
        {"topic request ignores extra bytes", hexFrame("EA 00 04 00 05 0E 00"), {E{E::QaTopicRequest{}}}},
        {"recording status", hexFrame("EA 00 04 00 05 02 01"), {E{E::RecordingStatus{1}}}},
        {"recording status without value", hexFrame("EA 00 03 00 05 02"), {}},
        {"recording language", hexFrame("EA 00 04 00 05 06 03"), {E{E::RecordingLanguage{3}}}},
        {"support stream is unsigned", hexFrame("EA 00 04 00 05 09 FF"), {E{E::SupportStream{255}}}},
        {"support stream without value", hexFrame("EA 00 03 00 05 09"), {}},
        {"label with text", hexFrame("EA 00 06 00 05 0B 02", "hi"), {E{E::QaSelectLabel{2, "hi"}}}},
        {"label without text", hexFrame("EA 00 04 00 05 0B 02"), {E{E::QaSelectLabel{2, ""}}}},
        {"label with broken text", hexFrame("EA 00 06 00 05 0B 02 C3 28"), {E{E::QaSelectLabel{2, ""}}}},
        {"label keeps multi-byte text",
         hexFrame("EA 00 07 00 05 0B 01 E4 BD A0"),
         {E{E::QaSelectLabel{1, "\xE4\xBD\xA0"}}}},
        {"topic index is byte 7", hexFrame("EA 00 05 00 05 0C 09 04"), {E{E::QaSelectTopic{4}}}},
        {"topic of 7 bytes", hexFrame("EA 00 04 00 05 0C 09"), {}},
        {"re-question", hexFrame("EA 00 04 00 05 0D 07"), {E{E::QaReQuestion{7}}}},
        {"channel and length are not checked", hexFrame("EA 00 FF 07 05 01"), {E{E::RequestMessageCount{}}}},
        {"key of the phone's commands", hexFrame("EA 00 04 00 05 03 01"), {}},
        {"music key", hexFrame("EA 00 04 00 05 10 01"), {}},
        {"standard frame", hexFrame("AB 00 03 00 05 01"), {}},
        {"other command", hexFrame("EA 00 03 00 06 01"), {}},
        {"no key", hexFrame("EA 00 02 00 05"), {}},
        {"empty", {}, {}},
    };
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return ChatGPTCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble

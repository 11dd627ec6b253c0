/*
 * Checks that the parser turns a call-translation answer (command 42, key 01) into both a response
 * and the matching device event, from the same result code. On success the frame may also carry
 * open info: a four-byte timestamp, a one-byte number length and the number text. The second test
 * walks all 256 result bytes through the raw and protocol-value conversions.
 */
#include "qzble/features/calltranslation/CallTranslationResponseParser.hpp"

#include <gtest/gtest.h>

#include "common/HexFrames.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using R = CallTranslationDeviceResult;
using E = CallTranslationDeviceEvent;

TEST(CallTranslationResponseParser, DecodesAnswersIntoResponsesAndEvents) {
    struct Row {
        std::string name;
        Bytes frame;
        std::optional<CallTranslationDeviceResponse> response;
        std::optional<E> event;
    };
    const CallTranslationOpenInfo number123{256, "123"};
    const CallTranslationOpenInfo noNumber{256, ""};
    // Open info starts at byte 7. 00 00 01 00 is the timestamp 256, then comes the declared number
    // length. The number is cut to that length, or to the frame end when the frame is shorter.
    // Invalid UTF-8 keeps the timestamp but drops the number. Below 12 bytes the response has no
    // open info, while the event still carries {0, ""}. Key 02 answers, a missing code, or another
    // command or header give neither a response nor an event.
    const std::vector<Row> rows = {
        {"call ended", hexFrame("EA 00 04 00 42 01 00"), {{R::callEnded, {}}}, E{E::CallEnded{}}},
        {"open with number",
         hexFrame("EA 00 0C 00 42 01 01 00 00 01 00 03 31 32 33"),
         {{R::openSuccess, number123}},
         E{E::OpenSuccess{number123}}},
        {"number longer than declared is cut",
         hexFrame("EA 00 0D 00 42 01 01 00 00 01 00 03 31 32 33 34"),
         {{R::openSuccess, number123}},
         E{E::OpenSuccess{number123}}},
        {"declared number longer than the frame",
         hexFrame("EA 00 0C 00 42 01 01 00 00 01 00 09 31 32 33"),
         {{R::openSuccess, number123}},
         E{E::OpenSuccess{number123}}},
        {"declared number length 0",
         hexFrame("EA 00 0B 00 42 01 01 00 00 01 00 00 31 32"),
         {{R::openSuccess, noNumber}},
         E{E::OpenSuccess{noNumber}}},
        {"number bytes missing",
         hexFrame("EA 00 09 00 42 01 01 00 00 01 00 03"),
         {{R::openSuccess, noNumber}},
         E{E::OpenSuccess{noNumber}}},
        {"broken number text keeps the timestamp",
         hexFrame("EA 00 0B 00 42 01 01 00 00 01 00 02 C3 28"),
         {{R::openSuccess, noNumber}},
         E{E::OpenSuccess{noNumber}}},
        {"open without timestamp",
         hexFrame("EA 00 04 00 42 01 01"),
         {{R::openSuccess, std::nullopt}},
         E{E::OpenSuccess{{0, ""}}}},
        {"open of 11 bytes",
         hexFrame("EA 00 08 00 42 01 01 00 00 01 00"),
         {{R::openSuccess, std::nullopt}},
         E{E::OpenSuccess{{0, ""}}}},
        {"bluetooth not connected",
         hexFrame("EA 00 04 00 42 01 02"),
         {{R::btNotConnected, {}}},
         E{E::BtNotConnected{}}},
        {"audio not on device",
         hexFrame("EA 00 04 00 42 01 03"),
         {{R::audioNotOnDevice, {}}},
         E{E::AudioNotOnDevice{}}},
        {"other error", hexFrame("EA 00 04 00 42 01 04"), {{R::otherError, {}}}, E{E::Error{R::otherError}}},
        {"code 5 is unknown", hexFrame("EA 00 04 00 42 01 05"), {{R::unknown, {}}}, E{E::Error{R::unknown}}},
        {"code FF is unknown", hexFrame("EA 00 04 00 42 01 FF"), {{R::unknown, {}}}, E{E::Error{R::unknown}}},
        {"audio channel answer", hexFrame("EA 00 04 00 42 02 01"), std::nullopt, std::nullopt},
        {"no result code", hexFrame("EA 00 03 00 42 01"), std::nullopt, std::nullopt},
        {"other command", hexFrame("EA 00 04 00 43 01 00"), std::nullopt, std::nullopt},
        {"standard frame", hexFrame("AB 00 04 00 42 01 00"), std::nullopt, std::nullopt},
        {"empty", {}, std::nullopt, std::nullopt},
    };
    // Both entry points are checked on every frame, so the response view and the event view must
    // agree row by row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CallTranslationResponseParser::parse(row.frame), row.response);
        EXPECT_EQ(CallTranslationResponseParser::parseEvent(row.frame), row.event);
    }
}

TEST(CallTranslationResponseParser, ResultCodesFromRawAndProtocolValues) {
    // Every byte value is tried, so any code added to or taken from the named set fails here.
    for (int raw = 0; raw <= 255; ++raw) {
        const auto byte = static_cast<std::uint8_t>(raw);
        // Codes 0–4 and FF have names. The raw conversion gives nothing for the others.
        const bool named = raw <= 4 || raw == 0xFF;
        EXPECT_EQ(fromRawCallTranslationDeviceResult(byte).has_value(), named) << raw;
        // The protocol-value conversion never fails: any unnamed byte, 5 for example, becomes the
        // value whose raw byte is FF.
        const auto protocol = fromRawProtocolValueCallTranslationDeviceResult(byte);
        EXPECT_EQ(rawValue(protocol), raw <= 4 ? byte : 0xFF) << raw;
    }
}

}  // namespace
}  // namespace qzble

/*
 * Checks how raw frame bytes are read and described: the parser's field extraction, the
 * conversions between command bytes and command IDs, which fields take part in BLECommand
 * equality, the short and log descriptions of commands, and the redaction applied to traffic hex.
 * Most tests are parameterised by tables of cases; each case type prints its name or bytes through
 * operator<<, and the instantiations name the tests from those names, so a failure points to its
 * row.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "LinkTestHelpers.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandID.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"

namespace qzble {
namespace {

using linktest::hex;

// Fields after parses are checked only when the case parses; the defaults fill in the cases that
// do not.
struct ParseCase {
    const char* name;
    const char* input;
    bool parses;
    BLEFrameHeader header = BLEFrameHeader::standard;
    std::int64_t declaredLength = 0;
    std::uint8_t channel = 0;
    std::uint8_t command = 0;
    const char* payload = "";
};

// Prints only the name, so failure messages show the case rather than its whole struct.
inline std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << c.name;
}

class FrameParse : public ::testing::TestWithParam<ParseCase> {};

// The parser reports the declared length as given and never checks it against the bytes: the
// payload is everything after the fifth byte, and rawData keeps the whole input.
TEST_P(FrameParse, ReadsFieldsWithoutCheckingLength) {
    const auto& c = GetParam();
    const auto input = hex(c.input);
    const auto frame = BLEFrameParser{}.parse(input);
    ASSERT_EQ(frame.has_value(), c.parses);
    if (!frame) return;
    EXPECT_EQ(frame->header, c.header);
    EXPECT_EQ(frame->declaredLength, c.declaredLength);
    EXPECT_EQ(frame->channel, c.channel);
    EXPECT_EQ(frame->command, c.command);
    EXPECT_EQ(frame->payload, hex(c.payload));
    EXPECT_EQ(frame->rawData, input);
}

// Inputs shorter than five bytes and unknown first bytes fail. The length field is the second and
// third bytes, high byte first: in "bigLength", 01 02 gives 1 × 256 + 2 = 258. In "declaresMore" 9
// is declared yet one payload byte follows, and in "trailingBytesKept" 3 is declared but all three
// bytes after the command are kept.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameParse,
    ::testing::Values(
        ParseCase{"empty", "", false}, ParseCase{"fourBytes", "AB 00 02 FF", false},
        ParseCase{"unknownHeader", "FF 00 04 FF 21", false},
        ParseCase{"emptyPayload", "AB 00 02 FF 21", true, BLEFrameHeader::standard, 2, 0xFF, 0x21, ""},
        ParseCase{"standard", "AB 00 04 FF 21 80 00", true, BLEFrameHeader::standard, 4, 0xFF, 0x21, "80 00"},
        ParseCase{"declaresMore", "AB 00 09 FF 21 01", true, BLEFrameHeader::standard, 9, 0xFF, 0x21, "01"},
        ParseCase{"trailingBytesKept", "AB 00 03 FF 21 01 02 03", true, BLEFrameHeader::standard, 3, 0xFF,
                  0x21, "01 02 03"},
        ParseCase{"extended", "EA 00 03 00 14 01", true, BLEFrameHeader::extended, 3, 0x00, 0x14, "01"},
        ParseCase{"bigLength", "EA 01 02 00 14", true, BLEFrameHeader::extended, 258, 0x00, 0x14, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Besides the examples, the loop tries every byte value and checks that rawValue gives back the
// byte for each one that maps to an ID, for both command sets.
TEST(CommandIDs, RawValuesRoundTripAndUnknownBytesGiveNothing) {
    EXPECT_EQ(fromRawBLECommandID(0x93), BLECommandID::currentTime);
    EXPECT_EQ(fromRawBLECommandID(0x94), std::nullopt);
    EXPECT_EQ(fromRawBLEExtendedCommandID(0x14), BLEExtendedCommandID::deviceInfo);
    EXPECT_EQ(fromRawBLEExtendedCommandID(0x91), std::nullopt);
    EXPECT_EQ(fromRawBLEFrameHeader(0xEA), BLEFrameHeader::extended);
    EXPECT_EQ(fromRawBLEFrameHeader(0xFF), std::nullopt);
    for (int raw = 0; raw < 256; ++raw) {
        const auto byte = static_cast<std::uint8_t>(raw);
        if (auto id = fromRawBLECommandID(byte)) {
            EXPECT_EQ(rawValue(*id), byte);
        }
        if (auto id = fromRawBLEExtendedCommandID(byte)) {
            EXPECT_EQ(rawValue(*id), byte);
        }
    }
}

// Each copy differs from base in exactly one field, so each inequality shows that field takes part
// in the comparison.
TEST(CommandEquality, EveryFieldTakesPart) {
    const BLECommand base{hex("AB 00 04 FF 91 80 01"), false, true, std::nullopt, 0x91, 5.0};
    auto timeout = base;
    timeout.timeout = 5.5;
    auto header = base;
    header.expectedResponseHeader = 0xAB;
    auto command = base;
    command.expectedResponseCommand.reset();
    auto data = base;
    // The last data byte goes from 0x01 to 0x02.
    data.data.back() = 0x02;
    EXPECT_EQ(base, BLECommand(base));
    EXPECT_NE(base, timeout);
    EXPECT_NE(base, header);
    EXPECT_NE(base, command);
    EXPECT_NE(base, data);
}

struct TextCase {
    const char* bytes;
    const char* shortText;
    const char* logText;
};

inline std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << c.bytes;
}

class CommandText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CommandText, DescribesBytes) {
    const auto data = hex(GetParam().bytes);
    EXPECT_EQ(BLECommand::shortDescription(data), GetParam().shortText);
    EXPECT_EQ(BLECommand::logDescription(data), GetParam().logText);
}

// The command is the fifth byte and the header the first; a missing one prints "-". Lowercase
// input comes out upper case, and the log form adds the byte count. In the credential case, 16
// bytes minus the five shown leaves 11 hidden.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommandText,
    ::testing::Values(TextCase{"AB 00 04 FF 21 80 00", "cmd=0x21 header=0xAB",
                               "cmd=0x21 header=0xAB len=7 bytes=AB 00 04 FF 21 80 00"},
                      TextCase{"", "cmd=- header=-", "cmd=- header=- len=0 bytes="},
                      TextCase{"AB 00 01", "cmd=- header=0xAB", "cmd=- header=0xAB len=3 bytes=AB 00 01"},
                      TextCase{"ea 00 03 00 0a 01", "cmd=0x0A header=0xEA",
                               "cmd=0x0A header=0xEA len=6 bytes=EA 00 03 00 0A 01"},
                      // Credential frames keep their head and hide the rest.
                      TextCase{"AB 00 0D FF E0 80 01 05 50 68 6F 6E 65 02 34 32", "cmd=0xE0 header=0xAB",
                               "cmd=0xE0 header=0xAB len=16 bytes=AB 00 0D FF E0 <redacted 11 bytes>"}));

// Each byte becomes two uppercase hex digits, and empty input gives an empty list.
TEST(CommandText, HexBytesAreTwoUpperCaseDigitsEach) {
    EXPECT_EQ(BLECommand::hexBytes(hex("0a ff 00")), (std::vector<std::string>{"0A", "FF", "00"}));
    EXPECT_TRUE(BLECommand::hexBytes({}).empty());
}

struct RedactCase {
    const char* name;
    const char* bytes;
    const char* text;
};

inline std::ostream& operator<<(std::ostream& os, const RedactCase& c) {
    return os << c.name;
}

class TrafficHex : public ::testing::TestWithParam<RedactCase> {};

// The text is compared whole, including the exact redaction marker.
TEST_P(TrafficHex, HidesOnlyCredentialPayloads) {
    EXPECT_EQ(trafficHex(hex(GetParam().bytes)), GetParam().text);
}

// Redaction depends on the header and command together: the same command byte under the other
// header stays plain, and one of the extended commands is hidden only for some first payload
// bytes. Frames keep five bytes and hide the rest, e.g. the 15-byte pairing frame hides 10; the
// 02-marked channel keeps two bytes, or only what it has. A three-byte standard frame stays plain,
// as does the B1 answer.
INSTANTIATE_TEST_SUITE_P(
    Frames, TrafficHex,
    ::testing::Values(
        RedactCase{"plainFrame", "AB 00 04 FF 91 80 01", "AB 00 04 FF 91 80 01"}, RedactCase{"empty", "", ""},
        RedactCase{"pairing", "AB 00 0C FF E0 80 02 05 50 68 6F 6E 65 01 30",
                   "AB 00 0C FF E0 <redacted 10 bytes>"},
        RedactCase{"pairingHeadOnly", "AB 00 02 FF E0", "AB 00 02 FF E0 <redacted 0 bytes>"},
        RedactCase{"extendedE0IsNotPairing", "EA 00 03 00 E0 01", "EA 00 03 00 E0 01"},
        RedactCase{"payCodeControl", "EA 00 04 00 23 01 01", "EA 00 04 00 23 <redacted 2 bytes>"},
        RedactCase{"standard23IsPlain", "AB 00 03 FF 23 01", "AB 00 03 FF 23 01"},
        RedactCase{"verificationCode", "EA 00 0A 00 35 0A 06 31 32 33 34 35 36",
                   "EA 00 0A 00 35 <redacted 8 bytes>"},
        RedactCase{"verificationCodeKeyOnly", "EA 00 03 00 35 0A", "EA 00 03 00 35 <redacted 1 bytes>"},
        RedactCase{"otherMessageReplyIsPlain", "EA 00 03 00 35 03", "EA 00 03 00 35 03"},
        RedactCase{"standard35IsPlain", "AB 00 04 FF 35 0A 01", "AB 00 04 FF 35 0A 01"},
        RedactCase{"payCodeChannel", "02 01 2C 01 AA BB", "02 01 <redacted 4 bytes>"},
        RedactCase{"payCodeMarkerOnly", "02", "02 <redacted 0 bytes>"},
        RedactCase{"shortStandard", "AB 00 E0", "AB 00 E0"},
        RedactCase{"fileHeaderPacket", "A0 00 00 00 00 00 05 12 34 07 03",
                   "A0 00 00 00 00 <redacted 6 bytes>"},
        RedactCase{"fileDataPacket", "A1 00 01 00 02 53 45 43", "A1 00 01 00 02 <redacted 3 bytes>"},
        RedactCase{"fileAnswerIsPlain", "B1 00 01 00", "B1 00 01 00"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qzble

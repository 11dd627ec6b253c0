// The decoding of every device-information answer: one table row per layout and edge.

#include <gtest/gtest.h>

#include <ostream>

#include "common/HexFrames.hpp"
#include "qzble/session/DeviceInfoResponseParser.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using R = DeviceInfoResponse;

// Builds the capabilities value the parser should produce, so each row states only raw bytes. The
// platform byte fills both platform and chipType, and each boolean is one mask test on its flag
// byte. For capsFull, functionFlag1 0x35 is 0x20 + 0x10 + 0x04 + 0x01, so all four function
// booleans come out true. connectFlag1 0x01 sets new-connection pairing but not classic pairing.
QZConnectionCapabilities caps(std::uint8_t platform, std::optional<std::uint8_t> connectFlag1,
                              std::optional<std::uint8_t> functionFlag1 = std::nullopt,
                              std::optional<std::uint8_t> deviceType = std::nullopt,
                              std::optional<std::uint8_t> otaMode = std::nullopt) {
    QZConnectionCapabilities c;
    c.platform = platform;
    c.chipType = platform;
    c.connectFlag1 = connectFlag1;
    c.functionFlag1 = functionFlag1;
    c.deviceType = deviceType;
    c.otaMode = otaMode;
    // An absent flag byte reads as all bits clear, which is why capsEightBytes, which passes no
    // function flags, expects every function boolean false.
    const auto bit = [](std::optional<std::uint8_t> b, int mask) { return b && (*b & mask) != 0; };
    c.isNewConnectionPairingSupported = bit(connectFlag1, 0x01);
    c.isClassicBluetoothPairingSupported = bit(connectFlag1, 0x02);
    c.isDualMode = bit(functionFlag1, 0x01);
    c.supportsRideCodeV2 = bit(functionFlag1, 0x04);
    c.supportsPressureData = bit(functionFlag1, 0x10);
    c.supportsBigFileTransport = bit(functionFlag1, 0x20);
    return c;
}

// Arguments follow the member order of QZFirmwareExtensionInfo, which is brace-initialized by
// position. Only the wristband number is non-optional, matching extSixBytes, where a six-byte
// answer yields that one field and nothing else.
QZFirmwareExtensionInfo extension(std::optional<std::string> code, std::optional<std::int64_t> dials,
                                  std::optional<std::int64_t> market, std::int64_t wristband,
                                  std::optional<std::int64_t> remind, std::optional<std::int64_t> saver,
                                  std::optional<std::string> subCode) {
    return QZFirmwareExtensionInfo{std::move(code),   dials, market, wristband, remind, saver,
                                   std::move(subCode)};
}

// One table row: the name doubles as the generated test name, and an empty expected value means
// the parser must refuse the frame.
struct ParseCase {
    const char* name;
    Bytes frame;
    std::optional<R> expected;
};

// Lets gtest print a failing row by its name instead of dumping the byte vector.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << c.name;
}

class ParseResponse : public ::testing::TestWithParam<ParseCase> {};

// parse returns an optional response, so one equality covers both refusal and the decoded value.
// It relies on DeviceInfoResponse comparing both alternative and payload, as ResponseEquality
// checks below.
TEST_P(ParseResponse, DecodesTheLayoutOrGivesNothing) {
    const auto& c = GetParam();
    EXPECT_EQ(DeviceInfoResponseParser{}.parse(c.frame), c.expected);
}

// Multi-byte numbers in these rows read big-endian: the screen bytes 01 C6 give 454 and the MTU
// bytes 01 02 give 258. The audio MAC reverses its six bytes into upper-case colon form, and the
// FF9B code bytes become lower-case hex. Header and command are matched together: 14 is accepted
// only under EA and 92 only under AB. Names must stay unique valid identifiers, since the
// generator below turns each into a test name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParseResponse,
    ::testing::Values(
        // Not frames, or not information answers.
        ParseCase{"fourBytes", hexFrame("AB 00 02 FF"), std::nullopt},
        ParseCase{"wrongHeader", hexFrame("AC 00 04 FF 21 80 00"), std::nullopt},
        ParseCase{"unknownCommand", hexFrame("AB 00 04 FF 93 80 00"), std::nullopt},
        ParseCase{"standard14", hexFrame("AB 00 08 00 14 01 01 D2 01 D2 00"), std::nullopt},
        ParseCase{"extended92", hexFrame("EA 00 0A FF 92 80 01 05 21 00 00"), std::nullopt},
        // Short answers; the channel byte is never read.
        ParseCase{"bond", hexFrame("AB 00 04 00 21 80 07"), R{R::BondStatus{7}}},
        ParseCase{"bondShort", hexFrame("AB 00 04 FF 21 80"), std::nullopt},
        ParseCase{"battery200", hexFrame("AB 00 05 FF 91 80 01 C8"), R{R::Battery{QZBattery{200}}}},
        ParseCase{"batteryShort", hexFrame("AB 00 04 FF 91 80 01"), std::nullopt},
        ParseCase{"classicOn", hexFrame("AB 00 04 FF A6 80 02"), R{R::ClassicBluetoothConnected{true}}},
        ParseCase{"classicOff", hexFrame("AB 00 04 FF A6 80 00"), R{R::ClassicBluetoothConnected{false}}},
        ParseCase{"pairingAccepted", hexFrame("AB 00 04 FF E0 80 00"),
                  R{R::ConnectionPairing{QZConnectionPairingResult::accepted}}},
        ParseCase{"pairingMismatch", hexFrame("AB 00 04 FF E0 80 04"),
                  R{R::ConnectionPairing{QZConnectionPairingResult::accountMismatch}}},
        ParseCase{"pairingUnknown", hexFrame("AB 00 04 FF E0 80 05"), std::nullopt},
        ParseCase{"ffe3Off", hexFrame("AB 00 04 FF E3 01 00"), R{R::AudioBluetoothConnected{false}}},
        ParseCase{"ffe3Byte5Zero", hexFrame("AB 00 04 FF E3 00 01"), std::nullopt},
        ParseCase{"eae3On", hexFrame("EA 00 04 FF E3 01 02"), R{R::AudioBluetoothConnected{true}}},
        ParseCase{"eae3Short", hexFrame("EA 00 03 FF E3 01"), std::nullopt},
        // FF20.
        ParseCase{"capsEightBytes", hexFrame("AB 00 05 FF 20 80 09 03"),
                  R{R::ConnectionCapabilities{caps(9, 0x03)}}},
        ParseCase{"capsFull", hexFrame("AB 00 08 FF 20 80 06 01 35 07 02"),
                  R{R::ConnectionCapabilities{caps(6, 0x01, 0x35, 0x07, 0x02)}}},
        ParseCase{"capsShort", hexFrame("AB 00 04 FF 20 80 06"), std::nullopt},
        // FF9B.
        ParseCase{"extSixBytes", hexFrame("AB 00 03 FF 9B 05"),
                  R{R::FirmwareExtension{extension(std::nullopt, std::nullopt, std::nullopt, 5, std::nullopt,
                                                   std::nullopt, std::nullopt)}}},
        ParseCase{"extZeroCode", hexFrame("AB 00 0B FF 9B 00 01 02 00 00 00 00 00 00"),
                  R{R::FirmwareExtension{
                      extension(std::nullopt, std::nullopt, std::nullopt, 0, 1, 2, "000000000000")}}},
        ParseCase{"extFull", hexFrame("AB 00 0D FF 9B 00 00 00 0A 1B 2C 3D 4E 5F 03 01"),
                  R{R::FirmwareExtension{extension("0a1b2c3d4e5f", 3, 1, 0, 0, 0, "0a1b2c3d4e5f")}}},
        ParseCase{"extShort", hexFrame("AB 00 02 FF 9B"), std::nullopt},
        // FFA7.
        ParseCase{"mtuWithMarket", hexFrame("AB 00 06 FF A7 80 00 F7 01"), R{R::Mtu{QZMTUInfo{247, 1}}}},
        ParseCase{"mtuOnly", hexFrame("AB 00 05 FF A7 80 01 02"), R{R::Mtu{QZMTUInfo{258, std::nullopt}}}},
        ParseCase{"mtuShort", hexFrame("AB 00 04 FF A7 80 01"), std::nullopt},
        // FFAA.
        ParseCase{"snAllZero", hexFrame("AB 00 05 FF AA 80 00 00 00"), R{R::DeviceSN{""}}},
        ParseCase{"snTrailingNul", hexFrame("AB 00 08 FF AA 80 53 4E 31 32 33 00 00"),
                  R{R::DeviceSN{"SN123"}}},
        ParseCase{"snTwoLeadingNul", hexFrame("AB 00 06 FF AA 80 00 00 41 0A"), R{R::DeviceSN{"A"}}},
        ParseCase{"snInnerControlKept", hexFrame("AB 00 06 FF AA 80 41 09 42 7F"), R{R::DeviceSN{"A\tB"}}},
        ParseCase{"snThreeLeadingNul", hexFrame("AB 00 07 FF AA 80 00 00 00 41"), std::nullopt},
        ParseCase{"snNotAscii", hexFrame("AB 00 05 FF AA 80 41 C3 A9"), std::nullopt},
        ParseCase{"snShort", hexFrame("AB 00 03 FF AA 80"), std::nullopt},
        // FFA1.
        ParseCase{"audioMac", hexFrame("AB 00 09 FF A1 80 F6 E5 D4 C3 B2 A1"),
                  R{R::AudioMAC{"A1:B2:C3:D4:E5:F6"}}},
        ParseCase{"audioMacShort", hexFrame("AB 00 08 FF A1 80 F6 E5 D4 C3 B2"), std::nullopt},
        // EA14.
        ParseCase{"screenUnknownShape", hexFrame("EA 00 08 00 14 01 01 C6 01 C6 FF"),
                  R{R::Screen{QZSize{454, 454}, QZScreenShape::unknown}}},
        ParseCase{"screenShapeAbsent", hexFrame("EA 00 08 00 14 01 01 C6 01 C6 03"),
                  R{R::Screen{QZSize{454, 454}, std::nullopt}}},
        ParseCase{"screenByte5NotOne", hexFrame("EA 00 08 00 14 00 01 C6 01 C6 00"), std::nullopt},
        ParseCase{"screenShort", hexFrame("EA 00 07 00 14 01 01 C6 01 C6"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- FF92 ---------------------------------------------------------------------------------------

QZFirmwareInfo firmwareOf(const Bytes& frame) {
    // Parses a frame that must be a firmware answer; the expectation records a failure but lets
    // the test go on.
    auto response = DeviceInfoResponseParser{}.parse(frame);
    EXPECT_TRUE(response && response->is<R::Firmware>());
    // Returning a default info instead of dereferencing an empty optional keeps a failed parse
    // from crashing the test binary. The later expectations then fail on the empty fields.
    if (!response || !response->is<R::Firmware>()) return {};
    return response->get_if<R::Firmware>()->info;
}

// Eleven bytes is the shortest firmware answer accepted; ten is refused.
TEST(FirmwareAnswer, ElevenBytesGiveTheCoreAndNothingOptional) {
    EXPECT_EQ(DeviceInfoResponseParser{}.parse(hexFrame("AB 00 07 FF 92 80 01 05 21 00")), std::nullopt);
    // Bytes 6 and 7 give major 1 and minor 5, printed as "1.05" with the minor padded to two
    // digits. Both dial bytes are zero, so deviceType falls back to byte 8 and equals
    // wristbandTypeNumber 0x21.
    const auto info = firmwareOf(hexFrame("AB 00 08 FF 92 80 01 05 21 00 00"));
    // Fields not set here must keep their defaults, so every optional field is expected absent for
    // an eleven-byte answer.
    QZFirmwareInfo expected;
    expected.version = "1.05";
    expected.deviceType = 0x21;
    expected.firmwareMajorVersion = 1;
    expected.firmwareMinorVersion = 5;
    expected.wristbandTypeNumber = 0x21;
    expected.multipleDialType = 0;
    EXPECT_EQ(info, expected);
}

TEST(FirmwareAnswer, FullFrameFillsEveryFieldAndTheDerivedOnes) {
    // major 2, minor 150, type 0x21, dial 0x8102, flags1 0x04, pay 1, r13 2, r14 3, flags2 0x02,
    // wristband 14, remind 0x40, screen 33, language 7.
    const auto info = firmwareOf(hexFrame("AB 00 11 FF 92 80 02 96 21 81 02 04 01 02 03 02 0E 40 21 07"));
    // Minor 150 does not fit two digits. The expected string carries its hundred into the major, 2
    // + 1 = 3, leaving 50.
    EXPECT_EQ(info.version, "3.50");
    // Byte 9 is 0x81. Its top bit is left out of the dial type, giving 0x0102 from bytes 9 and 10.
    // deviceType takes that value because it is non-zero.
    EXPECT_EQ(info.multipleDialType, 0x0102);
    EXPECT_EQ(info.deviceType, 0x0102);
    EXPECT_TRUE(info.isOTA);
    EXPECT_EQ(info.functionControlFlags1, 4);
    EXPECT_EQ(info.paymentFunction, 1);
    EXPECT_EQ(info.reserved13, 2);
    EXPECT_EQ(info.reserved14, 3);
    EXPECT_EQ(info.functionControlFlags2, 2);
    EXPECT_EQ(info.wristbandType, 14);
    EXPECT_EQ(info.messageRemindType, 0x40);
    EXPECT_EQ(info.customWatchfaceType, 33);
    EXPECT_EQ(info.languageNumber, 7);
    // Screen code 33 from byte 18 maps to a 466-square round screen, the same as code 34 in the
    // table below.
    EXPECT_EQ(info.screenSize, (QZSize{466, 466}));
    EXPECT_EQ(info.screenShape, QZScreenShape::round);
    // Weather is expected even with every option byte zero, as short18 below shows. supportsOTA
    // goes with isOTA above, custom dial follows the non-zero screen code, and the three health
    // flags follow wristband 14.
    QZDeviceCapabilities expected;
    expected.supportsWeather = true;
    expected.supportsOTA = true;
    expected.supportsCustomDial = true;
    expected.supportsBloodPressure = true;
    expected.supportsBloodOxygen = true;
    expected.supportsHeartRate = true;
    expected.supportsSleep = true;
    EXPECT_EQ(info.capabilities, expected);
}

TEST(FirmwareAnswer, DeviceTypeFallsBackToByte8OnlyWhenBothDialBytesAreZero) {
    struct Case {
        const char* bytes9and10;
        std::int64_t dialType;
        std::int64_t deviceType;
    };
    // The top bit of byte 9 is masked out of the dial type but still counts against the fallback.
    // 80 00 gives dial 0 yet device type 0, not byte 8's 0x21. Only 00 00 falls back, and FF FF
    // shows the mask keeps fifteen bits, 0x7FFF.
    for (const auto& c :
         {Case{"00 00", 0, 0x21}, Case{"80 00", 0, 0}, Case{"00 05", 5, 5}, Case{"FF FF", 0x7FFF, 0x7FFF}}) {
        SCOPED_TRACE(c.bytes9and10);
        // Byte 8 is 0x21 and the two appended bytes make the minimum eleven-byte answer.
        const auto info = firmwareOf(hexFrame(std::string("AB 00 08 FF 92 80 01 05 21 ") + c.bytes9and10));
        EXPECT_EQ(info.multipleDialType, c.dialType);
        EXPECT_EQ(info.deviceType, c.deviceType);
    }
}

TEST(FirmwareAnswer, WristbandTypeGivesTheHealthFlags) {
    struct Case {
        std::uint8_t wristband;
        bool pressure, oxygen, heart;
    };
    // Wristband 14 sets all three flags, 13 adds pressure to heart rate, 15 adds oxygen to heart
    // rate, 11 gives heart rate alone and 12 gives none.
    for (const auto& c :
         {Case{11, false, false, true}, Case{12, false, false, false}, Case{13, true, false, true},
          Case{14, true, true, true}, Case{15, false, true, true}}) {
        SCOPED_TRACE(int(c.wristband));
        // Sixteen bytes with every option zero, so the pushed value lands at index 16, the
        // wristband byte, and nothing else affects the flags.
        Bytes frame = hexFrame("AB 00 0F FF 92 80 01 05 21 00 00 00 00 00 00 00");
        frame.push_back(c.wristband);
        const auto caps = firmwareOf(frame).capabilities;
        EXPECT_EQ(caps.supportsBloodPressure, c.pressure);
        EXPECT_EQ(caps.supportsBloodOxygen, c.oxygen);
        EXPECT_EQ(caps.supportsHeartRate, c.heart);
    }
}

TEST(FirmwareAnswer, ScreenCodeTable) {
    struct Case {
        std::uint8_t code;
        std::optional<QZSize> size;
        std::optional<QZScreenShape> shape;
    };
    // Unlisted codes give neither size nor shape; codes 25 and 32 share one size, as do 37 and 38.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt},
        {1, QZSize{240, 240}, QZScreenShape::square},
        {4, QZSize{80, 160}, QZScreenShape::rectangle},
        {6, QZSize{135, 240}, QZScreenShape::rectangle},
        {8, QZSize{240, 240}, QZScreenShape::round},
        {9, QZSize{240, 288}, QZScreenShape::square},
        {12, QZSize{240, 283}, QZScreenShape::square},
        {13, QZSize{360, 360}, QZScreenShape::round},
        {16, QZSize{320, 380}, QZScreenShape::square},
        {17, QZSize{320, 385}, QZScreenShape::square},
        {20, QZSize{320, 360}, QZScreenShape::square},
        {21, QZSize{240, 296}, QZScreenShape::square},
        {24, QZSize{414, 414}, QZScreenShape::round},
        {25, QZSize{410, 494}, QZScreenShape::square},
        {26, std::nullopt, std::nullopt},
        {31, std::nullopt, std::nullopt},
        {32, QZSize{410, 494}, QZScreenShape::square},
        {34, QZSize{466, 466}, QZScreenShape::round},
        {35, std::nullopt, std::nullopt},
        {36, std::nullopt, std::nullopt},
        {37, QZSize{480, 480}, QZScreenShape::round},
        {38, QZSize{480, 480}, QZScreenShape::round},
        {39, std::nullopt, std::nullopt},
        {255, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        // Eighteen bytes, so the pushed code becomes byte 18, the screen code.
        Bytes frame = hexFrame("AB 00 0F FF 92 80 01 05 21 00 00 00 00 00 00 00 00 00");
        frame.push_back(c.code);
        const auto info = firmwareOf(frame);
        EXPECT_EQ(info.screenSize, c.size);
        EXPECT_EQ(info.screenShape, c.shape);
        // Custom dial support follows any non-zero code, including codes such as 26 or 255 that
        // map to no screen.
        EXPECT_EQ(info.capabilities.supportsCustomDial, c.code != 0);
    }
    // Eighteen bytes: no screen code, whatever byte 17 holds.
    const auto short18 = firmwareOf(hexFrame("AB 00 0F FF 92 80 01 05 21 00 00 00 00 00 00 00 00 FF"));
    EXPECT_EQ(short18.screenSize, std::nullopt);
    // Weather support depends on no option byte, since every one here is zero apart from byte 17.
    EXPECT_TRUE(short18.capabilities.supportsWeather);
}

// Equality needs the same alternative and equal payloads: the same payload true under two
// different alternatives still differs.
TEST(ResponseEquality, SameCaseAndEqualPayloads) {
    EXPECT_EQ((R{R::BondStatus{1}}), (R{R::BondStatus{1}}));
    EXPECT_NE((R{R::BondStatus{1}}), (R{R::BondStatus{2}}));
    EXPECT_NE((R{R::ClassicBluetoothConnected{true}}), (R{R::AudioBluetoothConnected{true}}));
    // caseName reports the alternative's name in lower camel case. Default payloads suffice, since
    // only the alternative matters.
    EXPECT_EQ(caseName(R{R::Screen{}}), "screen");
    EXPECT_EQ(caseName(R{R::AudioMAC{}}), "audioMAC");
}

}  // namespace
}  // namespace qzble

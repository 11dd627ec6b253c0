/*
 * Pins down the byte frames BLECommandBuilder builds for system commands, for the first-connection
 * pairing frame and for the two frames behind currentTime. Parameterised suites hold one case per
 * command or input, and each case prints through its operator<< by name. Tests compare whole
 * BLECommand values or walk a frame byte by byte. Instants are built in UTC with at(), and zones
 * are resolved through TimeZone::named. Since the builder takes a calendar function, one test
 * swaps in a stub to check defaults and truncation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "LinkTestHelpers.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {
namespace {

using linktest::hex;

// make receives the builder, so each case can call any builder method with its own arguments.
// header stays empty for AB frames and holds 0xEA for the one EA frame.
struct FixedCase {
    const char* name;
    std::function<BLECommand(const BLECommandBuilder&)> make;
    const char* frame;
    std::optional<std::uint8_t> header;
    std::uint8_t command;
};

// Lets gtest print a case by its name rather than by its fields.
inline std::ostream& operator<<(std::ostream& os, const FixedCase& c) {
    return os << c.name;
}

class FixedSystemCommand : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedSystemCommand, HasFrameAndExpectation) {
    const auto& c = GetParam();
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    // Fixed system commands differ only in bytes, header and command byte: the two flags are the
    // same for every case and the timeout is 5 seconds.
    const BLECommand expected{hex(c.frame), false, true, c.header, c.command, 5.0};
    EXPECT_EQ(c.make(builder), expected);
}

// phoneSystem(3) and bindDeviceType(3) produce the same frame. The two version calls differ only
// in their last byte, and so do the two phoneMTU calls, where true ends in 01.
INSTANTIATE_TEST_SUITE_P(
    Commands, FixedSystemCommand,
    ::testing::Values(
        FixedCase{"bondSystem", [](auto& b) { return b.bondSystem(); }, "AB 00 04 FF 21 80 00", std::nullopt,
                  0x21},
        FixedCase{"batteryLevel", [](auto& b) { return b.batteryLevel(); }, "AB 00 04 FF 91 80 01",
                  std::nullopt, 0x91},
        FixedCase{"temperatureVersion", [](auto& b) { return b.temperatureVersion(); },
                  "AB 00 04 FF 9B 80 01", std::nullopt, 0x9B},
        FixedCase{"classicStatus", [](auto& b) { return b.classicBluetoothConnectionStatus(); },
                  "AB 00 03 FF A6 80", std::nullopt, 0xA6},
        FixedCase{"deviceSN", [](auto& b) { return b.deviceSN(); }, "AB 00 03 FF AA 80", std::nullopt, 0xAA},
        FixedCase{"deviceSize", [](auto& b) { return b.deviceSize(); }, "EA 00 03 00 14 01", 0xEA, 0x14},
        FixedCase{"phoneSystem", [](auto& b) { return b.phoneSystem(3); }, "AB 00 05 FF 20 80 02 03",
                  std::nullopt, 0x20},
        FixedCase{"bindDeviceType", [](auto& b) { return b.bindDeviceType(3); }, "AB 00 05 FF 20 80 02 03",
                  std::nullopt, 0x20},
        FixedCase{"bindDeviceTypeFF", [](auto& b) { return b.bindDeviceType(0xFF); },
                  "AB 00 05 FF 20 80 02 FF", std::nullopt, 0x20},
        FixedCase{"versionRequest", [](auto& b) { return b.version(true); }, "AB 00 05 FF 92 80 01 01",
                  std::nullopt, 0x92},
        FixedCase{"versionQuery", [](auto& b) { return b.version(false); }, "AB 00 05 FF 92 80 01 00",
                  std::nullopt, 0x92},
        FixedCase{"getMtu", [](auto& b) { return b.phoneMTU(true); }, "AB 00 04 FF A7 80 01", std::nullopt,
                  0xA7},
        FixedCase{"setMtu", [](auto& b) { return b.phoneMTU(false); }, "AB 00 04 FF A7 80 00", std::nullopt,
                  0xA7}),
    [](const auto& info) { return std::string(info.param.name); });

// fixedCommand keeps the given bytes, flags and expectations and adds the 5-second timeout.
TEST(FixedCommand, KeepsBytesAndExpectationsWithFiveSecondTimeout) {
    const auto command =
        BLECommandBuilder::fixedCommand(hex("EA 00 03 00 0A 01"), true, false, 0xEA, std::nullopt);
    EXPECT_EQ(command, (BLECommand{hex("EA 00 03 00 0A 01"), true, false, 0xEA, std::nullopt, 5.0}));
}

// nameBytes and userBytes are the lengths expected after the builder cuts the texts, not the input
// lengths.
struct PairingCase {
    const char* name;
    std::uint8_t status;
    std::string phoneName;
    std::string userID;
    std::size_t nameBytes;
    std::size_t userBytes;
    const char* frame = nullptr;  // checked when given
};

inline std::ostream& operator<<(std::ostream& os, const PairingCase& c) {
    return os << c.name;
}

class Pairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(Pairing, CountsNameAndUserBytes) {
    const auto& c = GetParam();
    const auto command = BLECommandBuilder(BLECommandBuilder::gregorianCalendar())
                             .firstConnectionPairing(c.status, c.phoneName, c.userID);
    const auto& data = command.data;
    // Nine fixed bytes wrap the two texts: AB, two length bytes, FF E0 80, status, name length,
    // then a user length between the texts. Status 1 with Phone and 42 gives 9 + 5 + 2 = 16 bytes.
    ASSERT_EQ(data.size(), c.nameBytes + c.userBytes + 9);
    if (c.frame) {
        EXPECT_EQ(data, hex(c.frame));
    }
    EXPECT_EQ(data[0], 0xAB);
    // The big-endian length counts everything after itself, so a 16-byte frame carries 00 0D.
    EXPECT_EQ(data[1] * 256 + data[2], static_cast<int>(data.size() - 3));
    EXPECT_EQ(data[3], 0xFF);
    EXPECT_EQ(data[4], 0xE0);
    EXPECT_EQ(data[5], 0x80);
    EXPECT_EQ(data[6], c.status);
    EXPECT_EQ(data[7], c.nameBytes);
    EXPECT_EQ(data[8 + c.nameBytes], c.userBytes);
    // Both texts reach the device as whole, valid UTF-8.
    EXPECT_TRUE(isValidUtf8(ByteView(data).subspan(8, c.nameBytes)));
    EXPECT_TRUE(isValidUtf8(ByteView(data).subspan(9 + c.nameBytes, c.userBytes)));
    // A frame over 20 bytes needs packetizing: 9 + 9 + 2 = 20 stays one write, while 9 + 10 + 2 =
    // 21 does not.
    EXPECT_EQ(command.requiresPacketizing, data.size() > 20);
    EXPECT_FALSE(command.expectsResponse);
    EXPECT_EQ(command.expectedResponseHeader, std::nullopt);
    EXPECT_EQ(command.expectedResponseCommand, std::nullopt);
    EXPECT_EQ(command.timeout, 5.0);
}

// U+1F468 U+200D U+1F469 U+200D U+1F467 U+200D U+1F466: one user-perceived character, 25 bytes.
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The name keeps at most 13 user-perceived characters and 255 bytes, and the user ID at most 255
// bytes. Each is cut only between whole characters or code points. So 18 ASCII letters keep 13,
// and two 25-byte emoji plus 15 letters keep both emoji and 11 letters, 50 + 11 bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, Pairing,
    ::testing::Values(
        PairingCase{"example", 1, "Phone", "42", 5, 2, "AB 00 0D FF E0 80 01 05 50 68 6F 6E 65 02 34 32"},
        PairingCase{"unbindShape", 2, "Phone", "0", 5, 1, "AB 00 0C FF E0 80 02 05 50 68 6F 6E 65 01 30"},
        PairingCase{"eighteenAsciiKeepsThirteen", 1, "ABCDEFGHIJKLMNOPQR", "42", 13, 2},
        PairingCase{"exactlyTwentyBytesOneWrite", 1, "ABCDEFGHI", "42", 9, 2},
        PairingCase{"twentyOneBytesPacketized", 1, "ABCDEFGHIJ", "42", 10, 2},
        PairingCase{"emptyName", 1, "", "42", 0, 2, "AB 00 08 FF E0 80 01 00 02 34 32"},
        PairingCase{"emptyUser", 1, "Phone", "", 5, 0, "AB 00 0B FF E0 80 01 05 50 68 6F 6E 65 00"},
        PairingCase{"emojiCountsAsOneCharacter", 1, repeat(kFamily, 2) + "abcdefghijklmno", "42", 50 + 11, 2},
        // 13 family emoji take 325 bytes: the name is cut to the 10 that fit in 255 bytes.
        PairingCase{"overlongNameCutAtCharacter", 1, repeat(kFamily, 20), "7", 250, 1},
        // 300 bytes of two-byte letters: cut to 127 letters, never inside one.
        PairingCase{"overlongUserCutAtCodePoint", 1, "P", repeat("\xC3\xA9", 150), 1, 254},
        PairingCase{"asciiUserCutAt255", 1, "P", std::string(300, '9'), 1, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pairing, UnbindRequestIsPairingWithStatusTwoAndUserZero) {
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    EXPECT_EQ(builder.unbindRequest("Phone"), builder.firstConnectionPairing(2, "Phone", "0"));
}

// ---- date, time and time zone ----------------------------------------------------------------

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Builds a UTC instant: at(2024, 3, 5, 14h) is 14:00 UTC on 5 March 2024.
std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, std::chrono::seconds time) {
    return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}} + time;
}

// Throws with the identifier when named finds no zone, so an unknown name fails the test instead
// of reading an empty optional.
TimeZone zone(const char* identifier) {
    auto made = TimeZone::named(identifier);
    if (!made) throw std::invalid_argument(identifier);
    return *made;
}

Bytes identifierBytes(const std::string& identifier) {
    return Bytes(identifier.begin(), identifier.end());
}

struct ZoneCase {
    const char* name;
    const char* identifier;
    std::chrono::system_clock::time_point date;
    const char* head;  // EA, length, FF 93 01, sign, magnitude
};

inline std::ostream& operator<<(std::ostream& os, const ZoneCase& c) {
    return os << c.name;
}

class TimeZoneFrame : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(TimeZoneFrame, CarriesSignMinutesAndIdentifier) {
    const auto& c = GetParam();
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    const auto commands = builder.currentTime(c.date, zone(c.identifier));
    ASSERT_EQ(commands.size(), 2u);
    const auto& frame = commands[1];
    Bytes expected = hex(c.head);
    // The expected tail uses the identifier the TimeZone reports, not the string passed in.
    const std::string identifier = zone(c.identifier).identifier();
    expected.push_back(static_cast<std::uint8_t>(identifier.size()));
    const auto id = identifierBytes(identifier);
    expected.insert(expected.end(), id.begin(), id.end());
    EXPECT_EQ(frame.data, expected);
    EXPECT_EQ(frame.data[1] * 256 + frame.data[2], static_cast<int>(frame.data.size() - 3));
    EXPECT_EQ(frame.requiresPacketizing, frame.data.size() > 20);
    EXPECT_FALSE(frame.expectsResponse);
    EXPECT_EQ(frame.expectedResponseHeader, std::nullopt);
    EXPECT_EQ(frame.expectedResponseCommand, std::nullopt);
    EXPECT_EQ(frame.timeout, 5.0);
}

// The sign byte is 00 only for a positive whole-minute offset and 01 otherwise, zero included: UTC
// and thirty seconds east both send 01 00 00, while Shanghai at +8 h sends 00 01 E0 (480 minutes).
// Seconds are dropped, so ninety seconds west sends 01 00 01. For UTC, nine head bytes plus one
// length byte plus three identifier bytes make 13, so the length field reads 0x0A.
INSTANTIATE_TEST_SUITE_P(
    Zones, TimeZoneFrame,
    ::testing::Values(
        ZoneCase{"utc", "UTC", at(2024, 3, 5, 14h), "EA 00 0A FF 93 01 01 00 00"},
        ZoneCase{"shanghai", "Asia/Shanghai", at(2024, 3, 5, 6h), "EA 00 14 FF 93 01 00 01 E0"},
        ZoneCase{"fiveWest", "Etc/GMT+5", at(2024, 3, 5, 6h), "EA 00 10 FF 93 01 01 01 2C"},
        ZoneCase{"newYorkSummer", "America/New_York", at(2024, 7, 1, 12h), "EA 00 17 FF 93 01 01 00 F0"},
        ZoneCase{"kolkata", "Asia/Kolkata", at(2024, 3, 5, 6h), "EA 00 13 FF 93 01 00 01 4A"},
        ZoneCase{"thirtySecondsEast", "GMT+00:00:30", at(2024, 3, 5, 6h), "EA 00 13 FF 93 01 01 00 00"},
        ZoneCase{"oneMinuteEast", "GMT+00:01", at(2024, 3, 5, 6h), "EA 00 10 FF 93 01 00 00 01"},
        ZoneCase{"ninetySecondsWest", "GMT-00:01:30", at(2024, 3, 5, 6h), "EA 00 13 FF 93 01 01 00 01"},
        // Monrovia kept -0:44:30 until 1972: the minutes are truncated toward zero.
        ZoneCase{"monrovia1960", "Africa/Monrovia", at(1960, 1, 1, 0s), "EA 00 16 FF 93 01 01 00 2C"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first command carries local time: year as two big-endian bytes, then month, day, hour,
// minute and second. 06:07:09 UTC in Shanghai becomes 14:07:09, the same bytes as the UTC case.
// 02:00 UTC on 1 March in Etc/GMT+5 falls back to 21:00 on 29 February, 02 1D 15.
TEST(CurrentTime, DateTimeFrameInTheZone) {
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    struct Case {
        std::chrono::system_clock::time_point date;
        const char* identifier;
        const char* frame;
    };
    const Case cases[] = {
        {at(2024, 3, 5, 14h + 7min + 9s), "UTC", "AB 00 0B FF 93 80 00 07 E8 03 05 0E 07 09"},
        {at(2024, 3, 5, 6h + 7min + 9s), "Asia/Shanghai", "AB 00 0B FF 93 80 00 07 E8 03 05 0E 07 09"},
        {at(2024, 3, 1, 2h), "Etc/GMT+5", "AB 00 0B FF 93 80 00 07 E8 02 1D 15 00 00"},  // 29 Feb 21:00
        {at(2024, 12, 31, 23h + 59min + 59s), "UTC", "AB 00 0B FF 93 80 00 07 E8 0C 1F 17 3B 3B"},
    };
    for (const auto& c : cases) {
        const auto commands = builder.currentTime(c.date, zone(c.identifier));
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0], (BLECommand{hex(c.frame), false, false, std::nullopt, std::nullopt, 5.0}))
            << c.frame;
        EXPECT_EQ(commands[1].data[0], 0xEA);
    }
}

// The stub replaces the builder's calendar. Fields it leaves unset default to 2000-01-01 00:00:00,
// sent as 07 D0 01 01 00 00 00.
TEST(CurrentTime, MissingCalendarFieldsTakeDefaults) {
    const BLECommandBuilder empty([](auto, const TimeZone&) { return BLECommandBuilder::DateComponents{}; });
    EXPECT_EQ(empty.currentTime(at(2024, 3, 5, 0s), zone("UTC"))[0].data,
              hex("AB 00 0B FF 93 80 00 07 D0 01 01 00 00 00"));
    const BLECommandBuilder partial([](auto, const TimeZone&) {
        BLECommandBuilder::DateComponents fields;
        fields.year = 70000;  // only the low 16 bits travel
        fields.minute = 30;
        return fields;
    });
    // 70000 is 0x11170, so 11 70 is sent, with minute 30 as 1E.
    EXPECT_EQ(partial.currentTime(at(2024, 3, 5, 0s), zone("UTC"))[0].data,
              hex("AB 00 0B FF 93 80 00 11 70 01 01 00 1E 00"));
}

}  // namespace
}  // namespace qzble

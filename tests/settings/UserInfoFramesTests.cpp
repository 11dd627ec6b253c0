// The user-information frames, byte for byte, with the values each frame refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qzble/services/settings/PeriodModel.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"
#include "qzble/support/Calendar.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::errorOf;
using settingstest::expectRows;
using settingstest::Meta;
using testing::hexFrame;

// Checks each UserInfoCommandBuilder frame byte for byte and checks which inputs it refuses. Each
// expectRows entry pairs a row name, a built command, the expected frame from hexFrame and a Meta
// value. The refusals run each call through errorOf and compare the error code with
// protocolInvalid. In these frames the second and third bytes give the count of bytes that follow
// them, so "AB 00 0C ..." carries twelve more bytes. One const builder, u, serves every test.
const UserInfoCommandBuilder u;

// Packed into period frames as 30 65: (2024 − 2000)·512 + 3·32 + 5 = 12389 = 0x3065.
constexpr double kMarch5 = 1709596800;  // 2024-03-05 00:00 UTC
constexpr double kDay = 86400;

// The period rows use a calendar fixed to UTC so their packed dates don't follow the machine's
// zone.
Calendar utc() {
    return Calendar(*TimeZone::named("UTC"));
}

// Meta for rows whose frames carry the given command byte: both flags set, nothing in the third
// field, the command in the fourth.
Meta answeredBy(std::uint8_t command) {
    return Meta{true, true, std::nullopt, command};
}

TEST(UserInfoCommandBuilder, ProfileNameAndSyncEndFrames) {
    // In the first row the bytes after "74 80" are 75 → 4B, 30 → 1E, 175 → AF and 70 → 46, then
    // the sixth argument, 8000 steps as 08 thousands, the eighth and ninth arguments, and the
    // gender byte (male 01, female 00, unknown 02). Each byte clamps to 0..255, so 300 and 256
    // give FF and −5 gives 00. Steps are divided by 1000 before clamping, so 999 gives 00, 255999
    // gives FF and 256000 also stops at FF.
    expectRows({
        {"profile example", u.setUserInfo(175, 70, 30, QZGender::male, 75, 0, 8000, 0, 0),
         hexFrame("AB 00 0C FF 74 80 4B 1E AF 46 00 08 00 00 01"), Meta::unmatched()},
        {"values clamp; female is 00", u.setUserInfo(300, -5, 256, QZGender::female, -1, 2, 255999, 1, 7),
         hexFrame("AB 00 0C FF 74 80 00 FF FF 00 02 FF 01 07 00"), Meta::unmatched()},
        {"unknown is 02; 256000 steps clamp", u.setUserInfo(0, 0, 0, QZGender::unknown, 0, 0, 256000, 0, 0),
         hexFrame("AB 00 0C FF 74 80 00 00 00 00 00 FF 00 00 02"), Meta::unmatched()},
        {"999 steps are 0 thousands", u.setUserInfo(0, 0, 0, QZGender::male, 0, 0, 999, 0, 0),
         hexFrame("AB 00 0C FF 74 80 00 00 00 00 00 00 00 00 01"), Meta::unmatched()},
        {"-1000 steps give 0", u.setUserInfo(0, 0, 0, QZGender::male, 0, 0, -1000, 0, 0),
         hexFrame("AB 00 0C FF 74 80 00 00 00 00 00 00 00 00 01"), Meta::unmatched()},
        {"temperature unit", u.sendTemperatureUnit(1), hexFrame("AB 00 04 FF EF 80 01"), Meta::unmatched()},
        {"temperature unit clamps", u.sendTemperatureUnit(300), hexFrame("AB 00 04 FF EF 80 FF"),
         Meta::unmatched()},
        {"user name example", u.sendUserName("Al", 0x1234, 0),
         hexFrame("EA 00 0B FF 74 01 00 12 34 04 00 41 00 6C"), Meta::extended()},
        {"five UTF-16 units fill one packet", u.sendUserName("Alice", 0xFFFF, 255),
         hexFrame("EA 00 11 FF 74 01 FF FF FF 0A 00 41 00 6C 00 69 00 63 00 65"), Meta::extended()},
        {"six units are cut into packets", u.sendUserName("Alicia", 1, 1),
         hexFrame("EA 00 13 FF 74 01 01 00 01 0C 00 41 00 6C 00 69 00 63 00 69 00 61"), Meta::extended(true)},
        {"a character beyond the BMP counts four bytes", u.sendUserName("\U0001F600", 0, 0),
         hexFrame("EA 00 0B FF 74 01 00 00 00 04 D8 3D DE 00"), Meta::extended()},
        {"sync end", u.synchronizeInfoEnd(0, 1, 0x8B45), hexFrame("EA 00 07 00 02 01 00 01 8B 45"),
         Meta::extended()},
        {"sync end clamps type and compare, keeps 16 bits", u.synchronizeInfoEnd(300, -1, 0x18B45),
         hexFrame("EA 00 07 00 02 01 FF 00 8B 45"), Meta::extended()},
    });
    // 127 ASCII characters are 254 UTF-16 bytes, which still fit the one-byte length. The ten
    // bytes before the text are "EA 00 0B FF 74 01 00 12 34 04". 128 characters would need 256
    // bytes and are refused.
    EXPECT_EQ(u.sendUserName(std::string(127, 'x'), 0, 0).data.size(), 10u + 254);
    EXPECT_EQ(errorOf([] { u.sendUserName(std::string(128, 'x'), 0, 0); })->code(),
              QZBLEErrorCode::protocolInvalid);
    // Unlike the setUserInfo values, these are refused rather than clamped: the checksum must lie
    // in 0..65535 and the last argument in 0..255.
    EXPECT_EQ(errorOf([] { u.sendUserName("A", 65536, 0); })->code(), QZBLEErrorCode::protocolInvalid);
    EXPECT_EQ(errorOf([] { u.sendUserName("A", -1, 0); })->code(), QZBLEErrorCode::protocolInvalid);
    EXPECT_EQ(errorOf([] { u.sendUserName("A", 0, 256); })->code(), QZBLEErrorCode::protocolInvalid);
}

TEST(UserInfoCommandBuilder, PlusRowsOfContactPhones) {
    // After the index byte and the count of phone characters, spaces not counted, digits go two
    // per byte as the value of the pair read in decimal ("86" → 56, "12" → 0C). A lone last digit
    // is written as itself, as in "+86 1-23" → 03 0C 03 in the service test.
    expectRows({
        {"a leading 0086 is no +86", u.sendContactPhone("0086 12", 0, 0),
         hexFrame("AB 00 07 FF A3 00 06 00 56 0C"), Meta::unmatched()},
        {"a + inside becomes A", u.sendContactPhone("86+12", 0, 0), hexFrame("AB 00 07 FF A3 00 05 56 00 02"),
         Meta::unmatched()},
        {"only the very first +86 is dropped", u.sendContactPhone("++8612", 0, 0),
         hexFrame("AB 00 07 FF A3 00 06 00 56 0C"), Meta::unmatched()},
        {"+86 written in Arabic-Indic digits is dropped too",
         u.sendContactPhone("+\u0668\u0666 \u0661\u0662", 1, 0), hexFrame("AB 00 05 FF A3 01 02 0C"),
         Meta::unmatched()},
        {"an odd + at the end gives 0", u.sendContactPhone("12+", 0, 0),
         hexFrame("AB 00 06 FF A3 00 03 0C 00"), Meta::unmatched()},
    });
}

TEST(UserInfoCommandBuilder, MenstrualFrames) {
    const auto cal = utc();
    // Kind 0 over start plus four days is written as kind byte 02, date 30 65 and length 05, so
    // the length counts both end days.
    const PeriodModel march{0, kMarch5, kMarch5 + 4 * kDay};
    // Kind bytes in these rows are 0 → 02, 1 → 01, 2 → 03, 3 → 04 and 7 → 02. An end half a day
    // before the start still gives length 01, and one 1.5 days after gives 02. The Berlin start is
    // 23:30 UTC on 4 March, 00:30 local on 5 March, so it packs 30 65. The last year packs FF 9F =
    // 127·512 + 12·32 + 31, 31 December 2127, and 254 days give the top length FF.
    expectRows({
        {"check pass", u.sendMenstruationCheckPass(2, 1), hexFrame("AB 00 05 FF E7 00 02 01"),
         Meta::unmatched()},
        {"one period, example", u.sendMenstruationPeriods({march}, 0x1234, cal),
         hexFrame("AB 00 09 FF E7 01 12 34 02 30 65 05"), Meta::unmatched()},
        {"no periods", u.sendMenstruationPeriods({}, 0x1234, cal), hexFrame("AB 00 05 FF E7 01 12 34"),
         Meta::unmatched()},
        {"kinds 1, 2, 3 and 7",
         u.sendMenstruationPeriods(
             {{1, kMarch5, kMarch5}, {2, kMarch5, kMarch5 - kDay / 2}, {3, kMarch5, kMarch5 + 1.5 * kDay}}, 0,
             cal),
         hexFrame("AB 00 11 FF E7 01 00 00 01 30 65 01 03 30 65 01 04 30 65 02"), Meta::unmatched()},
        {"an unknown kind is the plain period", u.sendMenstruationPeriods({{7, kMarch5, kMarch5}}, 0, cal),
         hexFrame("AB 00 09 FF E7 01 00 00 02 30 65 01"), Meta::unmatched()},
        {"four periods are cut into packets",
         u.sendMenstruationPeriods({march, march, march, march}, 0xFFFF, cal),
         hexFrame("AB 00 15 FF E7 01 FF FF 02 30 65 05 02 30 65 05 02 30 65 05 02 30 65 05"),
         Meta::unmatched(true)},
        {"the start date is the phone's local date",
         u.sendMenstruationPeriods({{0, kMarch5 - 1800, kMarch5 - 1800}}, 0,
                                   Calendar(*TimeZone::named("Europe/Berlin"))),
         hexFrame("AB 00 09 FF E7 01 00 00 02 30 65 01"), Meta::unmatched()},
        {"the last representable year",
         u.sendMenstruationPeriods({{0, 4985884800, 4985884800 + 254 * kDay}}, 0, cal),
         hexFrame("AB 00 09 FF E7 01 00 00 02 FF 9F FF"), Meta::unmatched()},
    });
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    struct Refused {
        const char* name;
        std::vector<PeriodModel> periods;
        std::int64_t crc;
    };
    // Refused cases: a checksum outside 16 bits, a year outside 2000..2127, 256 days, an end two
    // days early, and non-finite or out-of-calendar times.
    const Refused refused[] = {
        {"checksum above 16 bits", {}, 65536},
        {"negative checksum", {}, -1},
        {"year 1999", {{0, 946641600, 946641600}}, 0},
        {"year 2128", {{0, 4985971200, 4985971200}}, 0},
        {"256 days", {{0, kMarch5, kMarch5 + 255 * kDay}}, 0},
        {"ends two days before it starts", {{0, kMarch5, kMarch5 - 2 * kDay}}, 0},
        {"start not a number", {{0, nan, kMarch5}}, 0},
        {"end infinite", {{0, kMarch5, inf}}, 0},
        {"start beyond the calendar", {{0, 1e300, 1e300}}, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const auto error = errorOf([&] { u.sendMenstruationPeriods(r.periods, r.crc, cal); });
        // Stops here when nothing was thrown, before error-> would touch an empty result.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), QZBLEErrorCode::protocolInvalid);
    }
    // The first check-pass byte must fit 0..255.
    EXPECT_EQ(errorOf([] { u.sendMenstruationCheckPass(256, 0); })->code(), QZBLEErrorCode::protocolInvalid);
}

TEST(UserInfoCommandBuilder, StationFirstConnectBluetoothAndTemperatureFrames) {
    // The station news writes the title length, the title and then the content with no length of
    // its own. First connect writes the first argument, then the model and the id, each after a
    // length byte. The model is cut to 13 characters, not 13 bytes: thirteen é take 26 bytes (1A),
    // followed by the empty id's 00.
    expectRows({
        {"station message example", u.sendStationMessage("Hi"), hexFrame("AB 00 07 FF 72 80 23 02 48 69"),
         answeredBy(0x72)},
        {"station news", u.sendStationNews("T", "ab"), hexFrame("AB 00 08 FF E2 80 02 01 54 61 62"),
         answeredBy(0xE2)},
        {"first connect", u.sendFirstConnectStatus(1, "iPhone", "u1"),
         hexFrame("AB 00 0E FF E0 80 01 06 69 50 68 6F 6E 65 02 75 31"), Meta::unmatched()},
        {"a long model is cut to 13 characters", u.sendFirstConnectStatus(0, "ABCDEFGHIJKLMNOP", "42"),
         hexFrame("AB 00 15 FF E0 80 00 0D",
                  "ABCDEFGHIJKLM\x02"
                  "42"),
         Meta::unmatched(true)},
        {"a model of wide characters keeps 13 whole ones",
         u.sendFirstConnectStatus(
             0, "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", ""),
         hexFrame("AB 00 20 FF E0 80 00 1A",
                  "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9" +
                      std::string(1, '\0')),
         Meta::unmatched(true)},
        {"classic Bluetooth query", u.queryClassicBTStatus(), hexFrame("AB 00 03 FF A6 80"),
         Meta::query(0xA6)},
        {"untie classic Bluetooth", u.untieClassicBT(), hexFrame("AB 00 03 FF A1 80"), Meta::unmatched()},
        {"audio Bluetooth query", u.queryAudioBTStatus(), hexFrame("AB 00 04 FF E3 80 01"),
         Meta::query(0xE3)},
        {"audio paired", u.sendAudioBluetoothPairingStatus(true), hexFrame("EA 00 04 FF E3 01 01"),
         Meta::extended()},
        {"audio not paired", u.sendAudioBluetoothPairingStatus(false), hexFrame("EA 00 04 FF E3 01 00"),
         Meta::extended()},
        {"continuous temperature", u.setContinuousTemperature(true), hexFrame("AB 00 04 FF 86 80 01"),
         Meta::unmatched()},
        {"one temperature", u.setOneTemperature(false), hexFrame("AB 00 04 FF 32 80 00"), Meta::unmatched()},
    });
    EXPECT_EQ(errorOf([] { u.sendStationNews(std::string(256, 't'), ""); })->code(),
              QZBLEErrorCode::protocolInvalid);
    // A 255-character title still fits: the eight bytes "AB 00 08 FF E2 80 02 01" come before it,
    // then 255 title bytes and one content byte.
    EXPECT_EQ(u.sendStationNews(std::string(255, 't'), "c").data.size(), 5u + 3 + 255 + 1);
    // The first argument must fit one byte and the id must stay below 256 bytes.
    EXPECT_EQ(errorOf([] { u.sendFirstConnectStatus(256, "m", "u"); })->code(),
              QZBLEErrorCode::protocolInvalid);
    EXPECT_EQ(errorOf([] { u.sendFirstConnectStatus(0, "m", std::string(256, 'u')); })->code(),
              QZBLEErrorCode::protocolInvalid);
}

}  // namespace
}  // namespace qzble

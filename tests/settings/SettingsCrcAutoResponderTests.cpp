// The settings checksums and the auto-responder's answers over a recording executor.

#include <gtest/gtest.h>

#include "qzble/model/DeviceLangType.hpp"
#include "qzble/services/settings/SettingsChecksums.hpp"
#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"
#include "qzble/support/Crc16.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::crcProfile;
using settingstest::errorOf;
using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;
using testing::hexFrame;

QZUserProfile workedExample() {
    QZUserProfile p;
    p.nickname = "abc";
    p.birthdaySeconds = 86400;
    p.gender = QZGender::female;
    p.weightKG = 60;
    p.heightCM = 170;
    p.targetSteps = 8000;
    return p;
}

// Each pair of characters becomes one byte: if the first has no hex value the high nibble is F, if
// the second has none the whole byte is FF, and an odd last character is dropped.
TEST(SettingsChecksums, HexPairsReadCharactersNotBytes) {
    struct Case {
        const char* name;
        std::string text;
        const char* bytes;
    };
    // The cases show that a character is what a reader sees: a flag made of two code points, or a
    // digit with a combining mark, counts once, and such a mark leaves the digit with no value.
    const Case cases[] = {
        {"empty", "", ""},
        {"one character", "a", ""},
        {"odd count drops the last", "abc", "AB"},
        {"either case", "aBcD", "AB CD"},
        {"no value first", "g1", "F1"},
        {"no value second", "1g", "FF"},
        {"neither", "..", "FF"},
        {"minus sign", "-5", "F5"},
        {"full-width digits and letters", "\uFF11\uFF21\uFF45\uFF10", "1A E0"},
        {"a precomposed letter is one character", "\u00E91", "F1"},
        {"a digit with a combining mark has no value", "0\u03011", "F1"},
        {"a flag is one character", "\U0001F1E9\U0001F1EA12", "F1"},
        {"ill-formed UTF-8 reads as a replacement", std::string("\xFF") + "7", "F7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexString(bytesFromHexPairs(c.text)), hx(c.bytes)) << c.name;
    }
    // Each character becomes big-endian UTF-16; a character outside the BMP becomes the surrogate
    // pair D8 3D DE 00.
    EXPECT_EQ(hexString(utf16BigEndianBytes("0A\u00E9\U0001F600")), hx("00 30 00 41 00 E9 D8 3D DE 00"));
    EXPECT_TRUE(utf16BigEndianBytes("").empty());
}

TEST(SettingsChecksums, UserAndDeviceChecksums) {
    const auto example = workedExample();
    // The worked text split into pairs: "0." has no value in its second place, so it becomes FF.
    EXPECT_EQ(hexString(bytesFromHexPairs("abc86400260.01708000")), hx("AB C8 64 00 26 FF 01 70 80 00"));
    EXPECT_EQ(SettingsCrcAutoResponder::userProfileCRC(example), 0x8B45);
    auto capital = example;
    capital.nickname = "Abc";
    // Hex pairs ignore case, so "Abc" gives the same bytes and the same checksum.
    EXPECT_EQ(SettingsCrcAutoResponder::userProfileCRC(capital), 0x8B45);
    // The checksum's gender codes are not the profile frame's: male would be 1, not 2.
    auto male = example;
    male.gender = QZGender::male;
    EXPECT_NE(SettingsCrcAutoResponder::userProfileCRC(male), 0x8B45);
    // "00" "-5" ".0" "00": the minus sign counts as a character without a value.
    QZUserProfile negative;
    negative.weightKG = -5;
    // Default fields give "00" at each end, and -5 together with its ".0" gives "-5" and ".0",
    // which read as F5 and F0.
    EXPECT_EQ(SettingsCrcAutoResponder::userProfileCRC(negative), crc16Modbus(hexFrame("00 F5 F0 00")));
    EXPECT_EQ(SettingsCrcAutoResponder::userProfileCRC(negative), 0x1654);

    EXPECT_EQ(SettingsCrcAutoResponder::deviceCRC("0"), 0xA401);
    EXPECT_EQ(SettingsCrcAutoResponder::deviceCRC(""), 0xFFFF);
    EXPECT_EQ(SettingsCrcAutoResponder::deviceCRC("user-7"), 0xEF72);
}

const std::vector<std::string> kDefaults = hxs({
    "AB 00 04 FF 7C 80 00",
    "AB 00 05 FF 72 80 01 01",
    "AB 00 05 FF 72 80 03 01",
    "AB 00 05 FF 72 80 22 01",
    "AB 00 05 FF 72 80 21 01",
    "EA 00 06 FF 72 01 00 00 00",
    "AB 00 04 FF 78 80 01",
    "AB 00 05 FF C9 03 00 00",
});

// Builds the expected checksum answer: kind 0 is the user checksum and kind 1 the device checksum,
// then 1 or 0 for equal, then the CRC high byte first, so 0xEF72 ends in EF 72.
std::string answer(int kind, bool equal, std::uint16_t crc) {
    Bytes frame = hexFrame("EA 00 07 00 02 01");
    frame.push_back(static_cast<std::uint8_t>(kind));
    frame.push_back(equal ? 1 : 0);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return hexString(frame);
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class AutoResponder : public ::testing::Test {
  protected:
    SettingsCrcAutoResponder make(std::optional<QZUserProfile> p, std::optional<DeviceLangType> language) {
        return SettingsCrcAutoResponder(
            executor, [] { return std::string("user-7"); }, [p] { return p; },
            [language] { return language; });
    }

    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    // Calculated from the same profile the responder is given, so a request carrying this value
    // compares equal.
    const std::uint16_t userCRC = SettingsCrcAutoResponder::userProfileCRC(crcProfile());
    const std::uint16_t deviceCRC = 0xEF72;
    const std::string profileFrame = hx("AB 00 0C FF 74 80 46 1E AA 3C 00 08 01 00 00");
    const std::string unitFrame = hx("AB 00 04 FF EF 80 01");
};

TEST_F(AutoResponder, AnswersEachChecksumAsItCompares) {
    struct Case {
        const char* name;
        SettingsCrcRequest request;
        std::optional<DeviceLangType> language;
        std::vector<std::string> frames;
    };
    // Ten commands when both checksums match: the user answer, eight defaults, then the device
    // answer; a differing user checksum adds the profile and unit frames before its answer, and a
    // differing device checksum adds two language frames only when a language is known.
    const Case cases[] = {
        {"both equal: ten commands",
         {userCRC, deviceCRC},
         DeviceLangType::english,
         concat({{answer(0, true, userCRC)}, kDefaults, {answer(1, true, deviceCRC)}})},
        {"user differs, device equal",
         {userCRC ^ 1, deviceCRC},
         DeviceLangType::english,
         concat({{profileFrame, unitFrame, answer(0, false, userCRC)},
                 kDefaults,
                 {answer(1, true, deviceCRC)}})},
        {"device differs without a language",
         {userCRC, 0},
         std::nullopt,
         concat({{answer(0, true, userCRC)}, kDefaults, {answer(1, false, deviceCRC)}})},
        {"both differ with a language: fourteen commands",
         {0, 0},
         DeviceLangType::english,
         concat({{profileFrame, unitFrame, answer(0, false, userCRC)},
                 kDefaults,
                 hxs({"AB 00 04 FF 7B 80 01", "EA 00 04 FF 7B 01 01"}),
                 {answer(1, false, deviceCRC)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's executor is replaced for each case; make() reads the member when it is
        // called, so the new responder writes to the new executor.
        executor = std::make_shared<RecordingExecutor>();
        // handle returns true whenever a profile is available, even if the checksums differ.
        EXPECT_TRUE(make(crcProfile(), c.language).handle(c.request));
        EXPECT_EQ(executor->frames(), c.frames);
        for (const auto& command : executor->commands()) {
            EXPECT_FALSE(command.expectsResponse);
            EXPECT_FALSE(command.requiresPacketizing);
            EXPECT_EQ(command.timeout, 5.0);
        }
    }
}

TEST_F(AutoResponder, AnswerAndDefaultsCarryTheirMatchingFields) {
    make(crcProfile(), std::nullopt).handle({userCRC, deviceCRC});
    const auto commands = executor->commands();
    ASSERT_EQ(commands.size(), 10u);
    // Commands 0 and 9 are the two answers, per the equal case in the test above.
    for (const std::size_t i : {0u, 9u}) {  // the two answers
        EXPECT_EQ(commands[i].expectedResponseHeader, 0xEA);
        EXPECT_EQ(commands[i].expectedResponseCommand, std::nullopt);
    }
    // Commands 1–5 expect a reply that echoes their own command byte, at index 4 of the frame.
    for (std::size_t i = 1; i <= 5; ++i)
        EXPECT_EQ(commands[i].expectedResponseCommand, commands[i].data[4]) << i;
    EXPECT_EQ(commands[6].expectedResponseHeader, 0xEA);
    EXPECT_EQ(commands[7].expectedResponseCommand, 0x78);
    // The last default frame expects no particular reply.
    EXPECT_EQ(commands[8].expectedResponseHeader, std::nullopt);
    EXPECT_EQ(commands[8].expectedResponseCommand, std::nullopt);
}

// Without a profile the responder sends nothing, not even the device answer, and handle returns
// false.
TEST_F(AutoResponder, WithoutAProfileItSendsNothing) {
    EXPECT_FALSE(make(std::nullopt, DeviceLangType::english).handle({0, 0}));
    EXPECT_TRUE(executor->commands().empty());
    // An empty profile provider means none as well.
    SettingsCrcAutoResponder empty(executor, nullptr, nullptr, nullptr);
    EXPECT_FALSE(empty.handle({0, 0}));
    EXPECT_TRUE(executor->commands().empty());
}

TEST_F(AutoResponder, StopsAtTheFirstFailedCommand) {
    struct Case {
        const char* name;
        SettingsCrcRequest request;
        std::size_t failAt;
    };
    const Case cases[] = {
        {"the user info", {0, 0}, 0},
        {"a default setting", {userCRC, deviceCRC}, 3},
        {"the device answer", {userCRC, deviceCRC}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        executor = std::make_shared<RecordingExecutor>();
        executor->failAt(c.failAt, QZBLEError::disconnectedDuringCommand());
        auto responder = make(crcProfile(), DeviceLangType::english);
        EXPECT_EQ(errorOf([&] { responder.handle(c.request); }), QZBLEError::disconnectedDuringCommand());
        // The failed command is recorded and nothing after it is, so the count is failAt + 1.
        EXPECT_EQ(executor->commands().size(), c.failAt + 1);
    }
}

// The providers capture by reference, so changes made between calls must show up in the second
// request.
TEST_F(AutoResponder, AsksItsProvidersAfreshForEveryRequest) {
    std::string userID = "0";
    auto current = crcProfile();
    SettingsCrcAutoResponder responder(
        executor, [&] { return userID; }, [&] { return std::optional<QZUserProfile>(current); },
        [] { return std::optional<DeviceLangType>(); });
    // User ID "0" has the device checksum 0xA401, so this request compares equal and both
    // checksums match, giving ten commands.
    responder.handle({userCRC, 0xA401});
    EXPECT_EQ(executor->frames().back(), answer(1, true, 0xA401));
    userID = "user-7";
    current.nickname = "xyz";
    responder.handle({userCRC, 0xA401});
    const auto frames = executor->frames();
    // The first call sent ten commands, so index 10 is the first frame of the second call; it is
    // the profile frame because the new nickname changed the user checksum.
    EXPECT_EQ(frames[10], profileFrame) << "the new nickname changed the user checksum";
    // The new user ID "user-7" no longer matches 0xA401, so the device answer reports a difference
    // and carries 0xEF72.
    EXPECT_EQ(frames.back(), answer(1, false, deviceCRC));
}

}  // namespace
}  // namespace qzble

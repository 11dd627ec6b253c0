/*
 * Tables of raw device frames, each paired with the events DeviceEventParser must report for it,
 * from none to several. AB frames put the command at byte 4 and may add SettingsChanged or a
 * DeviceRequestedAction after the main event. EA frames put a channel byte at 3, a command at 4
 * and usually a key at 5. AD and B0 frames are short watch-face frames. expectParses runs every
 * row through parseEvents and parse, and a last test feeds every prefix of a family of frames to
 * check bounds.
 */
#include "qzble/session/DeviceEventParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/HexFrames.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using E = QZBLEDeviceEvent;
using Events = std::vector<E>;

// name is used only for the trace; expected lists the events in the order parseEvents must return
// them.
struct Row {
    std::string name;
    Bytes frame;
    Events expected;
};

// Whenever parse returns an event, it must be the first event of parseEvents; when it returns
// nothing, the row is checked only through parseEvents.
void expectParses(const std::vector<Row>& rows) {
    const DeviceEventParser parser;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Events events = parser.parseEvents(row.frame);
        EXPECT_EQ(events, row.expected);
        // The frame's own event is always the first one of the list.
        const auto single = parser.parse(row.frame);
        if (single) {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(*single, events.front());
        }
    }
}

const E kSettingsChanged{E::SettingsChanged{}};

E action(DeviceRequestedAction kind) {
    return E{E::DeviceRequestedAction{kind}};
}

E alarm(std::int64_t index, AlarmSettings settings) {
    return E{E::Alarms{{IndexedAlarmSettings{index, settings}}}};
}

// Takes pointers to bool members and sets those to true on a default-built switch set.
E reminders(std::initializer_list<bool HealthReminderSwitches::*> on) {
    HealthReminderSwitches switches;
    for (auto member : on) switches.*member = true;
    return E{E::HealthReminderSwitches{switches}};
}

// A frame needs at least five bytes and a known AB command before anything is reported. Byte 6 of
// find-phone becomes 0 only when it is 1; when missing or 2 it gives 1. Take-picture and
// find-phone append an action. C7 maps types 1, 2, 3 and 6 to RequestData 0 to 3 before
// HealthDataRequested, other types give only HealthDataRequested, and a five-byte C7 gives only
// the healthData action.
TEST(DeviceEventParser, StandardFramesWithSettingsAndActionRules) {
    using H = HealthReminderSwitches;
    // Setting frames report their value and then SettingsChanged, except the user profile, QR-code
    // result and sport frames, which report one event. Each layout has a minimum size, and the row
    // one byte short reports nothing: alarms need 12 bytes, the profile 15, raise-to-wake and
    // language 7. In the alarms, 1E is 30 minutes and 7F is 127. Raise-to-wake is true for 01 and
    // false for 02. Language code 30 matches no known type but keeps its number.
    const std::vector<Row> rows = {
        {"empty", {}, {}},
        {"four bytes", hexFrame("AB 00 02 FF"), {}},
        {"unknown command", hexFrame("AB 00 03 FF 99 01"), {}},
        {"unknown header", hexFrame("CD 00 03 FF 79"), {}},
        {"take picture",
         hexFrame("AB 00 03 FF 79"),
         {E{E::TakePicture{}}, action(DeviceRequestedAction::cameraControl)}},
        {"find phone with b6 = 1",
         hexFrame("AB 00 04 FF 7D 80 01"),
         {E{E::FindPhone{0}}, action(DeviceRequestedAction::findPhone)}},
        {"find phone without b6",
         hexFrame("AB 00 03 FF 7D 80"),
         {E{E::FindPhone{1}}, action(DeviceRequestedAction::findPhone)}},
        {"find phone with b6 = 2",
         hexFrame("AB 00 04 FF 7D 80 02"),
         {E{E::FindPhone{1}}, action(DeviceRequestedAction::findPhone)}},
        {"health data request of 5 bytes",
         hexFrame("AB 00 02 FF C7"),
         {action(DeviceRequestedAction::healthData)}},
        {"data request of an unknown type", hexFrame("AB 00 03 FF C7 04"), {E{E::HealthDataRequested{4}}}},
        {"data request 1",
         hexFrame("AB 00 03 FF C7 01"),
         {E{E::RequestData{0}}, E{E::HealthDataRequested{1}}}},
        {"data request 2",
         hexFrame("AB 00 03 FF C7 02"),
         {E{E::RequestData{1}}, E{E::HealthDataRequested{2}}}},
        {"data request 3",
         hexFrame("AB 00 03 FF C7 03"),
         {E{E::RequestData{2}}, E{E::HealthDataRequested{3}}}},
        {"data request 6",
         hexFrame("AB 00 03 FF C7 06"),
         {E{E::RequestData{3}}, E{E::HealthDataRequested{6}}}},
        {"alarm not available",
         hexFrame("AB 00 09 FF 73 00 03 02 07 1E 7F 01"),
         {alarm(3, {false, 7, 30, 127, false, true}), kSettingsChanged}},
        {"alarm enabled",
         hexFrame("AB 00 09 FF 73 00 01 01 06 00 00 00"),
         {alarm(1, {true, 6, 0, 0, true, false}), kSettingsChanged}},
        {"alarm off",
         hexFrame("AB 00 09 FF 73 00 02 00 06 00 1F 02"),
         {alarm(2, {false, 6, 0, 31, true, false}), kSettingsChanged}},
        {"alarm of 11 bytes", hexFrame("AB 00 08 FF 73 00 03 01 07 1E 7F"), {}},
        {"user profile has no settings change",
         hexFrame("AB 00 0C FF 74 00 4B 1E AF 46 00 0A 01 00 01"),
         {E{E::UserInfo{{.gender = 1,
                         .age = 30,
                         .heightCM = 175,
                         .weightKG = 70,
                         .stepDistanceCM = 75,
                         .targetStepThousands = 10,
                         .distanceUnit = 0,
                         .temperatureUnit = 1,
                         .energyUnit = 0}}}}},
        {"user profile of 14 bytes", hexFrame("AB 00 0B FF 74 00 4B 1E AF 46 00 0A 01 00"), {}},
        {"do not disturb time",
         hexFrame("AB 00 08 FF 76 00 01 16 00 07 00"),
         {E{E::DoNotDisturbTime{{true, false, false, 22, 0, 7, 0}}}, kSettingsChanged}},
        {"do not disturb time of 10 bytes", hexFrame("AB 00 07 FF 76 00 01 16 00 07"), {}},
        {"raise to wake on", hexFrame("AB 00 04 FF 77 00 01"), {E{E::RaiseToWake{true}}, kSettingsChanged}},
        {"raise to wake with byte 2",
         hexFrame("AB 00 04 FF 77 00 02"),
         {E{E::RaiseToWake{false}}, kSettingsChanged}},
        {"raise to wake of 6 bytes", hexFrame("AB 00 03 FF 77 00"), {}},
        {"known language",
         hexFrame("AB 00 04 FF 7B 00 1D"),
         {E{E::LanguageChanged{29, DeviceLangType::ukrainian}}, kSettingsChanged}},
        {"unknown language keeps its code",
         hexFrame("AB 00 04 FF 7B 00 1E"),
         {E{E::LanguageChanged{30, std::nullopt}}, kSettingsChanged}},
        {"language of 6 bytes", hexFrame("AB 00 03 FF 7B 00"), {}},
        {"sleep time range",
         hexFrame("AB 00 08 FF 7F 00 01 17 1E 06 2D"),
         {E{E::SleepTimeRange{{true, 23, 30, 6, 45}}}, kSettingsChanged}},
        {"sleep time range of 10 bytes", hexFrame("AB 00 07 FF 7F 00 01 17 1E 06"), {}},
        {"reminder switches of 7 bytes",
         hexFrame("AB 00 04 FF A0 00 A5"),
         {reminders({&H::sedentary, &H::heartRate, &H::medicine, &H::travel}), kSettingsChanged}},
        {"reminder switches of 8 bytes",
         hexFrame("AB 00 05 FF A0 00 5A 13"),
         {reminders(
              {&H::drinkWater, &H::overlook, &H::sport, &H::book, &H::dailyReminder, &H::motionRecognition}),
          kSettingsChanged}},
        {"reminder switches ignore other bits of b7",
         hexFrame("AB 00 05 FF A0 00 00 EE"),
         {reminders({}), kSettingsChanged}},
        {"reminder switches of 6 bytes", hexFrame("AB 00 03 FF A0 00"), {}},
        {"contact 123",
         hexFrame("AB 00 06 FF A3 FF 03 21 F3"),
         {E{E::ContactDeleted{"123"}}, kSettingsChanged}},
        {"contact skips bad nibbles",
         hexFrame("AB 00 06 FF A3 FF 03 2F 43"),
         {E{E::ContactDeleted{"234"}}, kSettingsChanged}},
        {"contact with too few digits", hexFrame("AB 00 06 FF A3 FF 04 2F 43"), {}},
        {"contact with no digits",
         hexFrame("AB 00 04 FF A3 FF 00"),
         {E{E::ContactDeleted{""}}, kSettingsChanged}},
        {"contact cut short", hexFrame("AB 00 06 FF A3 FF 05 21 43"), {}},
        {"contact without marker", hexFrame("AB 00 06 FF A3 00 03 21 F3"), {}},
        {"QR code result", hexFrame("AB 00 04 FF A8 00 01"), {E{E::QrCodeSetResult{1}}}},
        {"QR code result of 6 bytes", hexFrame("AB 00 03 FF A8 00"), {}},
        {"sport status",
         hexFrame("AB 00 04 FF E1 02 48"),
         {E{E::Sport{{QZSportDeviceEvent::RealtimeStatus{2, 72}}}}}},
        {"sport status of 6 bytes", hexFrame("AB 00 03 FF E1 02"), {}},
        {"menstrual", hexFrame("AB 00 06 FF E7 01 02 12 34"), {E{E::Menstrual{2, 0x1234}}}},
        {"menstrual with a wrong declared length", hexFrame("AB 00 07 FF E7 01 02 12 34"), {}},
        {"menstrual with b5 = 2", hexFrame("AB 00 06 FF E7 02 02 12 34"), {}},
        {"menstrual of 8 bytes", hexFrame("AB 00 05 FF E7 01 02 12"), {}},
        {"sport switch accepts any action byte",
         hexFrame("AB 00 06 FF E9 80 C8 01 02"),
         {E{E::Sport{{QZSportDeviceEvent::SwitchRequested{QZSportSwitchAction{200}, 258}}}}}},
        {"sport switch of 8 bytes", hexFrame("AB 00 05 FF E9 80 01 01"), {}},
        {"sport countdown",
         hexFrame("AB 00 03 FF EB 05"),
         {E{E::Sport{{QZSportDeviceEvent::ConnectionStateChanged{5}}}}}},
        {"sport countdown of 5 bytes", hexFrame("AB 00 02 FF EB"), {}},
    };
    // Contact digits are read two per byte, low nibble first, and nibbles above 9 are skipped:
    // count 3 over 21 F3 gives 1, 2, 3, and over 2F 43 gives 2, 3, 4. A count the nibbles cannot
    // fill, or a byte 5 other than FF, reports nothing. Reminder byte 6 as A5 and as 5A splits
    // eight switches, while byte 7 as EE sets none. Menstrual needs byte 5 = 1 and a declared
    // length of size minus 3.
    expectParses(rows);
}

// B0 reads bytes 3 and 4 as one big-endian number, so 01 2C is 300.
TEST(DeviceEventParser, ShortWatchFaceFrames) {
    using D = DialTransferEvent;
    // AD writes bytes 3 and 4 in decimal and joins the texts: 01 2C gives 1 and 44, hence 144; 0C
    // 03 gives 123; 00 07 gives 07, read as 7; FF FF gives 255255. A type is read from bytes 5 and
    // 6 only when both are present (00 05 is 5), and a single extra byte leaves it 0. Both kinds
    // need four bytes.
    const std::vector<Row> rows = {
        {"raw index", hexFrame("B0 00 01 2C"), {E{E::DialTransfer{{D::Raw{300}}}}}},
        {"album index joins decimal texts",
         hexFrame("AD 00 01 2C"),
         {E{E::DialTransfer{{D::Album{0, 144}}}}}},
        {"album with a type", hexFrame("AD 00 01 2C 00 05"), {E{E::DialTransfer{{D::Album{5, 144}}}}}},
        {"album 12 and 3", hexFrame("AD 00 0C 03"), {E{E::DialTransfer{{D::Album{0, 123}}}}}},
        {"album 0 and 7", hexFrame("AD 00 00 07"), {E{E::DialTransfer{{D::Album{0, 7}}}}}},
        {"album 0 and 0", hexFrame("AD 00 00 00"), {E{E::DialTransfer{{D::Album{0, 0}}}}}},
        {"album of 5 bytes has type 0",
         hexFrame("AD 00 FF FF 09"),
         {E{E::DialTransfer{{D::Album{0, 255255}}}}}},
        {"raw of 3 bytes", hexFrame("B0 00 01"), {}},
        {"album of 3 bytes", hexFrame("AD 00 01"), {}},
    };
    expectParses(rows);
}

// EA frames are looked up by command and usually by key. A command without a decoder or an unknown
// key reports nothing, and the heartbeat needs nothing after its command. The checksum matches
// only with 00 at byte 3, while available memory is read with FF or 00 there, its four bytes
// big-endian, so 00 01 00 00 is 65536.
TEST(DeviceEventParser, ExtendedFixedLayouts) {
    using C = CameraEvent;
    // Camera preview reads its flag at byte 6 and its size only from an 11-byte frame, where 01 E0
    // and 01 68 give 480 by 360; shorter frames keep -1 for both. Training's flag byte 02 reads as
    // false. Heart warnings map 01 A0 00 32 64 01 28 50 to on, 160, off, 50, 100, on, 40, 80. EA
    // command 79, unlike AB 79, reports nothing, and no EA row here adds an action.
    const std::vector<Row> rows = {
        {"heartbeat needs nothing more", hexFrame("EA 00 04 00 0B"), {E{E::Heartbeat{}}}},
        {"command 0", hexFrame("EA 00 03 00 00 01"), {}},
        {"command A1", hexFrame("EA 00 03 00 A1 01"), {}},
        {"command FF", hexFrame("EA 00 03 00 FF 01"), {}},
        {"command without decoder", hexFrame("EA 00 03 00 50 01"), {}},
        {"extended of 4 bytes", hexFrame("EA 00 04 00"), {}},
        {"training",
         hexFrame("EA 00 07 00 01 01 01 00 01 02"),
         {E{E::PhysicalTraining{{true, false, true, false}}}, kSettingsChanged}},
        {"training of 9 bytes", hexFrame("EA 00 06 00 01 01 01 00 01"), {}},
        {"training with another key", hexFrame("EA 00 07 00 01 02 01 00 01 02"), {}},
        {"settings checksum", hexFrame("EA 00 07 00 02 01 12 34 AB CD"), {E{E::SettingsCRC{0x1234, 0xABCD}}}},
        {"checksum on another channel falls through", hexFrame("EA 00 07 FF 02 01 12 34 AB CD"), {}},
        {"available memory", hexFrame("EA 00 08 FF 02 03 01 00 01 00 00"), {E{E::AvailableMemory{1, 65536}}}},
        {"available memory on channel 0",
         hexFrame("EA 00 08 00 02 03 02 FF FF FF FF"),
         {E{E::AvailableMemory{2, 0xFFFFFFFFu}}}},
        {"available memory of 10 bytes", hexFrame("EA 00 07 00 02 03 01 00 01 00"), {}},
        {"camera preview without size",
         hexFrame("EA 00 04 00 15 01 01"),
         {E{E::Camera{{C::Preview{true, -1, -1}}}}}},
        {"camera preview of 10 bytes",
         hexFrame("EA 00 07 00 15 01 01 01 E0 01"),
         {E{E::Camera{{C::Preview{true, -1, -1}}}}}},
        {"camera preview with size",
         hexFrame("EA 00 08 00 15 01 00 01 E0 01 68"),
         {E{E::Camera{{C::Preview{false, 480, 360}}}}}},
        {"camera preview without flag", hexFrame("EA 00 03 00 15 01"), {}},
        {"switch camera", hexFrame("EA 00 03 00 15 02"), {E{E::Camera{{C::SwitchCamera{}}}}}},
        {"camera exit", hexFrame("EA 00 03 00 15 05"), {E{E::Camera{{C::Exit{}}}}}},
        {"camera key 3", hexFrame("EA 00 03 00 15 03"), {}},
        {"gallery", hexFrame("EA 00 05 00 1A 01 03 07"), {E{E::DeviceGallery{3, 7}}}},
        {"gallery of 7 bytes", hexFrame("EA 00 04 00 1A 01 03"), {}},
        {"gallery with another key", hexFrame("EA 00 05 00 1A 02 03 07"), {}},
        {"socket connect", hexFrame("EA 00 03 00 23 01"), {E{E::AliSocket{AliSocketEvent::connect}}}},
        {"socket close", hexFrame("EA 00 03 00 23 02"), {E{E::AliSocket{AliSocketEvent::close}}}},
        {"socket receive", hexFrame("EA 00 03 00 23 04"), {E{E::AliSocket{AliSocketEvent::receive}}}},
        {"socket key 3", hexFrame("EA 00 03 00 23 03"), {}},
        {"notification settings",
         hexFrame("EA 00 06 00 72 01 01 00 01"),
         {E{E::NotificationSettings{{true, false, true}}}, kSettingsChanged}},
        {"notification settings of 8 bytes", hexFrame("EA 00 05 00 72 01 01 00"), {}},
        {"avatar request", hexFrame("EA 00 05 00 74 01 12 34"), {E{E::AvatarRequest{0x1234}}}},
        {"avatar request of 7 bytes", hexFrame("EA 00 04 00 74 01 12"), {}},
        {"do not disturb mode of 7 bytes",
         hexFrame("EA 00 04 00 76 01 01"),
         {E{E::DoNotDisturbMode{true, false}}, kSettingsChanged}},
        {"do not disturb mode with sport",
         hexFrame("EA 00 05 00 76 01 00 01"),
         {E{E::DoNotDisturbMode{false, true}}, kSettingsChanged}},
        {"do not disturb mode of 6 bytes", hexFrame("EA 00 03 00 76 01"), {}},
        {"sleep switches",
         hexFrame("EA 00 07 00 7F 01 01 01 00 01"),
         {E{E::SleepSwitches{true, true, false, true}}, kSettingsChanged}},
        {"sleep switches of 9 bytes", hexFrame("EA 00 06 00 7F 01 01 01 00"), {}},
        {"heart warnings",
         hexFrame("EA 00 0B 00 A0 01 01 A0 00 32 64 01 28 50"),
         {E{E::HeartHealthWarning{{true, 160, false, 50, 100, true, 40, 80}}}, kSettingsChanged}},
        {"heart warnings of 13 bytes", hexFrame("EA 00 0A 00 A0 01 01 A0 00 32 64 01 28"), {}},
        {"heart warnings with another key", hexFrame("EA 00 0B 00 A0 02 01 A0 00 32 64 01 28 50"), {}},
        {"extended frames get no action", hexFrame("EA 00 03 00 79 01"), {}},
    };
    // The do-not-disturb sport flag is read only when byte 7 exists, so a 7-byte frame leaves it
    // false.
    expectParses(rows);
}

E apps(std::vector<QZAppPackageInfo> packages) {
    return E{E::AppPackageNames{std::move(packages)}};
}

// Music text after the key is split on commas with empty names kept, while app text drops empty
// pieces. Text that is not valid UTF-8 yields an empty list for both. Each app piece is
// name|version, and a missing version defaults to 101.
TEST(DeviceEventParser, MusicAndAppListsWithTheVersionRule) {
    const std::vector<Row> rows = {
        {"music keeps empty names",
         hexFrame("EA 00 07 00 10 01", "a,,b"),
         {E{E::LocalMusicList{{"a", "", "b"}}}}},
        {"music with trailing comma", hexFrame("EA 00 05 00 10 01", "a,"), {E{E::LocalMusicList{{"a", ""}}}}},
        {"music without text", hexFrame("EA 00 03 00 10 01"), {E{E::LocalMusicList{}}}},
        {"music with broken text", hexFrame("EA 00 05 00 10 01 61 FF"), {E{E::LocalMusicList{}}}},
        {"music with another key", hexFrame("EA 00 04 00 10 02", "a"), {}},
        {"apps drop empty pieces",
         hexFrame("EA 00 0B 00 13 01", "x|1.5,,y"),
         {apps({{"x", 105}, {"y", 101}})}},
        {"apps without text", hexFrame("EA 00 03 00 13 01"), {apps({})}},
        {"apps of commas only", hexFrame("EA 00 05 00 13 01", ",,"), {apps({})}},
        {"apps with broken text", hexFrame("EA 00 05 00 13 01 70 C0"), {apps({})}},
        {"apps with another key", hexFrame("EA 00 04 00 13 02", "p"), {}},
        {"apps keep an empty name", hexFrame("EA 00 05 00 13 01", "|2"), {apps({{"", 200}})}},
    };
    expectParses(rows);

    struct VersionRow {
        std::string text;
        std::int64_t version;
    };
    // A version splits on one dot into major and minor, each an optional sign and ASCII digits,
    // and becomes major × 100 + minor: 2.5 is 205, 1.23 is 123, +3.-4 is 300 − 4 = 296, 3 alone is
    // 300. Anything else gives 101, including an empty side, a trailing space, a non-ASCII digit
    // or overflow. 92233720368547758.07 is exactly INT64_MAX while .08 overflows, and the negative
    // pair bounds INT64_MIN the same way.
    const std::vector<VersionRow> versions = {
        {"2.5", 205},
        {"3", 300},
        {"1.23", 123},
        {"0.0", 0},
        {"+3.-4", 296},
        {"-1", -100},
        {"07.08", 708},
        {"1.2.3", 101},
        {"a1", 101},
        {"1.", 101},
        {".5", 101},
        {"", 101},
        {"2.x", 101},
        {"+", 101},
        {"1 ", 101},
        {"\xD9\xA3", 101},  // a digit of another script
        {"92233720368547758.07", INT64_MAX},
        {"92233720368547758.08", 101},
        {"-92233720368547758.-08", INT64_MIN},
        {"-92233720368547758.-09", 101},
        {"99999999999999999999", 101},
    };
    // These frames declare length 00 00 and still parse, so the app-list decoder reads its text to
    // the end of the frame whatever bytes 1 and 2 say.
    const DeviceEventParser parser;
    for (const auto& row : versions) {
        SCOPED_TRACE(row.text);
        const std::string text = "p|" + row.text;
        EXPECT_EQ(parser.parse(hexFrame("EA 00 00 00 13 01", text)), apps({{"p", row.version}}));
    }
    // A piece with other than two parts keeps the default version.
    EXPECT_EQ(parser.parse(hexFrame("EA 00 00 00 13 01", "p")), apps({{"p", 101}}));
    EXPECT_EQ(parser.parse(hexFrame("EA 00 00 00 13 01", "p|1|2")), apps({{"p", 101}}));
}

E ring(CustomRingEvent event) {
    return E{E::CustomRing{std::move(event)}};
}

// Ringtone frames use command 18 with keys 1 to 5. A list request with num or page 0 reports
// nothing. The play operation reads 00 00 01 00 big-endian as 256, and paid state takes four FF
// bytes as 4294967295. A current setting for music 0 is dropped, and key 6 or a frame with no key
// gives nothing.
TEST(DeviceEventParser, RingtoneRequests) {
    using R = CustomRingEvent;
    const std::vector<Row> rows = {
        {"list request", hexFrame("EA 00 06 00 18 01 05 01 02"), {ring({R::ListRequest{5, 1, 2}})}},
        {"list request with num 0", hexFrame("EA 00 06 00 18 01 00 01 02"), {}},
        {"list request with page 0", hexFrame("EA 00 06 00 18 01 05 00 02"), {}},
        {"list request of 8 bytes", hexFrame("EA 00 05 00 18 01 05 01"), {}},
        {"play operation",
         hexFrame("EA 00 09 00 18 02 01 03 00 00 01 00"),
         {ring({R::PlayOperation{1, 3, 256}})}},
        {"play operation of 11 bytes", hexFrame("EA 00 08 00 18 02 01 03 00 00 01"), {}},
        {"paid state",
         hexFrame("EA 00 08 00 18 03 01 FF FF FF FF"),
         {ring({R::PaidStateRequest{1, 4294967295}})}},
        {"paid state of 10 bytes", hexFrame("EA 00 07 00 18 03 01 FF FF FF"), {}},
        {"set request", hexFrame("EA 00 08 00 18 04 02 00 00 00 09"), {ring({R::SetRequest{2, 9}})}},
        {"current setting", hexFrame("EA 00 08 00 18 05 02 00 00 00 09"), {ring({R::CurrentSetting{2, 9}})}},
        {"current setting of music 0", hexFrame("EA 00 08 00 18 05 02 00 00 00 00"), {}},
        {"key 6", hexFrame("EA 00 08 00 18 06 02 00 00 00 09"), {}},
        {"no key", hexFrame("EA 00 02 00 18"), {}},
    };
    expectParses(rows);
}

E reply(std::string title, std::string content, std::optional<std::int64_t> type) {
    return E{
        E::WechatReply{{QZWechatReplyEvent::ReplyRequested{std::move(title), std::move(content), type}}}};
}
E wechat(QZWechatReplyEvent event) {
    return E{E::WechatReply{std::move(event)}};
}

// Key 2 text is tried in two layouts, in order. The first has a type byte at 6, then the title
// length, title, a two-byte content length and content; the second is the same without the type,
// which is then empty. The frame must be used up exactly, so one byte too many or too few reports
// nothing.
TEST(DeviceEventParser, MessageReplyRequests) {
    using W = QZWechatReplyEvent;
    // Invalid UTF-8 in reply text and in the verification code becomes the replacement character
    // U+FFFD rather than failing the frame.
    const std::vector<Row> rows = {
        {"reply with message type",
         hexFrame("EA 00 0C 00 35 02 01 02 68 69 00 03 61 62 63"),
         {reply("hi", "abc", 1)}},
        {"reply without message type",
         hexFrame("EA 00 0B 00 35 02 02 68 69 00 03 61 62 63"),
         {reply("hi", "abc", std::nullopt)}},
        // Read as layout A the title would be 0x58 bytes long: no fit.
        {"layout A that does not fit falls back",
         hexFrame("EA 00 08 00 35 02 01 58 00 01 63"),
         {reply("X", "c", std::nullopt)}},
        {"empty title and content", hexFrame("EA 00 07 00 35 02 05 00 00 00"), {reply("", "", 5)}},
        {"reply with a byte too many", hexFrame("EA 00 0D 00 35 02 01 02 68 69 00 03 61 62 63 00"), {}},
        {"reply with a byte too few", hexFrame("EA 00 0B 00 35 02 01 02 68 69 00 03 61 62"), {}},
        {"reply of 7 bytes", hexFrame("EA 00 04 00 35 02 00"), {}},
        {"reply of 6 bytes", hexFrame("EA 00 03 00 35 02"), {}},
        {"reply text is repaired",
         hexFrame("EA 00 0B 00 35 02 00 02 C3 28 00 01 FF"),
         {reply("\xEF\xBF\xBD(", "\xEF\xBF\xBD", 0)}},
        {"login state", hexFrame("EA 00 03 00 35 03"), {wechat({W::LoginStateRequested{}})}},
        {"QR code", hexFrame("EA 00 03 00 35 04"), {wechat({W::QrCodeRequested{}})}},
        {"avatar", hexFrame("EA 00 03 00 35 06"), {wechat({W::AvatarRequested{}})}},
        {"login cancelled", hexFrame("EA 00 03 00 35 07"), {wechat({W::LoginCancelled{}})}},
        {"logout", hexFrame("EA 00 03 00 35 08"), {wechat({W::LogoutRequested{}})}},
        {"code refresh", hexFrame("EA 00 03 00 35 0B"), {wechat({W::CodeRefreshRequested{}})}},
        {"opus support", hexFrame("EA 00 03 00 35 0E"), {wechat({W::OpusSupportRequested{}})}},
        {"verification code",
         hexFrame("EA 00 09 00 35 0A 04 31 32 33 34 35"),
         {wechat({W::VerificationCodeReceived{"1234"}})}},
        {"verification code is repaired",
         hexFrame("EA 00 05 00 35 0A 01 FF"),
         {wechat({W::VerificationCodeReceived{"\xEF\xBF\xBD"}})}},
        {"verification code cut short", hexFrame("EA 00 06 00 35 0A 04 31 32 33"), {}},
        {"verification code without length", hexFrame("EA 00 03 00 35 0A"), {}},
        {"emoji capacity",
         hexFrame("EA 00 07 00 35 0F 01 00 05 03"),
         {wechat({W::EmojiCapacityReported{256, 5, 3}})}},
        {"emoji capacity of 9 bytes", hexFrame("EA 00 06 00 35 0F 01 00 05"), {}},
        {"voice", hexFrame("EA 00 0B 00 35 10 00 00 00 00 00 00 01 02"), {wechat({W::VoiceRequested{258}})}},
        {"voice with the largest id",
         hexFrame("EA 00 0B 00 35 10 FF FF FF FF FF FF FF FF"),
         {wechat({W::VoiceRequested{UINT64_MAX}})}},
        {"voice of 13 bytes", hexFrame("EA 00 0A 00 35 10 00 00 00 00 00 00 01"), {}},
        {"key 1", hexFrame("EA 00 03 00 35 01"), {}},
        {"key 5", hexFrame("EA 00 03 00 35 05"), {}},
        {"key 9", hexFrame("EA 00 03 00 35 09"), {}},
        {"key 12", hexFrame("EA 00 03 00 35 0C"), {}},
        {"key 13", hexFrame("EA 00 03 00 35 0D"), {}},
        {"key 17", hexFrame("EA 00 03 00 35 11"), {}},
    };
    // Keys 03, 04, 06, 07, 08, 0B and 0E need nothing more, while 01, 05, 09, 0C, 0D and 11 report
    // nothing. Emoji capacity reads 01 00 as 256. The voice id is eight big-endian bytes, so all
    // FF is UINT64_MAX.
    expectParses(rows);
}

// Commands 05 and 11 both give RecordAudio, tagged 0 and 1, from a state byte after key 02 and key
// 01 respectively; without that byte nothing is reported. Command 05 key 01 instead asks for the
// message count, and call translation answers key 01 but not key 02.
TEST(DeviceEventParser, FeatureFramesGoToTheirDecoders) {
    // Command 17 is split by key. Key 03 is a file request whose type is the text from byte 7,
    // empty when absent or invalid. Key 04 is a navigation image. Key 01 is a recording only when
    // byte 6 is 1, with 02 and 00 3C read as 2 and 60. Key 02 is skipped.
    const std::vector<Row> rows = {
        {"assistant recording", hexFrame("EA 00 04 00 05 02 01"), {E{E::RecordAudio{0, 1}}}},
        {"assistant recording without state", hexFrame("EA 00 03 00 05 02"), {}},
        {"assistant request",
         hexFrame("EA 00 03 00 05 01"),
         {E{E::ChatGPT{{ChatGPTEvent::RequestMessageCount{}}}}}},
        {"assistant key without event", hexFrame("EA 00 03 00 05 10"), {}},
        {"assistant of 5 bytes", hexFrame("EA 00 02 00 05"), {}},
        {"generated-content recording", hexFrame("EA 00 04 00 11 01 03"), {E{E::RecordAudio{1, 3}}}},
        {"generated-content recording without state", hexFrame("EA 00 03 00 11 01"), {}},
        {"generated-content request",
         hexFrame("EA 00 04 00 11 05 02"),
         {E{E::Aigc{{AIGCEvent::BuildRequest{2}}}}}},
        {"religion", hexFrame("EA 00 03 00 06 02"), {E{E::Islam{{QZIslamEvent::RequestKaabaInfo{}}}}}},
        {"religion too short", hexFrame("EA 00 03 00 06 09"), {}},
        {"navigation",
         hexFrame("EA 00 03 00 09 02"),
         {E{E::Navigation{{QZNavigationEvent::NavigationEnded{}}}}}},
        {"translation",
         hexFrame("EA 00 05 00 16 02 07 09"),
         {E{E::Translate{{TranslateEvent::ReceiveLang{7, 9}}}}}},
        {"call translation",
         hexFrame("EA 00 04 00 42 01 02"),
         {E{E::CallTranslation{{CallTranslationDeviceEvent::BtNotConnected{}}}}}},
        {"call translation audio answer", hexFrame("EA 00 04 00 42 02 01"), {}},
        {"file request without type", hexFrame("EA 00 04 00 17 03 00"), {E{E::ReceiveFileRequest{""}}}},
        {"file request type starts at b7",
         hexFrame("EA 00 08 00 17 03 00", "dial"),
         {E{E::ReceiveFileRequest{"dial"}}}},
        {"file request with broken type",
         hexFrame("EA 00 05 00 17 03 00 FF"),
         {E{E::ReceiveFileRequest{""}}}},
        {"file request of 6 bytes", hexFrame("EA 00 03 00 17 03"), {}},
        {"navigation image",
         hexFrame("EA 00 05 00 17 04 00 02"),
         {E{E::Navigation{{QZNavigationEvent::ImageTransfer{2, std::nullopt, std::nullopt}}}}}},
        {"translation recording",
         hexFrame("EA 00 07 00 17 01 01 02 00 3C"),
         {E{E::TranslateRecording{2, 60}}}},
        {"recording of another type", hexFrame("EA 00 07 00 17 01 02 02 00 3C"), {}},
        {"stop stream is skipped", hexFrame("EA 00 03 00 17 02"), {}},
    };
    expectParses(rows);
}

TEST(DeviceEventParser, NeverReadsPastTheFrame) {
    // Every prefix of every kind of frame, including all command bytes of both headers.
    const DeviceEventParser parser;
    // 4 headers × 256 commands × 19 keys × 17 sizes make 330,752 calls. Each frame declares length
    // 0x20, more than its 16 bytes, so only the real size can bound the reads.
    for (const std::uint8_t header : {0xAB, 0xEA, 0xAD, 0xB0}) {
        for (int command = 0; command <= 0xFF; ++command) {
            for (int key = 0; key <= 0x12; ++key) {
                Bytes frame{header,
                            0x00,
                            0x20,
                            0x00,
                            static_cast<std::uint8_t>(command),
                            static_cast<std::uint8_t>(key),
                            0x03,
                            0x01,
                            0x01,
                            0x02,
                            0x03,
                            0x04,
                            0x05,
                            0x06,
                            0x07,
                            0x08};
                // Sizes run from 0 to 16 inclusive, so the empty frame and the whole frame are
                // both tried.
                for (std::size_t size = 0; size <= frame.size(); ++size) {
                    // A copy of exactly `size` bytes lets the sanitizers catch any over-read.
                    const Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
                    // Besides reading nothing outside the prefix, no prefix may yield more than
                    // three events.
                    EXPECT_LE(parser.parseEvents(prefix).size(), 3u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qzble

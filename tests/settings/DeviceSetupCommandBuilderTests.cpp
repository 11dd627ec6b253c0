// The settings frames, pinned byte for byte, one table per family.

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/HealthWarningSettings.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/UserInfoModel.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "qzble/support/TimeZone.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::BuilderRow;
using settingstest::errorOf;
using settingstest::expectRows;
using settingstest::Meta;
using testing::hexFrame;

// 64-bit extremes, used to probe overflow in parsing, averaging and the range checks.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One builder serves every test. Because it sits at namespace scope, lambdas with an empty capture
// list can still call it.
const DeviceSetupCommandBuilder b;

// Ten flags, all set. The rows below trace the layout: the first eight flags fill bits 0 to 7 of
// the first byte, the ninth sets bit 0 and the tenth bit 4 of the second, hence FF 11.
HealthReminderSwitches allSwitches() {
    return {true, true, true, true, true, true, true, true, true, true};
}

// Seven days, with the given first day and the rest at code 0 and "0" temperatures, so only the
// first day's bytes vary. sendWeather7Days refuses six days and sendWeatherHighLow refuses eight.
std::vector<WeatherDailyModel> week(WeatherDailyModel first, WeatherDailyModel rest = {0, "0", "0"}) {
    std::vector<WeatherDailyModel> days(7, rest);
    days[0] = std::move(first);
    return days;
}

// n bytes of 'a', used to probe the length limits of city and QR texts.
std::string text(std::size_t n) {
    return std::string(n, 'a');
}

TEST(DeviceSetupCommandBuilder, AlarmAndReminderFrames) {
    // The alarm status byte is 01 when enabled and available and 00 when disabled. It is 02
    // whenever the fifth field is false, even if the alarm is enabled. 7:30 goes out as 07 1E.
    const AlarmSettings on{true, 7, 30, 0x1F, true, true};
    const AlarmSettings unavailable{true, 7, 30, 0, false, false};
    // Index 300 clamps to FF and hour -1 to 00; the status is 00 because the first field is false.
    const AlarmSettings outOfRange{false, -1, 61, 127, true, false};
    // Each field is one byte in order: enabled, 9:00 to 18:30, then 60, giving 01 09 00 12 1E 3C.
    const IntervalReminder sedentary{true, 9, 0, 18, 30, 60};
    // The TimeAlertModel overload copies each field as one byte, so 6:45 becomes 06 2D. The
    // exercise-duration and activity-count setters each share one frame with their twin, as the
    // paired rows pin.
    expectRows({
        {"device alarm copies its bytes", b.setAlarm(TimeAlertModel{3, true, 6, 45, 0x7F, 1}),
         hexFrame("AB 00 09 FF 73 80 03 01 06 2D 7F 01"), Meta::legacy(0x73)},
        {"alarm on", b.setAlarm(1, on), hexFrame("AB 00 09 FF 73 80 01 01 07 1E 1F 01"), Meta::legacy(0x73)},
        {"unavailable slot sends status 2 even when enabled", b.setAlarm(0, unavailable),
         hexFrame("AB 00 09 FF 73 80 00 02 07 1E 00 00"), Meta::legacy(0x73)},
        {"index 300 and hour -1 are clamped", b.setAlarm(300, outOfRange),
         hexFrame("AB 00 09 FF 73 80 FF 00 00 3D 7F 00"), Meta::legacy(0x73)},
        {"alarm query", b.getAlarms(), hexFrame("AB 00 03 FF 73 02"), Meta::query(0x73)},
        {"sedentary", b.setSedentaryReminder(sedentary), hexFrame("AB 00 09 FF 75 80 01 09 00 12 1E 3C"),
         Meta::legacy(0x75)},
        {"drink water", b.setDrinkWaterReminder(IntervalReminder{false, 8, 0, 20, 0, 90}),
         hexFrame("AB 00 09 FF 53 80 00 08 00 14 00 5A"), Meta::legacy(0x53)},
        {"heart rate reminder", b.setHeartRateOrViewReminder(1, 255), hexFrame("AB 00 04 FF 9F 01 FF"),
         Meta::legacy(0x9F)},
        {"exercise duration remind", b.setExerciseDurationRemind(30), hexFrame("AB 00 04 FF 9F 03 1E"),
         Meta::legacy(0x9F)},
        {"exercise duration is the same frame", b.setExerciseDuration(30), hexFrame("AB 00 04 FF 9F 03 1E"),
         Meta::legacy(0x9F)},
        {"activity count", b.setActivityCountRemind(0), hexFrame("AB 00 04 FF 9F 04 00"), Meta::legacy(0x9F)},
        {"number of activities is the same frame", b.setNumberOfActivities(12),
         hexFrame("AB 00 04 FF 9F 04 0C"), Meta::legacy(0x9F)},
        {"composite reminder", b.setCompositeReminder(AppointedRemind{2, 1, true, 21, 15, 0x41}),
         hexFrame("AB 00 08 FF 9E 02 01 01 15 0F 41"), Meta::legacy(0x9E)},
        {"reminder masks", b.setHealthReminderSwitches(0x5A, 0x10), hexFrame("AB 00 05 FF A0 80 5A 10"),
         Meta::legacy(0xA0)},
        {"all switches", b.setHealthReminderSwitches(allSwitches()), hexFrame("AB 00 05 FF A0 80 FF 11"),
         Meta::legacy(0xA0)},
        {"travel and motion recognition",
         b.setHealthReminderSwitches(
             HealthReminderSwitches{false, false, false, false, false, false, false, true, false, true}),
         hexFrame("AB 00 05 FF A0 80 80 10"), Meta::legacy(0xA0)},
        {"sedentary and daily reminder",
         b.setHealthReminderSwitches(
             HealthReminderSwitches{true, false, false, false, false, false, false, false, true, false}),
         hexFrame("AB 00 05 FF A0 80 01 01"), Meta::legacy(0xA0)},
    });
}

TEST(DeviceSetupCommandBuilder, QuietHoursAndSleepFrames) {
    // The time frame carries the first flag and both times (22:00 and 7:30 give 16 00 07 1E). The
    // mode frame carries only the other two flags, so allDay sends 01 01.
    const DoNotDisturbSettings night{true, false, false, 22, 0, 7, 30};
    const DoNotDisturbSettings allDay{false, true, true, 0, 0, 0, 0};
    // The range frame takes the first flag and the times (23:00 to 6:45 gives 17 00 06 2D). The
    // switch frame takes the second to fifth flags, so true, false, true, false becomes 01 00 01
    // 00.
    const SleepModeSettings sleep{true, true, false, true, false, 23, 0, 6, 45};
    expectRows({
        {"legacy window", b.setDoNotDisturb(IgnoreModel{true, 12, 0, 14, 0}),
         hexFrame("AB 00 08 FF 76 80 01 0C 00 0E 00"), Meta::legacy(0x76)},
        {"time of the settings", b.setDoNotDisturbTime(night), hexFrame("AB 00 08 FF 76 80 01 16 00 07 1E"),
         Meta::legacy(0x76)},
        {"switches of the settings", b.setDoNotDisturbMode(night), hexFrame("EA 00 05 FF 76 01 00 00"),
         Meta::extended()},
        {"all day with sport", b.setDoNotDisturbMode(allDay), hexFrame("EA 00 05 FF 76 01 01 01"),
         Meta::extended()},
        {"extended switches", b.setDoNotDisturbExtended(true, false), hexFrame("EA 00 05 FF 76 01 01 00"),
         Meta::extended()},
        {"sleep range", b.setSleepTimeRange(SleepTimeRangeModel{true, 22, 30, 7, 0}),
         hexFrame("AB 00 08 FF 7F 80 01 16 1E 07 00"), Meta::legacy(0x7F)},
        {"sleep mode range", b.setSleepModeRange(sleep), hexFrame("AB 00 08 FF 7F 80 01 17 00 06 2D"),
         Meta::legacy(0x7F)},
        {"sleep settings", b.setSleepSettings(true, false, true, true),
         hexFrame("EA 00 07 FF 7F 01 01 00 01 01"), Meta::extended()},
        {"sleep mode switches", b.setSleepModeSwitches(sleep), hexFrame("EA 00 07 FF 7F 01 01 00 01 00"),
         Meta::extended()},
    });
}

TEST(DeviceSetupCommandBuilder, DisplayCameraAccessPointLanguageWarningAndTrainingFrames) {
    // The language value stays 01 under all three protocols. Only the lead byte (AB or EA) and the
    // byte after 7B (80 or 01) change.
    const auto english = DeviceLangType::english;
    // Raise to wake ignores its second argument. Likes keep the low 16 bits, high byte first:
    // 70000 − 65536 = 4464 = 11 70, and -1 is FF FF. The eight heart-warning arguments are one
    // byte each, in order, so 180 is B4 and 40 is 28.
    expectRows({
        {"raise to wake ignores back home", b.setRaiseToWake(true, 99), hexFrame("AB 00 04 FF 77 80 01"),
         Meta::legacy(0x77)},
        {"raise to wake off", b.setRaiseToWake(false, 0), hexFrame("AB 00 04 FF 77 80 00"),
         Meta::legacy(0x77)},
        {"hourly measurement", b.setHourMeasure(true), hexFrame("AB 00 04 FF 78 80 01"), Meta::legacy(0x78)},
        {"take picture", b.setTakePicture(true), hexFrame("AB 00 04 FF 79 80 01"), Meta::legacy(0x79)},
        {"12-hour clock", b.setTimeFormatter(true), hexFrame("AB 00 04 FF 7C 80 01"), Meta::legacy(0x7C)},
        {"likes 1000", b.setShortVideoLikes(1000), hexFrame("AB 00 05 FF 8C 01 03 E8"), Meta::legacy(0x8C)},
        {"likes keep the low 16 bits", b.setShortVideoLikes(70000), hexFrame("AB 00 05 FF 8C 01 11 70"),
         Meta::legacy(0x8C)},
        {"negative likes keep the low 16 bits", b.setShortVideoLikes(-1), hexFrame("AB 00 05 FF 8C 01 FF FF"),
         Meta::legacy(0x8C)},
        {"SiChe wake screen", b.setSicheWakeScreenSettings(SicheWakeScreenSettings{true, 3}),
         hexFrame("EA 00 05 FF 77 01 01 03"), Meta::extended()},
        {"camera preview", b.sendCameraPreviewState(true), hexFrame("EA 00 04 00 15 04 01"),
         Meta::extended()},
        {"camera photo clamps", b.sendCameraPhotoState(1, -4, 999), hexFrame("EA 00 06 00 15 03 01 00 FF"),
         Meta::extended()},
        {"access point for video", b.openWifiAp(DeviceWifiApOpenReason::videoStream),
         hexFrame("EA 00 04 00 33 04 02"), Meta::extended()},
        {"access point for files", b.openWifiAp(DeviceWifiApOpenReason::transferFiles),
         hexFrame("EA 00 04 00 33 04 01"), Meta::extended()},
        {"access point without reason", b.openWifiAp(std::nullopt), hexFrame("EA 00 03 00 33 04"),
         Meta::extended()},
        {"close access point", b.closeWifiAp(), hexFrame("EA 00 03 00 33 05"), Meta::extended()},
        {"language AB 80", b.setLanguage(english, LanguageProtocol::legacyAb80),
         hexFrame("AB 00 04 FF 7B 80 01"), Meta::legacy(0x7B)},
        {"language EA 01", b.setLanguage(english, LanguageProtocol::rttEa01),
         hexFrame("EA 00 04 FF 7B 01 01"), Meta::extended()},
        {"language EA 80", b.setLanguage(english, LanguageProtocol::ea80), hexFrame("EA 00 04 FF 7B 80 01"),
         Meta::extended()},
        {"last language", b.setLanguage(DeviceLangType::ukrainian, LanguageProtocol::ea80),
         hexFrame("EA 00 04 FF 7B 80 1D"), Meta::extended()},
        {"heart warning by values", b.setHeartHealthWarning(true, 180, false, 40, 100, true, 45, 255),
         hexFrame("EA 00 0B FF A0 01 01 B4 00 28 64 01 2D FF"), Meta::extended()},
        {"heart warning by settings",
         b.setHeartHealthWarning(HeartHealthWarningSettings{true, 180, false, 40, 100, true, 45, 255}),
         hexFrame("EA 00 0B FF A0 01 01 B4 00 28 64 01 2D FF"), Meta::extended()},
        {"training all on", b.setTraining(true, true, true, true), hexFrame("EA 00 07 00 01 01 01 01 01 01"),
         Meta::extended()},
        {"training by settings", b.setPhysicalTraining(PhysicalTrainingSettings{true, false, false, true}),
         hexFrame("EA 00 07 00 01 01 01 00 00 01"), Meta::extended()},
    });
}

TEST(DeviceSetupCommandBuilder, WeatherFrames) {
    // Each hourly entry is six bytes. The code sits in the high nibble with the sign (1 if
    // negative) in the low nibble, then come the temperature magnitude, two wind bytes, humidity,
    // and the UV index repeated per hour. So {5, -12, 270, 80} with UV 4 gives 51 0C 01 0E 50 04.
    const std::vector<WeatherHourlyModel> twoHours = {{5, -12, 270, 80}, {1, 3, 0, 255}};
    auto threeHours = twoHours;
    threeHours.push_back({2, 127, 360, 0});
    // The daily pair holds the code and sign nibbles, then the magnitude of the truncated mean.
    // (-3+5)/2 = 1 gives 30 01; (-5-4)/2 = -4 gives 31 04; (-1+0)/2 = 0 gives 30 00 with no sign.
    // Across these rows, frames up to 20 bytes go in one write and frames of 21 bytes or more are
    // packetized.
    expectRows({
        {"seven days: code 3, -3 to 5 averages 1", b.sendWeather7Days(week({3, "-3", "5"})),
         hexFrame("AB 00 11 FF 7E 80 30 01 00 00 00 00 00 00 00 00 00 00 00 00"), Meta::legacy(0x7E)},
        {"-5 to -4 averages -4 with the sign set", b.sendWeather7Days(week({3, "-5", "-4"})),
         hexFrame("AB 00 11 FF 7E 80 31 04 00 00 00 00 00 00 00 00 00 00 00 00"), Meta::legacy(0x7E)},
        {"-1 to 0 averages 0 without a sign", b.sendWeather7Days(week({3, "-1", "0"})),
         hexFrame("AB 00 11 FF 7E 80 30 00 00 00 00 00 00 00 00 00 00 00 00 00"), Meta::legacy(0x7E)},
        {"the code keeps 4 bits; a plus sign reads", b.sendWeather7Days(week({0x1F, "+10", "+20"})),
         hexFrame("AB 00 11 FF 7E 80 F0 0F 00 00 00 00 00 00 00 00 00 00 00 00"), Meta::legacy(0x7E)},
        {"a decimal point or a blank reads as 0", b.sendWeather7Days(week({2, "1.5", " 9"})),
         hexFrame("AB 00 11 FF 7E 80 20 00 00 00 00 00 00 00 00 00 00 00 00 00"), Meta::legacy(0x7E)},
        {"high and low", b.sendWeatherHighLow(week({3, "-7", "12"})),
         hexFrame("AB 00 11 FF 88 80 0C 87 00 00 00 00 00 00 00 00 00 00 00 00"), Meta::legacy(0x88)},
        {"city of 15 bytes is packetized", b.sendWeatherCity(text(15)),
         hexFrame("EA 00 13 FF 7E 01 0F", text(15)), Meta::extended(true)},
        {"city of 13 bytes fits one write", b.sendWeatherCity(text(13)),
         hexFrame("EA 00 11 FF 7E 01 0D", text(13)), Meta::extended()},
        {"empty city", b.sendWeatherCity(""), hexFrame("EA 00 04 FF 7E 01 00"), Meta::extended()},
        {"city of 255 bytes", b.sendWeatherCity(text(255)), hexFrame("EA 01 03 FF 7E 01 FF", text(255)),
         Meta::extended(true)},
        {"UV and pressure", b.sendWeatherUVPressure(7, 1013), hexFrame("AB 00 07 FF 8A 80 07 03 F5 00"),
         Meta::legacy(0x8A)},
        {"no hours never reads the UV index", b.sendWeatherExpand({}, 999, 6),
         hexFrame("EA 00 05 FF 7E 02 00 06"), Meta::extended()},
        {"two hours fit one write", b.sendWeatherExpand(twoHours, 4, 0),
         hexFrame("EA 00 11 FF 7E 02 02 00 51 0C 01 0E 50 04 10 03 00 00 FF 04"), Meta::extended()},
        {"three hours are packetized", b.sendWeatherExpand(threeHours, 4, 0),
         hexFrame("EA 00 17 FF 7E 02 03 00 51 0C 01 0E 50 04 10 03 00 00 FF 04 20 7F 01 68 00 04"),
         Meta::extended(true)},
        {"negative altitude", b.sendWeatherPressureAltitude({1000}, -120, 14, 5),
         hexFrame("AB 00 0A FF E4 80 0E 05 00 00 78 03 E8"), Meta::legacy(0xE4)},
        {"no pressures", b.sendWeatherPressureAltitude({}, 0, 23, 59),
         hexFrame("AB 00 08 FF E4 80 17 3B 01 00 00"), Meta::legacy(0xE4)},
        {"five pressures are packetized", b.sendWeatherPressureAltitude({1, 2, 3, 4, 65535}, 65535, 0, 0),
         hexFrame("AB 00 12 FF E4 80 00 00 01 FF FF 00 01 00 02 00 03 00 04 FF FF"),
         Meta::legacy(0xE4).packetizedToo()},
        {"weather switch", b.sendWeatherSwitch(true), hexFrame("FF 00 04 00 7E 01 01"), Meta::unmatched()},
        {"Fahrenheit", b.setDefaultWeatherUnit(true), hexFrame("AB 00 04 FF EF 80 01"), Meta::legacy(0xEF)},
    });
}

TEST(DeviceSetupCommandBuilder, NotificationQueryQrCodeAndMaintenanceFrames) {
    const auto berlin = TimeZone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    const auto at = [](std::int64_t seconds) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    };
    // Born 1990-06-15, synced 2025-03-01: 35 by calendar years.
    const UserInfoModel user{645451200.0, 175, 70, 0, 8000, 0, 0, 1, 1234, true};
    // The goal goes out in truncated thousands: 8000 becomes 08, 255999 becomes FF, and 256000 is
    // refused. Height and weight are single bytes (175 is AF, 90 is 5A), and the byte at index 7
    // is the age.
    const UserInfoModel imperial{645451200.0, 180, 90, 1, 255999, 1, 1, 0, 0, false};
    // Notification IDs clamp to one byte: -3 becomes 00 and 400 becomes FF. A QR frame is the type
    // byte and then the text, so 14 bytes make a 20-byte frame and 15 make 21, which is
    // packetized.
    expectRows({
        {"snapchat on", b.setNotification(NotifyType::snapchat, true), hexFrame("AB 00 05 FF 72 80 1A 01"),
         Meta::legacy(0x72)},
        {"last source", b.setNotification(NotifyType::tilvaraProDel, false),
         hexFrame("AB 00 05 FF 72 80 23 00"), Meta::legacy(0x72)},
        {"message ID -3 clamps to 0", b.setNotification(-3, true), hexFrame("AB 00 05 FF 72 80 00 01"),
         Meta::legacy(0x72)},
        {"message ID 400 clamps to 255", b.setNotification(400, true), hexFrame("AB 00 05 FF 72 80 FF 01"),
         Meta::legacy(0x72)},
        {"message options", b.setMessageNotify(true, false, true), hexFrame("EA 00 06 FF 72 01 01 00 01"),
         Meta::extended()},
        {"battery", b.getBatteryLevel(), hexFrame("AB 00 04 FF 91 80 01"), Meta::query(0x91)},
        {"version on connect", b.getVersion(true), hexFrame("AB 00 05 FF 92 80 01 01"), Meta::query(0x92)},
        {"version", b.getVersion(false), hexFrame("AB 00 05 FF 92 80 01 00"), Meta::query(0x92)},
        {"version 2", b.getVersionV2(), hexFrame("AB 00 04 FF 9B 80 01"), Meta::query(0x9B)},
        {"serial number", b.getDeviceSN(), hexFrame("AB 00 03 FF AA 80"), Meta::query(0xAA)},
        {"find", b.findDevice(), hexFrame("AB 00 03 FF 71 80"), Meta::legacy(0x71)},
        {"factory reset", b.factoryReset(), hexFrame("AB 00 03 FF FF 80"), Meta::legacy(0xFF)},
        {"firmware loader", b.sendEnterISP(), hexFrame("AB 00 04 FF 25 80 01"), Meta::legacy(0x25)},
        {"heartbeat reply", b.sendRespondHeartBeat(), hexFrame("EA 00 03 00 0B 02"), Meta::extended()},
        {"QR code of 14 bytes fits one write", b.sendQRCode(text(14), 2),
         hexFrame("AB 00 11 FF A8 02", text(14)), Meta::unmatched()},
        {"QR code of 15 bytes is packetized", b.sendQRCode(text(15), 2),
         hexFrame("AB 00 12 FF A8 02", text(15)), Meta::unmatched(true)},
        {"empty QR code", b.sendQRCode("", 7), hexFrame("AB 00 03 FF A8 07"), Meta::unmatched()},
        {"user info", b.syncUserInfo(user, at(1740830400), *berlin),
         hexFrame("AB 00 0C FF 74 80 46 23 AF 46 00 08 01 00 01"), Meta::legacy(0x74)},
        {"user info, other units", b.syncUserInfo(imperial, at(1740830400), *berlin),
         hexFrame("AB 00 0C FF 74 80 46 23 B4 5A 01 FF 00 01 00"), Meta::legacy(0x74)},
        {"sync end", b.synchronizeInfoEnd(1, 0, 513), hexFrame("EA 00 07 00 02 01 01 00 02 01"),
         Meta::extended()},
        {"sync end, largest checksum", b.synchronizeInfoEnd(0, 1, 0xED8A),
         hexFrame("EA 00 07 00 02 01 00 01 ED 8A"), Meta::extended()},
    });
}

TEST(DeviceSetupCommandBuilder, UserAgeCountsCalendarYearsInTheGivenZone) {
    // 1990-12-31 23:30 UTC is already 1991 in Berlin.
    const UserInfoModel user{662686200.0, 170, 60, 0, 0, 0, 0, 0, 0, false};
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1740830400));
    // The same birth instant falls in the next calendar year in Berlin, so the age byte there
    // counts one year fewer than in UTC.
    EXPECT_EQ(b.syncUserInfo(user, now, *TimeZone::named("Europe/Berlin")).data[7], 34);
    EXPECT_EQ(b.syncUserInfo(user, now, *TimeZone::named("UTC")).data[7], 35);
}

TEST(DeviceSetupCommandBuilder, RefusesWhatTheFrameCannotCarry) {
    const auto utc = *TimeZone::named("UTC");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1740830400));
    // A birth time after now would make the age negative, so this case must be refused.
    const auto futureBirth = UserInfoModel{1e10, 0, 0, 0, 0, 0, 0, 0, 0, false};
    const auto hugeGoal = UserInfoModel{645451200.0, 0, 0, 0, 256000, 0, 0, 0, 0, false};
    const auto nanBirth =
        UserInfoModel{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0, 0, 0, 0, false};
    const auto farBirth = UserInfoModel{-1e12, 0, 0, 0, 0, 0, 0, 0, 0, false};
    // Each entry is a value its field cannot hold. Every call must throw protocolInvalid instead
    // of clamping or wrapping the way the alarm, notification and camera fields do.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"interval 256", [] { b.setHeartRateOrViewReminder(1, 256); }},
        {"minutes -1", [] { b.setExerciseDurationRemind(-1); }},
        {"count 64-bit max", [] { b.setActivityCountRemind(kMax); }},
        {"switch mask 256", [] { b.setHealthReminderSwitches(256, 0); }},
        {"warning limit -1", [] { b.setHeartHealthWarning(true, -1, false, 0, 0, false, 0, 0); }},
        {"six days", [] { b.sendWeather7Days(std::vector<WeatherDailyModel>(6)); }},
        {"eight days of highs", [] { b.sendWeatherHighLow(std::vector<WeatherDailyModel>(8)); }},
        {"city of 256 bytes", [] { b.sendWeatherCity(text(256)); }},
        {"UV 256", [] { b.sendWeatherUVPressure(256, 0); }},
        {"pressure 65536", [] { b.sendWeatherUVPressure(0, 65536); }},
        {"256 hours", [] { b.sendWeatherExpand(std::vector<WeatherHourlyModel>(256), 0, 0); }},
        {"start hour -1", [] { b.sendWeatherExpand({}, 0, -1); }},
        {"UV -1 with hours", [] { b.sendWeatherExpand({WeatherHourlyModel{}}, -1, 0); }},
        {"wind 65536",
         [] {
             b.sendWeatherExpand({WeatherHourlyModel{0, 0, 65536, 0}}, 0, 0);
         }},
        {"humidity 256",
         [] {
             b.sendWeatherExpand({WeatherHourlyModel{0, 0, 0, 256}}, 0, 0);
         }},
        {"altitude 65536", [] { b.sendWeatherPressureAltitude({}, 65536, 0, 0); }},
        {"altitude 64-bit min", [] { b.sendWeatherPressureAltitude({}, kMin, 0, 0); }},
        {"pressure -1", [] { b.sendWeatherPressureAltitude({-1}, 0, 0, 0); }},
        {"32764 pressures", [] { b.sendWeatherPressureAltitude(std::vector<std::int64_t>(32764), 0, 0, 0); }},
        {"update hour 256", [] { b.sendWeatherPressureAltitude({}, 0, 256, 0); }},
        {"QR code of 65533 bytes", [] { b.sendQRCode(text(65533), 0); }},
        {"age below 0", [&] { b.syncUserInfo(futureBirth, now, utc); }},
        {"goal 256000", [&] { b.syncUserInfo(hugeGoal, now, utc); }},
        {"birthday not a number", [&] { b.syncUserInfo(nanBirth, now, utc); }},
        {"birthday beyond the clock", [&] { b.syncUserInfo(farBirth, now, utc); }},
        {"sync type 256", [] { b.synchronizeInfoEnd(256, 0, 0); }},
        {"checksum 65536", [] { b.synchronizeInfoEnd(0, 0, 65536); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const auto error = errorOf(call);
        // The assertion returns from the whole test if a call yields no error, before the error is
        // dereferenced.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), QZBLEErrorCode::protocolInvalid);
    }
    // The largest values each frame can carry are accepted.
    EXPECT_EQ(
        b.sendWeatherPressureAltitude(std::vector<std::int64_t>(32763, 1), -65535, 255, 255).data.size(),
        2u * 32763 + 11);
    // 65532 text bytes plus 3 make a length field of 65535, so the frame is 65538 bytes; one more
    // byte is refused.
    EXPECT_EQ(b.sendQRCode(text(65532), 0).data.size(), 65538u);
}

TEST(WeatherTemperature, TextsReadAsDecimalIntegersOrZero) {
    // Only ASCII decimal integers with at most one leading sign parse. Anything else, including
    // values past the 64-bit range, yields 0 rather than a clamped value.
    const std::vector<std::pair<std::string, std::int64_t>> rows = {
        {"0", 0},
        {"17", 17},
        {"+17", 17},
        {"-17", -17},
        {"007", 7},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"+-1", 0},
        {"1.5", 0},
        {" 1", 0},
        {"1 ", 0},
        {"1e3", 0},
        {"\xD9\xA3", 0},  // an Arabic-Indic digit
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(parseWeatherTemperature(input), expected) << input;
}

// The mean truncates toward zero like C++ integer division, as the loop confirms against the plain
// formula for small inputs.
TEST(WeatherTemperature, AverageIsExactAtTheSixtyFourBitExtremes) {
    // Against the plain formula wherever it cannot overflow.
    for (std::int64_t a = -40; a <= 40; ++a)
        for (std::int64_t c = -40; c <= 40; ++c)
            ASSERT_EQ(truncatedAverage(a, c), (a + c) / 2) << a << " " << c;
    // At these extremes a + c would overflow, yet the mean must still be exact.
    EXPECT_EQ(truncatedAverage(kMax, kMax), kMax);
    EXPECT_EQ(truncatedAverage(kMin, kMin), kMin);
    EXPECT_EQ(truncatedAverage(kMax, kMin), 0);  // the sum is -1
    EXPECT_EQ(truncatedAverage(kMin, kMax), 0);
    EXPECT_EQ(truncatedAverage(kMax, kMax - 1), kMax - 1);
    EXPECT_EQ(truncatedAverage(kMin, kMin + 1), kMin + 1);
    EXPECT_EQ(truncatedAverage(kMax, 0), kMax / 2);
    EXPECT_EQ(truncatedAverage(kMin, 0), kMin / 2);
    EXPECT_EQ(truncatedAverage(kMin, -1), kMin / 2);  // -2^63 - 1 halved toward zero
}

TEST(WeatherTemperature, ExtremeTemperaturesClampToWhatTheByteCarries) {
    const auto max = std::to_string(kMax);
    const auto min = std::to_string(kMin);
    // Each day's pair, then the high-low pair, for temperatures no byte can hold.
    struct Row {
        std::string name;
        WeatherDailyModel day;
        std::string pair7;
        std::string highLow;
    };
    // Magnitudes cap at 127 with the sign kept, so 128 gives 7F and -130 gives a set sign with 7F,
    // rather than their low bits. kMin and kMax average to 0, giving 10 00 for the pair.
    const std::vector<Row> rows = {
        {"both 64-bit max", {1, max, max}, "10 7F", "7F 7F"},
        {"both 64-bit min", {1, min, min}, "11 7F", "FF FF"},
        {"min and max average -0.5", {1, min, max}, "10 00", "7F FF"},
        {"128 is shown as 127, not 0", {1, "128", "128"}, "10 7F", "7F 7F"},
        {"-130 is shown as -127, not -2", {1, "-130", "-130"}, "11 7F", "FF FF"},
        {"127 is kept", {1, "-127", "127"}, "10 00", "7F FF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto days = week(row.day);
        // Bytes 6 and 7 are the first day's pair, right after the six header bytes.
        EXPECT_EQ(hexString(ByteView(b.sendWeather7Days(days).data).subspan(6, 2)), row.pair7);
        EXPECT_EQ(hexString(ByteView(b.sendWeatherHighLow(days).data).subspan(6, 2)), row.highLow);
    }
    // Hours start at byte 8 and take six bytes each, so bytes 8–9 and 14–15 are the first two
    // hours' code-and-sign byte and magnitude: kMin gives 51 7F and kMax gives 50 7F.
    const auto hourly = b.sendWeatherExpand({{5, kMin, 0, 0}, {5, kMax, 0, 0}}, 0, 0).data;
    EXPECT_EQ(hexString(ByteView(hourly).subspan(8, 2)), "51 7F");
    EXPECT_EQ(hexString(ByteView(hourly).subspan(14, 2)), "50 7F");
}

}  // namespace
}  // namespace qzble

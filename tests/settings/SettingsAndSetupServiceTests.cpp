// The settings service and the host-built device setup service over a recording executor: the
// frames of each method in order, the first-failure stop and the conversions.

#include <gtest/gtest.h>

#include <memory>

#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/services/settings/DeviceSetupService.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/SettingsService.hpp"
#include "qzble/services/settings/UserInfoModel.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "qzble/support/TimeZone.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::errorOf;
using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;

// Ten flags packed low bit first into two masks: true,false,true,false,false,false,false,true
// gives bits 0, 2 and 7, which is 0x85, and the last pair true,false gives 0x01; the "switch
// masks" row with 0x85 and 0x01 checks that the same frame comes out.
const HealthReminderSwitches kSwitches{true, false, true, false, false, false, false, true, true, false};
// Many reminder setters send this switches frame first, before their own frame.
constexpr const char* kSwitchesFrame = "AB 00 05 FF A0 80 85 01";
// 22:00 to 07:30 gives the time bytes 16 00 07 1E, and the first three flags become the separate
// 01 00 01 switches frame.
const DoNotDisturbSettings kNight{true, false, true, 22, 0, 7, 30};
// 23:00 to 06:45 gives 17 00 06 2D in the range frame.
const SleepModeSettings kSleep{true, false, true, true, false, 23, 0, 6, 45};
// Reused by every alarm row, so its bytes 01 07 00 7F 00 follow the slot index in each expected
// alarm frame.
const AlarmSettings kAlarm{true, 7, 0, 0x7F, true, false};
// 09:00 to 18:00 every 45 minutes gives 01 09 00 12 00 2D.
const IntervalReminder kInterval{true, 9, 0, 18, 0, 45};
// The -1 and 300 are out of byte range on purpose: the expected frames show them clamped to 00 and
// FF, where wrapping would have given FF and 2C.
const AppointmentReminder kAppointment{true, -1, 300, 70, 127};
// Gives the bytes 02 01 08 0F 3E that follow the type byte in each composite reminder frame.
const AppointedReminder kAppointed{true, 2, 8, 15, 0x3E};

// A named call and the hex frames it must add to the executor; an empty list means the call must
// send nothing.
struct Row {
    std::string name;
    std::function<void()> call;
    std::vector<std::string> frames;
};

// All rows share one executor and run in order, so each row is judged only on the frames added
// since the row before it.
template <class Make>
void expectRows(Make makeRows) {
    auto executor = std::make_shared<RecordingExecutor>();
    const std::vector<Row> rows = makeRows(executor);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Frame count taken before the call; everything recorded after this index belongs to the
        // current row.
        const auto before = executor->frames().size();
        row.call();
        const auto all = executor->frames();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  row.frames);
    }
}

// Covers each SettingsService setter, including which ones send the reminder switches first and
// which send two frames in a fixed order.
TEST(SettingsService, EachMethodSendsItsFramesInOrder) {
    expectRows([](const std::shared_ptr<RecordingExecutor>& executor) {
        // Held by shared_ptr so every row's lambda can capture it by value and still call the same
        // service.
        auto s = std::make_shared<SettingsService>(executor);
        return std::vector<Row>{
            {"language defaults to EA 80", [s] { s->setLanguage(DeviceLangType::english); },
             hxs({"EA 00 04 FF 7B 80 01"})},
            {"language in a chosen form",
             [s] { s->setLanguage(DeviceLangType::german, LanguageProtocol::rttEa01); },
             hxs({"EA 00 04 FF 7B 01 08"})},
            {"raise to wake alone", [s] { s->setRaiseToWake(true, std::nullopt); },
             hxs({"AB 00 04 FF 77 80 01"})},
            {"raise to wake with SiChe settings",
             [s] {
                 // Raise to wake sends its own frame first, then a second frame built from the
                 // SiChe settings (true becomes 01, 2 becomes 02).
                 s->setRaiseToWake(false, SicheWakeScreenSettings{true, 2});
             },
             hxs({"AB 00 04 FF 77 80 00", "EA 00 05 FF 77 01 01 02"})},
            {"light screen ignores back home", [s] { s->setLightScreen(true, 5); },
             hxs({"AB 00 04 FF 77 80 01"})},
            {"12-hour clock off", [s] { s->set12HourSwitch(false); }, hxs({"AB 00 04 FF 7C 80 00"})},
            {"hourly measure", [s] { s->setHourlyMeasure(true); }, hxs({"AB 00 04 FF 78 80 01"})},
            {"likes", [s] { s->setShortVideoLikes(1000); }, hxs({"AB 00 05 FF 8C 01 03 E8"})},
            {"do-not-disturb: switches, then time", [s] { s->setDoNotDisturb(kNight); },
             hxs({"EA 00 05 FF 76 01 00 01", "AB 00 08 FF 76 80 01 16 00 07 1E"})},
            {"sleep: range, then switches", [s] { s->setSleepMode(kSleep); },
             hxs({"AB 00 08 FF 7F 80 01 17 00 06 2D", "EA 00 07 FF 7F 01 00 01 01 00"})},
            {"sleep switches alone", [s] { s->setSleepModeSwitches(kSleep); },
             hxs({"EA 00 07 FF 7F 01 00 01 01 00"})},
            {"heart warning",
             [s] {
                 // 170 appears as AA, 40 as 28, 90 as 5A and 80 as 50; each flag takes one byte
                 // ahead of its values.
                 s->setHeartHealthWarning({true, 170, true, 40, 90, false, 40, 80});
             },
             hxs({"EA 00 0B FF A0 01 01 AA 01 28 5A 00 28 50"})},
            {"training",
             [s] {
                 // Each of the four flags becomes one byte in the same order:
                 // false,true,true,false gives 00 01 01 00.
                 s->setPhysicalTraining({false, true, true, false});
             },
             hxs({"EA 00 07 00 01 01 00 01 01 00"})},
            {"one alarm", [s] { s->setAlarm(4, kAlarm); }, hxs({"AB 00 09 FF 73 80 04 01 07 00 7F 00"})},
            {"alarms take their positions",
             [s] {
                 // Each alarm takes its position in the list as its slot byte: 00, 01, 02.
                 s->setAlarms({kAlarm, kAlarm, kAlarm});
             },
             hxs({"AB 00 09 FF 73 80 00 01 07 00 7F 00", "AB 00 09 FF 73 80 01 01 07 00 7F 00",
                  "AB 00 09 FF 73 80 02 01 07 00 7F 00"})},
            {"no alarms send nothing", [s] { s->setAlarms({}); }, {}},
            {"alarm query", [s] { s->getAlarms(); }, hxs({"AB 00 03 FF 73 02"})},
            {"switches alone", [s] { s->setReminderSwitches(kSwitches); }, hxs({kSwitchesFrame})},
            {"sedentary", [s] { s->setSedentaryReminder(kSwitches, kInterval); },
             hxs({kSwitchesFrame, "AB 00 09 FF 75 80 01 09 00 12 00 2D"})},
            {"drink water", [s] { s->setDrinkWaterReminder(kSwitches, kInterval); },
             hxs({kSwitchesFrame, "AB 00 09 FF 53 80 01 09 00 12 00 2D"})},
            {"heart rate", [s] { s->setHeartRateReminder(kSwitches, 30); },
             hxs({kSwitchesFrame, "AB 00 04 FF 9F 01 1E"})},
            {"overlook", [s] { s->setOverlookReminder(kSwitches, 20); },
             hxs({kSwitchesFrame, "AB 00 04 FF 9F 02 14"})},
            {"sport clamps the appointment", [s] { s->setSportReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 00 00 01 FF 46 7F"})},
            {"medicine", [s] { s->setMedicineReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 01 00 01 FF 46 7F"})},
            {"book", [s] { s->setBookReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 02 00 01 FF 46 7F"})},
            {"travel", [s] { s->setTravelReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 03 00 01 FF 46 7F"})},
            {"exercise duration: no switches", [s] { s->setExerciseDuration(30); },
             hxs({"AB 00 04 FF 9F 03 1E"})},
            {"activities: no switches", [s] { s->setNumberOfActivities(5); }, hxs({"AB 00 04 FF 9F 04 05"})},
            {"manual checksum answer", [s] { s->respondSettingsCrc(0, 1, 0xED8A); },
             hxs({"EA 00 07 00 02 01 00 01 ED 8A"})},
        };
    });
}

// Slot indexes are one byte, so positions beyond 255 must stick at 255 instead of wrapping back to
// 0.
TEST(SettingsService, AlarmPositionsPastTheLastSlotAreClampedNotWrapped) {
    auto executor = std::make_shared<RecordingExecutor>();
    SettingsService service(executor);
    // 257 alarms give positions 0 through 256, and one frame is still sent for each.
    service.setAlarms(std::vector<AlarmSettings>(257, kAlarm));
    const auto sent = executor->frames();
    ASSERT_EQ(sent.size(), 257u);
    EXPECT_EQ(sent[254], hx("AB 00 09 FF 73 80 FE 01 07 00 7F 00"));
    EXPECT_EQ(sent[255], hx("AB 00 09 FF 73 80 FF 01 07 00 7F 00"));
    // Position 256 would be 00 if it wrapped; it clamps to FF and repeats slot 255.
    EXPECT_EQ(sent[256], hx("AB 00 09 FF 73 80 FF 01 07 00 7F 00"));  // not slot 0
}

// `failAt` is the zero-based index of the command that fails, so the recorded count is that index
// plus one and shows that nothing is sent after the failure.
TEST(SettingsService, StopsAtTheFirstFailure) {
    // `sent` is the number of commands expected to reach the executor, the failed one included.
    struct Case {
        std::string name;
        std::size_t failAt;
        std::function<void(SettingsService&)> call;
        std::size_t sent;
    };
    const std::vector<Case> cases = {
        {"second of three alarms", 1,
         [](auto& s) {
             s.setAlarms({kAlarm, kAlarm, kAlarm});
         },
         2},
        {"switches before a reminder", 0, [](auto& s) { s.setSedentaryReminder(kSwitches, kInterval); }, 1},
        {"do-not-disturb switches", 0, [](auto& s) { s.setDoNotDisturb(kNight); }, 1},
        {"SiChe frame after raise to wake", 1,
         [](auto& s) { s.setRaiseToWake(true, SicheWakeScreenSettings{}); }, 2},
    };
    // A fresh executor for each case keeps failAt and the command counts apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto executor = std::make_shared<RecordingExecutor>();
        // A failure built from the case name, so the comparison also shows that this exact error
        // comes back and not some other one.
        const auto failure = QZBLEError::writeFailedMessage(c.name);
        executor->failAt(c.failAt, failure);
        SettingsService service(executor);
        // The service must rethrow the executor's own error and not replace it.
        EXPECT_EQ(errorOf([&] { c.call(service); }), failure);
        EXPECT_EQ(executor->commands().size(), c.sent);
    }
}

// Values that cannot fit their field must be refused with protocolInvalid: 256 and 1000 exceed one
// byte, -1 is negative, and 65536 exceeds 16 bits.
TEST(SettingsService, OutOfRangeArgumentsAreRefusedBeforeAnythingIsSent) {
    auto executor = std::make_shared<RecordingExecutor>();
    SettingsService service(executor);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { service.setHeartRateReminder(kSwitches, 256); },
             [&] { service.setOverlookReminder(kSwitches, -1); },
             [&] { service.setExerciseDuration(1000); },
             [&] { service.respondSettingsCrc(0, 1, 65536); },
         }) {
        EXPECT_EQ(errorOf(call)->code(), QZBLEErrorCode::protocolInvalid);
    }
    // No frame at all was sent, not even the switches frame that some of these calls would send
    // first.
    EXPECT_TRUE(executor->commands().empty());
}

// Fixed inputs for the setup service; the rows match the SettingsService rows wherever both
// services have the same method.
TEST(DeviceSetupService, EveryMethodSendsTheBuilderFrames) {
    // A named zone and a fixed instant keep the user-info frame the same on every run.
    const auto berlin = *TimeZone::named("Europe/Berlin");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1740830400));
    // In the expected frame 175 appears as AF and 70 as 46.
    const UserInfoModel user{645451200.0, 175, 70, 0, 8000, 0, 0, 1, 0, false};
    // Seven identical days, so each per-day pair repeats seven times; the low "-3" appears as 83,
    // which is 3 with the top bit set and not FD.
    const std::vector<WeatherDailyModel> week(7, WeatherDailyModel{3, "-3", "5"});
    expectRows([&](const std::shared_ptr<RecordingExecutor>& executor) {
        // Built as const: the setters are called on a const service, and each [=] lambda holds its
        // own copy of the service over the same executor.
        const DeviceSetupService s(executor, DeviceSetupCommandBuilder());
        // 06:30 appears as 06 1E, and the first field 1 is also the slot byte in the frame.
        const TimeAlertModel alert{1, true, 6, 30, 0x1F, 0};
        return std::vector<Row>{
            // Alarms and reminders.
            {"device alarm", [=] { s.setAlarm(alert); }, hxs({"AB 00 09 FF 73 80 01 01 06 1E 1F 00"})},
            {"indexed alarm", [=] { s.setAlarm(2, kAlarm); }, hxs({"AB 00 09 FF 73 80 02 01 07 00 7F 00"})},
            {"device alarms in order",
             [=] {
                 // The slot byte comes from each model's own first field (01, 02), not from its
                 // place in the list.
                 s.setAlarms({alert, TimeAlertModel{2, false, 7, 0, 0, 1}});
             },
             hxs({"AB 00 09 FF 73 80 01 01 06 1E 1F 00", "AB 00 09 FF 73 80 02 00 07 00 00 01"})},
            {"no device alarms", [=] { s.setAlarms({}); }, {}},
            {"alarm query", [=] { s.getAlarms(); }, hxs({"AB 00 03 FF 73 02"})},
            {"sedentary", [=] { s.setSedentaryReminder(kInterval); },
             hxs({"AB 00 09 FF 75 80 01 09 00 12 00 2D"})},
            {"sedentary with switches", [=] { s.setSedentaryReminder(kSwitches, kInterval); },
             hxs({kSwitchesFrame, "AB 00 09 FF 75 80 01 09 00 12 00 2D"})},
            {"drink water", [=] { s.setDrinkWaterReminder(kInterval); },
             hxs({"AB 00 09 FF 53 80 01 09 00 12 00 2D"})},
            {"drink water with switches", [=] { s.setDrinkWaterReminder(kSwitches, kInterval); },
             hxs({kSwitchesFrame, "AB 00 09 FF 53 80 01 09 00 12 00 2D"})},
            {"heart rate", [=] { s.setHeartRateReminder(60); }, hxs({"AB 00 04 FF 9F 01 3C"})},
            {"heart rate with switches", [=] { s.setHeartRateReminder(kSwitches, 60); },
             hxs({kSwitchesFrame, "AB 00 04 FF 9F 01 3C"})},
            {"overlooking", [=] { s.setOverlookingReminder(20); }, hxs({"AB 00 04 FF 9F 02 14"})},
            {"overlooking with switches", [=] { s.setOverlookingReminder(kSwitches, 20); },
             hxs({kSwitchesFrame, "AB 00 04 FF 9F 02 14"})},
            {"composite",
             [=] {
                 // The type byte 00 and the index byte 02 come straight from the first two fields.
                 s.setCompositeReminder(AppointedRemind{0, 2, true, 8, 15, 0x3E});
             },
             hxs({"AB 00 08 FF 9E 00 02 01 08 0F 3E"})},
            {"composite with switches",
             [=] {
                 // With enable false every value byte is 00, but the frame is still sent after the
                 // switches.
                 s.setCompositeReminder(kSwitches, AppointedRemind{1, 0, false, 0, 0, 0});
             },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 01 00 00 00 00 00"})},
            {"sport is composite type 0", [=] { s.setSportReminder(kAppointed); },
             hxs({"AB 00 08 FF 9E 00 02 01 08 0F 3E"})},
            {"medicine", [=] { s.setMedicineReminder(kAppointed); },
             hxs({"AB 00 08 FF 9E 01 02 01 08 0F 3E"})},
            {"book", [=] { s.setBookReminder(kAppointed); }, hxs({"AB 00 08 FF 9E 02 02 01 08 0F 3E"})},
            {"travel", [=] { s.setTravelReminder(kAppointed); }, hxs({"AB 00 08 FF 9E 03 02 01 08 0F 3E"})},
            {"sport with switches", [=] { s.setSportReminder(kSwitches, kAppointed); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 00 02 01 08 0F 3E"})},
            {"medicine with switches", [=] { s.setMedicineReminder(kSwitches, kAppointed); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 01 02 01 08 0F 3E"})},
            {"book with switches", [=] { s.setBookReminder(kSwitches, kAppointed); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 02 02 01 08 0F 3E"})},
            {"travel with switches", [=] { s.setTravelReminder(kSwitches, kAppointed); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 03 02 01 08 0F 3E"})},
            {"sport appointment clamps", [=] { s.setSportReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 00 00 01 FF 46 7F"})},
            {"medicine appointment", [=] { s.setMedicineReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 01 00 01 FF 46 7F"})},
            {"book appointment", [=] { s.setBookReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 02 00 01 FF 46 7F"})},
            {"travel appointment: hour 300, index -1", [=] { s.setTravelReminder(kSwitches, kAppointment); },
             hxs({kSwitchesFrame, "AB 00 08 FF 9E 03 00 01 FF 46 7F"})},
            {"switch masks", [=] { s.setHealthReminderSwitches(0x85, 0x01); }, hxs({kSwitchesFrame})},
            {"switches", [=] { s.setHealthReminderSwitches(kSwitches); }, hxs({kSwitchesFrame})},
            {"exercise duration", [=] { s.setExerciseDuration(30); }, hxs({"AB 00 04 FF 9F 03 1E"})},
            {"exercise duration remind", [=] { s.setExerciseDurationRemind(30); },
             hxs({"AB 00 04 FF 9F 03 1E"})},
            {"activities", [=] { s.setNumberOfActivities(8); }, hxs({"AB 00 04 FF 9F 04 08"})},
            {"activity count", [=] { s.setActivityCountRemind(8); }, hxs({"AB 00 04 FF 9F 04 08"})},
            // Quiet hours, sleep, display, camera, language, user info.
            {"legacy window",
             [=] {
                 // The five fields pass straight through as 01 01 02 03 04.
                 s.setDoNotDisturb(IgnoreModel{true, 1, 2, 3, 4});
             },
             hxs({"AB 00 08 FF 76 80 01 01 02 03 04"})},
            {"do-not-disturb: mode, then time", [=] { s.setDoNotDisturb(kNight); },
             hxs({"EA 00 05 FF 76 01 00 01", "AB 00 08 FF 76 80 01 16 00 07 1E"})},
            {"do-not-disturb switches", [=] { s.setDoNotDisturb(true, true); },
             hxs({"EA 00 05 FF 76 01 01 01"})},
            {"sleep range",
             [=] {
                 // A disabled range still sends its times: 22:00 becomes 16 00 and 06:00 becomes
                 // 06 00, behind 00 for the flag.
                 s.setSleepTimeRange(SleepTimeRangeModel{false, 22, 0, 6, 0});
             },
             hxs({"AB 00 08 FF 7F 80 00 16 00 06 00"})},
            {"sleep settings", [=] { s.setSleepSettings(false, true, false, true); },
             hxs({"EA 00 07 FF 7F 01 00 01 00 01"})},
            {"sleep: range, then switches", [=] { s.setSleepMode(kSleep); },
             hxs({"AB 00 08 FF 7F 80 01 17 00 06 2D", "EA 00 07 FF 7F 01 00 01 01 00"})},
            {"sleep switches", [=] { s.setSleepModeSwitches(kSleep); },
             hxs({"EA 00 07 FF 7F 01 00 01 01 00"})},
            {"heart warning by values",
             [=] { s.setHeartHealthWarning(true, 170, true, 40, 90, false, 40, 80); },
             hxs({"EA 00 0B FF A0 01 01 AA 01 28 5A 00 28 50"})},
            {"heart warning by settings",
             [=] {
                 s.setHeartHealthWarning({true, 170, true, 40, 90, false, 40, 80});
             },
             hxs({"EA 00 0B FF A0 01 01 AA 01 28 5A 00 28 50"})},
            {"training", [=] { s.setTraining(true, false, true, false); },
             hxs({"EA 00 07 00 01 01 01 00 01 00"})},
            {"physical training",
             [=] {
                 s.setPhysicalTraining({true, false, true, false});
             },
             hxs({"EA 00 07 00 01 01 01 00 01 00"})},
            {"raise to wake alone", [=] { s.setRaiseToWake(true, std::nullopt); },
             hxs({"AB 00 04 FF 77 80 01"})},
            {"raise to wake with SiChe",
             [=] {
                 // Here false becomes 00 and 9 becomes 09 in the second frame.
                 s.setRaiseToWake(true, SicheWakeScreenSettings{false, 9});
             },
             hxs({"AB 00 04 FF 77 80 01", "EA 00 05 FF 77 01 00 09"})},
            {"raise to wake ignores back home", [=] { s.setRaiseToWake(true, std::int64_t{7}); },
             hxs({"AB 00 04 FF 77 80 01"})},
            {"hour measure", [=] { s.setHourMeasure(false); }, hxs({"AB 00 04 FF 78 80 00"})},
            {"take picture", [=] { s.takePicture(true); }, hxs({"AB 00 04 FF 79 80 01"})},
            {"camera preview", [=] { s.sendCameraPreviewState(true); }, hxs({"EA 00 04 00 15 04 01"})},
            {"camera photo", [=] { s.sendCameraPhotoState(2, 0, 12); }, hxs({"EA 00 06 00 15 03 02 00 0C"})},
            {"time format", [=] { s.setTimeFormatter(true); }, hxs({"AB 00 04 FF 7C 80 01"})},
            {"language defaults to EA 80", [=] { s.setLanguage(DeviceLangType::english); },
             hxs({"EA 00 04 FF 7B 80 01"})},
            {"language AB 80", [=] { s.setLanguage(DeviceLangType::english, LanguageProtocol::legacyAb80); },
             hxs({"AB 00 04 FF 7B 80 01"})},
            {"user info", [=] { s.syncUserInfo(user, now, berlin); },
             hxs({"AB 00 0C FF 74 80 46 23 AF 46 00 08 01 00 01"})},
            {"sync end", [=] { s.synchronizeInfoEnd(1, 0, 513); }, hxs({"EA 00 07 00 02 01 01 00 02 01"})},
            // Weather, notifications, queries, QR code, maintenance.
            {"seven days", [=] { s.sendWeather7Days(week); },
             hxs({"AB 00 11 FF 7E 80 30 01 30 01 30 01 30 01 30 01 30 01 30 01"})},
            {"highs and lows", [=] { s.sendWeatherHighLow(week); },
             hxs({"AB 00 11 FF 88 80 05 83 05 83 05 83 05 83 05 83 05 83 05 83"})},
            {"city", [=] { s.sendWeatherCity("Rome"); }, hxs({"EA 00 08 FF 7E 01 04 52 6F 6D 65"})},
            {"UV and pressure", [=] { s.sendWeatherUVPressure(2, 990); },
             hxs({"AB 00 07 FF 8A 80 02 03 DE 00"})},
            {"hours",
             [=] {
                 // The hour list gives a count of 01 first; 270 appears as 01 0E and 80 as 50.
                 s.sendWeatherExpand({{5, -12, 270, 80}}, 4, 9);
             },
             hxs({"EA 00 0B FF 7E 02 01 09 51 0C 01 0E 50 04"})},
            {"pressures", [=] { s.sendWeatherPressureAltitude({1000}, -120, 14, 5); },
             hxs({"AB 00 0A FF E4 80 0E 05 00 00 78 03 E8"})},
            {"weather switch", [=] { s.setWeatherSwitch(true); }, hxs({"FF 00 04 00 7E 01 01"})},
            {"weather unit", [=] { s.setDefaultWeatherUnit(false); }, hxs({"AB 00 04 FF EF 80 00"})},
            {"notification", [=] { s.setNotification(NotifyType::snapchat, true); },
             hxs({"AB 00 05 FF 72 80 1A 01"})},
            {"message options", [=] { s.setMessageNotify(false, true, false); },
             hxs({"EA 00 06 FF 72 01 00 01 00"})},
            {"battery", [=] { s.getBatteryLevel(); }, hxs({"AB 00 04 FF 91 80 01"})},
            {"version", [=] { s.getVersion(true); }, hxs({"AB 00 05 FF 92 80 01 01"})},
            {"version 2", [=] { s.getVersionV2(); }, hxs({"AB 00 04 FF 9B 80 01"})},
            {"serial number", [=] { s.getDeviceSN(); }, hxs({"AB 00 03 FF AA 80"})},
            {"QR code", [=] { s.sendQRCode("ab", 1); }, hxs({"AB 00 05 FF A8 01 61 62"})},
            {"find", [=] { s.findDevice(); }, hxs({"AB 00 03 FF 71 80"})},
            {"factory reset", [=] { s.factoryReset(); }, hxs({"AB 00 03 FF FF 80"})},
            {"firmware loader", [=] { s.sendEnterISP(); }, hxs({"AB 00 04 FF 25 80 01"})},
            {"heartbeat reply", [=] { s.sendRespondHeartBeat(); }, hxs({"EA 00 03 00 0B 02"})},
        };
    });
}

// failAt counts commands across the executor's whole history, not per call, and a copy of the
// service writes to the same executor as the original.
TEST(DeviceSetupService, StopsAtTheFirstFailureAndCopiesShareTheExecutor) {
    auto executor = std::make_shared<RecordingExecutor>();
    const auto failure = QZBLEError::commandTimedOut(0x73);
    executor->failAt(1, failure);
    const DeviceSetupService service(executor, DeviceSetupCommandBuilder());
    // A copy of the service; the command counts below show that it shares the original's executor.
    const auto copy = service;
    const std::vector<TimeAlertModel> three(3, TimeAlertModel{});
    // The second of three alarms fails, so two commands are recorded.
    EXPECT_EQ(errorOf([&] { copy.setAlarms(three); }), failure);
    EXPECT_EQ(executor->commands().size(), 2u);

    // Index 2 is the third command overall, which is the switches frame sent first by the next
    // call.
    executor->failAt(2, failure);
    EXPECT_EQ(errorOf([&] { service.setTravelReminder(kSwitches, kAppointment); }), failure);
    // Two from the copy plus the failed switches frame gives three.
    EXPECT_EQ(executor->commands().size(), 3u);  // the switches frame failed: no reminder frame
}

}  // namespace
}  // namespace qzble

// The settings services driven end to end: a session executor over the transport's connection
// to the virtual wearable on the simulated radio, with the manual clock for time-outs.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/link/QZSessionCommandExecutor.hpp"
#include "qzble/link/QZSessionCommandGate.hpp"
#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/services/settings/ContactSettings.hpp"
#include "qzble/services/settings/DeviceService.hpp"
#include "qzble/services/settings/DeviceSetupService.hpp"
#include "qzble/services/settings/NotificationService.hpp"
#include "qzble/services/settings/QZWeatherReport.hpp"
#include "qzble/services/settings/ReminderSettings.hpp"
#include "qzble/services/settings/SettingsService.hpp"
#include "qzble/services/settings/SportService.hpp"
#include "qzble/services/settings/WeatherService.hpp"
#include "qzble/session/DeviceEventParser.hpp"
#include "settings/SettingsTestSupport.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableSettings.hpp"

namespace qzble::test {
namespace {

using namespace std::chrono_literals;
using settingstest::hx;
using settingstest::hxs;
using testing::hexFrame;

// SetUp scans for the one virtual wearable, connects a transport session to it and wraps that
// session's executor behind a gate. Each test then calls services directly on executor and checks
// the frames the wearable recorded.
class SettingsEndToEnd : public TransportTest {
  protected:
    void SetUp() override {
        wearable = sim::VirtualWearable::make(simulatedRadio);
        settings = sim::WearableSettings::install(wearable);
        QZScanOptions options;
        // No scan time-out: the stream is ended below by stopping the scan and reading it out.
        options.timeout = std::nullopt;
        auto scan = transport->scan(options);
        auto found = scan.next();
        ASSERT_TRUE(found);
        transport->stopScan();
        // Drains whatever the stopped scan still yields until the stream ends; only the first
        // result is used.
        while (scan.next()) {
        }
        device = *found;
        session.emplace(transport->connectSession(device, connectOptions()));
        // The gate is the fixture's own, so a test can close it with setActive(false) to make
        // later calls fail without writing.
        executor = std::make_shared<QZSessionCommandExecutor>(
            session->executor, gate, [] { return true; }, logger, true);
    }

    void TearDown() override {
        // Disconnects only if the session actually got a connection token.
        if (session && session->connectionToken) transport->disconnect(*session->connectionToken);
        TransportTest::TearDown();
    }

    /// Every frame the wearable received, as text, in order.
    std::vector<std::string> received() const {
        std::vector<std::string> out;
        for (const auto& frame : wearable->receivedFrames()) out.push_back(hexString(frame.rawData));
        return out;
    }

    /// Runs `call` on a task that sends one standard `command` the watch leaves unanswered; once
    /// the watch has it, moves the manual clock past the command's time-out and returns the error
    /// the call ended with.
    std::optional<QZBLEError> errorAfterTimeout(std::uint8_t command, std::function<void()> call) {
        // Counts this command's frames first, so frames sent earlier don't satisfy the wait below.
        const auto before = wearable->receivedFrames(0xAB, command).size();
        // The call runs on its own task because it blocks until the time-out; errorOf turns the
        // thrown QZBLEError into the task's value.
        async::Task<std::optional<QZBLEError>> task([call] { return settingstest::errorOf(call); });
        // Waits until the watch holds the command, so the clock steps below come after the call
        // has started waiting for its answer.
        EXPECT_TRUE(
            eventually(*queue, [&] { return wearable->receivedFrames(0xAB, command).size() > before; }));
        // Steps of 5 s until the call ends: one taken before the time-out was armed only moves time on.
        for (int step = 0; step < 4 && !task.isFinished(); ++step) {
            flush();
            clock->advance(5s);
            // Gives the task up to one real second per step to finish; the four steps cover at
            // most 20 s of manual time.
            eventually(
                *queue, [&] { return task.isFinished(); }, std::chrono::seconds(1));
        }
        // Empty if the call returned without throwing.
        return task.value();
    }

    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableSettings> settings;
    QZBLEDevice device;
    std::optional<QZBLETransportSession> session;
    std::shared_ptr<QZSessionCommandGate> gate = std::make_shared<QZSessionCommandGate>();
    std::shared_ptr<QZSessionCommandExecutor> executor;
};

TEST_F(SettingsEndToEnd, AlarmsSetOnTheWatchComeBackFromTheQuery) {
    // Three alarm slots are set, one frame each, followed by one query frame; received() lists the
    // host's writes in order.
    SettingsService service(executor);
    service.setAlarms(
        {{true, 6, 30, 0x1F, true, true}, {false, 22, 0, 0, true, false}, {true, 9, 5, 0, false, false}});
    service.getAlarms();

    EXPECT_EQ(received(), hxs({"AB 00 09 FF 73 80 00 01 06 1E 1F 01", "AB 00 09 FF 73 80 01 00 16 00 00 00",
                               "AB 00 09 FF 73 80 02 02 09 05 00 00", "AB 00 03 FF 73 02"}));
    // The watch answered with one frame per slot; they reach the inbound path, where the device
    // event parser reads them back into the settings the host sent.
    std::vector<IndexedAlarmSettings> reported;
    // Reads the inbound stream until three slots are parsed; frames the parser does not turn into
    // an alarms event are skipped.
    while (reported.size() < 3) {
        auto frame = session->rawDataStream.next();
        ASSERT_TRUE(frame);
        if (auto event = DeviceEventParser{}.parse(*frame))
            if (auto* alarms = event->get_if<QZBLEDeviceEvent::Alarms>())
                reported.insert(reported.end(), alarms->alarms.begin(), alarms->alarms.end());
    }
    EXPECT_EQ(reported, (std::vector<IndexedAlarmSettings>{{0, {true, 6, 30, 0x1F, true, true}},
                                                           {1, {false, 22, 0, 0, true, false}},
                                                           {2, {false, 9, 5, 0, false, false}}}));
}

TEST_F(SettingsEndToEnd, AnUnansweredAlarmQueryTimesOut) {
    // The watch never answers the query, so only the time-out can end the call, and the error
    // names command 0x73.
    wearable->neverAnswer(0xAB, 0x73);
    SettingsService service(executor);
    EXPECT_EQ(errorAfterTimeout(0x73, [&] { service.getAlarms(); }), QZBLEError::commandTimedOut(0x73));
}

TEST_F(SettingsEndToEnd, WeatherReachesTheWatchWholeInOrder) {
    QZWeatherDay today{12, -3, 2, 5, 1013, {}};
    // Twenty-four hourly entries: the hourly 0x7E frame grows by 6 bytes per hour and the 0xE4
    // frame by 2 per hour.
    for (int h = 0; h < 24; ++h) today.hours.push_back({h - 3, 2, 60, 180, 1000 + h});
    WeatherService service(executor, Calendar(*TimeZone::named("UTC")), [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1740832496));
    });
    service.sendWeather(QZWeatherReport{"Reykjavik Capital Region", {today, {8, 1, 3, 2, 1000, {}}}, -7});

    const auto frames = wearable->receivedFrames();
    ASSERT_EQ(frames.size(), 6u);
    // Gives the command and total length of each frame in send order. The last frame is 11 + 2 *
    // 24 = 59 bytes, matching its length field 0x38 = 56 plus the 3 leading bytes.
    const std::vector<std::pair<std::uint8_t, std::size_t>> expected = {
        {0x7E, 31}, {0x7E, 20}, {0x88, 20}, {0x7E, 8 + 6 * 24}, {0x8A, 10}, {0xE4, 11 + 2 * 24}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].command, expected[i].first);
        // Frames longer than a packet were cut by the link and put together again by the watch.
        EXPECT_EQ(frames[i].rawData.size(), expected[i].second);
    }
    // Eleven bytes written as spaced hexadecimal take 32 characters, so only the frame's head is
    // compared.
    EXPECT_EQ(hexString(frames[5].rawData).substr(0, 32), hx("AB 00 38 FF E4 80 0C 22 00 00 07"));
}

TEST_F(SettingsEndToEnd, WeatherStopsWhereTheLinkIsLost) {
    // The link drops when the watch gets the 0x88 frame, which still arrives; the service sends
    // nothing after it.
    settings->loseLinkOn(0xAB, 0x88);
    WeatherService service(executor, Calendar(*TimeZone::named("UTC")),
                           [] { return std::chrono::system_clock::now(); });
    const auto error = settingstest::errorOf([&] {
        service.sendWeather(QZWeatherReport{"Oslo", {QZWeatherDay{5, 1, 1, 1, 1000, {}}}, 0});
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, QZBLEError::disconnectedDuringCommand());
    const auto frames = wearable->receivedFrames();
    ASSERT_EQ(frames.size(), 3u);  // city, seven days, highs and lows: nothing after the lost link
    EXPECT_EQ(frames[2].command, 0x88);
}

TEST_F(SettingsEndToEnd, SportCommandsWaitForTheWatchAndTimeOutWithoutIt) {
    // Each sport command here is answered, so the three calls return and their frames arrive in
    // order.
    SportService sport(executor);
    sport.setSessionState(QZSportSessionState::started, 5);
    sport.sendData({300, 1200, 5230, 330, 3725});
    sport.respondToDeviceSwitch(QZSportSwitchResponse::accepted);
    EXPECT_EQ(received(),
              hxs({"AB 00 06 FF E1 80 01 00 05", "AB 00 10 FF EA 80 01 2C 04 B0 00 13 05 17 01 4A 01 02 05",
                   "AB 00 03 FF E9 01"}));

    // Now the state command goes unanswered, so the next call ends with a time-out naming 0xE1.
    wearable->neverAnswer(0xAB, 0xE1);
    EXPECT_EQ(errorAfterTimeout(0xE1, [&] { sport.setSessionState(QZSportSessionState::ended, 5); }),
              QZBLEError::commandTimedOut(0xE1));
}

TEST_F(SettingsEndToEnd, SetupQueriesReturnOnceTheWatchAnswered) {
    const DeviceSetupService setup(executor, DeviceSetupCommandBuilder());
    setup.getBatteryLevel();
    setup.getVersion(true);
    setup.getVersionV2();
    setup.getDeviceSN();
    // The do-not-disturb call writes two frames, an extended one and then a standard one, which is
    // why five calls give six frames.
    setup.setDoNotDisturb(DoNotDisturbSettings{true, false, false, 22, 0, 7, 30});
    EXPECT_EQ(received(),
              hxs({"AB 00 04 FF 91 80 01", "AB 00 05 FF 92 80 01 01", "AB 00 04 FF 9B 80 01",
                   "AB 00 03 FF AA 80", "EA 00 05 FF 76 01 00 00", "AB 00 08 FF 76 80 01 16 00 07 1E"}));

    wearable->neverAnswer(0xAB, 0xAA);
    EXPECT_EQ(errorAfterTimeout(0xAA, [&] { setup.getDeviceSN(); }), QZBLEError::commandTimedOut(0xAA));
}

TEST_F(SettingsEndToEnd, LongFramesArriveWholeAndAClosedSessionSendsNothing) {
    DeviceService deviceService(executor);
    NotificationService notifications(executor);
    const std::string link = "https://example.invalid/bind?code=0123456789";
    // The link is 44 bytes, so the frame is 6 + 44 = 50 bytes, more than one packet, and its
    // length field 0x2F = 47 counts everything after offset 2.
    deviceService.setQrCode(link, 1);
    notifications.sendMessage(9, "Meeting", "Room 4 at ten, bring the slides");
    // The time sync sends two frames, both with command 0x93.
    deviceService.syncTime(std::chrono::system_clock::time_point(std::chrono::seconds(1740830400)),
                           *TimeZone::named("America/New_York"));
    const auto frames = wearable->receivedFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].rawData, hexFrame("AB 00 2F FF A8 01", link));
    EXPECT_EQ(frames[1].rawData,
              NotificationService::messageCommand(9, "Meeting", "Room 4 at ten, bring the slides").data);
    EXPECT_EQ(frames[2].command, 0x93);
    EXPECT_EQ(frames[3].command, 0x93);

    // With the gate closed, the next call fails as disconnected before anything is written, so the
    // wearable still holds four frames.
    gate->setActive(false);
    EXPECT_EQ(settingstest::errorOf([&] { deviceService.findBand(); }),
              QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(wearable->receivedFrames().size(), 4u);
}

}  // namespace
}  // namespace qzble::test

namespace qzble::test {
namespace {

/// One multi-frame call whose link is lost at a given frame.
struct LinkLossCase {
    // Test-name suffix, also printed by operator<< below.
    std::string name;
    std::uint8_t header;
    std::uint8_t command;
    // Picks which matching frame drops the link, counted from 1 as the cases use it: alarms with 2
    // lose the link on the second of three alarm frames.
    std::size_t occurrence;
    std::function<void(const std::shared_ptr<BLECommandExecutor>&)> call;
    // Frames the wearable should hold once the call has failed, including the frame that dropped
    // the link.
    std::size_t framesReceived;
};

// Lets GoogleTest print a case by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const LinkLossCase& c) {
    return out << c.name;
}

// Reuses the settings fixture, so each case gets its own connected wearable and gated executor.
class LinkLossEndToEnd : public SettingsEndToEnd, public ::testing::WithParamInterface<LinkLossCase> {};

TEST_P(LinkLossEndToEnd, TheCallStopsWithTheLinkAndSendsNothingAfter) {
    const auto& c = GetParam();
    settings->loseLinkOn(c.header, c.command, c.occurrence);
    // The call must end with the disconnected error, not a time-out, and must make no later write.
    EXPECT_EQ(settingstest::errorOf([&] { c.call(executor); }), QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(wearable->receivedFrames().size(), c.framesReceived);
}

const AlarmSettings kAlarm{true, 7, 0, 0, true, false};
const HealthReminderSwitches kSwitches{true, true, false, false, false, false, false, false, false, false};

// The name generator gives each instance its case name, which must remain a valid test-name
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Services, LinkLossEndToEnd,
    ::testing::Values(
        LinkLossCase{"alarms", 0xAB, 0x73, 2,
                     [](const auto& e) {
                         SettingsService(e).setAlarms({kAlarm, kAlarm, kAlarm});
                     },
                     2},
        LinkLossCase{
            "reminderAfterItsSwitches", 0xAB, 0xA0, 1,
            [](const auto& e) { SettingsService(e).setSedentaryReminder(kSwitches, IntervalReminder{}); }, 1},
        LinkLossCase{"contacts", 0xAB, 0xA2, 1,
                     [](const auto& e) {
                         // The link drops on the first 0xA2 frame, yet two frames arrive, so one
                         // frame precedes it.
                         SettingsService(e).setContacts({{"A", "1", false}, {"B", "2", true}});
                     },
                     2},
        LinkLossCase{"notificationList", 0xAB, 0x72, 2,
                     [](const auto& e) {
                         NotificationService(e).setLocalNotificationList(
                             {{"a", 1, true}, {"b", 2, true}, {"c", 3, true}});
                     },
                     2},
        LinkLossCase{"clock", 0xAB, 0x93, 1,
                     [](const auto& e) {
                         DeviceService(e).syncTime(
                             std::chrono::system_clock::time_point(std::chrono::seconds(1740830400)),
                             *TimeZone::named("UTC"));
                     },
                     1},
        LinkLossCase{"setupSleepMode", 0xAB, 0x7F, 1,
                     [](const auto& e) {
                         DeviceSetupService(e, DeviceSetupCommandBuilder()).setSleepMode(SleepModeSettings{});
                     },
                     1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qzble::test

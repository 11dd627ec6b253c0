// The weather service: how a report is shaped into the device's frames, their order, the update
// time, the first failure and the 64-bit extremes.

#include "qzble/services/settings/WeatherService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "qzble/services/settings/QZWeatherReport.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::errorOf;
using settingstest::hx;
using settingstest::RecordingExecutor;

// The 64-bit extremes, used to show that temperature arithmetic neither overflows nor wraps.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds the expected frames apart from the service, so each test compares the service's output
// with the builder's.
const DeviceSetupCommandBuilder b;

// 2025-03-01 12:34:56 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1740832496));

// The service sends through a recording executor, and its clock records how many commands had gone
// out when it was read and how often it was read.
class WeatherServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::atomic<std::size_t> commandsWhenClockRead{0};
    std::atomic<int> clockReads{0};
    // The clock always returns kNow, 12:34 UTC, so the pressure-altitude frame carries hour 12 and
    // minute 34.
    WeatherService service{executor, Calendar(*TimeZone::named("UTC")), [this] {
                               commandsWhenClockRead = executor->commands().size();
                               ++clockReads;
                               return kNow;
                           }};

    // A day with UV index 3, pressure 1000 and no hours; the refused reports below show that these
    // are the fourth and fifth fields.
    static QZWeatherDay day(std::int64_t max, std::int64_t min, std::int64_t code = 1) {
        return QZWeatherDay{max, min, code, 3, 1000, {}};
    }

    /// The frames sent, as text.
    std::vector<std::string> frames() const { return executor->frames(); }
    std::string frame(std::size_t index) const { return frames().at(index); }
};

// Hours with code 2, temperatures rising by one from firstTemp and pressures rising by one from
// 1010, so every hour is distinct and its position shows.
std::vector<QZWeatherHour> hours(std::size_t count, std::int64_t firstTemp = 0) {
    std::vector<QZWeatherHour> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(
            {firstTemp + static_cast<std::int64_t>(i), 2, 50, 90, 1010 + static_cast<std::int64_t>(i)});
    return out;
}

// The hourly model the service is expected to derive from one hour, with the code narrowed to a
// byte.
WeatherHourlyModel model(const QZWeatherHour& hour) {
    return {static_cast<std::uint8_t>(hour.code), hour.temp, hour.wind360, hour.humidity};
}

TEST_F(WeatherServiceTest, SendsTheSixFramesInOrderWithTheUpdateTimeOfTheLastOne) {
    auto first = day(9, -4, 3);
    first.uvIndex = 6;
    first.hours = hours(24);
    service.sendWeather(QZWeatherReport{"Oslo", {first}, 120});

    // One day fills all seven slots, with code 3, low "-4" and high "9" as text.
    std::vector<WeatherDailyModel> week(7, WeatherDailyModel{3, "-4", "9"});
    std::vector<WeatherHourlyModel> hourly;
    std::vector<std::int64_t> pressures;
    for (const auto& hour : first.hours) {
        hourly.push_back(model(hour));
        pressures.push_back(hour.pressure);
    }
    // The order is city, seven days, highs and lows, the hourly expand with UV 6, UV with
    // pressure, and pressure with altitude 120 at 12:34.
    const std::vector<std::string> expected = {
        hexString(b.sendWeatherCity("Oslo").data),
        hexString(b.sendWeather7Days(week).data),
        hexString(b.sendWeatherHighLow(week).data),
        hexString(b.sendWeatherExpand(hourly, 6, 0).data),
        hexString(b.sendWeatherUVPressure(6, 1000).data),
        hexString(b.sendWeatherPressureAltitude(pressures, 120, 12, 34).data),
    };
    EXPECT_EQ(frames(), expected);
    // The clock is read once, after the fifth frame went out.
    EXPECT_EQ(clockReads, 1);
    // The clock is read after the fifth frame and before the sixth, which is the only frame that
    // carries the time.
    EXPECT_EQ(commandsWhenClockRead, 5u);
}

TEST_F(WeatherServiceTest, DaysArePaddedWithTheLastOrCutToSeven) {
    service.sendWeather(QZWeatherReport{"", {day(1, 1, 1), day(2, 2, 2), day(3, 3, 3)}, 0});
    // Three days are padded with the third, so code 3 and temperature 3 repeat in slots four to
    // seven of both frames.
    EXPECT_EQ(frame(1), hx("AB 00 11 FF 7E 80 10 01 20 02 30 03 30 03 30 03 30 03 30 03"));
    EXPECT_EQ(frame(2), hx("AB 00 11 FF 88 80 01 01 02 02 03 03 03 03 03 03 03 03 03 03"));

    // The fixture's frame() reads this member, so from here on it shows the frames sent by `nine`.
    executor = std::make_shared<RecordingExecutor>();
    WeatherService nine(executor, Calendar(*TimeZone::named("UTC")), [] { return kNow; });
    std::vector<QZWeatherDay> days;
    for (std::int64_t i = 1; i <= 9; ++i) days.push_back(day(i, i, i));
    nine.sendWeather(QZWeatherReport{"", days, 0});
    // Nine days are cut to the first seven: codes and temperatures run from 1 to 7.
    EXPECT_EQ(frame(1), hx("AB 00 11 FF 7E 80 10 01 20 02 30 03 40 04 50 05 60 06 70 07"));
}

TEST_F(WeatherServiceTest, HoursAndPressuresComeFromTheFirstDayOnly) {
    struct Row {
        std::string name;
        std::vector<QZWeatherHour> firstHours;
        std::vector<WeatherHourlyModel> sentHours;
        std::vector<std::int64_t> sentPressures;
    };
    const auto thirty = hours(30);
    const auto five = hours(5);
    std::vector<WeatherHourlyModel> firstTwentyFour;
    std::vector<std::int64_t> firstTwentyFourPressures;
    for (std::size_t i = 0; i < 24; ++i) {
        firstTwentyFour.push_back(model(thirty[i]));
        firstTwentyFourPressures.push_back(thirty[i].pressure);
    }
    std::vector<WeatherHourlyModel> fivePadded;
    for (const auto& hour : five) fivePadded.push_back(model(hour));
    // Fewer than 24 hours are padded with the last hour's model.
    fivePadded.resize(24, fivePadded.back());
    std::vector<std::int64_t> fivePressures = {1010, 1011, 1012, 1013, 1014};
    // Pressures pad with the day's own pressure (1000), not with the last hour's.
    fivePressures.resize(24, 1000);
    const std::vector<Row> rows = {
        {"thirty hours keep the first twenty-four", thirty, firstTwentyFour, firstTwentyFourPressures},
        {"five hours repeat the fifth; pressures continue with the day's", five, fivePadded, fivePressures},
        {"no hours: the day's code and average temperature, no wind or humidity",
         {},
         std::vector<WeatherHourlyModel>(24, WeatherHourlyModel{3, 2, 0, 0}),
         std::vector<std::int64_t>(24, 1000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto executor = std::make_shared<RecordingExecutor>();
        WeatherService service(executor, Calendar(*TimeZone::named("UTC")), [] { return kNow; });
        auto first = day(9, -4, 3);
        first.hours = row.firstHours;
        auto second = day(20, 10, 1);
        // Only the first day's hours are used, so these distinct values must never appear.
        second.hours = hours(24, 100);  // never sent
        service.sendWeather(QZWeatherReport{"", {first, second}, -15});
        const auto sent = executor->frames();
        ASSERT_EQ(sent.size(), 6u);
        // UV 3 comes from the day helper.
        EXPECT_EQ(sent[3], hexString(b.sendWeatherExpand(row.sentHours, 3, 0).data));
        EXPECT_EQ(sent[5], hexString(b.sendWeatherPressureAltitude(row.sentPressures, -15, 12, 34).data));
    }
}

// Day code −1 clamps to 0, and 300 clamps to 255, as does hour code 300.
TEST_F(WeatherServiceTest, CodesAreClampedToAByte) {
    auto low = day(0, 0, -1);
    low.hours = {{0, 300, 0, 0, 1000}};
    service.sendWeather(QZWeatherReport{"", {low, day(0, 0, 300)}, 0});
    // Day codes 0 and 255 (its low nibble kept in the seven-day frame); hour code 255.
    EXPECT_EQ(frame(1), hx("AB 00 11 FF 7E 80 00 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0 00"));
    // Characters 24 to 28 of the spaced hex are bytes nine and ten, the first hour's code and
    // temperature.
    EXPECT_EQ(frame(3).substr(24, 5), "F0 00");
}

TEST_F(WeatherServiceTest, StopsAtTheFirstFailureAndRefusesBadReportsBeforeSending) {
    const auto failure = QZBLEError::commandTimedOut(0x88);
    // Index 2 is the third command, which is recorded and then fails, so the count below is 3.
    executor->failAt(2, failure);
    EXPECT_EQ(errorOf([&] { service.sendWeather(QZWeatherReport{"Oslo", {day(1, 0)}, 0}); }), failure);
    EXPECT_EQ(executor->commands().size(), 3u);  // city, seven days, highs and lows
    // The clock is never read, because the failure comes before the fifth frame.
    EXPECT_EQ(clockReads, 0);

    // Every bad field is refused with protocolInvalid before any frame goes out; kMin stands for
    // an altitude too wide for 16 bits.
    const std::vector<std::pair<std::string, QZWeatherReport>> refused = {
        {"no days", QZWeatherReport{"Oslo", {}, 0}},
        {"pressure beyond 16 bits", QZWeatherReport{"Oslo", {QZWeatherDay{1, 0, 1, 3, 70000, {}}}, 0}},
        {"altitude beyond 16 bits", QZWeatherReport{"Oslo", {day(1, 0)}, kMin}},
        {"UV index beyond a byte", QZWeatherReport{"Oslo", {QZWeatherDay{1, 0, 1, 256, 1000, {}}}, 0}},
        {"city of 256 bytes", QZWeatherReport{std::string(256, 'c'), {day(1, 0)}, 0}},
        {"an hour's humidity beyond a byte",
         QZWeatherReport{"Oslo", {QZWeatherDay{1, 0, 1, 3, 1000, {{0, 1, 256, 0, 1000}}}}, 0}},
        {"an hour's pressure below 0",
         QZWeatherReport{"Oslo", {QZWeatherDay{1, 0, 1, 3, 1000, {{0, 1, 50, 0, -1}}}}, 0}},
    };
    for (const auto& [name, report] : refused) {
        SCOPED_TRACE(name);
        auto executor = std::make_shared<RecordingExecutor>();
        WeatherService service(executor, Calendar(*TimeZone::named("UTC")), [] { return kNow; });
        const auto error = errorOf([&] { service.sendWeather(report); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), QZBLEErrorCode::protocolInvalid);
        EXPECT_TRUE(executor->commands().empty());
    }
    // An empty report fails with exactly this message.
    EXPECT_EQ(errorOf([&] {
                  service.sendWeather(QZWeatherReport{"Oslo", {}, 0});
              }),
              QZBLEError::protocolInvalidMessage("weather report days must not be empty"));
}

TEST_F(WeatherServiceTest, TemperaturesAtTheSixtyFourBitExtremesNeitherOverflowNorWrap) {
    // Days without hours average their own extremes for the synthetic hours.
    auto hot = day(kMax, kMax, 1);
    auto wide = day(kMax, kMin, 2);
    auto cold = day(kMin, kMin, 3);
    cold.hours = {};
    service.sendWeather(QZWeatherReport{"", {hot, wide, cold}, 0});
    // Temperatures at the extremes are saturated into the frame's bytes rather than wrapped.
    EXPECT_EQ(frame(1), hx("AB 00 11 FF 7E 80 10 7F 20 00 31 7F 31 7F 31 7F 31 7F 31 7F"));
    EXPECT_EQ(frame(2), hx("AB 00 11 FF 88 80 7F 7F 7F FF FF FF FF FF FF FF FF FF FF FF"));
    // Synthetic hours of the first day: code 1, +127 at most.
    EXPECT_EQ(frame(3).substr(24, 5), "10 7F");

    // A second service, whose hours carry the extreme temperatures themselves.
    auto executor = std::make_shared<RecordingExecutor>();
    WeatherService coldService(executor, Calendar(*TimeZone::named("UTC")), [] { return kNow; });
    auto frozen = day(kMin, kMin, 1);
    frozen.hours = {{kMin, 1, 0, 0, 1000}, {kMax, 1, 0, 0, 1000}};
    coldService.sendWeather(QZWeatherReport{"", {frozen}, 0});
    const auto expand = executor->frames().at(3);
    EXPECT_EQ(expand.substr(24, 5), "11 7F");
    // Offsets 24 and 42 are six bytes apart, so each hour entry is six bytes long and these are
    // the first two hours.
    EXPECT_EQ(expand.substr(42, 5), "10 7F");
}

// Each call sends one frame, recorded in call order.
TEST_F(WeatherServiceTest, SingleFrameOperations) {
    service.sendCityName("Bergen");
    service.setWeatherSwitch(false);
    service.setDefaultWeatherUnit(true);
    EXPECT_EQ(frames(), (std::vector<std::string>{hx("EA 00 0A FF 7E 01 06 42 65 72 67 65 6E"),
                                                  hx("FF 00 04 00 7E 01 00"), hx("AB 00 04 FF EF 80 01")}));
}

}  // namespace
}  // namespace qzble

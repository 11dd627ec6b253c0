// Typed health records: layouts, the live stamp, and the sleep-day rules across midnight and the
// daylight-saving changes of New York.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/services/health/HealthSyncDataParser.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using D = HealthSyncData;
using Records = std::vector<HealthSyncData>;

/// 2026-06-15 12:34:56 UTC (08:34:56 in New York).
constexpr std::int64_t kNow = 1'781'526'896;
// kAt1030 and kAt1000 are 1,800 seconds apart. Rows whose frame carries a minute expect kAt1030,
// and rows that expect the start of the hour use kAt1000.
constexpr std::int64_t kAt1030 = 1'709'652'600;  // 2024-03-05 10:30 New York
constexpr std::int64_t kAt1000 = 1'709'650'800;  // 2024-03-05 10:00 New York

// The zone lookup is dereferenced without a check, so callers must pass only names the time-zone
// library resolves.
Calendar zone(const char* name) {
    return Calendar(*TimeZone::named(name));
}

// The default is no configured sleep protocol and New York time. The clock is pinned to kNow, so
// every record stamped with "now" compares equal to kNow in the tables.
HealthSyncDataParser parser(QZHealthSleepProtocol protocol = QZHealthSleepProtocol::unknown,
                            const char* zoneName = "America/New_York") {
    return HealthSyncDataParser(zone(zoneName), protocol, [] { return kNow; });
}

Records parse(const std::string& frame) {
    return parser().parse(hexFrame(frame));
}

// Only time, steps and calories are set; every other field keeps its default unless extended
// overwrites it.
HealthSyncStep step(std::int64_t t, std::int64_t steps, std::int64_t calories) {
    HealthSyncStep s;
    s.timestampSeconds = t;
    s.steps = steps;
    s.calories = calories;
    return s;
}

// A row holds the test name, the frame as spaced hex text and the exact records the parser must
// return, in order. An empty list means the frame yields nothing.
struct Row {
    std::string name;
    std::string frame;
    Records records;
};

// Printing only the name lets a failing parameter be reported by that name instead of by its
// bytes.
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

class HealthSyncRecord : public ::testing::TestWithParam<Row> {};

// Whole record lists are compared, so an extra, missing or reordered record fails the row. Each
// row named "Short" is one byte shorter than its sibling and must produce nothing.
TEST_P(HealthSyncRecord, DecodesToTheseRecords) {
    EXPECT_EQ(parse(GetParam().frame), GetParam().records);
}

// Every sport row shares the same 45, 4000 and 300 middle values, so rows differ only in type,
// time, distance, heart rate, maximum and version. Rows expect maxHr to be nullopt both when the
// frame lacks that byte and when the byte is zero.
HealthSyncSport sport(std::int64_t type, std::int64_t t, std::optional<std::int64_t> distance,
                      std::int64_t hr, std::optional<std::int64_t> maxHr, std::int64_t version) {
    return {type, t, 45, 4000, 300, distance, hr, maxHr, version};
}

// These are the values the longer hourly frames carry in their tail. (7*60+30)*60000 is 27,000,000
// ms, (2*60+15)*60000 is 8,100,000 ms, and 0x0102 is 258.
HealthSyncStep extended(HealthSyncStep s) {
    s.shallowSleepMillis = (7 * 60 + 30) * 60000;
    s.deepSleepMillis = (2 * 60 + 15) * 60000;
    s.soberCount = 3;
    s.activityDurationRaw = 0x0102;
    s.activityCount = 9;
    return s;
}

// The hour of the live stamp starts at 08:00 New York time.
constexpr std::int64_t kHourOfNow = 1'781'524'800;

// The live step record is stamped at kHourOfNow, which is kNow minus 34:56 (2,096 seconds), not at
// kNow. Duration and count stay nullopt except in the rows named currentStep19 and currentStep20,
// whose frames are long enough to carry them.
HealthSyncCurrentStep currentStep(std::optional<std::int64_t> duration, std::optional<std::int64_t> count) {
    return {kHourOfNow, 4096, 32, (7 * 60 + 30) * 60000, (2 * 60 + 15) * 60000, 3, duration, count};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, HealthSyncRecord, ::testing::Values(
    Row{"extendedFrame", "EA 00 09 00 51 11 18 03 05 0A 1E 48", {}},
    Row{"fourBytes", "AB 00 02 FF", {}},
    Row{"unknownCommand", "AB 00 09 FF 09 80 18 03 05 0A 1E 48", {}},
    Row{"sport19", "AB 00 10 FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02 23",
        {D::Sport{sport(5, kAt1030, 2350, 0, std::nullopt, 3)}}},
    Row{"sport20", "AB 00 11 FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02 23 8C",
        {D::Sport{sport(5, kAt1030, 2350, 140, std::nullopt, 3)}}},
    Row{"sport21MaxZero", "AB 00 12 FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02 23 8C 00",
        {D::Sport{sport(5, kAt1030, 2350, 140, std::nullopt, 3)}}},
    Row{"sport21Max", "AB 00 12 FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02 23 8C AA",
        {D::Sport{sport(5, kAt1030, 2350, 140, 170, 3)}}},
    Row{"sportYearFFIs2255", "AB 00 10 FF B7 05 FF 03 05 0A 1E 00 2D 0F A0 01 2C 02 23",
        {D::Sport{sport(5, 8'999'220'600, 2350, 0, std::nullopt, 3)}}},
    Row{"sportShort", "AB 00 0F FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02", {}},
    Row{"oneKey", "AB 00 07 FF 32 80 48 62 78 50", {D::HeartRate{kNow, 72}, D::BloodOxygen{kNow, 98}, D::BloodPressure{kNow, 120, 80}}},
    Row{"oneKeyLongReadTheSameWay", "AB 00 0B FF 32 80 00 62 78 00 11 22 33 44", {D::BloodOxygen{kNow, 98}}},
    Row{"oneKeyShort", "AB 00 06 FF 32 80 48 62 78", {}},
    Row{"liveHeart", "AB 00 04 FF 31 0A 48", {D::HeartRate{kNow, 72}}},
    Row{"liveOxygen", "AB 00 04 FF 31 11 62", {D::BloodOxygen{kNow, 98}}},
    Row{"liveBloodPressure", "AB 00 05 FF 31 22 78 50", {D::BloodPressure{kNow, 120, 80}}},
    Row{"liveBloodPressureShort", "AB 00 04 FF 31 22 78", {}},
    Row{"liveImmunityZero", "AB 00 04 FF 31 41 00", {}},
    Row{"liveImmunityClamped", "AB 00 04 FF 31 41 FF", {D::Immunity{kNow, 100}}},
    Row{"liveCelsius36_5", "AB 00 05 FF 31 81 24 05", {D::Temperature{kNow, 36.5}}},
    Row{"liveCelsius49_10", "AB 00 05 FF 31 81 31 0A", {D::Temperature{kNow, 49.1}}},
    Row{"liveCelsius49_99", "AB 00 05 FF 31 81 31 63", {D::Temperature{kNow, 49.99}}},
    Row{"liveCelsius50Capped", "AB 00 05 FF 31 81 32 00", {D::Temperature{kNow, 36.5}}},
    Row{"liveUnknownKind", "AB 00 04 FF 31 33 48", {}},
    Row{"currentStep17", "AB 00 0E FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03", {D::CurrentStep{currentStep(std::nullopt, std::nullopt)}}},
    Row{"currentStep18", "AB 00 0F FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03 01", {D::CurrentStep{currentStep(std::nullopt, std::nullopt)}}},
    Row{"currentStep19", "AB 00 10 FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03 01 02", {D::CurrentStep{currentStep(0x0102, std::nullopt)}}},
    Row{"currentStep20", "AB 00 11 FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03 01 02 09", {D::CurrentStep{currentStep(0x0102, 9)}}},
    Row{"currentStepShort", "AB 00 0D FF 51 08 00 10 00 00 00 20 07 1E 02 0F", {}},
    Row{"met", "AB 00 11 FF 51 09 00 01 00 02 00 03 00 04 00 05 00 06 01 00",
        {D::Met{{kNow, {1, 2, 3, 4, 5, 6, 256}}}}},
    Row{"metShort", "AB 00 10 FF 51 09 00 01 00 02 00 03 00 04 00 05 00 06 01", {}},
    Row{"pressure24Hour", "AB 00 1B FF 51 0A 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 FF",
        {D::Pressure24Hour{{kNow, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 255}}}}},
    Row{"pressure24HourShort", "AB 00 1A FF 51 0A 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16", {}},
    Row{"pressure", "AB 00 09 FF 51 0B 18 03 05 0A 1E 05", {D::Pressure{kAt1030, 5}}},
    Row{"pressureZero", "AB 00 09 FF 51 0B 18 03 05 0A 1E 00", {}},
    Row{"heartRate", "AB 00 09 FF 51 11 18 03 05 0A 1E 48", {D::HeartRate{kAt1030, 72}}},
    Row{"bloodOxygen", "AB 00 09 FF 51 12 18 03 05 0A 1E 62", {D::BloodOxygen{kAt1030, 98}}},
    Row{"temperatureZeroKept", "AB 00 0A FF 51 13 18 03 05 0A 1E 00 00", {D::Temperature{kAt1030, 0.0}}},
    Row{"bloodPressureHalf", "AB 00 0A FF 51 14 18 03 05 0A 1E 00 50", {}},
    Row{"bloodPressure", "AB 00 0A FF 51 14 18 03 05 0A 1E 78 50", {D::BloodPressure{kAt1030, 120, 80}}},
    Row{"sportKind16", "AB 00 0F FF 51 16 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 8C",
        {D::Sport{sport(5, kAt1030, std::nullopt, 140, std::nullopt, 2)}}},
    Row{"sportKind16Short", "AB 00 0E FF 51 16 05 18 03 05 0A 1E 00 2D 0F A0 01 2C", {}},
    Row{"immunityClamped", "AB 00 09 FF 51 18 18 03 05 0A 1E 65", {D::Immunity{kAt1030, 100}}},
    Row{"hourlyEmpty", "AB 00 11 FF 51 20 18 03 05 0A 00 00 00 00 00 00 00 00 00 00", {}},
    Row{"hourlyHeartOnly", "AB 00 11 FF 51 20 18 03 05 0A 00 00 00 00 00 00 48 00 00 00", {D::HeartRate{kAt1000, 72}}},
    Row{"hourlyAll", "AB 00 11 FF 51 20 18 03 05 0A 00 10 00 00 00 20 48 62 78 50",
        {D::Step{step(kAt1000, 4096, 32)}, D::HeartRate{kAt1000, 72}, D::BloodOxygen{kAt1000, 98}, D::BloodPressure{kAt1000, 120, 80}}},
    Row{"hourly27NoExtension", "AB 00 18 FF 51 20 18 03 05 0A 00 10 00 00 00 20 00 00 00 00 07 1E 02 0F 03 01 02",
        {D::Step{step(kAt1000, 4096, 32)}}},
    Row{"hourly28Extension", "AB 00 19 FF 51 20 18 03 05 0A 00 00 00 00 00 00 00 00 00 00 07 1E 02 0F 03 01 02 09",
        {D::Step{extended(step(kAt1000, 0, 0))}}},
    Row{"hourlyShort", "AB 00 10 FF 51 20 18 03 05 0A 00 10 00 00 00 20 48 62 78", {}},
    Row{"immunityAndTemperature", "AB 00 0A FF 51 21 18 03 05 0A 96 24 05", {D::Immunity{kAt1000, 100}, D::Temperature{kAt1000, 36.5}}},
    Row{"immunityAndTemperatureEmpty", "AB 00 0A FF 51 21 18 03 05 0A 00 00 00", {}},
    Row{"hourlyWithMinute", "AB 00 12 FF 51 22 18 03 05 0A 1E 00 10 00 00 00 20 48 00 00 00",
        {D::Step{step(kAt1030, 4096, 32)}, D::HeartRate{kAt1030, 72}}},
    Row{"hourlyWithMinute29Extension", "AB 00 1A FF 51 22 18 03 05 0A 1E 00 10 00 00 00 20 00 00 00 00 07 1E 02 0F 03 01 02 09",
        {D::Step{extended(step(kAt1030, 4096, 32))}}},
    Row{"hourlyWithMinuteShort", "AB 00 11 FF 51 22 18 03 05 0A 1E 00 10 00 00 00 20 48 00 00", {}},
    Row{"storedUnknownKind", "AB 00 09 FF 51 23 18 03 05 0A 1E 48", {}},
    Row{"storedKindOnly", "AB 00 02 FF 51 11", {}},
    Row{"sleepShort", "AB 00 0A FF 52 80 18 03 05 0A 1E 02 00", {}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

/// AB .. 52 with a date-time, a sleep type and 90 minutes.
Bytes sleepFrame(int year, int month, int day, int hour, int minute, int type = 1) {
    // The year byte is year - 2000, so only 2000 to 2255 fit. Index 11 is the sleep type, which
    // the sleep test reads back as c.frame[11]. The last two bytes, 00 5A, give the 90 minutes
    // (0x5A = 90).
    return Bytes{0xAB,
                 0x00,
                 0x0B,
                 0xFF,
                 0x52,
                 0x80,
                 static_cast<std::uint8_t>(year - 2000),
                 static_cast<std::uint8_t>(month),
                 static_cast<std::uint8_t>(day),
                 static_cast<std::uint8_t>(hour),
                 static_cast<std::uint8_t>(minute),
                 static_cast<std::uint8_t>(type),
                 0x00,
                 0x5A};
}

// protocol is what the parser is built with, and applied is the protocol the record must report.
// sleepDay is the expected day as a yyyymmdd number, or none.
struct SleepCase {
    const char* name;
    QZHealthSleepProtocol protocol;
    Bytes frame;
    std::int64_t timestamp;
    QZHealthSleepProtocol applied;
    std::optional<std::int64_t> sleepDay;
};

// Under middayCutoff, a start before 12:00 local belongs to the previous day. Under allDay, a
// start at 20:00 or later belongs to the next day. With no protocol configured, types 3, 4 and 17
// switch to allDay and type 5 gets no day. A configured middayCutoff is kept even for type 3.
TEST(HealthSleepDay, FollowsTheRuleAcrossMiddayMidnightAndDaylightSavingChanges) {
    using P = QZHealthSleepProtocol;
    // Each timestamp is the New York instant of the frame's local time. For example, 2024-03-15
    // 12:00 EDT (UTC-4) is 16:00 UTC, 1,710,518,400, and 11:59 is 60 seconds earlier.
    const SleepCase cases[] = {
        {"middayBefore", P::middayCutoff, sleepFrame(2024, 3, 15, 11, 59), 1'710'518'340, P::middayCutoff,
         20240314},
        {"middayAt", P::middayCutoff, sleepFrame(2024, 3, 15, 12, 0), 1'710'518'400, P::middayCutoff,
         20240315},
        {"allDayBefore20", P::allDay, sleepFrame(2024, 3, 15, 19, 59), 1'710'547'140, P::allDay, 20240315},
        {"allDayAt20", P::allDay, sleepFrame(2024, 3, 15, 20, 0), 1'710'547'200, P::allDay, 20240316},
        {"allDayOverNewYear", P::allDay, sleepFrame(2024, 12, 31, 23, 0), 1'735'704'000, P::allDay, 20250101},
        // The night the clocks go forward: the next day is 23 hours long, still the next day.
        {"allDayIntoSpringForward", P::allDay, sleepFrame(2024, 3, 9, 20, 30), 1'710'034'200, P::allDay,
         20240310},
        // 02:30 does not exist that night: it is 03:30 summer time, still before noon.
        {"middaySkippedHour", P::middayCutoff, sleepFrame(2024, 3, 10, 2, 30), 1'710'055'800, P::middayCutoff,
         20240309},
        // 01:30 happens twice the night the clocks go back: the first one.
        {"middayRepeatedHour", P::middayCutoff, sleepFrame(2024, 11, 3, 1, 30), 1'730'611'800,
         P::middayCutoff, 20241102},
        {"unknownType3IsAllDay", P::unknown, sleepFrame(2024, 3, 15, 20, 0, 3), 1'710'547'200, P::allDay,
         20240316},
        {"unknownType4IsAllDay", P::unknown, sleepFrame(2024, 3, 15, 9, 0, 4), 1'710'507'600, P::allDay,
         20240315},
        {"unknownType17IsAllDay", P::unknown, sleepFrame(2024, 3, 15, 9, 0, 17), 1'710'507'600, P::allDay,
         20240315},
        {"unknownType5HasNoDay", P::unknown, sleepFrame(2024, 3, 15, 20, 0, 5), 1'710'547'200, P::unknown,
         std::nullopt},
        {"middayType3KeepsItsRule", P::middayCutoff, sleepFrame(2024, 3, 15, 9, 0, 3), 1'710'507'600,
         P::middayCutoff, 20240314},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parser is built per case so each case runs under its own configured protocol.
        const auto records = parser(c.protocol).parse(c.frame);
        // Every sleep frame here must give exactly one record.
        ASSERT_EQ(records.size(), 1u);
        // get_if returns null when the record holds another kind, and the next assertion stops
        // before that null is dereferenced.
        const auto* sleep = records[0].get_if<D::Sleep>();
        ASSERT_TRUE(sleep);
        EXPECT_EQ(sleep->value.timestampSeconds, c.timestamp);
        EXPECT_EQ(sleep->value.type, c.frame[11]);
        EXPECT_EQ(sleep->value.durationMinutes, 90);
        // protocolVersion reports the rule actually applied, which differs from the configured one
        // in the unknown-protocol cases.
        EXPECT_EQ(sleep->value.protocolVersion, c.applied);
        // An unknown protocol with type 5 must leave sleepDay empty, not zero.
        EXPECT_EQ(sleep->value.sleepDay, c.sleepDay);
    }
}

// Both parsers read 23:30 on 31 March under allDay, so both days are 1 April. Berlin is on UTC+2
// and New York on UTC-4, so the two instants differ by 1,711,942,200 - 1,711,920,600 = 21,600
// seconds, six hours.
TEST(HealthSleepDay, IsTheDayOfTheParsersZone) {
    // The same device bytes are local time wherever the phone is: the instant moves, the day not.
    const Bytes frame = sleepFrame(2024, 3, 31, 23, 30);
    const auto berlin = parser(QZHealthSleepProtocol::allDay, "Europe/Berlin").parse(frame);
    const auto newYork = parser(QZHealthSleepProtocol::allDay, "America/New_York").parse(frame);
    ASSERT_EQ(berlin.size(), 1u);
    ASSERT_EQ(newYork.size(), 1u);
    EXPECT_EQ(berlin[0].get_if<D::Sleep>()->value.sleepDay, 20240401);
    EXPECT_EQ(newYork[0].get_if<D::Sleep>()->value.sleepDay, 20240401);
    EXPECT_EQ(berlin[0].get_if<D::Sleep>()->value.timestampSeconds, 1'711'920'600);  // 21:30 UTC, summer time
    EXPECT_EQ(newYork[0].get_if<D::Sleep>()->value.timestampSeconds, 1'711'942'200);  // 03:30 UTC next day
}

TEST(HealthSyncLiveStamp, CurrentStepsStartAtTheLocalHourAndLiveValuesReadTheClockOnce) {
    // India is 5:30 ahead of UTC: 12:34:56 UTC is 18:04:56 there, its hour began at 12:30 UTC.
    std::atomic<int> calls = 0;
    // The atomic counter records every read of the injected clock.
    const HealthSyncDataParser india(zone("Asia/Kolkata"), QZHealthSleepProtocol::unknown, [&] {
        ++calls;
        return kNow;
    });
    const auto records = india.parse(hexFrame("AB 00 0E FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03"));
    ASSERT_EQ(records.size(), 1u);
    // 1,781,526,600 is kNow minus 296 seconds (4:56), the instant 18:00 began in Kolkata.
    EXPECT_EQ(records[0].get_if<D::CurrentStep>()->value.timestampSeconds, 1'781'526'600);

    // The counter is reset so only the reads made for the one-key frame are counted.
    calls = 0;
    const auto oneKey = india.parse(hexFrame("AB 00 07 FF 32 80 48 62 78 50"));
    EXPECT_EQ(oneKey.size(), 3u);
    // All three records from one frame come from a single clock read, so they share one stamp.
    EXPECT_EQ(calls, 1);
}

TEST(HealthSyncDefaults, TheDefaultTimeSourceReadsTheLibraryClock) {
    // With only a zone given, the sleep protocol defaults to unknown and the clock to
    // defaultCurrentTimeSeconds.
    const HealthSyncDataParser parser(zone("UTC"));
    EXPECT_EQ(parser.sleepProtocol, QZHealthSleepProtocol::unknown);
    const auto records = parser.parse(hexFrame("AB 00 04 FF 31 0A 48"));
    ASSERT_EQ(records.size(), 1u);
    const auto stamp = records[0].get_if<D::HeartRate>()->timestampSeconds;
    // Two seconds are allowed between the record's stamp and the later direct read of the same
    // clock.
    EXPECT_NEAR(static_cast<double>(stamp),
                static_cast<double>(HealthSyncDataParser::defaultCurrentTimeSeconds()), 2.0);
}

}  // namespace
}  // namespace qzble

// The legacy health records, frame by frame, with the calendar pinned to New York and "now" to
// 15 June 2026.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/services/health/HealthDataResponseParser.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {
namespace {

using testing::hexFrame;

/// 2026-06-15 12:00 UTC.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'781'524'800)};

// A single parser shared by every test: the calendar is New York and the clock always returns
// kNow. As the LegacyHealthYear test shows, a year byte of 0x64 or above resolves to the year of
// kNow, 2026. parse is called on this const object, so it must keep no state between frames.
const HealthDataResponseParser kParser(BLEFrameParser{}, Calendar(*TimeZone::named("America/New_York")),
                                       [] { return kNow; });

// 2024-03-05 10:30 and 10:00 in New York.
constexpr const char* kAt1030 = "1709652600";
// This is the same day as kAt1030, one hour earlier, 1800 s before it (1709652600 - 1709650800).
// Rows use it for records that carry only an hour, such as the hourly summary and the
// immunity-and-temperature pair.
constexpr const char* kAt1000 = "1709650800";

/// One event as text, so a table can state it.
std::string describe(const HealthDataEvent& event) {
    // Collects one line of text per event, so that a table row can compare a whole event with a
    // single string.
    std::ostringstream out;
    // std::visit dispatches on the alternative held in event.value. Each if constexpr branch is
    // picked at compile time from the decayed type of that alternative.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Each branch prints exactly the fields the expected strings name, in that order.
            // Changing a field or separator here changes every row that expects that event.
            if constexpr (std::is_same_v<E, HealthDataEvent::OnHourData>) {
                // OnHourData, SportData, RealTimeData and OneKeyResult hold their record behind a
                // pointer and are dereferenced. SleepRecord, in contrast, holds its record
                // directly.
                const auto& r = *e.record;
                out << "onHourData " << r.timeStamp << " " << r.year << "-" << r.month << "-" << r.day << " "
                    << r.hour << "h step=" << r.step << " cal=" << r.cal << " heart=" << r.heart
                    << " oxygen=" << r.oxygen << " bp=" << r.systolicPressure << "/" << r.diastolicPressure;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::SportData>) {
                const auto& r = *e.record;
                // The date is printed as year-month-day and the time as hour:minute, with no zero
                // padding. For example, the sport rows expect "2024-3-5 10:30".
                out << "sport type=" << r.type << " " << r.timeStamp << " " << r.year << "-" << r.month << "-"
                    << r.day << " " << r.hour << ":" << r.min << " minutes=" << r.exciseMinute
                    << " step=" << r.step << " cal=" << r.cal << " distance=" << r.distance
                    << " hr=" << r.hRValue;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::RealTimeData>) {
                const auto& r = *e.record;
                // Sleep durations are printed as hour:minute pairs. For example, the totals rows
                // expect light=7:30 and deep=2:15.
                out << "realTime step=" << r.step << " cal=" << r.cal << " light=" << r.lightSleepHour << ":"
                    << r.lightSleepMinute << " deep=" << r.deepSleepHour << ":" << r.deepSleepMinute
                    << " wakeups=" << r.wakeupNumber;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::OneKeyResult>) {
                const auto& r = *e.record;
                // The one-key timestamp is printed as stored. In the oneKeyResult14 row, the bytes
                // 65 E0 1D 00 read big-endian give 1709186304.
                out << "oneKey " << r.timestamp << " bp=" << r.systolicPressure << "/" << r.diastolicPressure
                    << " oxygen=" << r.bloodOxygen << " heart=" << r.heartRate;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::SleepRecord>) {
                out << "sleepRecord " << e.record.timestamp << " type=" << e.record.type
                    << " minutes=" << e.record.durationMinutes;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::Sleep>) {
                // The Sleep event carries raw bytes. The sleepSegment and sleepWholeFrame rows
                // show that these bytes are the whole incoming frame, header included.
                out << "sleep " << hexString(e.record->data);
            } else if constexpr (std::is_same_v<E, HealthDataEvent::SleepApneaRaw>) {
                // The apnea event also carries the whole extended frame, as the apnea row shows.
                out << "apnea " << hexString(e.data);
            } else if constexpr (std::is_same_v<E, HealthDataEvent::OneHeartRate>) {
                out << "heart " << e.record->timestamp << " " << e.record->heartRate;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::OneBloodPressure>) {
                out << "bp " << e.record->timestamp << " " << e.record->systolic << "/"
                    << e.record->diastolic;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::OneBloodOxygen>) {
                out << "oxygen " << e.record->timestamp << " " << e.record->oxygen;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::Immunity>) {
                // Live readings have no date in the frame. The rows expect their timestamp to
                // print as 0, as in "immunity 0 150".
                out << "immunity " << e.timestamp << " " << e.value;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::BodyTemperature>) {
                out << "temperature " << e.timestamp << " " << e.temperature;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::Pressure>) {
                out << "pressure " << e.timestamp << " " << e.value;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::RespiratoryRate>) {
                out << "respiratory " << e.timestamp << " " << e.value;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::BloodSugar>) {
                out << "sugar " << e.timestamp << " " << e.value;
            } else if constexpr (std::is_same_v<E, HealthDataEvent::AllDataComplete>) {
                out << "allDataComplete";
            } else {
                // The final else catches every alternative not matched above and prints it as
                // sleepDataComplete. A new alternative added to HealthDataEvent would be
                // misreported here until it gets its own branch.
                out << "sleepDataComplete";
            }
        },
        event.value);
    return out.str();
}

// Runs the shared parser on one frame and turns each event into text, keeping their order. An
// empty vector means the frame produced no events.
std::vector<std::string> parse(const Bytes& frame) {
    std::vector<std::string> out;
    for (const auto& event : kParser.parse(frame)) out.push_back(describe(event));
    return out;
}

// One table case.
struct Row {
    // The name doubles as the gtest parameter name through the name generator lambda. It must
    // therefore be unique within a suite and contain only letters, digits and underscores.
    std::string name;
    // Hex text, turned into bytes by hexFrame before parsing.
    std::string frame;
    // The expected events in the order the parser yields them. An empty list asserts that the
    // frame gives nothing.
    std::vector<std::string> events;
};

// Lets gtest print a Row by its name in failure output instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

// Joins a timestamp and the rest with a space. With an empty rest it leaves a trailing space. Rows
// use that, together with insert(0, prefix), to build strings such as "onHourData 1709650800
// 2024-3-5 10h ...".
std::string at(const char* ts, const std::string& rest) {
    return std::string(ts) + " " + rest;
}

class LegacyHealthRecord : public ::testing::TestWithParam<Row> {};

TEST_P(LegacyHealthRecord, GivesItsEventsInOrder) {
    const Row& row = GetParam();
    // EXPECT_EQ on the vectors checks both the content and the order of events. A row expecting
    // heart then respiratory fails if they come reversed.
    EXPECT_EQ(parse(hexFrame(row.frame)), row.events);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Standalone, LegacyHealthRecord, ::testing::Values(
    Row{"fourBytes", "AB 00 02 FF", {}},
    Row{"unknownCommand", "AB 00 04 FF 33 80 01", {}},
    Row{"otherHeader", "AA 00 04 FF 09 80 18 03 05 0A 1E 48", {}},
    Row{"heart191", "AB 00 09 FF 09 80 18 03 05 0A 1E BF", {"heart " + at(kAt1030, "191"), "respiratory " + at(kAt1030, "47")}},
    Row{"heart192", "AB 00 09 FF 0A 80 18 03 05 0A 1E C0", {"heart " + at(kAt1030, "192")}},
    Row{"heartZero", "AB 00 09 FF 09 80 18 03 05 0A 1E 00", {"heart " + at(kAt1030, "0"), "respiratory " + at(kAt1030, "0")}},
    Row{"heartShort", "AB 00 08 FF 09 80 18 03 05 0A 1E", {}},
    Row{"pressureZero", "AB 00 09 FF 0B 80 18 03 05 0A 1E 00", {"pressure " + at(kAt1030, "0")}},
    Row{"oxygen", "AB 00 09 FF 11 80 18 03 05 0A 1E 62", {"oxygen " + at(kAt1030, "98")}},
    Row{"bloodPressure", "AB 00 0A FF 12 80 18 03 05 0A 1E 78 50", {"bp " + at(kAt1030, "120/80")}},
    Row{"bloodPressureShort", "AB 00 09 FF 12 80 18 03 05 0A 1E 78", {}},
    Row{"temperaturePlain", "AB 00 0A FF 13 80 18 03 05 0A 1E 3C 00", {"temperature " + at(kAt1030, "60.0")}},
    Row{"temperatureTwoDigitFraction", "AB 00 0A FF 13 80 18 03 05 0A 1E 24 0C", {"temperature " + at(kAt1030, "36.12")}},
    Row{"immunityUnclamped", "AB 00 09 FF 18 80 18 03 05 0A 1E 96", {"immunity " + at(kAt1030, "150")}},
    Row{"hourlySummary", "AB 00 11 FF 20 80 18 03 05 0A 00 10 00 00 00 20 48 62 78 50",
        {at(kAt1000, "").insert(0, "onHourData ") + "2024-3-5 10h step=4096 cal=32 heart=72 oxygen=98 bp=120/80"}},
    Row{"hourlySummaryShort", "AB 00 10 FF 20 80 18 03 05 0A 00 10 00 00 00 20 48 62 78", {}},
    Row{"immunityAndTemperatureAlways", "AB 00 0A FF 21 80 18 03 05 0A 00 00 00",
        {"immunity " + at(kAt1000, "0"), "temperature " + at(kAt1000, "0.0")}},
    Row{"liveImmunityUnclamped", "AB 00 04 FF 41 80 96", {"immunity 0 150"}},
    Row{"sleepSegment", "AB 00 0B FF 52 80 18 03 05 0A 1E 02 00 5A",
        {"sleepRecord " + at(kAt1030, "type=2 minutes=90"), "sleep AB 00 0B FF 52 80 18 03 05 0A 1E 02 00 5A"}},
    Row{"sleepSegmentShort", "AB 00 0A FF 52 80 18 03 05 0A 1E 02 00", {}},
    Row{"sleepWholeFrame", "AB 00 02 FF 85", {"sleep AB 00 02 FF 85"}},
    Row{"liveTemperature", "AB 00 05 FF 86 80 24 05", {"temperature 0 36.5"}},
    Row{"liveTemperatureShort", "AB 00 04 FF 86 80 24", {}},
    Row{"sport19", "AB 00 10 FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02 23",
        {at(kAt1030, "").insert(0, "sport type=5 ") + "2024-3-5 10:30 minutes=45 step=4000 cal=300 distance=2350 hr=0"}},
    Row{"sport20", "AB 00 11 FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02 23 8C",
        {at(kAt1030, "").insert(0, "sport type=5 ") + "2024-3-5 10:30 minutes=45 step=4000 cal=300 distance=2350 hr=140"}},
    Row{"sportShort", "AB 00 0F FF B7 05 18 03 05 0A 1E 00 2D 0F A0 01 2C 02", {}},
    Row{"apnea", "EA 00 06 00 2A 01 18 03 05", {"apnea EA 00 06 00 2A 01 18 03 05"}},
    Row{"apneaOtherKind", "EA 00 06 00 2A 02 18 03 05", {}},
    Row{"apneaDeclaredTooShort", "EA 00 02 00 2A 01", {}},
    Row{"apneaWithoutPayload", "EA 00 06 00 2A", {}},
    Row{"otherExtended", "EA 00 06 00 2B 01 18 03 05", {}}),
    [](const auto& info) { return info.param.name; });

// Live frames carry no date, so every timestamp prints as 0. Unlike the standalone rows, a zero
// value or a half-filled blood pressure gives nothing here. Immunity above 100 is clamped (150
// becomes 100), and any temperature above 49.9 comes out as 36.5.
INSTANTIATE_TEST_SUITE_P(Live, LegacyHealthRecord, ::testing::Values(
    Row{"heart", "AB 00 04 FF 31 09 48", {"heart 0 72"}},
    Row{"heartZero", "AB 00 04 FF 31 0A 00", {}},
    Row{"oxygen", "AB 00 04 FF 31 12 62", {"oxygen 0 98"}},
    Row{"bloodPressure", "AB 00 05 FF 31 21 78 50", {"bp 0 120/80"}},
    Row{"bloodPressureShort", "AB 00 04 FF 31 22 78", {}},
    Row{"bloodPressureHalf", "AB 00 05 FF 31 22 78 00", {}},
    Row{"immunityClamped", "AB 00 04 FF 31 41 96", {"immunity 0 100"}},
    Row{"immunityZero", "AB 00 04 FF 31 41 00", {}},
    Row{"temperature49_9", "AB 00 05 FF 31 81 31 09", {"temperature 0 49.9"}},
    Row{"temperature49_10Capped", "AB 00 05 FF 31 81 31 0A", {"temperature 0 36.5"}},
    Row{"temperature50Capped", "AB 00 05 FF 31 81 32 00", {"temperature 0 36.5"}},
    Row{"unknownKind", "AB 00 04 FF 31 33 48", {}},
    Row{"short", "AB 00 03 FF 31 09", {}},
    Row{"oneKeyValues13", "AB 00 0A FF 32 80 48 62 78 50 00 00 00", {"heart 0 72", "oxygen 0 98", "bp 0 120/80"}},
    Row{"oneKeyOxygenOnly", "AB 00 07 FF 32 80 00 62 00 50", {"oxygen 0 98"}},
    Row{"oneKeyResult14", "AB 00 0B FF 32 80 65 E0 1D 00 78 50 62 48", {"oneKey 1709186304 bp=120/80 oxygen=98 heart=72"}},
    Row{"oneKeyShort", "AB 00 06 FF 32 80 48 62 78", {}},
    Row{"todayTotals", "AB 00 10 FF 84 80 00 00 10 00 00 00 00 20 07 1E 02 0F 03",
        {"realTime step=4096 cal=32 light=7:30 deep=2:15 wakeups=3"}},
    Row{"summary22", "AB 00 13 FF 84 81 65 E0 1D 00 07 E8 03 05 0A 00 00 10 00 00 00 00", {}},
    Row{"summary23", "AB 00 14 FF 84 81 65 E0 1D 00 07 E8 03 05 0A 00 00 10 00 00 00 00 20",
        {"onHourData 1709186304 2024-3-5 10h step=4096 cal=32 heart=0 oxygen=0 bp=0/0"}},
    Row{"summary25", "AB 00 16 FF 84 81 65 E0 1D 00 07 E8 03 05 0A 00 00 10 00 00 00 00 20 48 62",
        {"onHourData 1709186304 2024-3-5 10h step=4096 cal=32 heart=72 oxygen=98 bp=0/0"}},
    Row{"summary27", "AB 00 18 FF 84 81 65 E0 1D 00 07 E8 03 05 0A 00 00 10 00 00 00 00 20 48 62 78 50",
        {"onHourData 1709186304 2024-3-5 10h step=4096 cal=32 heart=72 oxygen=98 bp=120/80"}},
    Row{"currentOtherKind", "AB 00 10 FF 84 82 00 00 10 00 00 00 00 20 07 1E 02 0F 03", {}}),
    [](const auto& info) { return info.param.name; });

// Stored records carry their own date, like the standalone ones, but zero values are skipped here.
// For example, pressure 0 gives an event in the standalone suite and none here. Heart rates and
// hourly summaries can add derived respiratory and blood-sugar events.
INSTANTIATE_TEST_SUITE_P(Stored, LegacyHealthRecord, ::testing::Values(
    Row{"totals", "AB 00 0E FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03 00 00",
        {"realTime step=4096 cal=32 light=7:30 deep=2:15 wakeups=3"}},
    Row{"totalsShort", "AB 00 0D FF 51 08 00 10 00 00 00 20 07 1E 02 0F 03 00", {}},
    Row{"pressureZeroSkipped", "AB 00 09 FF 51 0B 18 03 05 0A 1E 00", {}},
    Row{"pressure", "AB 00 09 FF 51 0B 18 03 05 0A 1E 05", {"pressure " + at(kAt1030, "5")}},
    // Minutes 1 to 49 give no blood sugar; 50 and more count for the next hour, 0 for this one.
    Row{"heartAtHalfPast", "AB 00 09 FF 51 11 18 03 05 0A 1E 48",
        {"heart " + at(kAt1030, "72"), "respiratory " + at(kAt1030, "18")}},
    Row{"heartAtMinute49", "AB 00 09 FF 51 11 18 03 05 0A 31 48",
        {"heart 1709653740 72", "respiratory 1709653740 18"}},
    Row{"heartAt2350RollsIntoNextDay", "AB 00 09 FF 51 11 18 03 05 17 32 48",
        {"heart 1709700600 72", "respiratory 1709700600 18", "sugar 1709701200 5.7"}},
    Row{"heartOnTheHour", "AB 00 09 FF 51 11 18 03 05 09 00 C8",
        {"heart 1709647200 200", "sugar 1709647200 7.2"}},
    Row{"heartZeroSkipped", "AB 00 09 FF 51 11 18 03 05 09 00 00", {}},
    Row{"oxygenZeroSkipped", "AB 00 09 FF 51 12 18 03 05 0A 1E 00", {}},
    Row{"temperatureCapped", "AB 00 0A FF 51 13 18 03 05 0A 1E 31 0A", {"temperature " + at(kAt1030, "36.5")}},
    Row{"bloodPressureHalfSkipped", "AB 00 0A FF 51 14 18 03 05 0A 1E 78 00", {}},
    Row{"bloodPressure", "AB 00 0A FF 51 14 18 03 05 0A 1E 78 50", {"bp " + at(kAt1030, "120/80")}},
    Row{"immunityClamped", "AB 00 09 FF 51 18 18 03 05 0A 1E C8", {"immunity " + at(kAt1030, "100")}},
    Row{"hourlyWithSugar", "AB 00 11 FF 51 20 18 03 05 0E 00 10 00 00 00 20 48 62 78 50",
        {"onHourData 1709665200 2024-3-5 14h step=4096 cal=32 heart=72 oxygen=98 bp=120/80", "sugar 1709665200 7.2"}},
    Row{"hourlyWithoutHeart", "AB 00 11 FF 51 20 18 03 05 0E 00 10 00 00 00 20 00 62 78 50",
        {"onHourData 1709665200 2024-3-5 14h step=4096 cal=32 heart=0 oxygen=98 bp=120/80"}},
    Row{"immunityTemperatureEmpty", "AB 00 0A FF 51 21 18 03 05 0A 00 00 00", {}},
    Row{"immunityTemperature", "AB 00 0A FF 51 21 18 03 05 0A 96 24 05",
        {"immunity " + at(kAt1000, "100"), "temperature " + at(kAt1000, "36.5")}},
    Row{"metIsNotLegacy", "AB 00 11 FF 51 09 00 01 00 02 00 03 00 04 00 05 00 06 00 07", {}},
    Row{"short", "AB 00 04 FF 51 11 18", {}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(LegacyHealthYear, ZeroTo99IsThisCenturyAnythingElseIsTheCurrentYear) {
    // Each case varies only the year byte of one live-style temperature frame and names the text
    // it expects.
    const struct {
        const char* year;
        const char* expected;
    } cases[] = {{"63", "temperature 4076407800 36.5"},  // 2099
                 {"64", "temperature 1772724600 36.5"},  // 2026, the year of "now"
                 {"FF", "temperature 1772724600 36.5"}};
    // SCOPED_TRACE labels any failure with the year byte, so the three cases can be told apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        // The year byte is hex: 63 is 99, which falls in 2000 to 2099, while 64 (100) and FF fall
        // back to the year of kNow. Month, day, time and temperature bytes stay fixed, so only the
        // year moves the timestamp.
        EXPECT_EQ(parse(hexFrame(std::string("AB 00 0A FF 13 80 ") + c.year + " 03 05 0A 1E 24 05")),
                  std::vector<std::string>{c.expected});
    }
}

// Parses the same frame twice and compares the record pointers. If they differ, each parse
// allocated its own record rather than handing out a shared one, so holding an event from one
// parse cannot observe another.
TEST(LegacyHealthRecords, EveryEventOwnsFreshObjects) {
    const Bytes frame = hexFrame("AB 00 05 FF 31 21 78 50");
    const auto first = kParser.parse(frame);
    const auto second = kParser.parse(frame);
    // ASSERT stops the test before first[0] is read if the frame produced no event.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].get_if<HealthDataEvent::OneBloodPressure>()->record,
              second[0].get_if<HealthDataEvent::OneBloodPressure>()->record);
}

// The session hands the health service only the frames `mayDecode` accepts, so a frame it turns
// away must give no event, whatever its command and length.
TEST(HealthDataResponseParser, AFrameMayDecodeRefusesGivesNoEvent) {
    // An exhaustive sweep over three header bytes, all 256 command bytes and four frame sizes,
    // giving 3 × 256 × 4 = 3072 frames. Every byte not set below stays 0x01.
    for (const std::uint8_t header : {0xAB, 0xEA, 0x00}) {
        for (int command = 0; command < 256; ++command) {
            for (const std::size_t size : {5u, 12u, 20u, 64u}) {
                Bytes frame(size, 0x01);
                frame[0] = header;
                frame[1] = 0x00;
                // Byte 2 is the declared length, three less than the frame size. This keeps each
                // frame self-consistent, so a refusal cannot come from a length mismatch alone.
                frame[2] = static_cast<std::uint8_t>(size - 3);
                frame[3] = 0xFF;
                frame[4] = static_cast<std::uint8_t>(command);
                if (size > 5) frame[5] = 0x01;
                // Frames that mayDecode accepts are skipped. The loop checks only that every
                // refused frame yields an empty result from parse.
                if (HealthDataResponseParser::mayDecode(frame)) continue;
                // The frame's hex is streamed into the failure message so the offending header,
                // command and size are visible.
                EXPECT_TRUE(kParser.parse(frame).empty()) << hexString(frame);
            }
        }
    }
}

}  // namespace
}  // namespace qzble

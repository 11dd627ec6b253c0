// Every health request frame, byte for byte, and the values no frame can be built from.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/HexFrames.hpp"
#include "qzble/services/health/HealthDataCommandBuilder.hpp"
#include "qzble/support/Hex.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using testing::hexFrame;

// Every parameterised case calls this one builder from its lambda.
const HealthDataCommandBuilder builder;

// Dereferences the looked-up zone directly, so every name passed here must resolve.
TimeZone zone(const char* name) {
    return *TimeZone::named(name);
}

/// 2024-03-05 03:00 UTC: still 4 March in New York, already 5 March in Tokyo.
const system_clock::time_point kMarch5Tokyo{seconds(1'709'607'600)};

// One expected frame: a name that becomes the test's suffix, a lambda building the command, the
// frame as hex text, and whether the command must be packetized.
struct FrameCase {
    std::string name;
    std::function<BLECommand()> build;
    std::string frame;
    bool packetized = false;
};

// Lets GoogleTest print a failing parameter by its name rather than its raw bytes.
std::ostream& operator<<(std::ostream& os, const FrameCase& c) {
    return os << c.name;
}

class HealthRequestFrame : public ::testing::TestWithParam<FrameCase> {};

// Every health request expects no answer and has no response command and a timeout of 5.0. It
// names 0xEA as the response header only for EA frames and none for AB frames.
TEST_P(HealthRequestFrame, IsTheDocumentedFrameAndExpectsNoAnswer) {
    const auto& c = GetParam();
    const BLECommand command = c.build();
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(hexString(command.data), hexString(hexFrame(c.frame)));
    EXPECT_EQ(command.requiresPacketizing, c.packetized);
    EXPECT_FALSE(command.expectsResponse);
    EXPECT_EQ(command.expectedResponseHeader,
              command.data[0] == 0xEA ? std::optional<std::uint8_t>(0xEA) : std::nullopt);
    EXPECT_FALSE(command.expectedResponseCommand);
    EXPECT_EQ(command.timeout, 5.0);
}

/// " 00" n times.
std::string zeros(std::size_t n) {
    // Spells out the zero padding of fixed-size series: zeros(3) is " 00 00 00", ready to append
    // after the last explicit byte.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += " 00";
    return out;
}

// Each case's name becomes its test name, so names must stay unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, HealthRequestFrame,
    ::testing::Values(
        FrameCase{"onHourSameStartAndEnd",
                  [] {
                      // Years go as year − 2000 in one byte: 2024 gives 0x18, so 10:30 on 5 March
                      // is 18 03 05 0A 1E, at start and end alike.
                      return builder.syncOnHourData({2024, 3, 5, 10, 30, 2024, 3, 5, 10, 30});
                  },
                  "AB 00 0E FF 51 80 00 18 03 05 0A 1E 18 03 05 0A 1E"},
        FrameCase{"onHourRange",
                  [] {
                      // 2000 and 2255 are the ends of the range, written as 00 and FF.
                      return builder.syncOnHourData({2000, 1, 2, 0, 0, 2255, 12, 31, 23, 59});
                  },
                  "AB 00 0E FF 51 80 00 00 01 02 00 00 FF 0C 1F 17 3B"},
        // The length byte says 7 though six bytes follow: the device expects exactly this.
        FrameCase{"sleepData",
                  [] {
                      return builder.syncSleepData({2024, 3, 5});
                  },
                  "AB 00 07 FF 52 80 18 03 05"},
        FrameCase{"oneKey", [] { return builder.startOneKeyMeasurement(); }, "AB 00 04 FF 32 80 01"},
        FrameCase{"powerSavingOn", [] { return builder.setPowerSavingMode(true); }, "AB 00 04 FF 96 80 01"},
        FrameCase{"powerSavingOff", [] { return builder.setPowerSavingMode(false); }, "AB 00 04 FF 96 80 00"},
        FrameCase{"onceMeasureClampedHigh", [] { return builder.setOnceOrRealTimeMeasure(300, true); },
                  "AB 00 04 FF 31 FF 01"},
        FrameCase{"onceMeasureClampedLow", [] { return builder.setOnceOrRealTimeMeasure(-4, false); },
                  "AB 00 04 FF 31 00 00"},
        FrameCase{"onceMeasure", [] { return builder.setOnceOrRealTimeMeasure(0x09, true); },
                  "AB 00 04 FF 31 09 01"},
        FrameCase{"bodyTemperatureOn", [] { return builder.setContinuousBodyTemperature(true); },
                  "AB 00 04 FF 86 80 01"},
        FrameCase{"apneaDayOfTheZone",
                  [] { return builder.syncSleepApnea(kMarch5Tokyo, zone("Asia/Tokyo")); },
                  "EA 00 06 00 2A 01 18 03 05"},
        FrameCase{"apneaSameInstantWestOfUTC",
                  [] { return builder.syncSleepApnea(kMarch5Tokyo, zone("America/New_York")); },
                  "EA 00 06 00 2A 01 18 03 04"},
        FrameCase{"apneaBefore2000",
                  [] {
                      // 915,148,800 s is 1 January 1999 UTC. The apnea year clamps to 00 rather
                      // than being refused, and month and day stay 01 01.
                      return builder.syncSleepApnea(system_clock::time_point(seconds(915'148'800)),
                                                    zone("UTC"));
                  },
                  "EA 00 06 00 2A 01 00 01 01"},
        FrameCase{"apneaAfter2255",
                  [] {
                      // 9,151,488,000 s is 1 January 2260 UTC, so the year clamps to FF.
                      return builder.syncSleepApnea(system_clock::time_point(seconds(9'151'488'000)),
                                                    zone("UTC"));
                  },
                  "EA 00 06 00 2A 01 FF 01 01"},
        FrameCase{"heartInterval", [] { return builder.setHeartInterval(1, 2); }, "EA 00 05 00 18 01 01 02"},
        FrameCase{"heartIntervalClamped", [] { return builder.setHeartInterval(-1, 999); },
                  "EA 00 05 00 18 01 00 FF"},
        FrameCase{"heartIntervalEnabled", [] { return builder.setHeartIntervalEnabled(true, -2); },
                  "EA 00 05 00 18 01 01 00"},
        FrameCase{"bloodSugar",
                  [] {
                      // 11.0 gives 0B 00 and the count 2 follows. 22 zero bytes then pad the
                      // hourly series to 24 slots, 35 bytes in all, which is packetized.
                      return builder.syncBloodSugar(4.25, 11.0, 2, {5.6, 12.3});
                  },
                  "AB 00 20 FF C8 01 04 03 0B 00 02 05 0C" + zeros(22), true},
        FrameCase{"breathe",
                  [] {
                      // Hourly breathing values clamp into a byte, -5 to 00 and 300 to FF, whereas
                      // a negative minimum is refused; 21 zeros pad the three values to 24.
                      return builder.syncBreathe(12, 30, 1, {-5, 300, 18});
                  },
                  "AB 00 1E FF C8 02 0C 1E 01 00 FF 12" + zeros(21), true},
        FrameCase{"weight",
                  [] {
                      // Weekly weights go as two-byte pairs, 70.0 as 46 00 and 69.5 as 45 05,
                      // padded with zero pairs to seven. The current 70.39 becomes 46 03.
                      return builder.syncWeight(70.39, 1, 2, {70.0, 69.5});
                  },
                  "AB 00 15 FF C8 03 46 03 01 02 46 00 45 05 00 00 00 00 00 00 00 00 00 00", true},
        FrameCase{"bodyFat", [] { return builder.syncBodyFat(21.9, 0, 2, {}); },
                  "AB 00 0D FF C8 04 15 00 02" + zeros(7)},
        FrameCase{"muscleCutToSeven",
                  [] {
                      // Percentages keep only their whole part, so 40.5 gives 0x28; a nine-value
                      // series is cut to its first seven.
                      return builder.syncMuscle(40.5, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9});
                  },
                  "AB 00 0D FF C8 05 28 01 02 01 02 03 04 05 06 07"},
        FrameCase{"bmiPercent", [] { return builder.syncBMI(23.99, 0, 1, {22.5}); },
                  "AB 00 0D FF C8 06 17 00 01 16 00 00 00 00 00 00"},
        FrameCase{"bmiFromHeight", [] { return builder.syncBMI(std::int64_t{170}, {70.0}); },
                  "AB 00 0D FF C8 06 18 00 02 18 00 00 00 00 00 00"},
        FrameCase{"bmiFromHeightRisingTrend",
                  [] {
                      // With a height in centimetres each BMI is weight ÷ (height / 100)², whole
                      // part kept. 80, 88 and 60 over 2 m give 20, 22 and 15 (14 16 0F), and the
                      // first becomes the current value. With 170 and 70, 70 ÷ 2.89 ≈ 24.2 gives
                      // 0x18.
                      return builder.syncBMI(std::int64_t{200}, {80.0, 88.0, 60.0});
                  },
                  "AB 00 0D FF C8 06 14 01 02 14 16 0F 00 00 00 00"},
        FrameCase{"bmiWithoutHeight",
                  [] {
                      // A height of 0 writes 0 as the current value and in every slot, while bytes
                      // 7 and 8 still read 01 02.
                      return builder.syncBMI(std::int64_t{0}, {70.0, 71.0});
                  },
                  "AB 00 0D FF C8 06 00 01 02 00 00 00 00 00 00 00"},
        FrameCase{"water",
                  [] {
                      // 56.7 gives 0x38, its whole part, as in the other percentage series.
                      return builder.syncWater(55.0, 1, 2, {55.0, 56.7});
                  },
                  "AB 00 0D FF C8 07 37 01 02 37 38 00 00 00 00 00"}),
    [](const auto& info) { return info.param.name; });

// Series longer than a day are cut to 24 hourly slots and shorter ones padded with zeros; the
// length byte stays 0x20 either way.
TEST(HealthBodyData, HourlySeriesAreCutToADayAndPaddedWithZeros) {
    std::vector<double> thirty(30, 6.0);
    // Index 23 is the last slot kept by the cut. Slots start at byte 11, so the 9 must land at
    // byte 34.
    thirty[23] = 9.0;
    const auto full = builder.syncBloodSugar(5.0, 6.0, 0, thirty);
    ASSERT_EQ(full.data.size(), 35u);
    EXPECT_EQ(full.data[11 + 23], 9);
    EXPECT_EQ(full.data[2], 0x20);

    // An empty breathing series still fills bytes 9–32 with zeros, 33 bytes in all, and is still
    // packetized.
    const auto empty = builder.syncBreathe(0, 0, 0, {});
    ASSERT_EQ(empty.data.size(), 33u);
    EXPECT_EQ(Bytes(empty.data.begin() + 9, empty.data.end()), Bytes(24, 0));
    EXPECT_TRUE(empty.requiresPacketizing);

    // Blood sugar: 4.25 rounds up to 4.3 for the tenths pair; hourly values go as whole units.
    const auto sugar = builder.syncBloodSugar(4.25, 11.0, 2, {5.6, 12.3});
    EXPECT_EQ(Bytes(sugar.data.begin(), sugar.data.begin() + 13),
              hexFrame("AB 00 20 FF C8 01 04 03 0B 00 02 05 0C"));
    EXPECT_EQ(Bytes(sugar.data.begin() + 13, sugar.data.end()), Bytes(22, 0));
}

// A call that must throw std::invalid_argument instead of returning a frame.
struct RefusalCase {
    std::string name;
    std::function<BLECommand()> build;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

class HealthRequestRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HealthRequestRefusal, BuildsNoFrameFromAValueThatDoesNotFitItsByte) {
    // Only the exception type is checked, not its message.
    EXPECT_THROW(GetParam().build(), std::invalid_argument);
}

// A NaN reading must be refused just like an out-of-range one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// These set the refusals against the clamps above: hourly breathing values and the apnea year
// clamp, while these values throw. They include blood sugar 255.95 although it is below 256, an
// hourly blood sugar of 256, and a BMI of 256 from a weight of 256 at height 100, that is 256 ÷
// 1.0².
INSTANTIATE_TEST_SUITE_P(
    Values, HealthRequestRefusal,
    ::testing::Values(
        RefusalCase{"onHourYear1999",
                    [] {
                        // Unlike the apnea date, on-hour years outside 2000–2255 are refused, at
                        // either end.
                        return builder.syncOnHourData({1999, 12, 31, 0, 0, 2024, 1, 1, 0, 0});
                    }},
        RefusalCase{"onHourEndYear2256",
                    [] {
                        return builder.syncOnHourData({2024, 1, 1, 0, 0, 2256, 1, 1, 0, 0});
                    }},
        RefusalCase{"onHourMinute256",
                    [] {
                        // Any date or time field that fits no byte is refused too, here minute
                        // 256.
                        return builder.syncOnHourData({2024, 1, 1, 0, 256, 2024, 1, 1, 0, 0});
                    }},
        RefusalCase{"sleepNegativeDay",
                    [] {
                        // A negative day is refused rather than clamped.
                        return builder.syncSleepData({2024, 1, -1});
                    }},
        RefusalCase{"bloodSugarNegative", [] { return builder.syncBloodSugar(-0.1, 5.0, 0, {}); }},
        RefusalCase{"bloodSugarTooHigh", [] { return builder.syncBloodSugar(1.0, 255.95, 0, {}); }},
        RefusalCase{"bloodSugarNaN", [] { return builder.syncBloodSugar(kNaN, 5.0, 0, {}); }},
        RefusalCase{"bloodSugarHourly256", [] { return builder.syncBloodSugar(1.0, 5.0, 0, {256.0}); }},
        RefusalCase{"bloodSugarUnusual256", [] { return builder.syncBloodSugar(1.0, 5.0, 256, {}); }},
        RefusalCase{"breatheMinNegative", [] { return builder.syncBreathe(-1, 5, 0, {}); }},
        RefusalCase{"weightNegative", [] { return builder.syncWeight(-0.1, 0, 0, {}); }},
        RefusalCase{"weightWeeklyTooHeavy", [] { return builder.syncWeight(70.0, 0, 0, {256.0}); }},
        RefusalCase{"weightInfinite", [] { return builder.syncWeight(HUGE_VAL, 0, 0, {}); }},
        RefusalCase{"percent256", [] { return builder.syncBodyFat(256.0, 0, 0, {}); }},
        RefusalCase{"percentMinusOne", [] { return builder.syncWater(-1.0, 0, 0, {}); }},
        RefusalCase{"flag256", [] { return builder.syncMuscle(20.0, 256, 0, {}); }},
        RefusalCase{"bmiOf256", [] { return builder.syncBMI(std::int64_t{100}, {256.0}); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qzble

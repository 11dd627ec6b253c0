/*
 * Turns health settings, sync requests and body readings into complete device frames, each wrapped
 * by command() into a BLECommand that waits for no reply. Standard frames begin 0xAB 00 len 0xFF
 * command, and extended ones begin 0xEA 00 len 00 command. Byte 2 is the count of bytes after it
 * in every frame except the one from syncSleepData. Body-data frames are built in steps: bodyFrame
 * lays down the six-byte head, each sync method appends checked fields and fixed-length series,
 * and finishBody writes the length last. Out-of-range values throw std::invalid_argument through
 * refuse before any frame is returned, while clamped fields go through commands::clampedByte.
 */
#include "qzble/services/health/HealthDataCommandBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/Calendar.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

using commands::clampedByte;

namespace {

constexpr std::uint8_t kStandard = 0xAB;
constexpr std::uint8_t kExtended = 0xEA;
constexpr std::uint8_t kBodyData = 0xC8;
// Hourly series always take 24 entries and weekly ones 7, whatever length the caller passes;
// appendSeries pads or cuts to these counts, so each body frame has a fixed size.
constexpr std::size_t kHourlyCount = 24;
constexpr std::size_t kWeeklyCount = 7;

// Sixth byte of a body-data frame, telling the device which reading follows.
enum class BodyKind : std::uint8_t {
    bloodSugar = 1,
    breathe = 2,
    weight = 3,
    bodyFat = 4,
    muscle = 5,
    bmi = 6,
    water = 7
};

// Throws before any bytes are returned, so a caller never receives a partial frame; the message
// names the field and the value that failed.
[[noreturn]] void refuse(const char* field, const std::string& value) {
    throw std::invalid_argument(std::string("health command: ") + field + " " + value +
                                " does not fit its byte");
}

// Every health command expects no response and has a 5-second timeout. expectedResponseHeader is
// set only when the first byte is 0xEA, and the empty check keeps frame[0] from being read on an
// empty frame.
BLECommand command(Bytes frame) {
    BLECommand out;
    out.requiresPacketizing = commands::needsPacketizing(frame);
    out.expectsResponse = false;
    if (!frame.empty() && frame[0] == kExtended) out.expectedResponseHeader = kExtended;
    out.data = std::move(frame);
    out.timeout = 5.0;
    return out;
}

// Accepts exactly 0 to 255; 256 or -1 throw instead of wrapping or clamping.
std::uint8_t checkedByte(std::int64_t value, const char* field) {
    if (value < 0 || value > 255) refuse(field, std::to_string(value));
    return static_cast<std::uint8_t>(value);
}

// Sent as years since 2000, so 2024 becomes 24. Years before 2000 or after 2255 cannot fit one
// byte and throw.
std::uint8_t yearByte(std::int64_t year, const char* field) {
    if (year < 2000 || year > 2255) refuse(field, std::to_string(year));
    return static_cast<std::uint8_t>(year - 2000);
}

/// A Double sent as a plain byte: the fraction cut off; only (-1, 256) fits.
std::uint8_t truncatedByte(double value, const char* field) {
    // The negated form also rejects NaN, because every comparison with NaN is false. For example,
    // 255.9 sends 255, and -0.5 truncates to 0.
    if (!(value > -1.0 && value < 256.0)) refuse(field, std::to_string(value));
    return static_cast<std::uint8_t>(std::trunc(value));
}

/// A value with one decimal as whole units and tenths; n = v x 10 rounded or truncated.
void appendTenths(Bytes& out, double value, bool round, const char* field) {
    // Rounded, 72.46 gives 725, sent as 72 and 5; truncated, it gives 724, sent as 72 and 4. The
    // limit 2559 keeps the whole part in one byte (255, 9), and NaN and infinities fail the
    // negated check.
    const double scaled = value * 10.0;
    const double n = round ? std::round(scaled) : std::trunc(scaled);
    if (!(n >= 0.0 && n <= 2559.0)) refuse(field, std::to_string(value));
    const auto whole = static_cast<std::uint32_t>(n);
    out.push_back(static_cast<std::uint8_t>(whole / 10));
    out.push_back(static_cast<std::uint8_t>(whole % 10));
}

template <class T, class Append>
void appendSeries(Bytes& out, const std::vector<T>& values, std::size_t count, Append append) {
    // Writes exactly count entries: missing positions get T{}, which is zero, and input values
    // past count are ignored.
    for (std::size_t i = 0; i < count; ++i) append(out, i < values.size() ? values[i] : T{});
}

Bytes bodyFrame(BodyKind kind) {
    return {kStandard, 0x00, 0x00, 0xFF, kBodyData, static_cast<std::uint8_t>(kind)};
}

BLECommand finishBody(Bytes frame) {
    // Sets byte 2 to the number of bytes after it, so a 16-byte percent frame gets 13. This must
    // run after the last byte is appended.
    frame[2] = static_cast<std::uint8_t>(frame.size() - 3);
    return command(std::move(frame));
}

// Shared layout for body fat, muscle, BMI and water: whole-number percent, flag, state, then seven
// whole-number weekly values. Each value is checked, so a weekly value of 256 throws.
BLECommand percentFrame(BodyKind kind, double percent, std::int64_t flag, std::int64_t state,
                        const std::vector<double>& weekly) {
    Bytes frame = bodyFrame(kind);
    frame.push_back(truncatedByte(percent, "percent"));
    frame.push_back(checkedByte(flag, "flag"));
    frame.push_back(checkedByte(state, "state"));
    appendSeries(frame, weekly, kWeeklyCount,
                 [](Bytes& out, double v) { out.push_back(truncatedByte(v, "weekly value")); });
    return finishBody(std::move(frame));
}

}  // namespace

BLECommand HealthDataCommandBuilder::syncOnHourData(const BpmDateRange& r) const {
    // The frame has 17 bytes, so the length byte 0x0E counts the 14 that follow. Each field is
    // range-checked, so a month of 300 throws instead of being clamped.
    return command({kStandard, 0x00, 0x0E, 0xFF, 0x51, 0x80, 0x00, yearByte(r.year, "year"),
                    checkedByte(r.month, "month"), checkedByte(r.day, "day"), checkedByte(r.hour, "hour"),
                    checkedByte(r.minute, "minute"), yearByte(r.yearBpm, "yearBpm"),
                    checkedByte(r.monthBpm, "monthBpm"), checkedByte(r.dayBpm, "dayBpm"),
                    checkedByte(r.hourBpm, "hourBpm"), checkedByte(r.minuteBpm, "minuteBpm")});
}

BLECommand HealthDataCommandBuilder::syncSleepData(const SleepDateRange& r) const {
    return command({kStandard, 0x00, 0x07, 0xFF, 0x52, 0x80, yearByte(r.year, "year"),
                    checkedByte(r.month, "month"), checkedByte(r.day, "day")});
}

BLECommand HealthDataCommandBuilder::startOneKeyMeasurement() const {
    return command({kStandard, 0x00, 0x04, 0xFF, 0x32, 0x80, 0x01});
}

BLECommand HealthDataCommandBuilder::setPowerSavingMode(bool enabled) const {
    return command({kStandard, 0x00, 0x04, 0xFF, 0x96, 0x80, static_cast<std::uint8_t>(enabled ? 1 : 0)});
}

BLECommand HealthDataCommandBuilder::setOnceOrRealTimeMeasure(std::int64_t status, bool enabled) const {
    return command(
        {kStandard, 0x00, 0x04, 0xFF, 0x31, clampedByte(status), static_cast<std::uint8_t>(enabled ? 1 : 0)});
}

BLECommand HealthDataCommandBuilder::setContinuousBodyTemperature(bool enabled) const {
    return command({kStandard, 0x00, 0x04, 0xFF, 0x86, 0x80, static_cast<std::uint8_t>(enabled ? 1 : 0)});
}

BLECommand HealthDataCommandBuilder::syncSleepApnea(std::chrono::system_clock::time_point date,
                                                    const TimeZone& timeZone) const {
    const CalendarComponents day = Calendar(timeZone).components(date);
    // Year, month and day come from the calendar in the given zone, so the same instant can fall
    // on a different day in another zone. The year is sent as an offset from 2000.
    return command({kExtended, 0x00, 0x06, 0x00, 0x2A, 0x01, clampedByte(std::int64_t{day.year} - 2000),
                    clampedByte(day.month), clampedByte(day.day)});
}

BLECommand HealthDataCommandBuilder::setHeartInterval(std::int64_t enable, std::int64_t intervalHours) const {
    return command(
        {kExtended, 0x00, 0x05, 0x00, 0x18, 0x01, clampedByte(enable), clampedByte(intervalHours)});
}

BLECommand HealthDataCommandBuilder::setHeartIntervalEnabled(bool enabled, std::int64_t intervalHours) const {
    return setHeartInterval(enabled ? 1 : 0, intervalHours);
}

BLECommand HealthDataCommandBuilder::syncBloodSugar(double min, double max, std::int64_t unusualCount,
                                                    const std::vector<double>& hourly) const {
    // Six head bytes, two tenths pairs, the count and 24 hourly bytes make 35 bytes, so the length
    // byte is 32. min and max are rounded, for example 5.66 becomes 57, sent as 5 and 7.
    Bytes frame = bodyFrame(BodyKind::bloodSugar);
    appendTenths(frame, min, true, "min");
    appendTenths(frame, max, true, "max");
    frame.push_back(checkedByte(unusualCount, "unusualCount"));
    // Hourly values go out as whole units, not tenths.
    appendSeries(frame, hourly, kHourlyCount,
                 [](Bytes& out, double v) { out.push_back(truncatedByte(v, "hourly value")); });
    return finishBody(std::move(frame));
}

BLECommand HealthDataCommandBuilder::syncBreathe(std::int64_t min, std::int64_t max,
                                                 std::int64_t unusualCount,
                                                 const std::vector<std::int64_t>& hourly) const {
    Bytes frame = bodyFrame(BodyKind::breathe);
    // min, max and the count throw outside 0 to 255, but hourly values are clamped, so a bad
    // hourly entry never fails the call.
    frame.push_back(checkedByte(min, "min"));
    frame.push_back(checkedByte(max, "max"));
    frame.push_back(checkedByte(unusualCount, "unusualCount"));
    appendSeries(frame, hourly, kHourlyCount,
                 [](Bytes& out, std::int64_t v) { out.push_back(clampedByte(v)); });
    return finishBody(std::move(frame));
}

BLECommand HealthDataCommandBuilder::syncWeight(double current, std::int64_t flag, std::int64_t state,
                                                const std::vector<double>& weekly) const {
    Bytes frame = bodyFrame(BodyKind::weight);
    // The current weight and each weekly entry are truncated, not rounded, to tenths: 70.29 sends
    // 70 and 2. Weekly entries take two bytes each, giving a 24-byte frame with length byte 21.
    appendTenths(frame, current, false, "current");
    frame.push_back(checkedByte(flag, "flag"));
    frame.push_back(checkedByte(state, "state"));
    appendSeries(frame, weekly, kWeeklyCount,
                 [](Bytes& out, double v) { appendTenths(out, v, false, "weekly value"); });
    return finishBody(std::move(frame));
}

BLECommand HealthDataCommandBuilder::syncBodyFat(double percent, std::int64_t flag, std::int64_t state,
                                                 const std::vector<double>& weekly) const {
    return percentFrame(BodyKind::bodyFat, percent, flag, state, weekly);
}

BLECommand HealthDataCommandBuilder::syncMuscle(double percent, std::int64_t flag, std::int64_t state,
                                                const std::vector<double>& weekly) const {
    return percentFrame(BodyKind::muscle, percent, flag, state, weekly);
}

BLECommand HealthDataCommandBuilder::syncBMI(double percent, std::int64_t flag, std::int64_t state,
                                             const std::vector<double>& weekly) const {
    return percentFrame(BodyKind::bmi, percent, flag, state, weekly);
}

BLECommand HealthDataCommandBuilder::syncBMI(std::int64_t heightCm,
                                             const std::vector<double>& weightsKg) const {
    // For example, 170 cm and 72 kg give 72 / 1.7 / 1.7 = 24.9, truncated to 24. Only the first
    // seven weights are used; the first BMI is sent as the current value, and the state is always
    // 2. A BMI of 256 or more still throws in percentFrame.
    const double metres = static_cast<double>(heightCm) / 100.0;
    std::vector<double> bmis;
    for (std::size_t i = 0; i < std::min(weightsKg.size(), kWeeklyCount); ++i) {
        bmis.push_back(metres > 0 ? std::trunc(weightsKg[i] / metres / metres) : 0.0);
    }
    const double current = bmis.empty() ? 0.0 : bmis.front();
    // flag is 1 when the first weight is no greater than the second. It is 0 otherwise, including
    // when fewer than two weights are given.
    const std::int64_t flag = weightsKg.size() >= 2 && weightsKg[0] <= weightsKg[1] ? 1 : 0;
    return percentFrame(BodyKind::bmi, current, flag, 2, bmis);
}

BLECommand HealthDataCommandBuilder::syncWater(double percent, std::int64_t flag, std::int64_t state,
                                               const std::vector<double>& weekly) const {
    return percentFrame(BodyKind::water, percent, flag, state, weekly);
}

}  // namespace qzble

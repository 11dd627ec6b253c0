#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "qzble/link/BLECommand.hpp"

namespace qzble {

class TimeZone;

/// The time window of an on-hour request: the start, then the end (the `Bpm` fields).
struct BpmDateRange {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t yearBpm = 0;
    std::int64_t monthBpm = 0;
    std::int64_t dayBpm = 0;
    std::int64_t hourBpm = 0;
    std::int64_t minuteBpm = 0;

    friend bool operator==(const BpmDateRange&, const BpmDateRange&) = default;
};

/// The day of a sleep request.
struct SleepDateRange {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;

    friend bool operator==(const SleepDateRange&, const SleepDateRange&) = default;
};

/// Builds every health command as one complete frame. Stateless; no health command waits for an
/// answer (what the device sends back arrives later as notifications).
///
/// Fields that the device protocol clamps never fail. Every other value must fit the byte (or the
/// tenths pair) it is sent in: a value that does not, or a number that is not finite, builds no
/// frame and throws std::invalid_argument naming the field.
struct HealthDataCommandBuilder {
    /// AB 00 0E FF 51 80 00, then the start and the end as year-2000, month, day, hour, minute.
    BLECommand syncOnHourData(const BpmDateRange& range) const;
    /// AB 00 07 FF 52 80 Y M D. Byte 2 is 0x07 though six bytes follow: the device expects it.
    BLECommand syncSleepData(const SleepDateRange& range) const;
    BLECommand startOneKeyMeasurement() const;
    BLECommand setPowerSavingMode(bool enabled) const;
    /// The status is clamped to 0...255.
    BLECommand setOnceOrRealTimeMeasure(std::int64_t status, bool enabled) const;
    BLECommand setContinuousBodyTemperature(bool enabled) const;
    /// The date's day in `timeZone` (Gregorian); year, month and day are clamped to their bytes.
    BLECommand syncSleepApnea(std::chrono::system_clock::time_point date, const TimeZone& timeZone) const;
    /// Both values are clamped to 0...255.
    BLECommand setHeartInterval(std::int64_t enable, std::int64_t intervalHours) const;
    /// `setHeartInterval` with enable 1 or 0.
    BLECommand setHeartIntervalEnabled(bool enabled, std::int64_t intervalHours) const;

    // Body data the phone pushes to the device: fixed-size frames, series cut or padded with zeros.
    BLECommand syncBloodSugar(double min, double max, std::int64_t unusualCount,
                              const std::vector<double>& hourly) const;
    /// Hourly values are clamped to 0...255.
    BLECommand syncBreathe(std::int64_t min, std::int64_t max, std::int64_t unusualCount,
                           const std::vector<std::int64_t>& hourly) const;
    BLECommand syncWeight(double current, std::int64_t flag, std::int64_t state,
                          const std::vector<double>& weekly) const;
    BLECommand syncBodyFat(double percent, std::int64_t flag, std::int64_t state,
                           const std::vector<double>& weekly) const;
    BLECommand syncMuscle(double percent, std::int64_t flag, std::int64_t state,
                          const std::vector<double>& weekly) const;
    BLECommand syncBMI(double percent, std::int64_t flag, std::int64_t state,
                       const std::vector<double>& weekly) const;
    /// The BMIs of the first seven weights at that height (0 for a height of 0 or less).
    BLECommand syncBMI(std::int64_t heightCm, const std::vector<double>& weightsKg) const;
    BLECommand syncWater(double percent, std::int64_t flag, std::int64_t state,
                         const std::vector<double>& weekly) const;
};

}  // namespace qzble

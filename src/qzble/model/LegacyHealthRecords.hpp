#pragma once

// Record types of the legacy health interface. The classes are shared by reference
// (std::shared_ptr) between everyone who holds the event that carries them: the parser fills a new
// object once and then only hands it on; hosts may read and change the fields afterwards.

#include <cstdint>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One hourly summary or one sport session.
class HxAllDataModel {
  public:
    /// Record time in seconds since 1970, or the raw device timestamp of a summary record.
    std::int64_t timeStamp = 0;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t min = 0;
    std::int64_t second = 0;
    std::int64_t step = 0;
    std::int64_t cal = 0;
    std::int64_t heart = 0;
    std::int64_t oxygen = 0;
    std::int64_t systolicPressure = 0;
    std::int64_t diastolicPressure = 0;
    /// Sport type of a sport session.
    std::int64_t type = 0;
    std::int64_t exciseMinute = 0;
    std::int64_t calorie = 0;
    double distance = 0.0;
    std::int64_t hRValue = 0;
    double avgSpeed = 0.0;
    std::int64_t stepFrequency = 0;
    std::int64_t userCRC = 0;
};

/// The running totals of the day.
class HXRealTimeDataModel {
  public:
    std::int64_t step = 0;
    std::int64_t cal = 0;
    std::int64_t lightSleepHour = 0;
    std::int64_t lightSleepMinute = 0;
    std::int64_t deepSleepHour = 0;
    std::int64_t deepSleepMinute = 0;
    std::int64_t wakeupNumber = 0;
};

/// One sleep frame, undecoded.
class HXSleepDataModel {
  public:
    /// The whole frame as received, header included.
    Bytes data;
};

/// One heart-rate value; the timestamp is 0 for a live value.
class HXOffLineHeartModel {
  public:
    std::int64_t timestamp = 0;
    std::int64_t heartRate = 0;
};

/// One blood-pressure pair; the timestamp is 0 for a live value.
class HXOffLineBloodModel {
  public:
    std::int64_t timestamp = 0;
    std::int64_t systolic = 0;
    std::int64_t diastolic = 0;
};

/// One blood-oxygen value; the timestamp is 0 for a live value.
class HXOffLineOxygenModel {
  public:
    std::int64_t timestamp = 0;
    std::int64_t oxygen = 0;
};

/// The result of a one-key measurement.
class HXAllKey {
  public:
    /// The raw device timestamp, as sent.
    std::int64_t timestamp = 0;
    std::int64_t systolicPressure = 0;
    std::int64_t diastolicPressure = 0;
    std::int64_t bloodOxygen = 0;
    std::int64_t heartRate = 0;
};

/// One sleep segment.
struct SleepRecord {
    std::int64_t timestamp = 0;
    std::int64_t type = 0;
    std::int64_t durationMinutes = 0;

    friend bool operator==(const SleepRecord&, const SleepRecord&) = default;
};

}  // namespace qzble

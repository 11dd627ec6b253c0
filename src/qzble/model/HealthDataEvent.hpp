#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "qzble/model/LegacyHealthRecords.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One event of a session's health-data service. Record classes travel by shared reference.
struct HealthDataEvent {
    struct OnHourData {
        std::shared_ptr<HxAllDataModel> record;
    };
    struct RealTimeData {
        std::shared_ptr<HXRealTimeDataModel> record;
    };
    struct OneKeyResult {
        std::shared_ptr<HXAllKey> record;
    };
    struct SleepRecord {
        qzble::SleepRecord record;
    };
    /// A sleep frame, whole and undecoded.
    struct Sleep {
        std::shared_ptr<HXSleepDataModel> record;
    };
    /// A sleep-apnea frame, whole and undecoded.
    struct SleepApneaRaw {
        Bytes data;
    };
    struct OneHeartRate {
        std::shared_ptr<HXOffLineHeartModel> record;
    };
    struct OneBloodPressure {
        std::shared_ptr<HXOffLineBloodModel> record;
    };
    struct OneBloodOxygen {
        std::shared_ptr<HXOffLineOxygenModel> record;
    };
    struct Immunity {
        std::int64_t timestamp = 0;
        std::int64_t value = 0;
    };
    /// The temperature as decimal text ("36.5").
    struct BodyTemperature {
        std::int64_t timestamp = 0;
        std::string temperature;
    };
    /// A pressure value (not blood pressure).
    struct Pressure {
        std::int64_t timestamp = 0;
        std::int64_t value = 0;
    };
    struct RespiratoryRate {
        std::int64_t timestamp = 0;
        std::int64_t value = 0;
    };
    /// An estimate made from the hour, not a reading: the frames it comes from carry no blood
    /// sugar. `value` is 5.7 for hours 0-8, 11, 12 and 16-18 and 7.2 for any other. Made for a
    /// stored hourly summary with a heart rate (its time stamp, the record's hour byte) and for a
    /// stored heart rate taken at minute 0 or 50-59 (stamped at that full hour or the next; the
    /// hour of that moment in the calendar the record times are read in).
    struct BloodSugar {
        std::int64_t timestamp = 0;
        double value = 0.0;
    };
    struct SportData {
        std::shared_ptr<HxAllDataModel> record;
    };
    /// End of a data synchronisation.
    struct AllDataComplete {};
    /// End of a sleep synchronisation.
    struct SleepDataComplete {};

    std::variant<OnHourData, RealTimeData, OneKeyResult, SleepRecord, Sleep, SleepApneaRaw, OneHeartRate,
                 OneBloodPressure, OneBloodOxygen, Immunity, BodyTemperature, Pressure, RespiratoryRate,
                 BloodSugar, SportData, AllDataComplete, SleepDataComplete>
        value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }
};

}  // namespace qzble

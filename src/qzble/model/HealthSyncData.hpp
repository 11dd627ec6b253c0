/*
 * Defines the typed health records decoded from device frames, and HealthSyncData, a tagged union
 * that holds one of them at a time. Larger records (sport, steps, current step, MET, 24-hour
 * pressure, sleep) have their own structs, each wrapped by a same-named case. Single readings are
 * cases with their fields inline. One converting constructor per case lets any record become a
 * HealthSyncData directly, and is/get_if test and read the held case without std::visit. Every
 * type compares with ==, field by field.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "qzble/model/QZHealthSleepProtocol.hpp"

namespace qzble {

/// All timestamps are whole seconds since 1970-01-01 00:00:00 UTC.

struct HealthSyncSport {
    std::int64_t type = 0;
    std::int64_t timestampSeconds = 0;
    std::int64_t duration = 0;  // minutes
    std::int64_t steps = 0;
    std::int64_t calories = 0;
    // Optional, so under == an absent distance is unequal to a distance of 0.
    std::optional<std::int64_t> distanceMeters;
    std::int64_t heartRateBpm = 0;
    std::optional<std::int64_t> maximumHeartRateBpm;
    std::int64_t protocolVersion = 0;
    friend bool operator==(const HealthSyncSport&, const HealthSyncSport&) = default;
};

struct HealthSyncStep {
    std::int64_t timestampSeconds = 0;
    std::int64_t steps = 0;
    std::int64_t calories = 0;
    std::optional<std::int64_t> shallowSleepMillis;
    std::optional<std::int64_t> deepSleepMillis;
    std::optional<std::int64_t> soberCount;
    std::optional<std::int64_t> activityDurationRaw;
    std::optional<std::int64_t> activityCount;
    friend bool operator==(const HealthSyncStep&, const HealthSyncStep&) = default;
};

struct HealthSyncCurrentStep {
    std::int64_t timestampSeconds = 0;
    std::int64_t steps = 0;
    std::int64_t calories = 0;
    // Unlike in HealthSyncStep, the sleep and sober fields here are always present and default to
    // 0.
    std::int64_t shallowSleepMillis = 0;
    std::int64_t deepSleepMillis = 0;
    std::int64_t soberCount = 0;
    std::optional<std::int64_t> activityDurationRaw;
    std::optional<std::int64_t> activityCount;
    friend bool operator==(const HealthSyncCurrentStep&, const HealthSyncCurrentStep&) = default;
};

struct HealthSyncMet {
    std::int64_t timestampSeconds = 0;
    std::vector<std::int64_t> values;
    friend bool operator==(const HealthSyncMet&, const HealthSyncMet&) = default;
};

struct HealthSyncPressure24Hour {
    std::int64_t timestampSeconds = 0;
    std::vector<std::int64_t> values;
    friend bool operator==(const HealthSyncPressure24Hour&, const HealthSyncPressure24Hour&) = default;
};

struct HealthSyncSleep {
    std::int64_t timestampSeconds = 0;
    std::int64_t type = 0;
    std::int64_t durationMinutes = 0;
    QZHealthSleepProtocol protocolVersion = QZHealthSleepProtocol::unknown;
    std::optional<std::int64_t> sleepDay;  // year * 10000 + month * 100 + day
    friend bool operator==(const HealthSyncSleep&, const HealthSyncSleep&) = default;
};

/// One typed health record decoded from a device frame.
struct HealthSyncData {
    // Each case defines its own == because the variant's == needs one for every alternative.
    struct Sport {
        HealthSyncSport value;
        friend bool operator==(const Sport&, const Sport&) = default;
    };
    struct Step {
        HealthSyncStep value;
        friend bool operator==(const Step&, const Step&) = default;
    };
    struct CurrentStep {
        HealthSyncCurrentStep value;
        friend bool operator==(const CurrentStep&, const CurrentStep&) = default;
    };
    struct Met {
        HealthSyncMet value;
        friend bool operator==(const Met&, const Met&) = default;
    };
    struct Pressure24Hour {
        HealthSyncPressure24Hour value;
        friend bool operator==(const Pressure24Hour&, const Pressure24Hour&) = default;
    };
    // Single readings keep their fields inline rather than wrapping a HealthSync struct.
    struct HeartRate {
        std::int64_t timestampSeconds = 0;
        std::int64_t bpm = 0;
        friend bool operator==(const HeartRate&, const HeartRate&) = default;
    };
    struct BloodOxygen {
        std::int64_t timestampSeconds = 0;
        std::int64_t percent = 0;
        friend bool operator==(const BloodOxygen&, const BloodOxygen&) = default;
    };
    struct BloodPressure {
        std::int64_t timestampSeconds = 0;
        std::int64_t systolic = 0;
        std::int64_t diastolic = 0;
        friend bool operator==(const BloodPressure&, const BloodPressure&) = default;
    };
    struct Temperature {
        std::int64_t timestampSeconds = 0;
        // A double compared exactly by ==, so 36.5 and 36.50001 make unequal records.
        double celsius = 0.0;
        friend bool operator==(const Temperature&, const Temperature&) = default;
    };
    struct Pressure {
        std::int64_t timestampSeconds = 0;
        std::int64_t value = 0;
        friend bool operator==(const Pressure&, const Pressure&) = default;
    };
    struct Sleep {
        HealthSyncSleep value;
        friend bool operator==(const Sleep&, const Sleep&) = default;
    };
    struct Immunity {
        std::int64_t timestampSeconds = 0;
        std::int64_t value = 0;
        friend bool operator==(const Immunity&, const Immunity&) = default;
    };

    using Value = std::variant<Sport, Step, CurrentStep, Met, Pressure24Hour, HeartRate, BloodOxygen,
                               BloodPressure, Temperature, Pressure, Sleep, Immunity>;
    // Holds exactly one case. == first compares which case is held, then that case's fields.
    Value value;

    // The constructors are not explicit, so a case converts implicitly. With no default
    // constructor, every HealthSyncData starts out holding one case.
    HealthSyncData(Sport v) : value(std::move(v)) {}
    HealthSyncData(Step v) : value(std::move(v)) {}
    HealthSyncData(CurrentStep v) : value(std::move(v)) {}
    HealthSyncData(Met v) : value(std::move(v)) {}
    HealthSyncData(Pressure24Hour v) : value(std::move(v)) {}
    // Trivially copyable cases are copied, not moved, with the same effect.
    HealthSyncData(HeartRate v) : value(v) {}
    HealthSyncData(BloodOxygen v) : value(v) {}
    HealthSyncData(BloodPressure v) : value(v) {}
    HealthSyncData(Temperature v) : value(v) {}
    HealthSyncData(Pressure v) : value(v) {}
    HealthSyncData(Sleep v) : value(std::move(v)) {}
    HealthSyncData(Immunity v) : value(v) {}

    // The type must be one of Value's alternatives, or holds_alternative fails to compile.
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // Returns null for any other case. The pointer aims into value and dangles once value is
    // reassigned or the object is destroyed.
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    // Copying, moving, destroying and comparing the variant is compiled once, in the .cpp, rather
    // than in every file that handles the type.
    HealthSyncData(const HealthSyncData&);
    // noexcept lets std::vector move HealthSyncData elements, rather than copy them, when it
    // grows.
    HealthSyncData(HealthSyncData&&) noexcept;
    HealthSyncData& operator=(const HealthSyncData&);
    HealthSyncData& operator=(HealthSyncData&&) noexcept;
    ~HealthSyncData();

    // Defined out of line beside the copy and move members.
    friend bool operator==(const HealthSyncData&, const HealthSyncData&);
};

}  // namespace qzble

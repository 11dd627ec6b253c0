#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/HealthDataEvent.hpp"
#include "qzble/services/health/HealthDataCommandBuilder.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/Calendar.hpp"

namespace qzble {

class QZBLELogger;

class BLECommandExecutor;

/// A session's health service: sends the host's health requests and streams the device's health
/// notifications as `HealthDataEvent`s.
///
/// Threading: every request blocks the calling task until its commands are written and passes the
/// executor's errors on unchanged. The service keeps no mutable state, so requests from several
/// tasks run side by side and their commands may interleave in the executor's queue; nothing is
/// locked while a command is in flight.
///
/// Events: a task of its own reads the raw-data stream (the service is not captured; releasing it
/// does not stop the task), delivers each frame's events in order and marks the end of a burst of
/// stored data: once no triggering frame has arrived for the completion wait (measured on the
/// async clock), it delivers `allDataComplete` (after stored records and sleep frames) or
/// `sleepDataComplete` (after sleep frames). When the raw-data stream ends the pending completions
/// are withdrawn and the task ends; `events` stays open while the service lives.
class HealthDataService {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// `calendar` splits dates into the device's fields; absent means the phone's current calendar
    /// at the time of each request.
    /// The event stream keeps the newest `detail::kHostStreamCapacity` unread events; drops are
    /// reported to `logger` once per thousand.
    HealthDataService(std::shared_ptr<BLECommandExecutor> executor, async::AsyncStream<Bytes> rawDataStream,
                      std::uint64_t syncCompletionDebounceNanoseconds, Clock now,
                      std::optional<Calendar> calendar = std::nullopt,
                      std::shared_ptr<QZBLELogger> logger = nullptr);
    ~HealthDataService();
    HealthDataService(const HealthDataService&) = delete;
    HealthDataService& operator=(const HealthDataService&) = delete;

    /// The event stream (one consumer; a host that never reads it loses the oldest events, not
    /// memory): always the same stream; move it out to hand it to a reader such as
    /// `QZLegacyEventAdapter::bind`.
    async::AsyncStream<HealthDataEvent>& events() { return events_; }

    void requestOnHourData(const BpmDateRange& range);
    void requestSleepData(const SleepDateRange& range);
    void startOneKeyMeasurement();
    void setPowerSavingMode(bool enabled);
    void setOnceOrRealTimeMeasure(std::int64_t status, bool enabled);
    void setContinuousBodyTemperature(bool enabled);
    void syncSleepApnea(std::chrono::system_clock::time_point date, const TimeZone& timeZone);
    void syncSleepApnea(std::int64_t timeInMillis, const TimeZone& timeZone);
    void setHeartIntervalEnabled(bool enabled, std::int64_t intervalHours);
    void setHeartInterval(std::int64_t enable, std::int64_t intervalHours);

    /// The on-hour, sleep and sleep-apnea requests for the day and minute of `since` (seven days
    /// before the clock's now when absent), strictly in that order; stops at the first failure. A
    /// start outside the years 2000...2255 sends nothing and throws std::invalid_argument.
    void syncData(std::optional<std::chrono::system_clock::time_point> since);
    void syncDataSinceTimeMillis(std::optional<std::int64_t> sinceTimeMillis);
    void syncAll();

    void syncBloodSugar(double min, double max, std::int64_t unusualCount, const std::vector<double>& hourly);
    /// Minimum, maximum and the count of values below 3.9 or above 11.1 of the first 24 values.
    void sendBloodSugar(const std::vector<double>& values);
    void syncBreathe(std::int64_t min, std::int64_t max, std::int64_t unusualCount,
                     const std::vector<std::int64_t>& hourly);
    /// Minimum, maximum and the count of values below 10 or above 40 of the first 24 values.
    void sendBreathe(const std::vector<std::int64_t>& values);
    void syncWeight(double current, std::int64_t flag, std::int64_t state, const std::vector<double>& weekly);
    /// The first value as the current one; flag 1 when it is not above the second.
    void sendWeight(const std::vector<double>& values);
    void sendWeight(double currentKg, std::int64_t flag, std::int64_t state,
                    const std::vector<double>& history);
    void syncBodyFat(double percent, std::int64_t flag, std::int64_t state,
                     const std::vector<double>& weekly);
    void sendBodyFat(const std::vector<std::int64_t>& values);
    void sendBodyFat(std::int64_t percent, std::int64_t flag, std::int64_t state,
                     const std::vector<std::int64_t>& history);
    void syncMuscle(double percent, std::int64_t flag, std::int64_t state, const std::vector<double>& weekly);
    void sendMuscleMass(const std::vector<std::int64_t>& values);
    void sendMuscleMass(std::int64_t percent, std::int64_t flag, std::int64_t state,
                        const std::vector<std::int64_t>& history);
    void syncBMI(double percent, std::int64_t flag, std::int64_t state, const std::vector<double>& weekly);
    void sendBMI(std::int64_t heightCm, const std::vector<double>& weightKgValues);
    void sendBmi(std::int64_t heightCm, const std::vector<double>& weightKgValues);
    void syncWater(double percent, std::int64_t flag, std::int64_t state, const std::vector<double>& weekly);
    void sendWater(const std::vector<std::int64_t>& values);
    void sendWater(std::int64_t percent, std::int64_t flag, std::int64_t state,
                   const std::vector<std::int64_t>& history);

  private:
    using EventPipe =
        std::pair<async::AsyncStream<HealthDataEvent>, async::AsyncStream<HealthDataEvent>::Continuation>;
    HealthDataService(std::shared_ptr<BLECommandExecutor> executor, async::AsyncStream<Bytes> rawDataStream,
                      std::uint64_t syncCompletionDebounceNanoseconds, Clock now,
                      std::optional<Calendar> calendar, EventPipe pipe, std::shared_ptr<QZBLELogger> logger);

    void send(const BLECommand& command);
    Calendar activeCalendar() const;

    const std::shared_ptr<BLECommandExecutor> executor_;
    const HealthDataCommandBuilder builder_{};
    const async::AsyncStream<HealthDataEvent>::Continuation cont_;
    const Clock now_;
    const std::optional<Calendar> calendar_;
    async::AsyncStream<HealthDataEvent> events_;
};

}  // namespace qzble

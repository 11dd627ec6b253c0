/*
 * Sends the host's health requests to the device and turns the device's raw notification frames
 * into a stream of health events. Each request method builds its commands with `builder_` and
 * hands them to the executor through `send`; the `send*` helpers first derive summary values
 * (minimum, maximum, out-of-range counts, trend) from plain series and then call the matching
 * `sync*` method. The constructor sets up a consumer on a serial queue of its own: `consumeOne`
 * parses each frame, yields its events through an `EventSink` and restarts the all-data or sleep
 * completion wait in `CompletionTimers`. A wait that runs out without another triggering frame
 * posts its completion event back to that queue. The raw stream's end handler withdraws both
 * waits.
 */
#include "qzble/services/health/HealthDataService.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/model/detail/DropWarning.hpp"
#include "qzble/services/health/HealthDataResponseParser.hpp"

namespace qzble {

namespace {

using std::chrono::system_clock;
/// The events' way to the host: a bounded stream whose drops are counted.
struct EventSink {
    // The write side of the service's event stream; every copy of the sink feeds the same stream.
    async::AsyncStream<HealthDataEvent>::Continuation feed;
    // Handed to `detail::yieldCountingDrops` with each event, so the drop warning built in the
    // constructor hears about events the full stream refuses.
    std::function<void()> onDropped;
    void yield(HealthDataEvent event) const { detail::yieldCountingDrops(feed, std::move(event), onDropped); }
};

// First byte of every frame that `triggersOf` considers.
constexpr std::uint8_t kStandard = 0xAB;
// Command byte (index 4) of a stored-record frame; its kind byte at index 5 decides whether it
// triggers.
constexpr std::uint8_t kStoredRecord = 0x51;
// Command byte of a sleep frame; such a frame restarts both waits.
constexpr std::uint8_t kSleepRecord = 0x52;
// Seven days (604,800 seconds): how far back `syncData` reaches when it is given no start.
constexpr std::int64_t kDefaultSyncSpanSeconds = 7 * 24 * 3600;
// Only the first 24 values of blood sugar and breathing series are sent.
constexpr std::size_t kHourlyCount = 24;
// Only the first 7 values of the weekly series are sent.
constexpr std::size_t kWeeklyCount = 7;

// The values double as indexes into `CompletionTimers::pending_`, which has exactly two slots, so
// they must stay 0 and 1.
enum class Completion : std::size_t { allData = 0, sleep = 1 };

/// Record kinds of a stored-record frame that belong to a data sync and so restart its wait.
bool isAllDataTriggerKind(std::uint8_t kind) {
    // Stored kinds missing from this list, such as 0x09, 0x0A or 0x16, still give events but leave
    // the pending waits running down.
    switch (kind) {
        case 0x08:
        case 0x0B:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x18:
        case 0x20:
        case 0x21:
            return true;
        default:
            return false;
    }
}

// Which of the two completion waits a frame restarts; both false by default.
struct Triggers {
    bool allData = false;
    bool sleep = false;
};

Triggers triggersOf(ByteView frame) {
    if (frame.size() < 6 || frame[0] != kStandard) return {};
    if (frame[4] == kStoredRecord) return {isAllDataTriggerKind(frame[5]), false};
    if (frame[4] == kSleepRecord) return {true, true};
    return {};
}

/// The two completion waits of one consumer. Used only on the consumer's queue; a wait that ends
/// posts its event to that queue, so the clock's wake-up only signals. Every timer of the service
/// lives here.
class CompletionTimers {
  public:
    // `wait_` is in nanoseconds of the async clock's uptime; `queue_` is where ended waits
    // deliver.
    CompletionTimers(std::uint64_t waitNanoseconds, EventSink sink, std::shared_ptr<async::SerialQueue> queue)
        : wait_(waitNanoseconds), sink_(std::move(sink)), queue_(std::move(queue)) {}
    // Withdraws both waits so no completion is posted after the consumer's last owner is gone.
    ~CompletionTimers() { cancelAll(); }
    // Not copyable: the handles in `pending_` belong to one owner, which cancels them.
    CompletionTimers(const CompletionTimers&) = delete;
    CompletionTimers& operator=(const CompletionTimers&) = delete;

    /// Withdraws the pending wait of that kind, if its time has not come, and starts a new one.
    void rearm(Completion kind) {
        // This debounces: every triggering frame pushes the completion back by the full wait. With
        // a 2 s wait and frames at 0, 1.5 s and 3 s, one completion is posted at 5 s.
        Pending& slot = pending_[static_cast<std::size_t>(kind)];
        const Pending old = std::exchange(slot, {});
        // The clock is looked up at each rearm and kept with the handle, so a later cancel reaches
        // the clock that scheduled the timer.
        auto clock = async::currentClock();
        HealthDataEvent event = kind == Completion::allData
                                    ? HealthDataEvent{HealthDataEvent::AllDataComplete{}}
                                    : HealthDataEvent{HealthDataEvent::SleepDataComplete{}};
        // Held weakly so a pending timer does not keep the queue alive; once the queue is gone the
        // completion is simply not delivered.
        std::weak_ptr<async::SerialQueue> queue = queue_;
        const async::TimerHandle handle = clock->schedule(
            clock->uptimeNanoseconds() + wait_, [queue, sink = sink_, event = std::move(event)] {
                // The timer callback only hops to the queue; the yield runs there, in line with
                // the frames' events.
                if (auto q = queue.lock()) q->async([sink, event] { sink.yield(event); });
            });
        slot = {clock, handle};
        // The old wait is withdrawn only after the new one is stored in the slot.
        cancel(old);
    }

    // Leaves both slots empty, so a second call, as from the end handler and then the destructor,
    // cancels nothing further.
    void cancelAll() {
        for (Pending& slot : pending_) cancel(std::exchange(slot, {}));
    }

  private:
    // An empty slot (no clock, handle 0) means no wait of that kind is pending.
    struct Pending {
        std::shared_ptr<async::Clock> clock;
        async::TimerHandle handle = 0;
    };

    static void cancel(const Pending& pending) {
        // A null clock marks an empty slot, which needs no cancel.
        if (pending.clock) pending.clock->cancel(pending.handle);
    }

    const std::uint64_t wait_;
    const EventSink sink_;
    const std::shared_ptr<async::SerialQueue> queue_;
    std::array<Pending, 2> pending_{};
};

/// One frame of the consumer: its health events, and the completion waits it restarts.
void consumeOne(const Bytes& data, const EventSink& sink, CompletionTimers& timers,
                const HealthDataResponseParser& parser) {
    // Frames the generic parser rejects are dropped without events and without touching the waits.
    const auto frame = BLEFrameParser{}.parse(data);
    if (!frame) return;
    std::vector<HealthDataEvent> events = parser.parse(*frame);
    if (events.empty()) return;  // such a frame leaves the pending completions alone
    // Triggers come from the raw bytes, read only after the parser found at least one event.
    const Triggers triggers = triggersOf(data);
    // A frame's events reach the sink before its completion is even rescheduled, so a completion
    // always follows the events that caused it.
    for (auto& event : events) sink.yield(std::move(event));
    if (triggers.allData) timers.rearm(Completion::allData);
    if (triggers.sleep) timers.rearm(Completion::sleep);
}

// Converts at most `count` values, fewer when the input is shorter; ten values with a count of 7
// give 7 doubles, an empty input gives an empty result.
std::vector<double> firstAsDoubles(const std::vector<std::int64_t>& values, std::size_t count) {
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(values.size(), count); ++i)
        out.push_back(static_cast<double>(values[i]));
    return out;
}

template <class T>
std::vector<T> first(const std::vector<T>& values, std::size_t count) {
    // A copy of the first `count` values, or of all of them when there are fewer; never reads past
    // the end.
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), count))};
}

/// Trend flag of a series: 1 when the first value is not above the second.
template <class T>
std::int64_t trendFlag(const std::vector<T>& values) {
    // Fewer than two values give 0; {70.5, 71} gives 1 and {72, 71} gives 0.
    return values.size() >= 2 && values[0] <= values[1] ? 1 : 0;
}

using SyncSeries = void (HealthDataService::*)(double, std::int64_t, std::int64_t,
                                               const std::vector<double>&);

/// A weekly series sent the short way: its first value as the current one, its trend, state 2.
void syncLatest(HealthDataService& service, SyncSeries sync, const std::vector<double>& weekly) {
    (service.*sync)(weekly.empty() ? 0.0 : weekly.front(), trendFlag(weekly), 2, weekly);
}

}  // namespace

// Makes the event stream here, keeping the newest `detail::kHostStreamCapacity` unread events, so
// the private constructor receives both ends: it keeps the stream and gives the continuation to
// the consumer.
HealthDataService::HealthDataService(std::shared_ptr<BLECommandExecutor> executor,
                                     async::AsyncStream<Bytes> rawDataStream,
                                     std::uint64_t syncCompletionDebounceNanoseconds, Clock now,
                                     std::optional<Calendar> calendar, std::shared_ptr<QZBLELogger> logger)
    : HealthDataService(std::move(executor), std::move(rawDataStream), syncCompletionDebounceNanoseconds,
                        std::move(now), std::move(calendar),
                        async::AsyncStream<HealthDataEvent>::makeStream(
                            async::BufferingPolicy::newest(detail::kHostStreamCapacity)),
                        std::move(logger)) {}

// The consumer set up below captures only the sink, the timers and the parser, so it keeps running
// after the service is destroyed for as long as frames arrive.
HealthDataService::HealthDataService(std::shared_ptr<BLECommandExecutor> executor,
                                     async::AsyncStream<Bytes> rawDataStream,
                                     std::uint64_t syncCompletionDebounceNanoseconds, Clock now,
                                     std::optional<Calendar> calendar, EventPipe pipe,
                                     std::shared_ptr<QZBLELogger> logger)
    : executor_(std::move(executor)),
      cont_(std::move(pipe.second)),
      now_(now ? std::move(now) : [] { return async::wallNow(); }),
      calendar_(std::move(calendar)),
      events_(std::move(pipe.first)) {
    // The consumer holds only what it reads and feeds, never the service; it runs on a queue of its
    // own, where its completion waits end too, for as long as the frames do.
    auto queue = async::SerialQueue::make("qzble.health");
    // The sink copies `cont_`, so events the consumer yields land in `events_`.
    const EventSink sink{
        cont_, detail::dropWarning(std::move(logger), "health event stream full, events dropped: ", "")};
    // Shared by the frame callback and the end handler; it lives as long as either of them.
    auto timers = std::make_shared<CompletionTimers>(syncCompletionDebounceNanoseconds, sink, queue);
    // The parser gets a copy of the service's calendar but not `now_`, so its own clock answers
    // for fields no calendar can place.
    auto parser = std::make_shared<const HealthDataResponseParser>(BLEFrameParser{}, calendar_);
    // The handle that `consume` returns is released, so the consumption is not tied to any object
    // kept here.
    rawDataStream
        .consume(
            queue, [timers, parser, sink](Bytes&& data) { consumeOne(data, sink, *timers, *parser); },
            [timers](std::exception_ptr) { timers->cancelAll(); })
        .release();
}

// The default destructor leaves the consumer running.
HealthDataService::~HealthDataService() = default;

// Errors from the executor propagate to the caller unchanged.
void HealthDataService::send(const BLECommand& command) {
    executor_->execute(command);
}

// With no calendar given, the phone's current calendar is looked up again on every call.
Calendar HealthDataService::activeCalendar() const {
    return calendar_ ? *calendar_ : Calendar::current();
}

void HealthDataService::requestOnHourData(const BpmDateRange& range) {
    send(builder_.syncOnHourData(range));
}
void HealthDataService::requestSleepData(const SleepDateRange& range) {
    send(builder_.syncSleepData(range));
}
void HealthDataService::startOneKeyMeasurement() {
    send(builder_.startOneKeyMeasurement());
}
void HealthDataService::setPowerSavingMode(bool enabled) {
    send(builder_.setPowerSavingMode(enabled));
}
void HealthDataService::setOnceOrRealTimeMeasure(std::int64_t status, bool enabled) {
    send(builder_.setOnceOrRealTimeMeasure(status, enabled));
}
void HealthDataService::setContinuousBodyTemperature(bool enabled) {
    send(builder_.setContinuousBodyTemperature(enabled));
}
void HealthDataService::syncSleepApnea(system_clock::time_point date, const TimeZone& timeZone) {
    send(builder_.syncSleepApnea(date, timeZone));
}
// Milliseconds are counted from the system clock's epoch, the Unix epoch.
void HealthDataService::syncSleepApnea(std::int64_t timeInMillis, const TimeZone& timeZone) {
    syncSleepApnea(system_clock::time_point(std::chrono::milliseconds(timeInMillis)), timeZone);
}
void HealthDataService::setHeartIntervalEnabled(bool enabled, std::int64_t intervalHours) {
    // The boolean becomes the 1 or 0 that `setHeartInterval` takes.
    send(builder_.setHeartInterval(enabled ? 1 : 0, intervalHours));
}
void HealthDataService::setHeartInterval(std::int64_t enable, std::int64_t intervalHours) {
    send(builder_.setHeartInterval(enable, intervalHours));
}

void HealthDataService::syncData(std::optional<system_clock::time_point> since) {
    // The start falls back to seven days before `now_`.
    const system_clock::time_point start =
        since.value_or(now_() - std::chrono::seconds(kDefaultSyncSpanSeconds));
    const Calendar calendar = activeCalendar();
    // The start is split into the device's date fields in the same calendar whose time zone the
    // apnea request gets below.
    const CalendarComponents c = calendar.components(start);
    // The end repeats the start: the device sends everything from the start on.
    const BpmDateRange range{c.year, c.month, c.day, c.hour, c.minute,
                             c.year, c.month, c.day, c.hour, c.minute};
    // Every command is built before the first is sent, so a start the device cannot take sends nothing.
    const BLECommand onHour = builder_.syncOnHourData(range);
    // The sleep request carries only the day, not the hour and minute.
    const BLECommand sleep = builder_.syncSleepData({c.year, c.month, c.day});
    // The apnea request gets the start as an instant plus the calendar's time zone.
    const BLECommand apnea = builder_.syncSleepApnea(start, calendar.timeZone());
    send(onHour);
    send(sleep);
    send(apnea);
}

void HealthDataService::syncDataSinceTimeMillis(std::optional<std::int64_t> sinceTimeMillis) {
    // An absent start falls back to the default seven-day span.
    if (!sinceTimeMillis) return syncData(std::nullopt);
    syncData(system_clock::time_point(std::chrono::milliseconds(*sinceTimeMillis)));
}

// The same as `syncData` with no start.
void HealthDataService::syncAll() {
    syncData(std::nullopt);
}

void HealthDataService::syncBloodSugar(double min, double max, std::int64_t unusualCount,
                                       const std::vector<double>& hourly) {
    send(builder_.syncBloodSugar(min, max, unusualCount, hourly));
}

// Example: {5.0, 12.0, 3.5} gives min 3.5, max 12.0 and 2 unusual values. An empty series sends 0,
// 0, 0 and an empty list; values after the 24th are ignored.
void HealthDataService::sendBloodSugar(const std::vector<double>& values) {
    const auto hourly = first(values, kHourlyCount);
    const double min = hourly.empty() ? 0.0 : *std::min_element(hourly.begin(), hourly.end());
    const double max = hourly.empty() ? 0.0 : *std::max_element(hourly.begin(), hourly.end());
    const auto unusual =
        std::count_if(hourly.begin(), hourly.end(), [](double v) { return v < 3.9 || v > 11.1; });
    syncBloodSugar(min, max, unusual, hourly);
}

void HealthDataService::syncBreathe(std::int64_t min, std::int64_t max, std::int64_t unusualCount,
                                    const std::vector<std::int64_t>& hourly) {
    send(builder_.syncBreathe(min, max, unusualCount, hourly));
}

// Example: {12, 45, 8} gives min 8, max 45 and 2 unusual values (45 and 8).
void HealthDataService::sendBreathe(const std::vector<std::int64_t>& values) {
    const auto hourly = first(values, kHourlyCount);
    const std::int64_t min = hourly.empty() ? 0 : *std::min_element(hourly.begin(), hourly.end());
    const std::int64_t max = hourly.empty() ? 0 : *std::max_element(hourly.begin(), hourly.end());
    const auto unusual =
        std::count_if(hourly.begin(), hourly.end(), [](std::int64_t v) { return v < 10 || v > 40; });
    syncBreathe(min, max, unusual, hourly);
}

void HealthDataService::syncWeight(double current, std::int64_t flag, std::int64_t state,
                                   const std::vector<double>& weekly) {
    send(builder_.syncWeight(current, flag, state, weekly));
}

// Example: {71.2, 70.8} sends current 71.2, flag 0 (71.2 is above 70.8) and state 2; an empty
// series sends 0.0 and flag 0.
void HealthDataService::sendWeight(const std::vector<double>& values) {
    syncLatest(*this, &HealthDataService::syncWeight, first(values, kWeeklyCount));
}

// Unlike the other explicit overloads, this one passes the history on without trimming it to seven
// values.
void HealthDataService::sendWeight(double currentKg, std::int64_t flag, std::int64_t state,
                                   const std::vector<double>& history) {
    syncWeight(currentKg, flag, state, history);
}

void HealthDataService::syncBodyFat(double percent, std::int64_t flag, std::int64_t state,
                                    const std::vector<double>& weekly) {
    send(builder_.syncBodyFat(percent, flag, state, weekly));
}

// The integer values are turned into doubles after trimming to seven.
void HealthDataService::sendBodyFat(const std::vector<std::int64_t>& values) {
    syncLatest(*this, &HealthDataService::syncBodyFat, firstAsDoubles(values, kWeeklyCount));
}

// Only the history is trimmed to seven; the flag and state are passed through as given.
void HealthDataService::sendBodyFat(std::int64_t percent, std::int64_t flag, std::int64_t state,
                                    const std::vector<std::int64_t>& history) {
    syncBodyFat(static_cast<double>(percent), flag, state, firstAsDoubles(history, kWeeklyCount));
}

void HealthDataService::syncMuscle(double percent, std::int64_t flag, std::int64_t state,
                                   const std::vector<double>& weekly) {
    send(builder_.syncMuscle(percent, flag, state, weekly));
}

void HealthDataService::sendMuscleMass(const std::vector<std::int64_t>& values) {
    syncLatest(*this, &HealthDataService::syncMuscle, firstAsDoubles(values, kWeeklyCount));
}

void HealthDataService::sendMuscleMass(std::int64_t percent, std::int64_t flag, std::int64_t state,
                                       const std::vector<std::int64_t>& history) {
    syncMuscle(static_cast<double>(percent), flag, state, firstAsDoubles(history, kWeeklyCount));
}

void HealthDataService::syncBMI(double percent, std::int64_t flag, std::int64_t state,
                                const std::vector<double>& weekly) {
    send(builder_.syncBMI(percent, flag, state, weekly));
}

// Uses the builder's height-and-weights form rather than the percent form of `syncBMI`; the
// weights are passed untrimmed.
void HealthDataService::sendBMI(std::int64_t heightCm, const std::vector<double>& weightKgValues) {
    send(builder_.syncBMI(heightCm, weightKgValues));
}

// Same as `sendBMI`.
void HealthDataService::sendBmi(std::int64_t heightCm, const std::vector<double>& weightKgValues) {
    sendBMI(heightCm, weightKgValues);
}

void HealthDataService::syncWater(double percent, std::int64_t flag, std::int64_t state,
                                  const std::vector<double>& weekly) {
    send(builder_.syncWater(percent, flag, state, weekly));
}

// Same derivation as `sendBodyFat`: first of at most seven values, trend flag, state 2.
void HealthDataService::sendWater(const std::vector<std::int64_t>& values) {
    syncLatest(*this, &HealthDataService::syncWater, firstAsDoubles(values, kWeeklyCount));
}

void HealthDataService::sendWater(std::int64_t percent, std::int64_t flag, std::int64_t state,
                                  const std::vector<std::int64_t>& history) {
    syncWater(static_cast<double>(percent), flag, state, firstAsDoubles(history, kWeeklyCount));
}

}  // namespace qzble

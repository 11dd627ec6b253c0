#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qzble::async {

/// Handle of a pending wake-up; 0 means "nothing pending".
using TimerHandle = std::uint64_t;

/// Source of time for the whole library. Every sleep and delayed job goes through the installed
/// clock, so tests can swap in a `ManualClock` and move time by hand.
class Clock {
  public:
    virtual ~Clock() = default;
    /// Monotonic uptime in nanoseconds.
    virtual std::uint64_t uptimeNanoseconds() const = 0;
    /// Wall-clock time.
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    /// Runs `wake` once uptime reaches `deadline` (at once, on the calling thread, if it already
    /// has). `wake` must be short and must not block: it only signals someone else.
    virtual TimerHandle schedule(std::uint64_t deadline, std::function<void()> wake) = 0;
    /// Drops a pending wake-up; no effect when it already ran.
    virtual void cancel(TimerHandle handle) = 0;
};

/// The installed clock (the system clock unless a test installed another).
Clock& clock();
std::shared_ptr<Clock> currentClock();
/// Installs `clock` (nullptr restores the system clock). Meant for tests and demos.
void setClock(std::shared_ptr<Clock> clock);

std::uint64_t uptimeNanoseconds();
std::chrono::system_clock::time_point wallNow();

/// Converts seconds at an interface to whole nanoseconds; negative and NaN become 0.
std::uint64_t nanosecondsFromSeconds(double seconds);

/// Pending wake-ups by deadline, with an index by handle so that withdrawing one costs the same
/// however many are pending (every answered command withdraws its time-out).
class TimerTable {
  public:
    TimerHandle add(std::uint64_t deadline, std::function<void()> wake);
    /// Takes the wake-up out (empty when it already ran or never was).
    std::function<void()> remove(TimerHandle handle);
    bool empty() const { return byDeadline_.empty(); }
    std::size_t size() const { return byDeadline_.size(); }
    std::uint64_t firstDeadline() const { return byDeadline_.begin()->first; }
    /// Takes the earliest wake-up out.
    std::function<void()> takeFirst();

  private:
    using Entries = std::multimap<std::uint64_t, std::pair<TimerHandle, std::function<void()>>>;
    Entries byDeadline_;
    std::unordered_map<TimerHandle, Entries::iterator> byHandle_;
    TimerHandle nextHandle_ = 1;
};

/// Real time: steady clock for uptime, one timer thread for wake-ups.
class SystemClock final : public Clock {
  public:
    SystemClock();
    ~SystemClock() override;
    std::uint64_t uptimeNanoseconds() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    TimerHandle schedule(std::uint64_t deadline, std::function<void()> wake) override;
    void cancel(TimerHandle handle) override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

/// Time that moves only when a test advances it. Wake-ups due by the new time run on the
/// advancing thread, in deadline order.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::uint64_t startUptime = 1'000'000'000,
                         std::chrono::system_clock::time_point startWall =
                             std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)));
    std::uint64_t uptimeNanoseconds() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    TimerHandle schedule(std::uint64_t deadline, std::function<void()> wake) override;
    void cancel(TimerHandle handle) override;

    void advance(std::chrono::nanoseconds by);
    /// Number of pending wake-ups: parked sleepers and delayed jobs.
    std::size_t pendingCount() const;
    /// Blocks (in real time, up to `limit`) until at least `count` wake-ups are pending.
    bool waitForPending(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t uptime_;
    std::chrono::system_clock::time_point wallStart_;
    std::uint64_t uptimeStart_;
    TimerTable timers_;
};

/// Installs a fresh `ManualClock` for the lifetime of the scope and restores the previous clock.
class ManualClockScope {
  public:
    ManualClockScope();
    /// The same with the wall clock starting at `startWall`.
    explicit ManualClockScope(std::chrono::system_clock::time_point startWall);
    ~ManualClockScope();
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;
    ManualClock& clock() { return *clock_; }
    ManualClock* operator->() { return clock_.get(); }

  private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

}  // namespace qzble::async

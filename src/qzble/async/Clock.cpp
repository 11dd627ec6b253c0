#include "qzble/async/Clock.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace qzble::async {

namespace {

// The installed clock is read on every sleep, time-out and log time stamp, so reading it takes no
// lock: holders are published through an atomic pointer and never freed (a worker that read the
// clock just before a swap may still be using it). Only installing one takes the mutex.
std::atomic<const std::shared_ptr<Clock>*> installedHolder{nullptr};

std::mutex& installMutex() {
    static std::mutex m;
    return m;
}

const std::shared_ptr<Clock>& systemClock() {
    // Intentionally never destroyed: its timer thread may still be parked at process exit.
    static auto* system = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *system;
}

const std::shared_ptr<Clock>& installedOrSystem() {
    const auto* holder = installedHolder.load(std::memory_order_acquire);
    return holder ? *holder : systemClock();
}

}  // namespace

std::shared_ptr<Clock> currentClock() {
    return installedOrSystem();
}

Clock& clock() {
    return *installedOrSystem();
}

void setClock(std::shared_ptr<Clock> clock) {
    static auto* holders = new std::vector<std::unique_ptr<const std::shared_ptr<Clock>>>();
    std::lock_guard lock(installMutex());
    const std::shared_ptr<Clock>* holder = nullptr;
    if (clock) {
        holders->push_back(std::make_unique<const std::shared_ptr<Clock>>(std::move(clock)));
        holder = holders->back().get();
    }
    installedHolder.store(holder, std::memory_order_release);
}

std::uint64_t uptimeNanoseconds() {
    return clock().uptimeNanoseconds();
}
std::chrono::system_clock::time_point wallNow() {
    return clock().wallNow();
}

std::uint64_t nanosecondsFromSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    const double ns = seconds * 1e9;
    if (ns >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(ns);
}

// ---- TimerTable -------------------------------------------------------------------------------

TimerHandle TimerTable::add(std::uint64_t deadline, std::function<void()> wake) {
    const TimerHandle handle = nextHandle_++;
    byHandle_.emplace(handle, byDeadline_.emplace(deadline, std::make_pair(handle, std::move(wake))));
    return handle;
}

std::function<void()> TimerTable::remove(TimerHandle handle) {
    const auto found = byHandle_.find(handle);
    if (found == byHandle_.end()) return {};
    auto wake = std::move(found->second->second.second);
    byDeadline_.erase(found->second);
    byHandle_.erase(found);
    return wake;
}

std::function<void()> TimerTable::takeFirst() {
    const auto first = byDeadline_.begin();
    auto wake = std::move(first->second.second);
    byHandle_.erase(first->second.first);
    byDeadline_.erase(first);
    return wake;
}

// ---- SystemClock ------------------------------------------------------------------------------

struct SystemClock::State {
    std::mutex mutex;
    std::condition_variable changed;
    TimerTable timers;
    bool threadStarted = false;
    // When the timer thread will wake by itself: 0 while it is awake (it looks at the timers
    // before it sleeps again), the end of its wait otherwise. A new deadline wakes it only when it
    // comes earlier, so a time-out that is armed and cancelled per command never wakes it.
    std::uint64_t sleepingUntil = 0;
};

namespace {
constexpr std::uint64_t kLongestWait = 3'600'000'000'000;  // one hour in nanoseconds

std::uint64_t steadyNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
}  // namespace

SystemClock::SystemClock() : state_(std::make_shared<State>()) {}
SystemClock::~SystemClock() = default;

std::uint64_t SystemClock::uptimeNanoseconds() const {
    return steadyNow();
}
std::chrono::system_clock::time_point SystemClock::wallNow() const {
    return std::chrono::system_clock::now();
}

TimerHandle SystemClock::schedule(std::uint64_t deadline, std::function<void()> wake) {
    if (deadline <= steadyNow()) {
        wake();
        return 0;
    }
    std::unique_lock lock(state_->mutex);
    const TimerHandle handle = state_->timers.add(deadline, std::move(wake));
    if (!state_->threadStarted) {
        state_->threadStarted = true;
        // The thread holds the state, so it is safe even if the clock object goes away.
        std::thread([state = state_] {
            std::unique_lock lock(state->mutex);
            for (;;) {
                if (state->timers.empty()) {
                    state->sleepingUntil = UINT64_MAX;
                    state->changed.wait(lock);
                    state->sleepingUntil = 0;
                    continue;
                }
                const std::uint64_t first = state->timers.firstDeadline();
                const std::uint64_t now = steadyNow();
                if (first > now) {
                    // At most an hour at a time: a far deadline (a time-out of centuries) would
                    // overflow the wait's own arithmetic or turn negative and spin.
                    const std::uint64_t slice = std::min(first - now, kLongestWait);
                    state->sleepingUntil = now + slice;
                    state->changed.wait_for(lock, std::chrono::nanoseconds(slice));
                    state->sleepingUntil = 0;
                    continue;
                }
                auto wake = state->timers.takeFirst();
                lock.unlock();
                wake();
                wake = nullptr;  // its captures die outside the lock: their destructors may use the clock
                lock.lock();
            }
        }).detach();
        return handle;  // the new thread looks at the timers before it first sleeps
    }
    const bool earlier = deadline < state_->sleepingUntil;
    lock.unlock();
    if (earlier) state_->changed.notify_one();
    return handle;
}

void SystemClock::cancel(TimerHandle handle) {
    if (handle == 0) return;
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    dropped = state_->timers.remove(handle);
}

// ---- ManualClock ------------------------------------------------------------------------------

ManualClock::ManualClock(std::uint64_t startUptime, std::chrono::system_clock::time_point startWall)
    : uptime_(startUptime), wallStart_(startWall), uptimeStart_(startUptime) {}

std::uint64_t ManualClock::uptimeNanoseconds() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::nanoseconds(uptime_ - uptimeStart_));
}

TimerHandle ManualClock::schedule(std::uint64_t deadline, std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    if (deadline <= uptime_) {
        lock.unlock();
        wake();
        return 0;
    }
    const TimerHandle handle = timers_.add(deadline, std::move(wake));
    lock.unlock();
    changed_.notify_all();
    return handle;
}

void ManualClock::cancel(TimerHandle handle) {
    if (handle == 0) return;
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = timers_.remove(handle);
    }
    changed_.notify_all();
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = uptime_ + static_cast<std::uint64_t>(std::max<std::int64_t>(0, by.count()));
    // Wake-ups scheduled by a wake-up that are due by `target` also run, each at its own time.
    while (!timers_.empty() && timers_.firstDeadline() <= target) {
        uptime_ = std::max(uptime_, timers_.firstDeadline());
        auto wake = timers_.takeFirst();
        lock.unlock();
        wake();
        wake = nullptr;  // its captures die outside the lock: their destructors may use the clock
        changed_.notify_all();
        lock.lock();
    }
    uptime_ = target;
    lock.unlock();
    changed_.notify_all();
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualClock::waitForPending(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return timers_.size() >= count; });
}

ManualClockScope::ManualClockScope() : clock_(std::make_shared<ManualClock>()), previous_(currentClock()) {
    setClock(clock_);
}

ManualClockScope::ManualClockScope(std::chrono::system_clock::time_point startWall)
    : clock_(std::make_shared<ManualClock>(1'000'000'000, startWall)), previous_(currentClock()) {
    setClock(clock_);
}

ManualClockScope::~ManualClockScope() {
    setClock(previous_ == systemClock() ? nullptr : previous_);
}

}  // namespace qzble::async

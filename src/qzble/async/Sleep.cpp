/*
 * Blocks the caller until a deadline on the installed clock passes, and wakes it early when the
 * current task is cancelled. The clock's callback and the cancellation handler each set a flag on
 * a shared Sleeper and notify it. Afterwards those flags decide whether the sleep throws
 * CancellationError.
 */
#include "qzble/async/Sleep.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"

namespace qzble::async {

namespace {
struct Sleeper {
    std::mutex mutex;
    std::condition_variable wake;
    bool fired = false;
    bool cancelled = false;
};
}  // namespace

void sleepForNanoseconds(std::uint64_t nanoseconds) {
    checkCancellation();
    if (nanoseconds == 0) return;
    auto sleeper = std::make_shared<Sleeper>();
    auto clk = currentClock();
    const std::uint64_t now = clk->uptimeNanoseconds();
    // Saturates instead of wrapping: when now + nanoseconds would pass UINT64_MAX, the deadline
    // becomes UINT64_MAX.
    const std::uint64_t deadline = nanoseconds > UINT64_MAX - now ? UINT64_MAX : now + nanoseconds;
    const TimerHandle handle = clk->schedule(deadline, [sleeper] {
        {
            std::lock_guard lock(sleeper->mutex);
            sleeper->fired = true;
        }
        sleeper->wake.notify_all();
    });
    withCancellationHandler(
        [&] {
            std::unique_lock lock(sleeper->mutex);
            sleeper->wake.wait(lock, [&] { return sleeper->fired || sleeper->cancelled; });
        },
        [sleeper] {
            {
                std::lock_guard lock(sleeper->mutex);
                sleeper->cancelled = true;
            }
            sleeper->wake.notify_all();
        });
    bool cancelled = false;
    {
        std::lock_guard lock(sleeper->mutex);
        // A timer that fired wins over a cancel that came later, so that sleep counts as complete
        // and does not throw.
        cancelled = sleeper->cancelled && !sleeper->fired;
    }
    if (cancelled) {
        clk->cancel(handle);
        throw CancellationError();
    }
}

void sleepFor(std::chrono::nanoseconds duration) {
    sleepForNanoseconds(duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count()));
}

}  // namespace qzble::async

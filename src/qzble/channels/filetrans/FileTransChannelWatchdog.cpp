/*
 * Races a watched operation, run on its own task, against a clock timer and, optionally, the
 * caller's cancellation. All three report to one shared completion, whose first outcome is handed
 * to the single waiter. Whatever ends the wait, the operation's task is cancelled and the timer is
 * removed before returning. An operation that ignores its cancellation may still finish later, and
 * its late outcome is dropped.
 */
#include "qzble/channels/filetrans/FileTransChannelWatchdog.hpp"

#include <cstdint>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"

namespace qzble {

void FileTransChannelWatchdogCompletion::complete(FileTransChannelWatchdogOutcome outcome) {
    {
        std::lock_guard guard(lock_);
        // Later outcomes are dropped here, such as a timer that fires after the operation has
        // finished.
        if (completed_) return;
        completed_ = true;
        result_ = std::move(outcome);
    }
    // Notified after the lock is released, so a woken waiter does not at once block on it.
    done_.notify_all();
}

FileTransChannelWatchdogOutcome FileTransChannelWatchdogCompletion::wait() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [&] { return completed_; });
    // Moved out so that a failure's error ends its life on the waiter's thread.
    auto outcome = std::move(*result_);
    result_.reset();
    return outcome;
}

FileTransChannelWatchdogOutcome runWithWatchdog(std::uint64_t timeoutNanoseconds,
                                                std::function<void()> operation,
                                                bool followsCallerCancellation) {
    using Outcome = FileTransChannelWatchdogOutcome;
    auto completion = std::make_shared<FileTransChannelWatchdogCompletion>();
    // The completion is captured by shared pointer, so the task can outlive this call when the
    // timer wins.
    async::Task<void> task([completion, operation = std::move(operation)] {
        std::exception_ptr error;
        bool cancelled = false;
        try {
            operation();
        } catch (const async::CancellationError&) {
            cancelled = true;
        } catch (...) {
            error = std::current_exception();
        }
        // Completed after the handler block has ended, so the error is published whole.
        if (cancelled) {
            completion->complete(Outcome{Outcome::Cancelled{}});
        } else if (error) {
            completion->complete(Outcome{
                Outcome::Failed{std::make_shared<FileTransChannelWatchdogFailure>(std::move(error))}});
        } else {
            completion->complete(Outcome{Outcome::Completed{}});
        }
    });
    const auto clock = async::currentClock();
    const auto now = clock->uptimeNanoseconds();
    // Saturates instead of wrapping. With now at 100 and a timeout of UINT64_MAX - 50, the sum
    // would overflow, so the deadline becomes UINT64_MAX.
    const auto deadline = timeoutNanoseconds > UINT64_MAX - now ? UINT64_MAX : now + timeoutNanoseconds;
    const auto timer =
        clock->schedule(deadline, [completion] { completion->complete(Outcome{Outcome::TimedOut{}}); });
    auto outcome = followsCallerCancellation ? async::withCancellationHandler(
                                                   [&] { return completion->wait(); },
                                                   [task, completion] {
                                                       task.cancel();
                                                       // Completing here as well ends the wait even when
                                                       // the operation never looks at its cancellation.
                                                       completion->complete(Outcome{Outcome::Cancelled{}});
                                                   })
                                             : completion->wait();
    task.cancel();
    clock->cancel(timer);
    return outcome;
}

}  // namespace qzble

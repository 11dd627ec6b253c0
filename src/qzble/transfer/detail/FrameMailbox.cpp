#include "qzble/transfer/detail/FrameMailbox.hpp"

#include <atomic>
#include <utility>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"

namespace qzble::detail {

/// Woken by whichever comes first: a frame, the end, the deadline or cancellation.
struct FrameMailbox::Waiter {
    async::Continuation<void> continuation;
    std::atomic<bool> woken{false};

    void wake() {
        if (!woken.exchange(true)) continuation.resume();
    }
};

FrameMailbox::FrameMailbox(std::optional<std::size_t> newestLimit, bool accepting)
    : newestLimit_(newestLimit), accepting_(accepting) {}

void FrameMailbox::push(Bytes frame) {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !accepting_) return;
        frames_.push_back(std::move(frame));
        if (newestLimit_ && frames_.size() > *newestLimit_) frames_.pop_front();
        woken.swap(waiters_);
    }
    for (const auto& waiter : woken) waiter->wake();
}

void FrameMailbox::finish() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        woken.swap(waiters_);
    }
    for (const auto& waiter : woken) waiter->wake();
}

void FrameMailbox::setAccepting(bool accepting) {
    std::lock_guard lock(mutex_);
    accepting_ = accepting;
    if (!accepting) frames_.clear();
}

std::size_t FrameMailbox::queuedCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

FrameMailbox::Received FrameMailbox::receive(std::uint64_t deadline) {
    const auto take = [this]() -> std::optional<Received> {
        if (!frames_.empty()) {
            Received received{Outcome::frame, std::move(frames_.front())};
            frames_.pop_front();
            return received;
        }
        if (finished_) return Received{Outcome::ended, {}};
        return std::nullopt;
    };

    // A reader that is being cancelled may still be waiting when the next one starts (a receive
    // loop restarted at once), so every waiter is woken and one that finds nothing waits again.
    for (;;) {
        async::checkCancellation();
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard lock(mutex_);
            if (auto ready = take()) return std::move(*ready);
            if (async::uptimeNanoseconds() >= deadline) return {};
            waiters_.push_back(waiter);
        }
        const async::TimerHandle timer = async::clock().schedule(deadline, [waiter] { waiter->wake(); });
        async::withCancellationHandler([&] { waiter->continuation.wait(); }, [waiter] { waiter->wake(); });
        async::clock().cancel(timer);
        std::lock_guard lock(mutex_);
        std::erase(waiters_, waiter);
        // A frame that arrived just as the task was cancelled stays queued for the next reader.
        if (async::isCancelled()) continue;
        if (auto ready = take()) return std::move(*ready);
        if (async::uptimeNanoseconds() >= deadline) return {};
    }
}

}  // namespace qzble::detail

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble::detail {

/// A single-reader queue of inbound frames whose wait ends on a frame, the end of the queue, a
/// deadline on the async clock or the reader task's cancellation, without ending the queue: a
/// wait that times out or is cancelled leaves the queue usable for the next one.
///
/// Lock rule: the queue is read and changed under `mutex_`; waiters are woken after it is
/// released.
class FrameMailbox {
  public:
    /// `newestLimit`: keep at most that many unread frames, dropping the oldest; nothing: no limit.
    /// `accepting`: whether pushed frames are kept at all.
    explicit FrameMailbox(std::optional<std::size_t> newestLimit = std::nullopt, bool accepting = true);

    /// Keeps `frame` (when accepting) and wakes the reader.
    void push(Bytes frame);
    /// Ends the queue: frames still queued are read first, then every wait ends at once.
    void finish();
    /// Starts or stops keeping frames; stopping also drops what is queued.
    void setAccepting(bool accepting);

    enum class Outcome { frame, timedOut, ended };
    struct Received {
        Outcome outcome = Outcome::timedOut;
        Bytes frame;
    };

    /// Waits until a frame is there, the queue has ended, or uptime reaches `deadline`
    /// (nanoseconds). Throws `async::CancellationError` when the calling task is cancelled.
    Received receive(std::uint64_t deadline);

    std::size_t queuedCount() const;

  private:
    struct Waiter;

    mutable std::mutex mutex_;
    std::deque<Bytes> frames_;
    std::optional<std::size_t> newestLimit_;
    bool accepting_;
    bool finished_ = false;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace qzble::detail

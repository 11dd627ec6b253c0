/*
 * Renders recording terminals as log text and implements the bounded buffer that carries a
 * recording's events to its single reader. The producer side calls `yield` and `finish`, while the
 * reader's iterator parks a continuation through `enqueueNext` and blocks on it. Cancelling the
 * reader empties the buffer and runs the controller's handler. Every storage operation changes
 * state under `lock_` and resumes the parked continuation only after releasing it.
 */
#include "qzble/channels/callrecording/QZCallRecordingEvents.hpp"

#include <algorithm>

#include "qzble/async/Cancellation.hpp"

namespace qzble {

namespace {

// The switch has no default, so a new stage gets a compiler warning; "?" is reached only for a
// value outside the enumerators.
std::string stageName(QZCallRecordingOpusWriteStage stage) {
    switch (stage) {
        case QZCallRecordingOpusWriteStage::recordStatusOpen:
            return "recordStatusOpen";
        case QZCallRecordingOpusWriteStage::streamStart:
            return "streamStart";
        case QZCallRecordingOpusWriteStage::streamFinish:
            return "streamFinish";
        case QZCallRecordingOpusWriteStage::recordStatusClose:
            return "recordStatusClose";
    }
    return "?";
}

// An absent reason prints as nothing, e.g. "writeFailed(streamStart, )".
std::string describe(const QZCallRecordingOpusFailure& failure) {
    using F = QZCallRecordingOpusFailure;
    struct Visitor {
        std::string operator()(const F::InvalidBufferCapacity& f) const {
            return "invalidBufferCapacity(" + std::to_string(f.capacity) + ")";
        }
        std::string operator()(const F::InvalidStreamStartTimeout& f) const {
            return "invalidStreamStartTimeout(" + std::to_string(f.timeoutMillis) + ")";
        }
        std::string operator()(const F::NotifySetupFailed& f) const {
            return "notifySetupFailed(" + f.reason.value_or("") + ")";
        }
        std::string operator()(const F::WriteFailed& f) const {
            return "writeFailed(" + stageName(f.stage) + ", " + f.reason.value_or("") + ")";
        }
        std::string operator()(const F::MalformedPacket& f) const {
            return "malformedPacket(" + f.reason.value_or("") + ")";
        }
        std::string operator()(const F::SequenceDiscontinuity& f) const {
            return "sequenceDiscontinuity(" + std::to_string(f.expected) + ", " + std::to_string(f.received) +
                   ")";
        }
        std::string operator()(const F::BackpressureOverflow& f) const {
            return "backpressureOverflow(" + std::to_string(f.capacity) + ")";
        }
        std::string operator()(const F::StreamStartTimedOut& f) const {
            return "streamStartTimedOut(" + std::to_string(f.timeoutMillis) + ")";
        }
        std::string operator()(const F::DeviceStreamFailed& f) const {
            return "deviceStreamFailed(" + std::to_string(f.rawStatus) + ")";
        }
        std::string operator()(const F::Busy&) const { return "busy"; }
    };
    return std::visit(Visitor{}, failure.value);
}

}  // namespace

// A failure is checked first; any terminal that is not failed, ended or cancelled falls through to
// "disconnected".
std::string describe(const QZCallRecordingOpusTerminal& terminal) {
    if (const auto* failure = terminal.failure()) return "failed(" + describe(*failure) + ")";
    if (terminal.is<QZCallRecordingOpusTerminal::Ended>()) return "ended";
    if (terminal.is<QZCallRecordingOpusTerminal::Cancelled>()) return "cancelled";
    return "disconnected";
}

QZCallRecordingEventStorage::QZCallRecordingEventStorage(std::int64_t frameCapacity)
    : frameCapacity_(std::max<std::int64_t>(1, frameCapacity)) {}

// Only frames count against capacity, so `started`, `preparing`, `ready` and terminals are never
// refused; with capacity 2 and two frames queued, a third frame returns false.
bool QZCallRecordingEventStorage::yield(QZCallRecordingOpusEvent event) {
    std::optional<Request> handOver;
    {
        std::lock_guard guard(lock_);
        if (isFinished_ || consumerCancelled_) return true;
        const bool isFrame = event.is<QZCallRecordingOpusEvent::Frame>();
        if (isFrame && pendingFrameCount_ >= frameCapacity_) return false;
        // A waiter is parked only while the queue is empty, so handing the event straight to it
        // keeps the order, and the handed frame is not counted.
        if (waiter_) {
            handOver = std::move(waiter_);
            waiter_.reset();
        } else {
            events_.push_back(event);
            if (isFrame) ++pendingFrameCount_;
        }
    }
    // Resumed after the lock is released so the woken reader can call straight back in.
    if (handOver) handOver->resume(std::move(event));
    return true;
}

void QZCallRecordingEventStorage::finish(const QZCallRecordingOpusTerminal& terminal) {
    std::optional<Request> handOver;
    {
        std::lock_guard guard(lock_);
        if (isFinished_) return;
        isFinished_ = true;
        // `ended` keeps queued frames so the reader drains them before the terminal; any other end
        // clears them so the terminal is next.
        if (!terminal.is<QZCallRecordingOpusTerminal::Ended>()) {
            events_.clear();
            pendingFrameCount_ = 0;
        }
        if (waiter_) {
            handOver = std::move(waiter_);
            waiter_.reset();
        } else {
            events_.push_back({QZCallRecordingOpusEvent::Terminal{terminal}});
        }
    }
    if (handOver) handOver->resume(QZCallRecordingOpusEvent{QZCallRecordingOpusEvent::Terminal{terminal}});
}

// Three outcomes: pop the front event, park the request while the stream is open, or resume it
// with none once finished and drained or cancelled.
void QZCallRecordingEventStorage::enqueueNext(Request request) {
    std::optional<QZCallRecordingOpusEvent> answer;
    {
        std::lock_guard guard(lock_);
        if (!consumerCancelled_ && !events_.empty()) {
            answer = std::move(events_.front());
            events_.pop_front();
            if (answer->is<QZCallRecordingOpusEvent::Frame>()) --pendingFrameCount_;
        } else if (!consumerCancelled_ && !isFinished_) {
            waiter_ = std::move(request);
            return;
        }
    }
    request.resume(std::move(answer));
}

// The parked reader is woken with none before the handler runs; the handler takes the controller's
// lock, which is why it runs outside this one.
void QZCallRecordingEventStorage::cancelConsumer() {
    std::optional<Request> waiting;
    std::function<void()> handler;
    {
        std::lock_guard guard(lock_);
        if (consumerCancelled_) return;
        consumerCancelled_ = true;
        events_.clear();
        pendingFrameCount_ = 0;
        waiting = std::move(waiter_);
        waiter_.reset();
        handler = consumerCancellationHandler_;
    }
    if (waiting) waiting->resume(std::nullopt);
    if (handler) handler();
}

bool QZCallRecordingEventStorage::claimIterator() {
    std::lock_guard guard(lock_);
    // `exchange` hands back the old flag, so only the call that finds it false answers true.
    return !std::exchange(iteratorClaimed_, true);
}

void QZCallRecordingEventStorage::setConsumerCancellationHandler(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    consumerCancellationHandler_ = std::move(handler);
}

QZCallRecordingOpusEventStream::AsyncIterator QZCallRecordingOpusEventStream::makeAsyncIterator() const {
    // Each iterator claims the storage, so only the first made can read.
    return AsyncIterator(storage_, storage_->claimIterator());
}

// The storage pointer is copied so the cancellation handler keeps the buffer alive on its own.
std::optional<QZCallRecordingOpusEvent> QZCallRecordingOpusEventStream::AsyncIterator::next() {
    if (!canRead_) return std::nullopt;
    auto storage = storage_;
    return async::withCancellationHandler(
        [&]() -> std::optional<QZCallRecordingOpusEvent> {
            // A cancellation that is already set ends the read without parking; a later one
            // reaches the handler below, whose `cancelConsumer` wakes the parked request with
            // none.
            if (async::isCancelled()) {
                storage->cancelConsumer();
                return std::nullopt;
            }
            QZCallRecordingEventStorage::Request request;
            storage->enqueueNext(request);
            return request.wait();
        },
        [storage] { storage->cancelConsumer(); });
}

}  // namespace qzble

/*
 * Runs media-control requests one at a time and matches the device's answers to them. control
 * blocks its caller on a request's continuation; enqueue queues the request, and startNextIfIdle
 * makes the head active and starts its raw write on a separate task. handleWriteCompletion then
 * either ends the request or arms a time-out while it awaits the answer, and handleIncoming,
 * handleTimeout, cancel and handleSessionDisconnected end requests. Each step decides under lock_
 * and defers resumptions and task launches to an Effects list that runs after unlocking.
 * unresolved_ remembers kinds whose answer may still arrive, so a late answer is swallowed and a
 * new request of that kind is refused.
 */
#include "qzble/features/media/MediaControlCoordinator.hpp"

#include <chrono>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

namespace {

std::exception_ptr cancellationError() {
    return std::make_exception_ptr(async::CancellationError());
}

std::exception_ptr disconnectedError() {
    return std::make_exception_ptr(QZBLEError::writeFailedMessage("media control session disconnected"));
}

// Clamps to the largest signed nanosecond count. 10 seconds gives 10,000,000,000 ns, while a
// time-out above about 9.22e9 seconds, which the service still accepts up to about 1.84e10, is cut
// to that maximum.
std::chrono::nanoseconds delayOf(double seconds) {
    constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min(async::nanosecondsFromSeconds(seconds), longest)));
}

Bytes controlPayload(QZMediaControlType type, QZMediaControlAction action) {
    // The length 5 counts the bytes after it, from index 3 through the action.
    return {0xEA, 0x00, 0x05, 0x00, 0x34, 0x11, rawValue(type), rawValue(action)};
}

}  // namespace

// ---- request ----

bool MediaControlRequest::claim() {
    // Only the first completion claims the request; any later complete or finish finds completed_
    // set and does nothing, so the caller is resumed once.
    std::lock_guard guard(completionLock_);
    if (completed_) return false;
    completed_ = true;
    return true;
}

void MediaControlRequest::complete(std::exception_ptr error) {
    if (claim()) continuation.resumeThrowing(std::move(error));
}

void MediaControlRequest::completeUnlessCancelled(std::exception_ptr error) {
    // A cancelled request ends with the cancellation error even when it is being ended by a
    // time-out or by the session's end.
    complete(isCancelled() ? cancellationError() : std::move(error));
}

void MediaControlRequest::finish(const QZMediaControlEvent& answer) {
    if (answer.result == QZMediaControlResult::failure) {
        const auto reason =
            answer.failureReason.value_or(QZMediaControlFailureReason::unknown(answer.rawReason));
        complete(std::make_exception_ptr(
            QZBLEError::mediaControlFailed(answer.type, answer.action, reason, answer.rawReason)));
        return;
    }
    if (claim()) continuation.resume(answer);
}

// ---- state stream ----

void MediaControlStateStream::update(const QZMediaControlState& value) {
    std::lock_guard guard(lock_);
    // Repeated equal values are dropped, so subscribers see only changes; after finish nothing is
    // stored.
    if (finished_ || value == currentValue_) return;
    currentValue_ = value;
    // A yield only buffers or wakes a reader; it never runs a subscriber's code.
    for (const auto& [id, continuation] : continuations_) continuation.yield(value);
}

void MediaControlStateStream::finish() {
    std::map<UUID, async::AsyncStream<QZMediaControlState>::Continuation> ending;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        finished_ = true;
        ending.swap(continuations_);
    }
    // Finishing runs each stream's termination handler, which takes the lock.
    for (const auto& [id, continuation] : ending) continuation.finish();
}

async::AsyncStream<QZMediaControlState> MediaControlStateStream::makeStream() {
    auto [stream, continuation] =
        async::AsyncStream<QZMediaControlState>::makeStream(async::BufferingPolicy::newest(1));
    const auto id = UUID::random();
    bool finished = false;
    {
        std::lock_guard guard(lock_);
        finished = finished_;
        if (!finished) continuations_.emplace(id, continuation);
        // Yielding the current value while still holding the lock puts it ahead of any update,
        // which also yields under this lock.
        continuation.yield(currentValue_);
    }
    // After finish, a new subscriber gets the last value and ends at once, and is never
    // registered.
    if (finished) {
        continuation.finish();
    } else {
        // The handler holds the state stream weakly, because the stored continuation carrying it
        // would otherwise keep the stream alive; it removes the entry when the subscriber stops.
        continuation.setOnTermination([weak = weak_from_this(), id](async::StreamTermination) {
            if (const auto self = weak.lock()) {
                std::lock_guard guard(self->lock_);
                self->continuations_.erase(id);
            }
        });
    }
    return std::move(stream);
}

QZMediaControlState MediaControlStateStream::currentValue() const {
    std::lock_guard guard(lock_);
    return currentValue_;
}

// ---- coordinator ----

struct MediaControlCoordinator::Effects {
    // Steps run in the order they were added, after the coordinator's lock is released, so
    // resuming a caller or starting a write never happens under it.
    std::vector<std::function<void()>> steps;
    void later(std::function<void()> step) { steps.push_back(std::move(step)); }
};

MediaControlCoordinator::MediaControlCoordinator(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)),
      stateStream_(std::make_shared<MediaControlStateStream>()),
      timeoutQueue_(async::SerialQueue::make("qzble.media.timeout")) {}

MediaControlCoordinator::~MediaControlCoordinator() {
    if (timeoutTask_) timeoutTask_->cancel();
}

void MediaControlCoordinator::run(Effects& effects) {
    for (auto& step : effects.steps) step();
    effects.steps.clear();
}

bool MediaControlCoordinator::isDisconnected() const {
    std::lock_guard guard(lock_);
    return disconnected_;
}

std::size_t MediaControlCoordinator::queuedCount() const {
    std::lock_guard guard(lock_);
    return queued_.size();
}

QZMediaControlEvent MediaControlCoordinator::control(QZMediaControlType type, QZMediaControlAction action,
                                                     double timeout) {
    auto request = std::make_shared<MediaControlRequest>(UUID::random(), type, action, timeout,
                                                         std::make_shared<MediaControlCancellation>());
    async::checkCancellation();
    return async::withCancellationHandler(
        [&] {
            enqueue(request);
            // Blocks until the request ends; returns the answer or throws the error the request
            // ended with.
            return request->continuation.wait();
        },
        [weak = weak_from_this(), request] {
            // May run on any thread, possibly before the request is queued: `enqueue` then finds
            // it cancelled.
            request->cancellation->cancel();
            async::Task<void>([weak, id = request->id] {
                if (const auto self = weak.lock()) self->cancel(id);
            });
        });
}

void MediaControlCoordinator::enqueue(const std::shared_ptr<MediaControlRequest>& request) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        // After the session's end a request is never queued and fails at once, with the
        // cancellation error if it is already cancelled.
        if (disconnected_) {
            effects.later([request] { request->completeUnlessCancelled(disconnectedError()); });
        } else if (request->isCancelled()) {
            effects.later([request] { request->complete(cancellationError()); });
        } else {
            queued_.push_back(request);
            startNextIfIdle(effects);
        }
    }
    run(effects);
}

void MediaControlCoordinator::startNextIfIdle(Effects& effects) {
    // Only one request is active at a time; while one is writing or awaiting its answer, new ones
    // wait in queued_.
    if (active_ || disconnected_) return;
    while (!queued_.empty()) {
        auto request = std::move(queued_.front());
        queued_.pop_front();
        if (request->isCancelled()) {
            effects.later([request] { request->complete(cancellationError()); });
            continue;
        }
        // A kind whose answer may still arrive is refused. After a video start times out, a new
        // video start fails with previousRequestUnresolved until that answer comes, while a video
        // stop proceeds.
        if (unresolved_.contains(request->key())) {
            effects.later([request] {
                request->complete(std::make_exception_ptr(
                    QZBLEError::previousRequestUnresolved(request->type, request->action)));
            });
            continue;
        }
        // Marking the request active before unlocking keeps a concurrent enqueue from starting a
        // second write.
        active_ = ActiveRequest{request, Phase::writing, std::nullopt};
        effects.later([self = shared_from_this(), request] {
            async::Task<void>([self, request] {
                std::exception_ptr error;
                try {
                    self->executor_->writeRaw(controlPayload(request->type, request->action));
                } catch (...) {
                    error = std::current_exception();
                }
                self->handleWriteCompletion(request, error);
            });
        });
        return;
    }
}

void MediaControlCoordinator::handleWriteCompletion(const std::shared_ptr<MediaControlRequest>& request,
                                                    std::exception_ptr error) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        // The request is no longer active, for instance after the session's end already resumed
        // it. A failed write means the device never got it, so a mark with this request's id is
        // dropped.
        if (!active_ || active_->request->id != request->id) {
            if (error) clearUnresolvedMark(*request);
        } else if (error) {
            // The write failed. The request ends with the write error, or with the cancellation
            // error if it was cancelled meanwhile, and the next queued request starts.
            active_.reset();
            if (request->isCancelled()) {
                clearUnresolvedMark(*request);
                effects.later([request] { request->complete(cancellationError()); });
            } else {
                effects.later([request] {
                    request->complete(std::make_exception_ptr(
                        QZBLEError::writeFailedMessage("media control write failed")));
                });
            }
            startNextIfIdle(effects);
        } else if (auto answer = active_->bufferedResponse) {
            active_.reset();
            effects.later([request, answer = *answer] {
                if (request->isCancelled())
                    request->complete(cancellationError());
                else
                    request->finish(answer);
            });
            startNextIfIdle(effects);
        } else if (request->isCancelled()) {
            // The device has the request; its answer may still come.
            unresolved_.insert_or_assign(request->key(), request->id);
            active_.reset();
            effects.later([request] { request->complete(cancellationError()); });
            startNextIfIdle(effects);
        } else {
            // Written and not cancelled, so wait for the answer. The time-out job finds the
            // request by id, so handleTimeout ignores a job left over from an earlier request.
            active_->phase = Phase::awaitingResponse;
            cancelTimeout();
            timeoutTask_ = timeoutQueue_->asyncAfter(delayOf(request->timeout),
                                                     [weak = weak_from_this(), id = request->id] {
                                                         if (const auto self = weak.lock())
                                                             self->handleTimeout(id);
                                                     });
        }
    }
    run(effects);
}

bool MediaControlCoordinator::handleIncoming(const QZMediaControlEvent& event) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        if (disconnected_) return false;
        if (event.messageType == QZMediaControlMessageType::report) {
            // Only successful reports change the recording state; every report is passed on.
            if (event.result == QZMediaControlResult::success) applyReport(event);
            return true;
        }
        const MediaControlKey key{event.type, event.action};
        // An answer to an abandoned request: never taken for the answer to a new one.
        if (unresolved_.erase(key) > 0) return true;
        // An answer of the active kind; an answer of any other kind is still passed on without
        // ending anything.
        if (active_ && active_->request->key() == key) {
            if (active_->phase == Phase::writing) {
                // The write task has not reported yet, so the answer waits for
                // handleWriteCompletion; a second answer during the write replaces it.
                active_->bufferedResponse = event;
            } else {
                cancelTimeout();
                auto request = active_->request;
                active_.reset();
                effects.later([request, event] {
                    if (request->isCancelled())
                        request->complete(cancellationError());
                    else
                        request->finish(event);
                });
                startNextIfIdle(effects);
            }
        }
    }
    run(effects);
    return true;
}

void MediaControlCoordinator::handleTimeout(const UUID& requestID) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        if (!active_ || active_->request->id != requestID) return;
        timeoutTask_.reset();
        auto request = active_->request;
        // The device may still answer; the mark keeps that late answer from ending a later request
        // of the same kind.
        unresolved_.insert_or_assign(request->key(), request->id);
        active_.reset();
        effects.later([request] {
            request->completeUnlessCancelled(std::make_exception_ptr(
                QZBLEError::commandTimeoutMessage("media control command timed out")));
        });
        startNextIfIdle(effects);
    }
    run(effects);
}

void MediaControlCoordinator::cancel(const UUID& requestID) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        if (active_ && active_->request->id == requestID) {
            cancelActive(effects);
        } else {
            for (auto it = queued_.begin(); it != queued_.end(); ++it) {
                if ((*it)->id != requestID) continue;
                auto request = *it;
                queued_.erase(it);
                effects.later([request] { request->complete(cancellationError()); });
                startNextIfIdle(effects);
                break;
            }
        }
    }
    run(effects);
}

void MediaControlCoordinator::cancelActive(Effects& effects) {
    auto request = active_->request;
    if (active_->phase == Phase::awaitingResponse) {
        cancelTimeout();
        // The device has the request, so its kind is marked the same way a timed-out request's
        // kind is.
        unresolved_.insert_or_assign(request->key(), request->id);
        active_.reset();
        effects.later([request] { request->complete(cancellationError()); });
        startNextIfIdle(effects);
    } else {
        // The write still runs; its completion clears the request.
        effects.later([request] { request->complete(cancellationError()); });
    }
}

void MediaControlCoordinator::applyReport(const QZMediaControlEvent& report) {
    // Runs under the coordinator's lock, so reports apply one at a time and none after the end.
    auto state = stateStream_->currentValue();
    // A stop report clears the flag. A video stop on a state with videoRecording true gives false,
    // and update drops a second such report as unchanged.
    const bool started = report.action == QZMediaControlAction::start;
    switch (report.type) {
        case QZMediaControlType::photo:
            return;
        case QZMediaControlType::video:
            state.videoRecording = started;
            break;
        case QZMediaControlType::audio:
            state.audioRecording = started;
            break;
    }
    stateStream_->update(state);
}

void MediaControlCoordinator::clearUnresolvedMark(const MediaControlRequest& request) {
    const auto found = unresolved_.find(request.key());
    // Only a mark with this request's id is removed, so a mark set by a later request of the same
    // kind stays.
    if (found != unresolved_.end() && found->second == request.id) unresolved_.erase(found);
}

void MediaControlCoordinator::cancelTimeout() {
    if (timeoutTask_) timeoutTask_->cancel();
    timeoutTask_.reset();
}

void MediaControlCoordinator::handleSessionDisconnected() {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        // Later calls return at once, so the final state is published and the stream finished only
        // once.
        if (disconnected_) return;
        disconnected_ = true;
        cancelTimeout();
        unresolved_.clear();
        if (active_) {
            auto request = active_->request;
            active_.reset();
            effects.later([request] { request->completeUnlessCancelled(disconnectedError()); });
        }
        for (auto& request : queued_)
            effects.later([request] { request->completeUnlessCancelled(disconnectedError()); });
        queued_.clear();
    }
    run(effects);
    // The empty state goes out before the stream ends, so every subscriber's last value is the
    // empty state.
    stateStream_->update(QZMediaControlState{});
    stateStream_->finish();
}

}  // namespace qzble

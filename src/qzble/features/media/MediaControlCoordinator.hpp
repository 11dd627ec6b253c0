#pragma once

// One media-control request at a time for a session, matched to the device's answers by hand.
//
// Threading: the coordinator is an actor. Its state is guarded by one private mutex that is held
// only to read or change it: never while writing or resuming a caller. A device report is the one
// step that yields state under it: the report's change is applied to the current state and yielded
// in one step, so that concurrent reports cannot lose each other's change and none can land after
// the disconnection's final empty state. A yield only buffers or wakes a reader; it never runs a
// subscriber's code. `control` blocks its caller until the request ends; everything else is short.
// The raw write runs on a task of its own and the time-out is a job on the coordinator's queue
// (installed clock), so answers, cancellations and new requests are taken while a write is in
// progress.
//
// Every request ends exactly once: with its answer, a write failure, its time-out, the caller's
// cancellation or the session's end. A cancelled request always ends with the cancellation error.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/model/QZMediaControlEvent.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

class BLECommandExecutor;

/// The kind of a request: what the device may still owe an answer for.
struct MediaControlKey {
    QZMediaControlType type = QZMediaControlType::photo;
    QZMediaControlAction action = QZMediaControlAction::start;

    friend auto operator<=>(const MediaControlKey&, const MediaControlKey&) = default;
};

/// The caller's cancellation, set from any thread.
class MediaControlCancellation {
  public:
    void cancel() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

/// One request and its waiting caller; completed at most once.
class MediaControlRequest {
  public:
    MediaControlRequest(UUID id, QZMediaControlType type, QZMediaControlAction action, double timeout,
                        std::shared_ptr<MediaControlCancellation> cancellation)
        : id(id), type(type), action(action), timeout(timeout), cancellation(std::move(cancellation)) {}

    const UUID id;
    const QZMediaControlType type;
    const QZMediaControlAction action;
    const double timeout;
    const std::shared_ptr<MediaControlCancellation> cancellation;
    const async::Continuation<QZMediaControlEvent> continuation;

    MediaControlKey key() const { return {type, action}; }
    bool isCancelled() const { return cancellation->isCancelled(); }
    /// Resumes the caller with the error unless the request already ended.
    void complete(std::exception_ptr error);
    /// Resumes the caller with the answer, or with `mediaControlFailed` for a failure answer.
    void finish(const QZMediaControlEvent& answer);
    /// With the cancellation error when cancelled, else with `error`.
    void completeUnlessCancelled(std::exception_ptr error);

  private:
    bool claim();

    std::mutex completionLock_;
    bool completed_ = false;
};

/// The recording state with its subscribers: each holds only the newest value not yet taken.
/// `controlState` may be read from any thread.
class MediaControlStateStream : public std::enable_shared_from_this<MediaControlStateStream> {
  public:
    /// Stores and yields a value that differs from the current one; nothing once finished.
    void update(const QZMediaControlState& value);
    /// Ends every subscriber; later subscribers get the last value and end at once.
    void finish();
    /// The current value first, then every change.
    async::AsyncStream<QZMediaControlState> makeStream();
    QZMediaControlState currentValue() const;

  private:
    mutable std::mutex lock_;
    QZMediaControlState currentValue_;
    std::map<UUID, async::AsyncStream<QZMediaControlState>::Continuation> continuations_;
    bool finished_ = false;
};

class MediaControlCoordinator : public std::enable_shared_from_this<MediaControlCoordinator> {
  public:
    enum class Phase { writing, awaitingResponse };

    explicit MediaControlCoordinator(std::shared_ptr<BLECommandExecutor> executor);
    ~MediaControlCoordinator();

    /// Sends one request and waits for its end. `timeout` is checked by the service.
    QZMediaControlEvent control(QZMediaControlType type, QZMediaControlAction action, double timeout);
    /// Takes one parsed device frame; returns whether it is to be passed on to the event handler.
    bool handleIncoming(const QZMediaControlEvent& event);
    /// Ends every request and the state stream; for good. Idempotent.
    void handleSessionDisconnected();

    bool isDisconnected() const;
    /// Requests waiting behind the active one.
    std::size_t queuedCount() const;
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const std::shared_ptr<MediaControlStateStream>& stateStream() const { return stateStream_; }

  private:
    struct ActiveRequest {
        std::shared_ptr<MediaControlRequest> request;
        Phase phase = Phase::writing;
        std::optional<QZMediaControlEvent> bufferedResponse;
    };
    /// What a step decided to do once the lock is released.
    struct Effects;

    void enqueue(const std::shared_ptr<MediaControlRequest>& request);
    void cancel(const UUID& requestID);
    void cancelActive(Effects& effects);
    void startNextIfIdle(Effects& effects);
    void handleWriteCompletion(const std::shared_ptr<MediaControlRequest>& request, std::exception_ptr error);
    void handleTimeout(const UUID& requestID);
    void applyReport(const QZMediaControlEvent& report);
    void clearUnresolvedMark(const MediaControlRequest& request);
    void cancelTimeout();
    void run(Effects& effects);

    const std::shared_ptr<BLECommandExecutor> executor_;
    const std::shared_ptr<MediaControlStateStream> stateStream_;
    const std::shared_ptr<async::SerialQueue> timeoutQueue_;

    mutable std::mutex lock_;
    std::deque<std::shared_ptr<MediaControlRequest>> queued_;
    std::optional<ActiveRequest> active_;
    std::map<MediaControlKey, UUID> unresolved_;
    std::optional<async::ScheduledJob> timeoutTask_;
    bool disconnected_ = false;
};

}  // namespace qzble

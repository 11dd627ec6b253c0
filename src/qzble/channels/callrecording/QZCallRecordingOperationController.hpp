#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/callrecording/QZCallRecordingEvents.hpp"

namespace qzble {

/// The state one call-recording operation shares between the host's handle, the run, the packet
/// handler and the outside triggers (host cancel, consumer cancellation, disconnect, dropped raw
/// frame, stream-start timer). It decides the terminal once, in two steps: a terminal is first
/// selected (later events are dropped; a selection from outside also cancels the run so that it
/// tears down), then `finish` publishes it to the event stream and every waiter.
///
/// Any thread may call in. The lock is never held while a task is cancelled or a waiter resumed;
/// `emit` calls the event storage under it, so this lock always comes before the storage's.
class QZCallRecordingOperationController
    : public std::enable_shared_from_this<QZCallRecordingOperationController> {
  public:
    using Sleep = std::function<void(double seconds)>;

    /// Build with `make`: the storage's cancellation handler refers back weakly.
    static std::shared_ptr<QZCallRecordingOperationController> make(std::int64_t frameCapacity);
    QZCallRecordingOperationController(const QZCallRecordingOperationController&) = delete;
    QZCallRecordingOperationController& operator=(const QZCallRecordingOperationController&) = delete;

    /// The capacity exactly as the caller asked for it.
    std::int64_t frameCapacity() const { return frameCapacity_; }
    const std::shared_ptr<QZCallRecordingEventStorage>& storage() const { return storage_; }

    /// Drops the event (true) once a terminal is selected; else the storage's answer.
    bool emit(const QZCallRecordingOpusEvent& event);
    /// The first selection wins.
    void selectTerminal(const QZCallRecordingOpusTerminal& terminal);
    /// Wins only while nothing is selected; then cancels the timer and the run.
    void requestTerminal(const QZCallRecordingOpusTerminal& terminal);
    /// Publishes the selected terminal (or `terminal` when none was selected) exactly once.
    void finish(const QZCallRecordingOpusTerminal& terminal);
    /// True once per operation, while nothing is selected; stops the stream-start timer.
    bool markValidStreamStart();
    void cancelStreamStartTimer();
    /// Starts a timer that requests `streamStartTimedOut` after `sleep(seconds)` returns.
    void startStreamStartTimer(std::int64_t timeoutMillis, Sleep sleep, double seconds);
    /// Keeps the run's task; cancels it at once when a terminal is already selected.
    void setTask(async::Task<void> task);
    void addTerminalWaiter(async::Continuation<QZCallRecordingOpusTerminal> waiter);
    /// A clean end whose record-status close failed becomes that failure.
    void recordCloseFailure(const std::optional<std::string>& reason);
    /// True for the first call only.
    bool claimFailReply();
    std::optional<QZCallRecordingOpusTerminal> selectedTerminal() const;
    std::optional<QZCallRecordingOpusTerminal> publishedTerminal() const;

  private:
    explicit QZCallRecordingOperationController(std::int64_t frameCapacity);

    const std::int64_t frameCapacity_;
    mutable std::mutex lock_;
    std::shared_ptr<QZCallRecordingEventStorage> storage_;
    std::optional<QZCallRecordingOpusTerminal> terminal_;
    std::optional<QZCallRecordingOpusTerminal> selected_;
    std::vector<async::Continuation<QZCallRecordingOpusTerminal>> terminalWaiters_;
    std::optional<async::Task<void>> task_;
    std::optional<async::Task<void>> timeoutTask_;
    bool didReceiveValidStreamStart_ = false;
    bool didClaimFailReply_ = false;
};

/// The host's handle on one call recording.
class QZCallRecordingOpusOperation {
  public:
    explicit QZCallRecordingOpusOperation(std::shared_ptr<QZCallRecordingOperationController> controller)
        : controller_(std::move(controller)) {}

    /// A stream over the operation's events; only the first iterator made from any of them reads.
    QZCallRecordingOpusEventStream events() const {
        return QZCallRecordingOpusEventStream(controller_->storage());
    }
    /// Asks the operation to end as cancelled; does not wait for it.
    void cancel() const;
    /// Waits for the terminal (returns at once once it is published).
    QZCallRecordingOpusTerminal awaitTerminal() const;

    const std::shared_ptr<QZCallRecordingOperationController>& controller() const { return controller_; }

  private:
    std::shared_ptr<QZCallRecordingOperationController> controller_;
};

}  // namespace qzble

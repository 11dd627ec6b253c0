/*
 * Decides and publishes how one recording operation ends, in two stages: `selected_` is the chosen
 * end, and the first caller to choose wins; `terminal_` is the published end, which `finish` sets
 * once. `requestTerminal` chooses an end and cancels the start timer and the run task, and the run
 * then calls `finish`, which publishes the chosen end in place of its own argument. Events go to
 * the storage while this lock is held, so this lock always comes before the storage's.
 */
#include "qzble/channels/callrecording/QZCallRecordingOperationController.hpp"

#include "qzble/async/Cancellation.hpp"

namespace qzble {

// The weak capture keeps the storage's handler from owning its controller.
std::shared_ptr<QZCallRecordingOperationController> QZCallRecordingOperationController::make(
    std::int64_t frameCapacity) {
    std::shared_ptr<QZCallRecordingOperationController> controller(
        new QZCallRecordingOperationController(frameCapacity));
    std::weak_ptr<QZCallRecordingOperationController> weak = controller;
    controller->storage_->setConsumerCancellationHandler([weak] {
        if (auto strong = weak.lock()) strong->requestTerminal(QZCallRecordingOpusTerminal::cancelled());
    });
    return controller;
}

QZCallRecordingOperationController::QZCallRecordingOperationController(std::int64_t frameCapacity)
    : frameCapacity_(frameCapacity), storage_(std::make_shared<QZCallRecordingEventStorage>(frameCapacity)) {}

bool QZCallRecordingOperationController::emit(const QZCallRecordingOpusEvent& event) {
    std::lock_guard guard(lock_);
    // Once an end is chosen, events are dropped and answered true, so a late frame is never
    // reported as an overflow.
    if (terminal_ || selected_) return true;
    return storage_->yield(event);
}

void QZCallRecordingOperationController::selectTerminal(const QZCallRecordingOpusTerminal& terminal) {
    std::lock_guard guard(lock_);
    // Records the end without cancelling anything; an earlier choice wins.
    if (!selected_) selected_ = terminal;
}

// Tasks are copied under the lock and cancelled outside it.
void QZCallRecordingOperationController::requestTerminal(const QZCallRecordingOpusTerminal& terminal) {
    std::optional<async::Task<void>> timer;
    std::optional<async::Task<void>> run;
    {
        std::lock_guard guard(lock_);
        if (terminal_ || selected_) return;
        selected_ = terminal;
        timer = timeoutTask_;
        run = task_;
    }
    if (timer) timer->cancel();
    if (run) run->cancel();
}

void QZCallRecordingOperationController::finish(const QZCallRecordingOpusTerminal& terminal) {
    std::vector<async::Continuation<QZCallRecordingOpusTerminal>> waiters;
    std::optional<async::Task<void>> timer;
    QZCallRecordingOpusTerminal result = terminal;
    {
        std::lock_guard guard(lock_);
        if (terminal_) return;
        // A chosen end wins over the argument: a run that finishes with `ended` after a cancel
        // request publishes `cancelled`.
        if (selected_) result = *selected_;
        selected_ = result;
        terminal_ = result;
        waiters.swap(terminalWaiters_);
        timer = std::move(timeoutTask_);
        timeoutTask_.reset();
    }
    if (timer) timer->cancel();
    storage_->finish(result);
    for (const auto& waiter : waiters) waiter.resume(result);
}

// True only for the first valid start before any end is chosen, and it stops the timer.
bool QZCallRecordingOperationController::markValidStreamStart() {
    std::optional<async::Task<void>> timer;
    {
        std::lock_guard guard(lock_);
        if (terminal_ || selected_ || didReceiveValidStreamStart_) return false;
        didReceiveValidStreamStart_ = true;
        timer = std::move(timeoutTask_);
        timeoutTask_.reset();
    }
    if (timer) timer->cancel();
    return true;
}

void QZCallRecordingOperationController::cancelStreamStartTimer() {
    std::optional<async::Task<void>> timer;
    {
        std::lock_guard guard(lock_);
        timer = std::move(timeoutTask_);
        timeoutTask_.reset();
    }
    if (timer) timer->cancel();
}

// The sleep lasts `seconds`; `timeoutMillis` is only reported in the failure.
void QZCallRecordingOperationController::startStreamStartTimer(std::int64_t timeoutMillis, Sleep sleep,
                                                               double seconds) {
    std::unique_lock guard(lock_);
    if (selected_ || didReceiveValidStreamStart_) return;
    // Started under the lock so that a cancel that follows always finds the task in the field;
    // the task takes the lock only after its sleep.
    std::weak_ptr<QZCallRecordingOperationController> weak = weak_from_this();
    std::optional<async::Task<void>> previous = std::move(timeoutTask_);
    timeoutTask_.emplace([weak, timeoutMillis, sleep = std::move(sleep), seconds] {
        try {
            // A sleep that throws, such as one cancelled, ends the timer without a failure.
            sleep(seconds);
        } catch (...) {
            return;
        }
        // Catches a cancel that arrived without interrupting the sleep.
        if (async::isCancelled()) return;
        if (auto controller = weak.lock()) {
            controller->requestTerminal(QZCallRecordingOpusTerminal::failed(
                {QZCallRecordingOpusFailure::StreamStartTimedOut{timeoutMillis}}));
        }
    });
    guard.unlock();
    if (previous) previous->cancel();
}

void QZCallRecordingOperationController::setTask(async::Task<void> task) {
    bool cancelNow = false;
    {
        std::lock_guard guard(lock_);
        task_ = task;
        cancelNow = selected_.has_value();
    }
    // A task registered after an end was chosen missed `requestTerminal`'s cancel, so it is
    // cancelled here.
    if (cancelNow) task.cancel();
}

void QZCallRecordingOperationController::addTerminalWaiter(
    async::Continuation<QZCallRecordingOpusTerminal> waiter) {
    std::optional<QZCallRecordingOpusTerminal> published;
    {
        std::lock_guard guard(lock_);
        // Before publication the waiter is queued; afterwards it is resumed at once, outside the
        // lock.
        if (!terminal_) {
            terminalWaiters_.push_back(std::move(waiter));
            return;
        }
        published = terminal_;
    }
    waiter.resume(*published);
}

void QZCallRecordingOperationController::recordCloseFailure(const std::optional<std::string>& reason) {
    std::lock_guard guard(lock_);
    // Only an `ended` choice becomes a close failure; a cancel or earlier failure is kept.
    if (selected_ && selected_->is<QZCallRecordingOpusTerminal::Ended>()) {
        selected_ = QZCallRecordingOpusTerminal::failed({QZCallRecordingOpusFailure::WriteFailed{
            QZCallRecordingOpusWriteStage::recordStatusClose, reason}});
    }
}

bool QZCallRecordingOperationController::claimFailReply() {
    std::lock_guard guard(lock_);
    // True for the first caller only.
    return !std::exchange(didClaimFailReply_, true);
}

std::optional<QZCallRecordingOpusTerminal> QZCallRecordingOperationController::selectedTerminal() const {
    std::lock_guard guard(lock_);
    return selected_;
}

std::optional<QZCallRecordingOpusTerminal> QZCallRecordingOperationController::publishedTerminal() const {
    std::lock_guard guard(lock_);
    return terminal_;
}

void QZCallRecordingOpusOperation::cancel() const {
    controller_->requestTerminal(QZCallRecordingOpusTerminal::cancelled());
}

QZCallRecordingOpusTerminal QZCallRecordingOpusOperation::awaitTerminal() const {
    async::Continuation<QZCallRecordingOpusTerminal> waiter;
    // Blocks until `finish` publishes, or returns the end at once if it already has.
    controller_->addTerminalWaiter(waiter);
    return waiter.wait();
}

}  // namespace qzble

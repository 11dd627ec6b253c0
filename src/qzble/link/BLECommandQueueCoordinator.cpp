/*
 * Serialises BLE commands on one serial queue so that at most one is in flight. `execute` blocks
 * the calling task, `enqueue` appends a Request on the queue, and `pump` writes the head. The pump
 * then completes the request at once or waits for `handleNotification` to match a response or for
 * `handleTimeout`. A request that ends without its answer (cancellation, time-out,
 * `failActiveRequest`) quarantines its response key for kQuarantineNanoseconds, and the pump waits
 * that out before sending again, so a late answer cannot complete the next command. Each Request
 * has a CancellationMarker whose lock and `terminal` flag ensure the caller resumes exactly once,
 * whichever path ends it. After `failAll`, every later command fails with the same stored error.
 */
#include "qzble/link/BLECommandQueueCoordinator.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/link/BlockingCallOnQueue.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

// Each call builds a new error object, so no two callers share one.
std::exception_ptr cancellationError() {
    return std::make_exception_ptr(QZBLEError::cancelledMessage("BLE command cancelled"));
}

std::exception_ptr timeoutError(const BLECommand& command) {
    std::optional<std::uint8_t> byte;
    // The time-out error carries the command byte at offset 4 when the frame has one, and nothing
    // otherwise.
    if (command.data.size() >= 5) byte = command.data[4];
    return std::make_exception_ptr(QZBLEError::commandTimedOut(byte));
}

// An empty error would read as success to the waiting caller.
std::exception_ptr missingError() {
    return std::make_exception_ptr(QZBLEError::disconnectedDuringCommand());
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// ---- CancellationMarker -----------------------------------------------------------------------

void BLECommandQueueCoordinator::CancellationMarker::markCancelled() {
    std::lock_guard guard(lock);
    // A cancel that arrives after the request has ended is ignored, so a caller cancelled just
    // after its answer was delivered keeps that answer.
    if (!terminal) cancelled = true;
}

bool BLECommandQueueCoordinator::CancellationMarker::isCancelled() {
    std::lock_guard guard(lock);
    return cancelled;
}

// ---- construction -----------------------------------------------------------------------------

BLECommandQueueCoordinator::BLECommandQueueCoordinator(std::shared_ptr<async::SerialQueue> queue,
                                                       std::uint64_t responseQuarantineNanoseconds,
                                                       SendCommand sendCommand, Log log,
                                                       TerminalObserver terminalObserver,
                                                       LogLevelCheck logLevelCheck)
    : BLECommandQueueCoordinator(
          std::move(queue), responseQuarantineNanoseconds,
          [send = std::move(sendCommand)](const BLECommand& command, const WriteCompletion& done) {
              // This adapts a plain sender: the write counts as finished without error as soon as
              // `send` returns, so the pump takes the synchronous path. An exception from `send`
              // reaches the pump's catch.
              send(command);
              done(nullptr);
          },
          std::move(log), std::move(terminalObserver), std::move(logLevelCheck)) {}

BLECommandQueueCoordinator::BLECommandQueueCoordinator(std::shared_ptr<async::SerialQueue> queue,
                                                       std::uint64_t responseQuarantineNanoseconds,
                                                       WriteCommand writeCommand, Log log,
                                                       TerminalObserver terminalObserver,
                                                       LogLevelCheck logLevelCheck)
    : queue_(std::move(queue)),
      responseQuarantineNanoseconds_(responseQuarantineNanoseconds),
      writeCommand_(std::move(writeCommand)),
      log_(std::move(log)),
      terminalObserver_(std::move(terminalObserver)),
      logLevelCheck_(std::move(logLevelCheck)) {}

BLECommandQueueCoordinator::~BLECommandQueueCoordinator() {
    // Every caller holds the coordinator while it waits, so no request is open here; at most a
    // time-out wake-up is still registered with the clock.
    cancelTimeoutTask();
}

// ---- submission -------------------------------------------------------------------------------

std::optional<Bytes> BLECommandQueueCoordinator::execute(const BLECommand& command) {
    // Blocking on the queue from a task on that same queue would deadlock, because `enqueue` must
    // run there to resume the wait.
    if (queue_->isCurrent()) throw blockingCallOnQueue("execute");
    // A wait the clock cannot represent (infinity, 1e300) would hold the queue for ever; a negative
    // or NaN one would fire at once. Both are a builder's mistake, refused before anything is queued.
    if (!std::isfinite(command.timeout) || command.timeout < 0 || command.timeout > kLongestTimeoutSeconds) {
        throw QZBLEError::protocolInvalidMessage(
            "BLE command timeout must be between 0 and " +
            std::to_string(static_cast<std::int64_t>(kLongestTimeoutSeconds)) + " seconds, got " +
            std::to_string(command.timeout));
    }
    // The random id is how `cancelRequest`, `handleTimeout` and the terminal observer find this
    // request.
    const UUID id = UUID::random();
    auto marker = std::make_shared<CancellationMarker>();
    auto self = shared_from_this();
    // The cancellation handler may run on another thread at any time. It sets the shared marker
    // immediately, which `enqueue`, the pump and `complete` all read, and then asks the queue to
    // remove the request.
    return async::withCancellationHandler(
        [&]() -> std::optional<Bytes> {
            if (async::isCancelled()) {
                marker->markCancelled();
                std::rethrow_exception(cancellationError());
            }
            async::Continuation<std::optional<Bytes>> continuation;
            queue_->async([self, id, command, continuation, marker] {
                self->enqueue(id, command, continuation, marker);
            });
            // This blocks until `complete` or `finishTerminally` resumes the continuation, then
            // returns the response or rethrows the error.
            return continuation.take();
        },
        [self, id, marker] {
            marker->markCancelled();
            self->queue_->async([self, id] { self->cancelRequest(id); });
        });
}

void BLECommandQueueCoordinator::enqueue(const UUID& id, const BLECommand& command,
                                         const async::Continuation<std::optional<Bytes>>& continuation,
                                         const std::shared_ptr<CancellationMarker>& marker) {
    // Once `failAll` has run, a new request is never queued; it fails with the stored terminal
    // error.
    if (terminalError_) {
        continuation.resumeThrowing(terminalError_);
        return;
    }
    // A cancel that raced ahead of this task is caught here, before the request is queued.
    if (marker->isCancelled()) {
        continuation.resumeThrowing(cancellationError());
        return;
    }
    // The enqueue time is recorded for the latency logs; the trailing empty field is the cached
    // log description.
    auto request =
        std::make_shared<Request>(Request{id, command, continuation, marker, async::uptimeNanoseconds(), {}});
    pendingRequests_.push_back(request);
    if (logs(QZBLELogLevel::debug)) {
        log_(QZBLELogLevel::debug,
             "TX enqueue " + logDescription(*request) + " expectsResp=" + boolText(command.expectsResponse) +
                 " queue=" + std::to_string(pendingRequests_.size()) +
                 " active=" + (activeRequest_ ? commandLabel(activeRequest_->command) : "-"));
    }
    pump();
}

// ---- the pump ---------------------------------------------------------------------------------

void BLECommandQueueCoordinator::pump() {
    // Each pass starts at most one request. The loop repeats only when the head has ended and
    // nothing is left waiting for a reply.
    for (;;) {
        if (terminalError_) return;
        if (activeRequest_) {
            if (logs(QZBLELogLevel::debug)) {
                log_(QZBLELogLevel::debug,
                     "TX queue blocked active=" + commandLabel(activeRequest_->command) +
                         " pending=" + std::to_string(pendingRequests_.size()));
            }
            return;
        }
        if (pendingRequests_.empty()) return;
        // An active quarantine holds back every pending request, not just a matching one, until
        // the latest deadline. With keys expiring 40 ms and 90 ms from now, the pump resumes in 90
        // ms.
        if (const auto delay = remainingQuarantine()) {
            if (logs(QZBLELogLevel::debug)) {
                log_(QZBLELogLevel::debug, "TX queue delayed by response quarantine pending=" +
                                               std::to_string(pendingRequests_.size()));
            }
            scheduleResume(*delay);
            return;
        }

        const RequestPtr head = pendingRequests_.front();
        pendingRequests_.pop_front();
        // A request cancelled while waiting in the queue is completed with a cancellation error
        // and skipped without being written.
        if (head->cancellation->isCancelled()) {
            complete(head, std::nullopt, cancellationError());
            continue;
        }

        activeRequest_ = head;
        if (logs(QZBLELogLevel::debug)) {
            log_(QZBLELogLevel::debug, "TX send " + logDescription(*head) +
                                           " expectsResp=" + boolText(head->command.expectsResponse) +
                                           " remaining=" + std::to_string(pendingRequests_.size()) +
                                           " queuedMs=" + std::to_string(millisecondsSinceEnqueue(*head)));
        }
        // The writer reports on this queue, either before it returns (a write done at once) or
        // later (packets paced on the link's readiness); only the later form comes back through
        // `writeFinished`.
        auto progress = std::make_shared<WriteProgress>();
        std::exception_ptr thrown;
        try {
            writeCommand_(head->command, [weak = weak_from_this(), head, progress](std::exception_ptr error) {
                // While the writer is still inside the call, the result is only recorded in
                // `progress` for the code below. After that it arrives through `writeFinished`,
                // reached through a weak reference so a pending write does not keep the
                // coordinator alive.
                if (progress->synchronous) {
                    progress->done = true;
                    progress->error = std::move(error);
                    return;
                }
                if (auto self = weak.lock()) self->writeFinished(head, std::move(error));
            });
        } catch (...) {
            thrown = std::current_exception();
        }
        // Cleared right after the call returns, so any later completion takes the `writeFinished`
        // path.
        progress->synchronous = false;
        // An error reported synchronously is handled exactly like one that was thrown.
        if (!thrown && progress->done) thrown = std::move(progress->error);
        if (!thrown && !progress->done) {
            // Still writing: a response time-out bounds the whole exchange, pacing included.
            if (activeRequest_ == head && head->command.expectsResponse) armTimeout(head);
            return;
        }
        // The caller is resumed outside the handler and with the queue's last reference to the
        // error, so the error object ends its life with the caller rather than on this queue.
        if (thrown) {
            // A writer that re-entered the coordinator (failAll, a synchronous answer) has already
            // ended the request and moved the queue on.
            if (activeRequest_ != head) return;
            activeRequest_.reset();
            // A cancellation recorded during the write takes precedence over the write error the
            // caller would otherwise see.
            auto error = head->cancellation->isCancelled() ? cancellationError() : std::move(thrown);
            const auto outcome = complete(head, std::nullopt, std::move(error));
            // A caller that cancelled may still receive a device answer, so its key is quarantined
            // before the pump moves on.
            if (outcome == CompletionOutcome::cancelledInstead) {
                continueAfter(outcome, head);
                return;
            }
            continue;
        }
        // A synchronous write that re-entered the coordinator, for example through a matched
        // notification, has already ended this request.
        if (activeRequest_ != head) return;

        if (head->command.expectsResponse) {
            // For a synchronous write the time-out counts from the end of the write.
            armTimeout(head);
            return;
        }
        activeRequest_.reset();
        const auto outcome = complete(head, std::nullopt, nullptr);
        if (outcome == CompletionOutcome::cancelledInstead) {
            continueAfter(outcome, head);
            return;
        }
        // Commands without a response go out back to back.
    }
}

void BLECommandQueueCoordinator::writeFinished(const RequestPtr& request, std::exception_ptr error) {
    if (activeRequest_ != request) return;  // ended meanwhile (answered, timed out, cancelled, failed)
    if (error) {
        // A response time-out may have been armed by the pump while the write was paced, so it is
        // cancelled before the request ends.
        cancelTimeoutTask();
        activeRequest_.reset();
        auto failure = request->cancellation->isCancelled() ? cancellationError() : std::move(error);
        const auto outcome = complete(request, std::nullopt, std::move(failure));
        if (outcome == CompletionOutcome::cancelledInstead) {
            continueAfter(outcome, request);
        } else {
            pump();
        }
        return;
    }
    if (request->command.expectsResponse) return;  // its time-out runs; an answer ends it
    activeRequest_.reset();
    // If the caller turned out to be cancelled, its key is quarantined and the resume is delayed;
    // otherwise the next request starts at once.
    continueAfter(complete(request, std::nullopt, nullptr), request);
}

void BLECommandQueueCoordinator::continueAfter(CompletionOutcome outcome, const RequestPtr& request) {
    // cancelledInstead means the marker was cancelled before `complete` ran, so the device may
    // still send an answer.
    if (outcome == CompletionOutcome::cancelledInstead) {
        quarantineResponse(request->command);
        scheduleResume(kQuarantineNanoseconds);
    } else {
        pump();
    }
}

void BLECommandQueueCoordinator::armTimeout(const RequestPtr& request) {
    cancelTimeoutTask();
    const std::weak_ptr<BLECommandQueueCoordinator> weak = weak_from_this();
    const UUID id = request->id;
    // `execute` admitted only finite, non-negative time-outs, so this fits the clock's range.
    const std::uint64_t nanoseconds = async::nanosecondsFromSeconds(request->command.timeout);
    const auto delay =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(nanoseconds, INT64_MAX)));
    // Only one timer exists at a time. `handleTimeout` checks the id, so a timer that fires for a
    // request that already ended does nothing.
    responseTimeoutTask_ = queue_->asyncAfter(delay, [weak, id] {
        if (auto self = weak.lock()) self->handleTimeout(id);
    });
}

void BLECommandQueueCoordinator::cancelTimeoutTask() {
    if (!responseTimeoutTask_) return;
    responseTimeoutTask_->cancel();
    responseTimeoutTask_.reset();
}

// ---- endings ----------------------------------------------------------------------------------

BLECommandQueueCoordinator::CompletionOutcome BLECommandQueueCoordinator::complete(const RequestPtr& request,
                                                                                   std::optional<Bytes> value,
                                                                                   std::exception_ptr error) {
    bool cancelled = false;
    {
        // The terminal flag is set under the marker's lock, so `complete`, `finishTerminally` and
        // `markCancelled` agree on a single ending. A second call returns alreadyEnded and does
        // not resume the caller again.
        std::lock_guard guard(request->cancellation->lock);
        if (request->cancellation->terminal) return CompletionOutcome::alreadyEnded;
        request->cancellation->terminal = true;
        cancelled = request->cancellation->cancelled;
    }
    if (terminalObserver_) terminalObserver_(request->id);
    // A recorded cancellation overrides both the value and the error, so the caller sees
    // cancellation.
    if (cancelled) {
        request->continuation.resumeThrowing(cancellationError());
        return CompletionOutcome::cancelledInstead;
    }
    if (error) {
        request->continuation.resumeThrowing(std::move(error));
    } else {
        request->continuation.resume(std::move(value));
    }
    return CompletionOutcome::delivered;
}

void BLECommandQueueCoordinator::finishTerminally(const RequestPtr& request,
                                                  const std::exception_ptr& error) {
    {
        std::lock_guard guard(request->cancellation->lock);
        // Unlike `complete`, this ignores the cancelled flag: even a caller that asked to cancel
        // receives the terminal error.
        if (request->cancellation->terminal) return;
        request->cancellation->terminal = true;
    }
    if (terminalObserver_) terminalObserver_(request->id);
    request->continuation.resumeThrowing(error);
}

void BLECommandQueueCoordinator::cancelRequest(const UUID& id) {
    // The active request cannot simply be dropped, because its answer may still come;
    // `cancelActive` quarantines its key instead.
    if (activeRequest_ && activeRequest_->id == id) {
        cancelActive(activeRequest_);
        return;
    }
    const auto it = std::find_if(pendingRequests_.begin(), pendingRequests_.end(),
                                 [&](const RequestPtr& request) { return request->id == id; });
    if (it == pendingRequests_.end()) return;  // ended already, or enqueue will see the marker
    const RequestPtr request = *it;
    pendingRequests_.erase(it);
    // A pending request was never written, so it needs no quarantine and the pump can continue at
    // once.
    complete(request, std::nullopt, cancellationError());
    pump();
}

void BLECommandQueueCoordinator::cancelActive(
    RequestPtr request) {  // by value: it clears the field it may alias
    // A request that ended before this ran is left alone.
    if (activeRequest_ != request) return;
    cancelTimeoutTask();
    activeRequest_.reset();
    quarantineResponse(request->command);
    complete(request, std::nullopt, cancellationError());
    // The pump resumes only after the quarantine has passed, so a late answer cannot complete the
    // next command.
    scheduleResume(kQuarantineNanoseconds);
}

void BLECommandQueueCoordinator::handleTimeout(const UUID& requestID) {
    if (!activeRequest_ || activeRequest_->id != requestID) return;  // ended meanwhile
    const RequestPtr request = activeRequest_;
    // A cancel that reached the marker but not yet `cancelRequest` is ended as a cancellation, not
    // as a time-out.
    if (request->cancellation->isCancelled()) {
        cancelActive(request);
        return;
    }
    activeRequest_.reset();
    responseTimeoutTask_.reset();  // it has fired; nothing to cancel
    quarantineResponse(request->command);
    if (logs(QZBLELogLevel::warning)) {
        log_(QZBLELogLevel::warning, "RX timeout cmd=" + commandLabel(request->command) +
                                         " remaining=" + std::to_string(pendingRequests_.size()) +
                                         " latencyMs=" + std::to_string(millisecondsSinceEnqueue(*request)));
    }
    // The command byte in the error lets the caller see which command timed out.
    complete(request, std::nullopt, timeoutError(request->command));
    scheduleResume(kQuarantineNanoseconds);
}

void BLECommandQueueCoordinator::failActiveRequest(std::exception_ptr error) {
    assert(queue_->isCurrent());
    if (!activeRequest_) return;
    if (!error) error = missingError();
    const RequestPtr request = activeRequest_;
    // As with the time-out, a pending cancel takes precedence over the supplied error.
    if (request->cancellation->isCancelled()) {
        cancelActive(request);
        return;
    }
    cancelTimeoutTask();
    activeRequest_.reset();
    quarantineResponse(request->command);
    complete(request, std::nullopt, error);
    scheduleResume(kQuarantineNanoseconds);
}

void BLECommandQueueCoordinator::failAll(std::exception_ptr error) {
    assert(queue_->isCurrent());
    if (terminalError_) return;
    terminalError_ = error ? error : missingError();
    cancelTimeoutTask();
    if (activeRequest_) {
        // The active request is moved out first, so any re-entry during `finishTerminally` finds
        // nothing active.
        const RequestPtr request = std::move(activeRequest_);
        activeRequest_.reset();
        finishTerminally(request, terminalError_);
    }
    std::deque<RequestPtr> pending;
    pending.swap(pendingRequests_);
    for (const auto& request : pending) finishTerminally(request, terminalError_);
    // After a terminal failure nothing is matched or sent again, so the quarantine entries serve
    // no purpose.
    quarantinedResponseKeys_.clear();
}

// ---- notifications ----------------------------------------------------------------------------

void BLECommandQueueCoordinator::handleNotification(ByteView notification) {
    assert(queue_->isCurrent());
    if (terminalError_) return;
    // Any notification that could answer a quarantined key is dropped before it can match the
    // active request.
    if (isQuarantined(notification)) {
        if (logs(QZBLELogLevel::debug))
            log_(QZBLELogLevel::debug, "RX notify quarantined; ignored for command matching");
        return;
    }
    // While the active request is marked cancelled, the next notification ends it as a
    // cancellation rather than being matched.
    if (activeRequest_ && activeRequest_->cancellation->isCancelled()) {
        cancelActive(activeRequest_);
        return;
    }
    if (activeRequest_ && matches(notification, activeRequest_->command)) {
        const RequestPtr request = activeRequest_;
        cancelTimeoutTask();
        activeRequest_.reset();
        if (logs(QZBLELogLevel::debug)) {
            log_(QZBLELogLevel::debug,
                 "RX matched cmd=" + commandLabel(request->command) +
                     " remaining=" + std::to_string(pendingRequests_.size()) +
                     " latencyMs=" + std::to_string(millisecondsSinceEnqueue(*request)));
        }
        // The notification bytes are copied, since the view does not outlive this call.
        const auto outcome = complete(request, Bytes(notification.begin(), notification.end()), nullptr);
        continueAfter(outcome, request);
        return;
    }
    if (logs(QZBLELogLevel::debug))
        log_(QZBLELogLevel::debug, "RX notify unmatched; ignored for command matching");
}

std::optional<BLECommandQueueCoordinator::ResponseMatchKey> BLECommandQueueCoordinator::responseMatchKey(
    const BLECommand& command) {
    // A command shorter than 5 bytes has no key: `matches` then accepts any notification, and
    // quarantine records nothing for it.
    if (command.data.size() < 5) return std::nullopt;
    return ResponseMatchKey{command.expectedResponseHeader.value_or(command.data[0]),
                            command.expectedResponseCommand.value_or(command.data[4])};
}

bool BLECommandQueueCoordinator::answersKey(ByteView notification, const ResponseMatchKey& key) {
    // With a key of header 0xAB and command 0x21, AB 00 00 00 21 matches but AB 00 00 00 22 does
    // not.
    if (notification.size() >= 5) return notification[0] == key.header && notification[4] == key.command;
    // A short answer of the device (a block request such as AD 00 hi lo) carries only its header.
    // It must not complete a command waiting for another header: the block protocol's 4-byte
    // acknowledgements (B0, B1) would otherwise end a query that is still being answered.
    return !notification.empty() && notification[0] == key.header;
}

bool BLECommandQueueCoordinator::matches(ByteView notification, const BLECommand& command) {
    if (!command.expectsResponse) return false;
    const auto key = responseMatchKey(command);
    if (!key) return true;  // no key to compare with: anything answers
    return answersKey(notification, *key);
}

// ---- quarantine -------------------------------------------------------------------------------

void BLECommandQueueCoordinator::quarantineResponse(const BLECommand& command) {
    if (const auto key = responseMatchKey(command)) {
        // Quarantining the same key again moves its deadline later rather than adding a second
        // entry.
        quarantinedResponseKeys_[*key] = async::uptimeNanoseconds() + kQuarantineNanoseconds;
    }
}

std::optional<std::uint64_t> BLECommandQueueCoordinator::remainingQuarantine() {
    const std::uint64_t now = async::uptimeNanoseconds();
    // Expired entries are pruned first, so an empty map or only past deadlines yield no delay.
    std::erase_if(quarantinedResponseKeys_, [now](const auto& entry) { return entry.second <= now; });
    std::uint64_t latest = 0;
    for (const auto& [key, deadline] : quarantinedResponseKeys_) latest = std::max(latest, deadline);
    // The delay is measured to the latest deadline, not the earliest.
    if (latest > now) return latest - now;
    return std::nullopt;
}

bool BLECommandQueueCoordinator::isQuarantined(ByteView notification) {
    const std::uint64_t now = async::uptimeNanoseconds();
    std::erase_if(quarantinedResponseKeys_, [now](const auto& entry) { return entry.second <= now; });
    // Exactly what could have answered a quarantined command: a short notification by its header.
    return std::any_of(quarantinedResponseKeys_.begin(), quarantinedResponseKeys_.end(),
                       [&](const auto& entry) { return answersKey(notification, entry.first); });
}

void BLECommandQueueCoordinator::scheduleResume(std::uint64_t afterNanoseconds) {
    // Held strongly: a scheduled resume keeps the coordinator until it has run.
    queue_->asyncAfter(std::chrono::nanoseconds(afterNanoseconds),
                       [self = shared_from_this()] { self->pump(); });
}

// ---- text -------------------------------------------------------------------------------------

std::string BLECommandQueueCoordinator::commandLabel(const BLECommand& command) {
    if (command.data.size() < 5) return "short";
    return (command.data[0] == 0xEA ? "EA:0x" : "0x") + hexByte(command.data[4]);
}

std::int64_t BLECommandQueueCoordinator::millisecondsSinceEnqueue(const Request& request) const {
    const std::uint64_t now = async::uptimeNanoseconds();
    // If the clock reading has not moved past the enqueue time, the latency reads as 0 rather than
    // wrapping around.
    return now > request.enqueuedAt ? static_cast<std::int64_t>((now - request.enqueuedAt) / 1'000'000) : 0;
}

bool BLECommandQueueCoordinator::logs(QZBLELogLevel level) const {
    // Logging needs a sink and, when a level check is supplied, that check's approval.
    return log_ && (!logLevelCheck_ || logLevelCheck_(level));
}

const std::string& BLECommandQueueCoordinator::logDescription(Request& request) const {
    // The description is built on first use and cached in the request; an empty string means it
    // has not been built yet.
    if (request.logDescription.empty())
        request.logDescription = BLECommand::logDescription(request.command.data);
    return request.logDescription;
}

}  // namespace qzble

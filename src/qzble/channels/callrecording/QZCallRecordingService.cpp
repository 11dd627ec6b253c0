/*
 * Runs call-recording operations one at a time. beginOpusStream validates the arguments, claims
 * the single active slot and the call-recording ownership under the service lock, subscribes to
 * the raw hub through a router filter, and starts a task that enters startRun and then
 * runOperation. The run acquires a file-trans lease, opens the record status, starts the
 * stream-start timer and feeds each subscribed frame to the packet handler until a terminal is
 * selected or the stream ends. A teardown task then cancels the subscription and the timer, writes
 * to the device only while the session stands, releases both leases, frees the active slot and
 * only then publishes the terminal. activeController_ and sessionDisconnected_ are shared with
 * handleSessionDisconnected, which may end a run from any thread.
 */
#include "qzble/channels/callrecording/QZCallRecordingService.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/audio/DeviceAudioStreamOwnershipRouter.hpp"
#include "qzble/channels/audio/DeviceAudioStreamPackets.hpp"
#include "qzble/channels/audio/DeviceAudioStreamService.hpp"
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelLease.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/support/ErrorText.hpp"

namespace qzble {

namespace {

constexpr double kTimeoutLimitSeconds = 18446744073.709553;  // 2^64 nanoseconds
// Caps the hub subscription's buffer whatever capacity the caller asks for.
constexpr std::int64_t kSubscriptionLimit = 1024;
constexpr std::int64_t kReplyFailed = 0x05;

using Terminal = QZCallRecordingOpusTerminal;
using Failure = QZCallRecordingOpusFailure;

Terminal failed(Failure failure) {
    return Terminal::failed(std::move(failure));
}

/// Failures the device is told about with a failed reply.
bool deservesFailReply(const std::optional<Terminal>& terminal) {
    // No terminal, or one without a failure, gets no reply. Only failures of the stream itself
    // qualify; setup, write, busy and argument failures do not.
    const auto* failure = terminal ? terminal->failure() : nullptr;
    return failure &&
           (failure->is<Failure::MalformedPacket>() || failure->is<Failure::SequenceDiscontinuity>() ||
            failure->is<Failure::BackpressureOverflow>() || failure->is<Failure::DeviceStreamFailed>());
}

bool isDisconnected(const std::optional<Terminal>& terminal) {
    return terminal && terminal->is<Terminal::Disconnected>();
}

}  // namespace

std::int64_t QZCallRecordingService::timeoutMillis(double seconds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Infinities saturate to the end of their own sign.
    if (!std::isfinite(seconds)) return std::signbit(seconds) ? kMin : kMax;
    // Checked before multiplying, so huge inputs never reach llround.
    if (seconds >= kTimeoutLimitSeconds) return kMax;
    const double product = seconds * 1000.0;
    if (product >= 9223372036854775808.0) return kMax;
    if (product <= -9223372036854775808.0) return kMin;
    // Rounds to the nearest millisecond; e.g. 1.5 s gives 1500 and 0.0004 s gives 0.
    return std::llround(product);
}

QZCallRecordingService::QZCallRecordingService(
    RawDataStream rawDataStream, std::shared_ptr<FileTransChannelService> fileTrans,
    std::shared_ptr<DeviceAudioStreamService> deviceAudioStream,
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter, Sleep sleep)
    : rawDataStream_(std::move(rawDataStream)),
      fileTrans_(std::move(fileTrans)),
      deviceAudioStream_(std::move(deviceAudioStream)),
      ownershipRouter_(std::move(ownershipRouter)),
      sleep_(std::move(sleep)) {}

QZCallRecordingOpusOperation QZCallRecordingService::beginOpusStream(std::int64_t frameBufferCapacity,
                                                                     double streamStartTimeout) {
    auto controller = QZCallRecordingOperationController::make(frameBufferCapacity);
    QZCallRecordingOpusOperation operation(controller);
    // Bad arguments end the operation before any lock, lease or subscription is taken, so the
    // returned handle already holds its terminal.
    if (frameBufferCapacity < 1) {
        controller->finish(failed({Failure::InvalidBufferCapacity{frameBufferCapacity}}));
        return operation;
    }
    // Computed before the check so that the failure reports the saturated millisecond value; e.g.
    // -2 s reports -2000.
    const std::int64_t millis = timeoutMillis(streamStartTimeout);
    // Written with negations so that NaN fails as well, because every comparison with NaN is
    // false.
    if (!(streamStartTimeout > 0) || !(streamStartTimeout < kTimeoutLimitSeconds) ||
        !std::isfinite(streamStartTimeout)) {
        controller->finish(failed({Failure::InvalidStreamStartTimeout{millis}}));
        return operation;
    }

    std::shared_ptr<DeviceAudioStreamOwnershipLease> ownershipLease;
    auto router = std::make_shared<QZCallRecordingRawRouter>();
    bool disconnected = false;
    {
        std::lock_guard guard(lock_);
        disconnected = sessionDisconnected_;
        // After the session ended, no ownership is asked for and the operation ends as
        // disconnected; while another operation is active, no lease is taken and this one ends as
        // Busy.
        if (!disconnected && !activeController_) {
            ownershipLease = ownershipRouter_->acquireCallRecordingOwnership();
            // Claimed under the service's lock so that two begins cannot both pass the checks;
            // the router takes only its own lock and calls nothing out.
            if (ownershipLease) activeController_ = controller;
        }
    }
    if (!ownershipLease) {
        controller->finish(disconnected ? Terminal::disconnected() : failed({Failure::Busy{}}));
        return operation;
    }

    std::weak_ptr<QZCallRecordingOperationController> weakController = controller;
    // The subscription holds one more than the smaller of capacity and limit: e.g. capacity 8
    // gives 9 and capacity 5000 gives 1025. The drop callback holds the controller weakly, so the
    // hub cannot keep a finished operation alive.
    auto subscription = rawDataStream_(
        std::min(frameBufferCapacity, kSubscriptionLimit) + 1,
        [router](const Bytes& frame) { return router->accepts(frame); },
        [weakController, frameBufferCapacity] {
            if (auto strong = weakController.lock()) {
                strong->requestTerminal(failed({Failure::BackpressureOverflow{frameBufferCapacity}}));
            }
        });

    RunInputs inputs{std::move(subscription), router, std::move(ownershipLease), streamStartTimeout, millis};
    std::weak_ptr<QZCallRecordingService> weakService = weak_from_this();
    // The task holds the service and the controller weakly; startRun decides what to do if either
    // is gone by the time it runs.
    async::Task<void> task([weakService, weakController, inputs = std::move(inputs)]() mutable {
        startRun(weakService, weakController, std::move(inputs));
    });
    // setTask cancels the task at once when a terminal is already selected, e.g. by a disconnect
    // that raced with this begin.
    controller->setTask(task);
    return operation;
}

void QZCallRecordingService::startRun(const std::weak_ptr<QZCallRecordingService>& service,
                                      const std::weak_ptr<QZCallRecordingOperationController>& controller,
                                      RunInputs inputs) {
    auto strongService = service.lock();
    auto strongController = controller.lock();
    if (strongService && strongController) {
        strongService->runOperation(strongController, inputs);
        return;
    }
    if (inputs.subscription) inputs.subscription->cancel();
    if (inputs.ownershipLease) inputs.ownershipLease->release();
    if (strongController) strongController->finish(Terminal::disconnected());
}

void QZCallRecordingService::handleSessionDisconnected() {
    std::shared_ptr<QZCallRecordingOperationController> active;
    {
        std::lock_guard guard(lock_);
        sessionDisconnected_ = true;
        active = activeController_;
    }
    // Called outside the lock, because requestTerminal cancels the run and the run's teardown
    // takes this lock.
    if (active) active->requestTerminal(Terminal::disconnected());
}

void QZCallRecordingService::writeReply(const Bytes& reply) {
    // Each reply goes out as one write with split number 0 on the audio stream's file-trans
    // channel.
    deviceAudioStream_->fileTrans()->write(reply, 0);
}

std::optional<QZCallRecordingOpusTerminal> QZCallRecordingService::handlePacket(
    const Bytes& frame, std::optional<QZCallRecordingStreamCursor>& cursor,
    QZCallRecordingOperationController& controller) {
    return handleCallRecordingPacket(frame, cursor, controller,
                                     [this](const Bytes& reply) { writeReply(reply); });
}

void QZCallRecordingService::runOperation(
    const std::shared_ptr<QZCallRecordingOperationController>& controller, RunInputs& inputs) {
    std::shared_ptr<FileTransChannelLease> fileTransLease;
    bool recordStatusOpened = false;
    std::optional<QZCallRecordingStreamCursor> cursor;
    // Checked between setup steps, so a cancel, disconnect or drop that selected a terminal stops
    // the run before its next device call.
    const auto selected = [&] { return controller->selectedTerminal().has_value(); };

    controller->emit({QZCallRecordingOpusEvent::Preparing{}});
    // Setup and reading sit in a lambda so that every early return still reaches the teardown
    // below.
    [&] {
        if (selected()) return;
        try {
            auto coordinator = fileTrans_->coordinator();
            coordinator->acquireLease();
            // The lease's release is bound to the same coordinator that granted it.
            fileTransLease = std::make_shared<FileTransChannelLease>(
                [coordinator](bool disableTransport) { coordinator->releaseLease(disableTransport); });
        } catch (...) {
            // selectTerminal rather than requestTerminal: the run is already unwinding on its own
            // and needs no cancelling.
            controller->selectTerminal(
                failed({Failure::NotifySetupFailed{describeError(std::current_exception())}}));
            return;
        }
        if (selected()) return;
        try {
            deviceAudioStream_->sendRecordStatus(true);
        } catch (...) {
            controller->selectTerminal(failed({Failure::WriteFailed{
                QZCallRecordingOpusWriteStage::recordStatusOpen, describeError(std::current_exception())}}));
            return;
        }
        // The Ready event and the timer are skipped if something ended the operation during the
        // open. The record status is open either way, so teardown still closes it.
        if (!selected()) {
            controller->emit({QZCallRecordingOpusEvent::Ready{}});
            controller->startStreamStartTimer(inputs.timeoutMillis, sleep_, inputs.streamStartTimeout);
        }
        recordStatusOpened = true;
        if (selected()) return;
        while (true) {
            std::optional<Bytes> frame;
            try {
                // A throwing read ends the loop the same way the end of the stream does.
                frame = inputs.subscription->stream().next();
            } catch (...) {
                break;
            }
            if (!frame) break;
            // Checked after a frame arrives, so a cancelled run does not handle that frame.
            if (async::isCancelled()) {
                controller->selectTerminal(Terminal::cancelled());
                break;
            }
            if (auto terminal = handlePacket(*frame, cursor, *controller)) {
                controller->selectTerminal(*terminal);
                break;
            }
        }
        // A stream that ended with nothing selected counts as a disconnect.
        if (!selected()) controller->selectTerminal(Terminal::disconnected());
    }();

    // The teardown's device writes must happen even when the run was cancelled, so they run on
    // a task the operation's cancellation does not reach.
    async::Task<void>([&] {
        // The subscription goes first so that no more frames are buffered for a finished
        // operation; then the timer is stopped.
        inputs.subscription->cancel();
        controller->cancelStreamStartTimer();
        const auto terminal = controller->selectedTerminal();
        // After a disconnect nothing is written to the device: no failed reply and no
        // record-status close.
        if (!sessionDisconnected() && !isDisconnected(terminal)) {
            const auto streamID = inputs.router->streamID();
            // The failed reply needs a stream ID that the router claimed; claimFailReply limits it
            // to one per operation.
            if (deservesFailReply(terminal) && streamID && controller->claimFailReply()) {
                try {
                    writeReply(makeStreamControlPacket(*streamID, kReplyFailed));
                } catch (...) {
                    // The operation has failed already; a lost failed reply changes nothing.
                }
            }
            if (recordStatusOpened) {
                try {
                    deviceAudioStream_->sendRecordStatus(false);
                } catch (...) {
                    controller->recordCloseFailure(describeError(std::current_exception()));
                }
            }
        }
        // The transport is disabled only while the session stands; after a disconnect the lease is
        // simply handed back.
        const bool disableTransport = !sessionDisconnected() && !isDisconnected(terminal);
        if (fileTransLease) fileTransLease->release(disableTransport);
        // Released after the device writes, so no other owner takes the call-recording streams
        // while the close is still going out.
        inputs.ownershipLease->release();
        // Cleared before the terminal is published, so that a caller who saw the terminal can
        // begin the next operation without meeting this one.
        {
            std::lock_guard guard(lock_);
            if (activeController_ == controller) activeController_.reset();
        }
        // finish publishes the controller's own selection, including a change made by
        // recordCloseFailure after `terminal` was read; the argument only covers an empty
        // selection.
        controller->finish(terminal.value_or(Terminal::disconnected()));
    }).wait();
}

}  // namespace qzble

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/channels/callrecording/QZCallRecordingOperationController.hpp"
#include "qzble/channels/callrecording/QZCallRecordingPackets.hpp"
#include "qzble/link/QZRawDataHub.hpp"

namespace qzble {

class FileTransChannelService;
class DeviceAudioStreamService;
class DeviceAudioStreamOwnershipRouter;
class DeviceAudioStreamOwnershipLease;

/// Records a phone call that the device streams as Opus audio, one operation at a time.
///
/// `beginOpusStream` never fails and never blocks: every outcome, bad arguments included, is the
/// operation's terminal. Behind an operation a run (a task of its own) holds a lease on the
/// file-trans channel (which carries the 0xA3 replies), opens and later closes the device's record
/// status, owns the session's call-recording streams so that the audio-stream observations leave
/// them alone, reads the stream's packets from a bounded hub subscription and answers them. It
/// always tears all of that down, in a fixed order, before it publishes the terminal; the
/// teardown runs on a task of its own so that the operation's cancellation cannot cut its device
/// writes short.
///
/// Threading: any thread may call in. The small state (the running operation, the session's end)
/// sits under a lock that is never held while calling out.
class QZCallRecordingService : public std::enable_shared_from_this<QZCallRecordingService> {
  public:
    using RawDataStream = std::function<std::shared_ptr<QZRawDataSubscription>(
        std::int64_t capacity, QZRawDataHub::Filter filter, QZRawDataHub::DropNotice onDropped)>;
    /// Sleeps for the given seconds; throws when the calling task is cancelled.
    using Sleep = std::function<void(double seconds)>;

    /// Saturating conversion of a time-out in seconds to signed milliseconds.
    static std::int64_t timeoutMillis(double seconds);

    /// Build with `std::make_shared`: the run refers back to the service weakly.
    QZCallRecordingService(RawDataStream rawDataStream, std::shared_ptr<FileTransChannelService> fileTrans,
                           std::shared_ptr<DeviceAudioStreamService> deviceAudioStream,
                           std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter, Sleep sleep);
    QZCallRecordingService(const QZCallRecordingService&) = delete;
    QZCallRecordingService& operator=(const QZCallRecordingService&) = delete;

    QZCallRecordingOpusOperation beginOpusStream(std::int64_t frameBufferCapacity, double streamStartTimeout);

    /// The session ended: a running operation ends as disconnected, and every later one at once.
    void handleSessionDisconnected();

    bool sessionDisconnected() const {
        std::lock_guard guard(lock_);
        return sessionDisconnected_;
    }
    const std::shared_ptr<DeviceAudioStreamOwnershipRouter>& ownershipRouter() const {
        return ownershipRouter_;
    }

    /// What a run needs besides its controller.
    struct RunInputs {
        std::shared_ptr<QZRawDataSubscription> subscription;
        std::shared_ptr<QZCallRecordingRawRouter> router;
        std::shared_ptr<DeviceAudioStreamOwnershipLease> ownershipLease;
        double streamStartTimeout = 0;
        std::int64_t timeoutMillis = 0;
    };
    /// The body of a run's task. When the service or the controller is gone by then, the run
    /// cannot start: it gives back the subscription and the ownership and finishes the operation
    /// as disconnected, so nobody waits for a terminal that never comes.
    static void startRun(const std::weak_ptr<QZCallRecordingService>& service,
                         const std::weak_ptr<QZCallRecordingOperationController>& controller,
                         RunInputs inputs);

  private:
    void runOperation(const std::shared_ptr<QZCallRecordingOperationController>& controller,
                      RunInputs& inputs);
    std::optional<QZCallRecordingOpusTerminal> handlePacket(
        const Bytes& frame, std::optional<QZCallRecordingStreamCursor>& cursor,
        QZCallRecordingOperationController& controller);
    void writeReply(const Bytes& reply);

    RawDataStream rawDataStream_;
    std::shared_ptr<FileTransChannelService> fileTrans_;
    std::shared_ptr<DeviceAudioStreamService> deviceAudioStream_;
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter_;
    Sleep sleep_;
    mutable std::mutex lock_;
    std::shared_ptr<QZCallRecordingOperationController> activeController_;
    bool sessionDisconnected_ = false;
};

}  // namespace qzble

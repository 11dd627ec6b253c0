#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZMediaControlEvent.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class MediaControlCoordinator;

/// The session's media feature service: photo, video and audio recording requests answered by
/// the device one at a time (see `MediaControlCoordinator`), the recording state from the
/// device's reports, and the local-music commands and music installs.
///
/// Its incoming task reads the session's frames, lets the coordinator take each media-control
/// frame first and then hands it to the event handler (outside any lock; a throw from the handler
/// is dropped). Built without a frame stream, the control requests are unsupported.
class MediaService {
  public:
    using EventHandler = std::function<void(const QZMediaControlEvent&)>;

    /// Without a frame stream: the music operations work, the control requests fail with
    /// `unsupported`.
    MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                 std::shared_ptr<TransferEngine> transferEngine);
    /// Starts the incoming task over `rawDataStream`; it ends with the stream or when cancelled.
    MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                 std::shared_ptr<TransferEngine> transferEngine, async::AsyncStream<Bytes> rawDataStream,
                 EventHandler eventHandler);
    /// The same with a coordinator built by the caller over the same executor.
    MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                 std::shared_ptr<TransferEngine> transferEngine, async::AsyncStream<Bytes> rawDataStream,
                 EventHandler eventHandler, std::shared_ptr<MediaControlCoordinator> coordinator);
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;
    ~MediaService();

    /// Decodes the device's media-control answer or report; nothing for any other frame.
    static std::optional<QZMediaControlEvent> parseControlResponse(ByteView frame);
    /// EA 00 05 00 34 11, type, action.
    static Bytes makeControlPayload(QZMediaControlType type, QZMediaControlAction action);

    /// Each waits for the device's answer for at most `timeout` seconds (in (0, 2^64 ns), finite).
    QZMediaControlEvent takePhoto(double timeout) const;
    QZMediaControlEvent setVideoRecording(bool recording, double timeout) const;
    QZMediaControlEvent setAudioRecording(bool recording, double timeout) const;

    /// The state from the device's successful reports; unknown members are absent.
    QZMediaControlState controlState() const;
    /// The current state, then each change; keeps only the newest value not yet taken. Ends at
    /// the session's end.
    async::AsyncStream<QZMediaControlState> controlStateUpdates() const;

    /// EA 00 03 00 10 01: the list arrives as a device event.
    void getLocalMusicList() const;
    /// The music transport status; `state` and `code` in 0-255.
    void sendLocalMusicState(std::int64_t state, std::int64_t code) const;
    /// The engine's progress for one music file ("music-" task), unchanged.
    async::AsyncThrowingStream<QZTransferProgress> installMusic(const std::string& path,
                                                                QZTransferAdapterKind adapter,
                                                                std::int64_t totalBytes) const;

    /// Stops the incoming task.
    void cancelIncomingTask();
    const std::shared_ptr<MediaControlCoordinator>& coordinator() const { return coordinator_; }
    bool supportsControlResponseRouting() const { return supportsControlResponseRouting_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }

  private:
    QZMediaControlEvent control(QZMediaControlType type, QZMediaControlAction action, double timeout) const;

    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<MediaControlCoordinator> coordinator_;
    async::StreamSubscription incoming_;
    bool supportsControlResponseRouting_ = false;
};

}  // namespace qzble

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZMediaControlEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class MediaControlCoordinator;

/// The session's media feature service. Its incoming task reads the session's frames and hands
/// every media-control event to the event handler; sending media-control requests is not built
/// yet.
class MediaService {
  public:
    using EventHandler = std::function<void(const QZMediaControlEvent&)>;

    /// Starts the incoming task over `rawDataStream`; it ends with the stream or when cancelled.
    MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                 std::shared_ptr<TransferEngine> transferEngine, async::AsyncStream<Bytes> rawDataStream,
                 EventHandler eventHandler, std::shared_ptr<MediaControlCoordinator> coordinator);
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    /// Decodes the device's media-control answer or report; nothing for any other frame.
    static std::optional<QZMediaControlEvent> parseControlResponse(ByteView frame);

    /// Stops the incoming task.
    void cancelIncomingTask();
    const std::shared_ptr<MediaControlCoordinator>& coordinator() const { return coordinator_; }
    bool supportsControlResponseRouting() const { return true; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<MediaControlCoordinator> coordinator_;
    std::optional<async::Task<void>> incomingTask_;
};

}  // namespace qzble

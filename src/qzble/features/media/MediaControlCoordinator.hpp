#pragma once

#include <memory>
#include <mutex>

namespace qzble {

class BLECommandExecutor;

/// One media-control request at a time for a session. Requests are not built yet; the
/// coordinator records the session's end.
class MediaControlCoordinator {
  public:
    explicit MediaControlCoordinator(std::shared_ptr<BLECommandExecutor> executor)
        : executor_(std::move(executor)) {}

    /// Marks the coordinator disconnected for good.
    void handleSessionDisconnected() {
        std::lock_guard guard(lock_);
        disconnected_ = true;
    }
    bool isDisconnected() const {
        std::lock_guard guard(lock_);
        return disconnected_;
    }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    mutable std::mutex lock_;
    bool disconnected_ = false;
};

}  // namespace qzble

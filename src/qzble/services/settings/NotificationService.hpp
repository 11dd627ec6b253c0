#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Notification switches and pushed notifications. Its commands are not built yet; the session holds it so
/// that hosts reach it in one place.
class NotificationService {
  public:
    explicit NotificationService(std::shared_ptr<BLECommandExecutor> executor)
        : executor_(std::move(executor)) {}
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

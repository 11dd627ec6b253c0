#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Alarms, reminders, do-not-disturb and the other settings. Its commands are not built yet; the session
/// holds it so that hosts reach it in one place.
class SettingsService {
  public:
    explicit SettingsService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

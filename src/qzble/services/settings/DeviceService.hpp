#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// The device's own settings and actions. Its commands are not built yet; the session holds it so that hosts
/// reach it in one place.
class DeviceService {
  public:
    explicit DeviceService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    DeviceService(const DeviceService&) = delete;
    DeviceService& operator=(const DeviceService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

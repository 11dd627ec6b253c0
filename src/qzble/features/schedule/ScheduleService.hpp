#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// The device's schedules. Its commands are not built yet; the session holds it so that hosts reach it in one
/// place.
class ScheduleService {
  public:
    explicit ScheduleService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    ScheduleService(const ScheduleService&) = delete;
    ScheduleService& operator=(const ScheduleService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

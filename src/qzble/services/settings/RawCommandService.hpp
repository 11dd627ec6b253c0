#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Raw device commands. Its commands are not built yet; the session holds it so that hosts reach it in one
/// place.
class RawCommandService {
  public:
    explicit RawCommandService(std::shared_ptr<BLECommandExecutor> executor)
        : executor_(std::move(executor)) {}
    RawCommandService(const RawCommandService&) = delete;
    RawCommandService& operator=(const RawCommandService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

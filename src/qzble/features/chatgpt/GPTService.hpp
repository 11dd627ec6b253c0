#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// The chat assistant. Its commands are not built yet; the session holds it so that hosts reach it in one
/// place.
class GPTService {
  public:
    explicit GPTService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    GPTService(const GPTService&) = delete;
    GPTService& operator=(const GPTService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

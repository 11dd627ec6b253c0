#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Sport sessions. Its commands are not built yet; the session holds it so that hosts reach it in one place.
class SportService {
  public:
    explicit SportService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    SportService(const SportService&) = delete;
    SportService& operator=(const SportService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Religious-practice features. Its commands are not built yet; the session holds it so that hosts reach it
/// in one place.
class ReligionService {
  public:
    explicit ReligionService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    ReligionService(const ReligionService&) = delete;
    ReligionService& operator=(const ReligionService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// The generated-content assistant. Its commands are not built yet; the session holds it so that hosts reach
/// it in one place.
class AiService {
  public:
    explicit AiService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}
    AiService(const AiService&) = delete;
    AiService& operator=(const AiService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

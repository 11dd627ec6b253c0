#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Translation. Its commands are not built yet; the session holds it so that hosts reach it in one place.
class TranslateService {
  public:
    explicit TranslateService(std::shared_ptr<BLECommandExecutor> executor)
        : executor_(std::move(executor)) {}
    TranslateService(const TranslateService&) = delete;
    TranslateService& operator=(const TranslateService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble

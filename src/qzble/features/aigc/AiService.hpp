#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The session's generated-content assistant. Each call sends one command (none expects an
/// answer) and fails with the executor's error unchanged.
class AiService {
  public:
    explicit AiService(std::shared_ptr<BLECommandExecutor> executor);
    AiService(const AiService&) = delete;
    AiService& operator=(const AiService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    void setForeground(bool isForeground);
    void sendStyle(const std::string& style, std::int64_t clean);
    /// The style with `clean` 1.
    void sendStyle(const std::string& styleName);
    void sendCreateState(std::int64_t result);
    void sendPictureState(std::int64_t state, std::int64_t errorCode);
    /// The result is long from 30 UTF-16 units on.
    void sendSpeakText(std::int64_t resultCode, std::int64_t runCode, const std::string& result);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    AIGCCommandBuilder builder_;
};

}  // namespace qzble

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The session's chat assistant: to-do entries, questions, results and template questions. Each
/// call sends one command (none expects an answer) and fails with the executor's error unchanged.
class GPTService {
  public:
    explicit GPTService(std::shared_ptr<BLECommandExecutor> executor);
    GPTService(const GPTService&) = delete;
    GPTService& operator=(const GPTService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    /// Removes every to-do entry on the device.
    void clearTodo();
    void sendTemplateQuestion(std::int64_t id, const std::string& content);
    /// A to-do entry; the over-length flags are worked out here: the title is long from 30 UTF-16
    /// units on, the content from 300. Both texts are sent whole.
    void sendTodo(std::int64_t id, double memoTime, const std::string& memoTitle,
                  const std::string& memoContent, const Calendar& calendar, const TimeZone& timeZone);
    void sendQuestion(std::int64_t code, const std::string& content, std::int64_t completeCode,
                      std::int64_t overLength);
    void sendResult(std::int64_t code, const std::string& content, std::int64_t completeCode,
                    std::int64_t overLength);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    ChatGPTCommandBuilder builder_;
};

}  // namespace qzble

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The whole chat-assistant command set over any executor; hosts build it themselves. Each call
/// sends one command (none expects an answer) and fails with the executor's error unchanged.
struct ChatGPTService {
    explicit ChatGPTService(std::shared_ptr<BLECommandExecutor> exec);

    void sendMessageCount(std::int64_t count) const;
    void sendASR(std::int64_t status, const std::string& text, bool beyond) const;
    void sendAnswer(std::int64_t status, const std::string& text, bool beyond) const;
    /// Sends the caller's flags as they are.
    void sendMemorandum(std::int64_t id, const std::string& title, double timestamp,
                        const std::string& content, bool beyondTitle, bool beyondContent,
                        const Calendar& calendar, const TimeZone& timeZone) const;
    void sendEmptyMemorandum() const;
    void sendAreaType(std::int64_t type) const;
    void sendQuestion(std::int64_t code, const std::string& content, std::int64_t completeCode,
                      std::int64_t overLength) const;
    void sendAnswerStreaming(std::int64_t status, const std::string& text, bool beyond) const;
    void sendResult(std::int64_t code, const std::string& content, std::int64_t completeCode,
                    std::int64_t overLength) const;
    void sendQAType(std::int64_t type, std::int64_t lang, const std::string& selectContent) const;
    void sendHealthQATitle(std::int64_t first, const std::string& title) const;
    void sendTemplateQuestion(std::int64_t id, const std::string& content) const;

    std::shared_ptr<BLECommandExecutor> exec;
    ChatGPTCommandBuilder b;
};

}  // namespace qzble

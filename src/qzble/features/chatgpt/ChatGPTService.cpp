/*
 * Sends chat-assistant commands through an executor, in two forms: `ChatGPTService` exposes the
 * builder's commands one to one, while `GPTService` offers a subset and works out the to-do
 * over-length flags itself. Each call builds its command first, so a refused argument throws
 * before anything is written; then `features::send` executes it and discards the result.
 */
#include "qzble/features/chatgpt/ChatGPTService.hpp"

#include <utility>

#include "qzble/features/chatgpt/GPTService.hpp"
#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using features::send;

ChatGPTService::ChatGPTService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void ChatGPTService::sendMessageCount(std::int64_t count) const {
    // A builder refusal propagates from here, leaving the executor untouched.
    send(*exec, b.sendMessageCount(count));
}
void ChatGPTService::sendASR(std::int64_t status, const std::string& text, bool beyond) const {
    send(*exec, b.sendASR(status, text, beyond));
}
void ChatGPTService::sendAnswer(std::int64_t status, const std::string& text, bool beyond) const {
    send(*exec, b.sendAnswer(status, text, beyond));
}
void ChatGPTService::sendMemorandum(std::int64_t id, const std::string& title, double timestamp,
                                    const std::string& content, bool beyondTitle, bool beyondContent,
                                    const Calendar& calendar, const TimeZone& timeZone) const {
    // The caller's over-length flags go out unchanged, unlike `GPTService::sendTodo`.
    send(*exec,
         b.sendMemorandum(id, title, timestamp, content, beyondTitle, beyondContent, calendar, timeZone));
}
void ChatGPTService::sendEmptyMemorandum() const {
    send(*exec, b.sendEmptyMemorandum());
}
void ChatGPTService::sendAreaType(std::int64_t type) const {
    send(*exec, b.sendAreaType(type));
}
void ChatGPTService::sendQuestion(std::int64_t code, const std::string& content, std::int64_t completeCode,
                                  std::int64_t overLength) const {
    send(*exec, b.sendQuestion(code, content, completeCode, overLength));
}
void ChatGPTService::sendAnswerStreaming(std::int64_t status, const std::string& text, bool beyond) const {
    send(*exec, b.sendAnswerStreaming(status, text, beyond));
}
void ChatGPTService::sendResult(std::int64_t code, const std::string& content, std::int64_t completeCode,
                                std::int64_t overLength) const {
    send(*exec, b.sendResult(code, content, completeCode, overLength));
}
void ChatGPTService::sendQAType(std::int64_t type, std::int64_t lang,
                                const std::string& selectContent) const {
    send(*exec, b.sendQAType(type, lang, selectContent));
}
void ChatGPTService::sendHealthQATitle(std::int64_t first, const std::string& title) const {
    send(*exec, b.sendHealthQATitle(first, title));
}
void ChatGPTService::sendTemplateQuestion(std::int64_t id, const std::string& content) const {
    send(*exec, b.sendTemplateQuestion(id, content));
}

// ---- GPTService ----

namespace {
// Same thresholds as the builder's question and result limits, applied here to a to-do entry's
// title and content.
constexpr std::size_t kTitleLongUnits = 30;
constexpr std::size_t kContentLongUnits = 300;
}  // namespace

GPTService::GPTService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}

void GPTService::clearTodo() {
    // The empty memorandum command is what clears the device's entries.
    send(*executor_, builder_.sendEmptyMemorandum());
}
void GPTService::sendTemplateQuestion(std::int64_t id, const std::string& content) {
    send(*executor_, builder_.sendTemplateQuestion(id, content));
}
void GPTService::sendTodo(std::int64_t id, double memoTime, const std::string& memoTitle,
                          const std::string& memoContent, const Calendar& calendar,
                          const TimeZone& timeZone) {
    // Counting the `encodable` text keeps the flags consistent with what is sent: an invalid title
    // counts as 0 units, as it goes out empty. A 30-unit title sets the flag.
    const bool longTitle = utf16Length(features::encodable(memoTitle)) >= kTitleLongUnits;
    const bool longContent = utf16Length(features::encodable(memoContent)) >= kContentLongUnits;
    // Reorders the arguments into the builder's order, with the title before the time.
    send(*executor_, builder_.sendMemorandum(id, memoTitle, memoTime, memoContent, longTitle, longContent,
                                             calendar, timeZone));
}
void GPTService::sendQuestion(std::int64_t code, const std::string& content, std::int64_t completeCode,
                              std::int64_t overLength) {
    send(*executor_, builder_.sendQuestion(code, content, completeCode, overLength));
}
void GPTService::sendResult(std::int64_t code, const std::string& content, std::int64_t completeCode,
                            std::int64_t overLength) {
    send(*executor_, builder_.sendResult(code, content, completeCode, overLength));
}

}  // namespace qzble

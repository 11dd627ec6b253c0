/*
 * Two thin wrappers that turn each call into one generated-content command from AIGCCommandBuilder
 * and write it with features::send through a shared executor. AIGCService passes its arguments to
 * the builder unchanged. AiService maps its parameters onto the same builder calls: a bool
 * foreground becomes an integer, one sendStyle overload fixes clean, and sendSpeakText adds a
 * fixed length threshold. Neither keeps state beyond its executor and builder, so calls need no
 * order.
 */
#include "qzble/features/aigc/AiService.hpp"

#include <utility>

#include "qzble/features/aigc/AIGCService.hpp"
#include "qzble/features/detail/FeatureFrames.hpp"

namespace qzble {

using features::send;

// Each method dereferences exec, so it must not be null.
AIGCService::AIGCService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void AIGCService::sendContentResult(std::int64_t state, std::int64_t pack, std::int64_t ellipsis,
                                    const std::string& content) const {
    send(*exec, b.sendContentResult(state, pack, ellipsis, content));
}
void AIGCService::syncForegroundStatus(std::int64_t status) const {
    send(*exec, b.syncForegroundStatus(status));
}
void AIGCService::syncStyle(const std::string& style, std::int64_t clean) const {
    send(*exec, b.syncStyle(style, clean));
}
void AIGCService::sendAIGCResult(std::int64_t result) const {
    send(*exec, b.sendAIGCResult(result));
}
void AIGCService::sendAIGCTransferState(std::int64_t state, std::int64_t error) const {
    send(*exec, b.sendAIGCTransferState(state, error));
}

// ---- AiService ----

namespace {
// Passed to the builder's sendSpeakText as its fourth argument, the threshold at which a spoken
// result counts as long.
constexpr std::int64_t kSpokenLongUnits = 30;
}  // namespace

AiService::AiService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}

void AiService::setForeground(bool isForeground) {
    // The builder takes the status as an integer: true becomes 1 and false becomes 0.
    send(*executor_, builder_.syncForegroundStatus(isForeground ? 1 : 0));
}
void AiService::sendStyle(const std::string& style, std::int64_t clean) {
    send(*executor_, builder_.syncStyle(style, clean));
}
void AiService::sendStyle(const std::string& styleName) {
    send(*executor_, builder_.syncStyle(styleName, 1));
}
void AiService::sendCreateState(std::int64_t result) {
    send(*executor_, builder_.sendAIGCResult(result));
}
void AiService::sendPictureState(std::int64_t state, std::int64_t errorCode) {
    send(*executor_, builder_.sendAIGCTransferState(state, errorCode));
}
void AiService::sendSpeakText(std::int64_t resultCode, std::int64_t runCode, const std::string& result) {
    // The threshold is fixed here, so callers cannot change it per call.
    send(*executor_, builder_.sendSpeakText(resultCode, runCode, result, kSpokenLongUnits));
}

}  // namespace qzble

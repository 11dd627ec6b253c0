/*
 * Holds both translation wrappers. VQTranslateService and TranslateService each turn a call into
 * one command from a VQTranslateCommandBuilder and pass it to features::send on their executor, so
 * a builder refusal throws before anything is sent. TranslateService renames calls for the session
 * and adapts their arguments: it splits pairs into lists and clamps the language id.
 * VQTranslateService passes its arguments through unchanged.
 */
#include "qzble/features/translate/TranslateService.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/features/translate/VQTranslateService.hpp"

namespace qzble {

using features::send;

VQTranslateService::VQTranslateService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void VQTranslateService::sendLangTypes(const std::vector<std::int64_t>& ids,
                                       const std::vector<std::string>& langNames) const {
    // Entries beyond the shorter of the two lists are dropped by the builder, so callers must keep
    // them the same length.
    send(*exec, b.sendLangTypes(ids, langNames));
}
void VQTranslateService::sendTranslatedResult(const std::string& text, bool isComplete, bool isFinished,
                                              bool tailed) const {
    send(*exec, b.sendTranslatedResult(text, isComplete, isFinished, tailed));
}
void VQTranslateService::sendQuestionStreamResult(std::int64_t code, std::int64_t completeCode,
                                                  std::int64_t overLength, const std::string& content) const {
    send(*exec, b.sendQuestionStreamResult(code, completeCode, overLength, content));
}
void VQTranslateService::sendStreamResult(std::int64_t code, std::int64_t completeCode,
                                          std::int64_t overLength, const std::string& content) const {
    send(*exec, b.sendStreamResult(code, completeCode, overLength, content));
}
void VQTranslateService::sendTTSEnd() const {
    send(*exec, b.sendTTSEnd());
}
void VQTranslateService::sendTTSLangType(std::uint8_t lang, bool isSupported) const {
    send(*exec, b.sendTTSLangType(lang, isSupported));
}

// ---- TranslateService ----

TranslateService::TranslateService(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)) {}

void TranslateService::sendPlayerEnd() {
    send(*executor_, builder_.sendTTSEnd());
}
void TranslateService::sendSupportLanguage(
    const std::vector<std::pair<std::int64_t, std::string>>& languages) {
    // Splitting the pairs keeps both lists the same length, so the builder, which stops at the
    // shorter list, sends every language.
    std::vector<std::int64_t> ids;
    std::vector<std::string> names;
    for (const auto& [id, name] : languages) {
        ids.push_back(id);
        names.push_back(name);
    }
    send(*executor_, builder_.sendLangTypes(ids, names));
}
void TranslateService::sendQuestionStreamResult(std::int64_t code, std::int64_t completeCode,
                                                std::int64_t overLength, const std::string& content) {
    send(*executor_, builder_.sendQuestionStreamResult(code, completeCode, overLength, content));
}
void TranslateService::sendStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                                        const std::string& content) {
    send(*executor_, builder_.sendStreamResult(code, completeCode, overLength, content));
}
void TranslateService::sendIsSupportPlay(std::int64_t languageID, bool isSupported) {
    // VQTranslateService::sendTTSLangType takes a byte, but this takes any integer and clamps it.
    // An out-of-range id is therefore sent as a boundary byte rather than refused; 300 goes out as
    // 255.
    send(*executor_, builder_.sendTTSLangType(features::clampedByte(languageID), isSupported));
}

}  // namespace qzble

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The translation command set over any executor; hosts build it themselves. Each call sends one
/// command (none expects an answer) and fails with the executor's error unchanged.
struct VQTranslateService {
    explicit VQTranslateService(std::shared_ptr<BLECommandExecutor> exec);

    void sendLangTypes(const std::vector<std::int64_t>& ids, const std::vector<std::string>& langNames) const;
    void sendTranslatedResult(const std::string& text, bool isComplete, bool isFinished, bool tailed) const;
    void sendQuestionStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                                  const std::string& content) const;
    void sendStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                          const std::string& content) const;
    void sendTTSEnd() const;
    void sendTTSLangType(std::uint8_t lang, bool isSupported) const;

    std::shared_ptr<BLECommandExecutor> exec;
    VQTranslateCommandBuilder b;
};

}  // namespace qzble

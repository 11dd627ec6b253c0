#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The session's translation service. Each call sends one command (none expects an answer) and
/// fails with the executor's error unchanged.
class TranslateService {
  public:
    explicit TranslateService(std::shared_ptr<BLECommandExecutor> executor);
    TranslateService(const TranslateService&) = delete;
    TranslateService& operator=(const TranslateService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    /// Text-to-speech playback has ended.
    void sendPlayerEnd();
    /// The phone's languages as (id, name) pairs, in order; a name containing "," is refused.
    void sendSupportLanguage(const std::vector<std::pair<std::int64_t, std::string>>& languages);
    void sendQuestionStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                                  const std::string& content);
    void sendStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                          const std::string& content);
    /// Whether playback is supported for a language; the id is clamped to 0-255.
    void sendIsSupportPlay(std::int64_t languageID, bool isSupported);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    VQTranslateCommandBuilder builder_;
};

}  // namespace qzble

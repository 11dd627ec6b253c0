#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The generated-content commands over any executor; hosts build it themselves. Each call sends
/// one command (none expects an answer) and fails with the executor's error unchanged.
struct AIGCService {
    explicit AIGCService(std::shared_ptr<BLECommandExecutor> exec);

    void sendContentResult(std::int64_t state, std::int64_t pack, std::int64_t ellipsis,
                           const std::string& content) const;
    void syncForegroundStatus(std::int64_t status) const;
    void syncStyle(const std::string& style, std::int64_t clean) const;
    void sendAIGCResult(std::int64_t result) const;
    void sendAIGCTransferState(std::int64_t state, std::int64_t error) const;

    std::shared_ptr<BLECommandExecutor> exec;
    AIGCCommandBuilder b;
};

}  // namespace qzble

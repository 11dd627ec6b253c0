#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzble/features/aimusic/AIMusicCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// AI music. Each call sends the builder's command of the same name (none expects an answer) and
/// fails with the executor's error unchanged. The device's requests are read from the session's
/// raw-data stream with `AIMusicCommandBuilder::parseResponse`.
struct AIMusicService {
    explicit AIMusicService(std::shared_ptr<BLECommandExecutor> exec);

    void sendClassifyIDsNames(const std::vector<AIMusicClassifyItem>& items) const;
    void sendPlayAudio(std::int64_t mainId, std::int64_t state, std::int64_t subId, std::int64_t songId,
                       const std::string& songName) const;
    void sendAudioInfo(const std::string& name, std::int64_t result, std::int64_t state) const;
    void sendAudioGPTResult(std::int64_t result, const std::string& audioName) const;
    void syncSearchSwitch(bool on) const;

    std::shared_ptr<BLECommandExecutor> exec;
    AIMusicCommandBuilder b;
};

}  // namespace qzble

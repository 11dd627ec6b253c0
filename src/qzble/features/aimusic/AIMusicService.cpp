/*
 * Forwards each call to the AIMusicCommandBuilder method of the same name and writes the result
 * with features::send on the shared executor. The builder runs before send, so a refused value
 * throws before anything is written.
 */
#include "qzble/features/aimusic/AIMusicService.hpp"

#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"

namespace qzble {

using features::send;

// Each call dereferences exec, so it must not be null.
AIMusicService::AIMusicService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void AIMusicService::sendClassifyIDsNames(const std::vector<AIMusicClassifyItem>& items) const {
    send(*exec, b.sendClassifyIDsNames(items));
}
void AIMusicService::sendPlayAudio(std::int64_t mainId, std::int64_t state, std::int64_t subId,
                                   std::int64_t songId, const std::string& songName) const {
    send(*exec, b.sendPlayAudio(mainId, state, subId, songId, songName));
}
void AIMusicService::sendAudioInfo(const std::string& name, std::int64_t result, std::int64_t state) const {
    send(*exec, b.sendAudioInfo(name, result, state));
}
void AIMusicService::sendAudioGPTResult(std::int64_t result, const std::string& audioName) const {
    send(*exec, b.sendAudioGPTResult(result, audioName));
}
void AIMusicService::syncSearchSwitch(bool on) const {
    send(*exec, b.syncSearchSwitch(on));
}

}  // namespace qzble

#include "qzble/features/music/MusicService.hpp"

#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"

namespace qzble {

// Builds each music command with the stateless builder and sends it through the shared executor; a
// builder refusal or executor error reaches the caller unchanged.
MusicService::MusicService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void MusicService::sendTransportStatus(std::int64_t state, std::int64_t errorCode) const {
    features::send(*exec, b.sendTransportStatus(state, errorCode));
}

void MusicService::requestMusicList() const {
    features::send(*exec, b.requestMusicList());
}

}  // namespace qzble

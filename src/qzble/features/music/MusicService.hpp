#pragma once

#include <memory>

#include "qzble/features/music/MusicCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The music commands through an executor the host gives; the list itself arrives as a device
/// event. Each call sends one command and fails with the executor's error unchanged.
struct MusicService {
    explicit MusicService(std::shared_ptr<BLECommandExecutor> exec);

    void sendTransportStatus(std::int64_t state, std::int64_t errorCode) const;
    void requestMusicList() const;

    std::shared_ptr<BLECommandExecutor> exec;
    MusicCommandBuilder b;
};

}  // namespace qzble

#pragma once

#include <cstdint>

#include "qzble/link/BLECommand.hpp"

namespace qzble {

/// Builder of the music commands (extended command 0x10); stateless. Neither expects an answer.
struct MusicCommandBuilder {
    /// `state` and `errorCode` are one byte each; a value outside 0-255 is refused.
    BLECommand sendTransportStatus(std::int64_t state, std::int64_t errorCode) const;
    BLECommand requestMusicList() const;
};

}  // namespace qzble

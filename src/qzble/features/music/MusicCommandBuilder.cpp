/*
 * Builds the two music commands under extended command 0x10: key 0x02 carries the transport state
 * and error code as one byte each, and key 0x01 asks for the list with an empty payload; neither
 * is cut into packets.
 */
#include "qzble/features/music/MusicCommandBuilder.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kMusic = 0x10;
}  // namespace

BLECommand MusicCommandBuilder::sendTransportStatus(std::int64_t state, std::int64_t errorCode) const {
    // checkedByte refuses a value outside 0-255 rather than truncating it, so state 256 fails
    // before anything is sent.
    const Bytes payload = {features::checkedByte(state, "music state"),
                           features::checkedByte(errorCode, "music error code")};
    return features::featureCommand(kMusic, 0x02, payload, features::Packets::never);
}

BLECommand MusicCommandBuilder::requestMusicList() const {
    return features::featureCommand(kMusic, 0x01, {}, features::Packets::never);
}

}  // namespace qzble

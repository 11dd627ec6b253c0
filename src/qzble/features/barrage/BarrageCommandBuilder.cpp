/*
 * Encodes the two barrage commands as extended command 0x21 frames. sendTransferState packs two
 * clamped bytes and never packetizes. sendBarrageInfo checks the text length first, then writes a
 * fixed head followed by the text.
 */
#include "qzble/features/barrage/BarrageCommandBuilder.hpp"

#include <string>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteWriter.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kBarrage = 0x21;
/// The length value counts the text and the 17 bytes after the length field.
constexpr std::size_t kHeadAfterLength = 17;
// 0xFFFF minus 17 is 65,518, the most text bytes for which the text plus 17 still fits in 16 bits.
constexpr std::size_t kMaxContentBytes = 0xFFFF - kHeadAfterLength;
}  // namespace

BLECommand BarrageCommandBuilder::sendTransferState(std::int64_t state, std::int64_t errorCode) const {
    const Bytes payload = {features::clampedByte(state), features::clampedByte(errorCode)};
    return features::featureCommand(kBarrage, 0x02, payload, features::Packets::never);
}

BLECommand BarrageCommandBuilder::sendBarrageInfo(const BarrageSettings& s) const {
    const auto content = features::encodable(s.content);
    if (content.size() > kMaxContentBytes)
        features::refuse("barrage content", "too long: " + std::to_string(content.size()) + " bytes");
    // For example, a 10-byte text gives a length value of 27.
    const auto length = static_cast<std::uint16_t>(content.size() + kHeadAfterLength);
    using features::clampedByte;
    ByteWriter payload;
    payload.appendU8(clampedByte(s.num))
        .appendU8(clampedByte(s.r))
        .appendU8(clampedByte(s.g))
        .appendU8(clampedByte(s.b))
        .appendU8(clampedByte(s.fontR))
        .appendU8(clampedByte(s.fontG))
        .appendU8(clampedByte(s.fontB))
        .appendU8(clampedByte(s.fontSize))
        .appendU16(static_cast<std::uint16_t>(static_cast<std::uint64_t>(s.speed)))
        .appendU8(clampedByte(s.direction))
        .appendU16(length)
        .appendU8(clampedByte(s.type))
        .appendUtf8(content);
    return features::featureCommand(kBarrage, 0x01, payload.bytes(), features::Packets::always);
}

}  // namespace qzble

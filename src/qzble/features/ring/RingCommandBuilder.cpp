/*
 * Defines the ring-tone commands under extended command 0x18: the custom ring list (key 0x01),
 * play status (0x02), ring state (0x04) and a current-ring query (0x05). One-byte fields are
 * clamped into 0-255, IDs are written as their low 32 bits, and only the list may be cut into
 * packets.
 */
#include "qzble/features/ring/RingCommandBuilder.hpp"

#include <string>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteWriter.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kRing = 0x18;
constexpr std::size_t kMaxRingItems = 0xFF;

// Keeps the low 32 bits through an unsigned cast: -1 becomes 0xFFFFFFFF and 0x100000002 becomes 2.
std::uint32_t low32(std::int64_t value) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}
}  // namespace

BLECommand RingCommandBuilder::sendRingList(std::int64_t page,
                                            const std::vector<CustomRingListItem>& items) const {
    // The count byte cannot say more than 255: a longer list would reach the device with a count
    // that disagrees with its items.
    if (items.size() > kMaxRingItems)
        features::refuse("ring list", "has more than 255 items: " + std::to_string(items.size()));
    ByteWriter payload;
    // The count cast cannot truncate after the check above; page is clamped, so -3 is sent as 0.
    payload.appendU8(static_cast<std::uint8_t>(items.size())).appendU8(features::clampedByte(page));
    for (const auto& item : items)
        payload.appendU32(low32(item.typeID)).appendUtf8(features::encodable(item.name));
    // Cut into packets only when the payload is long, so a short list goes as a single frame.
    return features::featureCommand(kRing, 0x01, payload.bytes(), features::Packets::whenLong);
}

BLECommand RingCommandBuilder::sendPlayStatus(std::int64_t operation, std::int64_t typeID,
                                              std::int64_t musicID) const {
    ByteWriter payload;
    payload.appendU8(features::clampedByte(operation))
        .appendU8(features::clampedByte(typeID))
        .appendU32(low32(musicID));
    return features::featureCommand(kRing, 0x02, payload.bytes(), features::Packets::never);
}

BLECommand RingCommandBuilder::sendRingState(std::int64_t state, std::int64_t code, std::int64_t typeID,
                                             std::int64_t musicID) const {
    ByteWriter payload;
    payload.appendU8(features::clampedByte(state))
        .appendU8(features::clampedByte(code))
        .appendU8(features::clampedByte(typeID))
        .appendU32(low32(musicID));
    return features::featureCommand(kRing, 0x04, payload.bytes(), features::Packets::never);
}

BLECommand RingCommandBuilder::queryCurrentRing() const {
    // An empty payload; the current ring is not returned by this call.
    return features::featureCommand(kRing, 0x05, {}, features::Packets::never);
}

}  // namespace qzble

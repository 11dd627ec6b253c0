/*
 * Builds outbound stream control packets, cuts inbound payloads into fixed-size pieces, and reads
 * the stream ID and type from any event case.
 */
#include "qzble/channels/audio/DeviceAudioStreamPackets.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"

#include <algorithm>

namespace qzble {

std::int64_t DeviceAudioStreamEvent::streamId() const {
    return std::visit([](const auto& event) { return event.streamId; }, value);
}

std::int64_t DeviceAudioStreamEvent::type() const {
    return std::visit([](const auto& event) { return event.type; }, value);
}

Bytes makeStreamControlPacket(std::int64_t streamId, std::int64_t status) {
    // A negative ID is taken as two's complement and only its low 32 bits are sent, so -1 becomes
    // FF FF FF FF.
    const auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(streamId) & 0xFFFF'FFFFu);
    return Bytes{0xA3,
                 static_cast<std::uint8_t>(id >> 24),
                 static_cast<std::uint8_t>(id >> 16),
                 static_cast<std::uint8_t>(id >> 8),
                 static_cast<std::uint8_t>(id),
                 commands::clampedByte(status)};
}

std::vector<Bytes> splitPayload(ByteView payload, std::int64_t packageSize) {
    std::vector<Bytes> pieces;
    if (payload.empty()) return pieces;
    // A size equal to the payload also takes this path, so 4 bytes at size 4 stay one piece.
    if (packageSize < 1 || static_cast<std::uint64_t>(packageSize) >= payload.size()) {
        pieces.emplace_back(payload.begin(), payload.end());
        return pieces;
    }
    const auto size = static_cast<std::size_t>(packageSize);
    // The last piece holds the remainder: 10 bytes at size 4 give pieces of 4, 4 and 2.
    for (std::size_t offset = 0; offset < payload.size(); offset += size) {
        const auto end = std::min(payload.size(), offset + size);
        pieces.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                            payload.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pieces;
}

}  // namespace qzble

#include "qzble/link/BLEPacketizer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzble {

BLEPacketizer::BLEPacketizer(std::int64_t firstPacketLength, std::int64_t continuationPayloadLength)
    : firstPacketLength_(firstPacketLength), continuationPayloadLength_(continuationPayloadLength) {
    if (firstPacketLength < 1 || continuationPayloadLength < 1) {
        std::fputs("BLEPacketizer: packet lengths must be at least 1\n", stderr);
        std::abort();
    }
}

std::vector<Bytes> BLEPacketizer::packetize(ByteView frame) const {
    std::vector<Bytes> packets;
    const std::size_t n = frame.size();
    if (n == 0) return packets;
    const auto first = static_cast<std::size_t>(firstPacketLength_);
    const auto continuation = static_cast<std::size_t>(continuationPayloadLength_);
    std::size_t offset = std::min(n, first);
    packets.reserve(1 + (n - offset + continuation - 1) / continuation);
    packets.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
    std::uint8_t sequence = 0;
    while (offset < n) {
        const std::size_t count = std::min(n - offset, continuation);
        auto& packet = packets.emplace_back(count + 1);
        packet[0] = sequence++;  // wraps from 0xFF to 0x00
        std::memcpy(packet.data() + 1, frame.data() + offset, count);
        offset += count;
    }
    return packets;
}

std::optional<Bytes> BLEPacketizer::reassembleFirst(ByteView notification,
                                                                         FrameReassemblyState& state) {
    if (notification.empty()) return std::nullopt;
    const std::uint8_t head = notification[0];
    if (head != 0xAB && head != 0xEA && head != 0xFF) {
        return Bytes(notification.begin(), notification.end());
    }
    if (notification.size() < 3) return std::nullopt;
    const std::size_t total = static_cast<std::size_t>(notification[1]) * 256 + notification[2] + 3;
    if (notification.size() >= total) {
        return Bytes(notification.begin(), notification.begin() + static_cast<std::ptrdiff_t>(total));
    }
    // Allocated once at full size and filled in place by the continuations.
    Bytes buffer(total);
    std::memcpy(buffer.data(), notification.data(), notification.size());
    state.pending = std::move(buffer);
    state.received = static_cast<std::int64_t>(notification.size());
    return std::nullopt;
}

std::optional<Bytes> BLEPacketizer::reassembleNext(ByteView notification,
                                                                        FrameReassemblyState& state) {
    auto reset = [&state] {
        state.pending.reset();
        state.received = 0;
    };
    if (!state.pending) return reassembleFirst(notification, state);
    if (notification.size() < 2) {
        reset();
        return std::nullopt;
    }
    auto& pending = *state.pending;
    const std::size_t received = static_cast<std::size_t>(state.received);
    const std::size_t carried = notification.size() - 1;
    if (received > pending.size() || carried > pending.size() - received) {
        reset();
        return std::nullopt;
    }
    // The sequence byte is skipped unchecked.
    std::memcpy(pending.data() + received, notification.data() + 1, carried);
    state.received = static_cast<std::int64_t>(received + carried);
    if (received + carried < pending.size()) return std::nullopt;
    std::optional<Bytes> complete = std::move(pending);
    reset();
    return complete;
}

}  // namespace qzble

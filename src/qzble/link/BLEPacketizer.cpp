/*
 * Splits outbound frames into packets sized for the link and joins inbound notifications back into
 * frames. Outbound, packetCount and packet share the same arithmetic, so a caller can build
 * packets one at a time in reused storage, or packetize can build them all. Inbound,
 * reassembleFirst and reassembleNext keep all progress in a caller-owned FrameReassemblyState, so
 * one packetizer value can serve any number of streams. A frame's total size comes from its length
 * field; continuations must arrive with consecutive sequence bytes starting at 0.
 */
#include "qzble/link/BLEPacketizer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzble {

BLEPacketizer::BLEPacketizer(std::int64_t firstPacketLength, std::int64_t continuationPayloadLength)
    : firstPacketLength_(firstPacketLength), continuationPayloadLength_(continuationPayloadLength) {
    // The lengths are divisors in packetCount and packet, so zero or negative values would break
    // every later split.
    if (firstPacketLength < 1 || continuationPayloadLength < 1) {
        std::fputs("BLEPacketizer: packet lengths must be at least 1\n", stderr);
        std::abort();
    }
}

std::size_t BLEPacketizer::packetCount(std::size_t frameSize) const {
    if (frameSize == 0) return 0;
    const auto first = static_cast<std::size_t>(firstPacketLength_);
    const auto continuation = static_cast<std::size_t>(continuationPayloadLength_);
    if (frameSize <= first) return 1;
    // Ceiling division of the bytes after the first packet, e.g. first 20, continuation 19, frame
    // 50: 1 + (30 + 18) / 19 = 3 packets of 20, 19 and 11 frame bytes.
    return 1 + (frameSize - first + continuation - 1) / continuation;
}

ByteView BLEPacketizer::packet(ByteView frame, std::size_t index, Bytes& scratch) const {
    const auto first = static_cast<std::size_t>(firstPacketLength_);
    const auto continuation = static_cast<std::size_t>(continuationPayloadLength_);
    const std::size_t n = frame.size();
    if (index == 0) {
        const std::size_t count = std::min(n, first);
        scratch.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count));
        return ByteView(scratch.data(), count);
    }
    // With first 20 and continuation 19, index 2 starts at frame byte 20 + 19 = 39.
    const std::size_t offset = first + (index - 1) * continuation;
    // An index past the frame gives an empty view and leaves scratch untouched.
    if (offset >= n) return {};
    const std::size_t count = std::min(n - offset, continuation);
    scratch.resize(count + 1);                                   // keeps its capacity once grown
    // Continuations are numbered from 0, which matches the nextSequence of 0 that reassembleFirst
    // sets for the receiving side.
    scratch[0] = static_cast<std::uint8_t>((index - 1) & 0xFF);  // wraps from 0xFF to 0x00
    std::memcpy(scratch.data() + 1, frame.data() + offset, count);
    return ByteView(scratch.data(), count + 1);
}

std::vector<Bytes> BLEPacketizer::packetize(ByteView frame) const {
    std::vector<Bytes> packets;
    const std::size_t count = packetCount(frame.size());
    packets.reserve(count);
    Bytes scratch;
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView piece = packet(frame, i, scratch);
        packets.emplace_back(piece.begin(), piece.end());
    }
    return packets;
}

std::optional<Bytes> BLEPacketizer::reassembleFirst(ByteView notification, FrameReassemblyState& state) {
    if (notification.empty()) return std::nullopt;
    const std::uint8_t head = notification[0];
    // Any other first byte is not a frame header, and the notification is delivered whole as it
    // came.
    if (head != 0xAB && head != 0xEA && head != 0xFF) {
        return Bytes(notification.begin(), notification.end());
    }
    if (notification.size() < 3) return std::nullopt;
    // Two big-endian length bytes plus the three header bytes, e.g. bytes 0x00 0x10 give 16 + 3 =
    // 19 bytes in all.
    const std::size_t total = static_cast<std::size_t>(notification[1]) * 256 + notification[2] + 3;
    // A notification that already holds the whole frame is cut to it; bytes past the declared size
    // are dropped.
    if (notification.size() >= total) {
        return Bytes(notification.begin(), notification.begin() + static_cast<std::ptrdiff_t>(total));
    }
    // Allocated once at full size and filled in place by the continuations.
    Bytes buffer(total);
    std::memcpy(buffer.data(), notification.data(), notification.size());
    state.pending = std::move(buffer);
    state.received = static_cast<std::int64_t>(notification.size());
    state.nextSequence = 0;
    return std::nullopt;
}

bool BLEPacketizer::breaksPendingFrame(ByteView notification, const FrameReassemblyState& state) {
    // Only an empty notification or one whose first byte is the expected sequence keeps a pending
    // frame alive.
    return state.pending && !notification.empty() && notification[0] != state.nextSequence;
}

std::optional<Bytes> BLEPacketizer::reassembleNext(ByteView notification, FrameReassemblyState& state) {
    auto reset = [&state] {
        state.pending.reset();
        state.received = 0;
        state.nextSequence = 0;
    };
    if (!state.pending) return reassembleFirst(notification, state);
    if (breaksPendingFrame(notification, state)) {
        // A device numbers its continuations without gaps, so this packet belongs to no frame in
        // progress: most likely the pending frame was opened by a corrupted length field, and
        // waiting for its missing bytes would swallow every answer that follows.
        reset();
        return reassembleFirst(notification, state);
    }
    // A lone sequence byte carries no data and leaves the frame in doubt, so the pending frame is
    // dropped.
    if (notification.size() < 2) {
        reset();
        return std::nullopt;
    }
    auto& pending = *state.pending;
    const std::size_t received = static_cast<std::size_t>(state.received);
    const std::size_t carried = notification.size() - 1;
    // A continuation that would run past the declared size drops the pending frame together with
    // the notification.
    if (received > pending.size() || carried > pending.size() - received) {
        reset();
        return std::nullopt;
    }
    std::memcpy(pending.data() + received, notification.data() + 1, carried);
    state.received = static_cast<std::int64_t>(received + carried);
    ++state.nextSequence;  // wraps from 0xFF to 0x00 like the sender's
    if (received + carried < pending.size()) return std::nullopt;
    // The buffer is moved out before reset clears state.pending.
    std::optional<Bytes> complete = std::move(pending);
    reset();
    return complete;
}

}  // namespace qzble

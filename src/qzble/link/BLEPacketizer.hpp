#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Reassembly state of one inbound notification stream.
struct FrameReassemblyState {
    /// When present: a buffer of exactly the expected frame size, filled up to `received`.
    std::optional<Bytes> pending;
    /// Frame bytes already placed in `pending`.
    std::int64_t received = 0;
    /// The sequence byte the next continuation of `pending` carries.
    std::uint8_t nextSequence = 0;

    friend bool operator==(const FrameReassemblyState&, const FrameReassemblyState&) = default;
};

/// Splits frames into packets (the first carries the frame's first bytes, each further one a
/// sequence byte and the next bytes) and joins inbound packets back into frames.
class BLEPacketizer {
  public:
    /// Both lengths must be at least 1; anything smaller stops the process.
    BLEPacketizer(std::int64_t firstPacketLength, std::int64_t continuationPayloadLength);

    std::int64_t firstPacketLength() const { return firstPacketLength_; }
    std::int64_t continuationPayloadLength() const { return continuationPayloadLength_; }

    /// The packets of one whole frame, in writing order; none for an empty frame.
    std::vector<Bytes> packetize(ByteView frame) const;
    /// How many packets `packetize` makes of a frame of `frameSize` bytes.
    std::size_t packetCount(std::size_t frameSize) const;
    /// Packet `index` (below `packetCount(frame.size())`) of `frame`, built in `scratch` (which
    /// then holds exactly the packet) and viewed by the result. `scratch` keeps its storage from
    /// one call to the next, so the write path needs no allocation per packet.
    ByteView packet(ByteView frame, std::size_t index, Bytes& scratch) const;

    /// Call for a non-empty notification while `state.pending` is absent. Returns one complete
    /// item of inbound data (a whole frame, or a notification that is not a frame, unchanged), or
    /// nothing when there is nothing to deliver yet.
    static std::optional<Bytes> reassembleFirst(ByteView notification, FrameReassemblyState& state);
    /// Call for a non-empty notification while `state.pending` is present. A notification whose
    /// first byte is not the expected sequence byte abandons the pending frame and is taken as a
    /// first notification instead.
    static std::optional<Bytes> reassembleNext(ByteView notification, FrameReassemblyState& state);
    /// Whether `notification` abandons the frame pending in `state` (see `reassembleNext`).
    static bool breaksPendingFrame(ByteView notification, const FrameReassemblyState& state);

    friend bool operator==(const BLEPacketizer&, const BLEPacketizer&) = default;

  private:
    std::int64_t firstPacketLength_;
    std::int64_t continuationPayloadLength_;
};

}  // namespace qzble

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The pay-code channel's frames: 0x02, a kind byte, then for single (0x00) and first (0x01)
/// frames the payload's total length (16 bits, little-endian), then payload bytes; middle (0x02)
/// and last (0x03) frames carry payload bytes right after the kind. Frames are at most 244 bytes.
///
/// A value holds the decoder's reassembly state; encoding reads none of it.
struct PayCodeGATTFrameCodec {
    static constexpr std::size_t kMaxFrameLength = 244;
    static constexpr std::size_t kMaxPayloadLength = 65535;

    /// Total length announced by the current first frame; 0 when idle.
    std::int64_t expectedLength = 0;
    /// Payload bytes collected so far; 0 when idle.
    std::int64_t receivedLength = 0;
    /// The bytes collected so far; absent while no payload is being reassembled.
    std::optional<Bytes> assembled;

    /// The frames of `payload` in sending order. Throws `vendorFailedMessage` ("pay-code payload
    /// exceeds 65535 bytes") for a longer payload.
    static std::vector<Bytes> encode(ByteView payload);
    /// Takes one inbound frame; returns a completed payload, or nothing. Malformed, out-of-order
    /// and overlong frames are dropped as the format allows; never throws.
    std::optional<Bytes> decode(ByteView frame);
    /// Back to idle, dropping collected bytes.
    void reset();

    friend bool operator==(const PayCodeGATTFrameCodec&, const PayCodeGATTFrameCodec&) = default;
};

}  // namespace qzble

#pragma once

// The layout of a device frame, shared by every builder and decoder of the library: byte 0 the
// header, bytes 1-2 the big-endian count of the bytes after byte 2, byte 3 the channel, byte 4
// the command, then the payload (feature frames start it with a key byte). There is no checksum.
// Frames are read with ByteReader and written with encodeFrame.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qzble/support/Bytes.hpp"

namespace qzble::frame {

inline constexpr std::uint8_t kStandardHeader = 0xAB;
inline constexpr std::uint8_t kExtendedHeader = 0xEA;

/// Channel of standard frames and of extended settings frames.
inline constexpr std::uint8_t kSystemChannel = 0xFF;
/// Channel of extended feature frames.
inline constexpr std::uint8_t kFeatureChannel = 0x00;
/// First payload byte of most standard (legacy) commands.
inline constexpr std::uint8_t kLegacyMarker = 0x80;

inline constexpr std::size_t kHeaderOffset = 0;
inline constexpr std::size_t kLengthOffset = 1;
inline constexpr std::size_t kChannelOffset = 3;
inline constexpr std::size_t kCommandOffset = 4;
inline constexpr std::size_t kPayloadOffset = 5;
/// Key byte of feature frames: the first payload byte.
inline constexpr std::size_t kKeyOffset = kPayloadOffset;
/// Header, length, channel and command: the shortest frame.
inline constexpr std::size_t kMinimumLength = kPayloadOffset;
/// The longest payload the 16-bit length field can count (it also counts channel and command).
inline constexpr std::size_t kMaxPayload = 0xFFFF - 2;

/// One frame: header, length, channel, command, payload. Throws std::length_error for a payload
/// longer than kMaxPayload, which the length field cannot express.
[[nodiscard]] Bytes encodeFrame(std::uint8_t header, std::uint8_t channel, std::uint8_t command,
                                ByteView payload);

/// A standard frame: header 0xAB on the system channel.
[[nodiscard]] Bytes standardFrame(std::uint8_t command, ByteView payload);
/// An extended frame: header 0xEA on the given channel.
[[nodiscard]] Bytes extendedFrame(std::uint8_t channel, std::uint8_t command, ByteView payload);

/// The key byte of an extended frame carrying `command`; nothing for any other frame or one too
/// short to have a key. The feature decoders start with it.
[[nodiscard]] std::optional<std::uint8_t> extendedKey(ByteView frame, std::uint8_t command) noexcept;

}  // namespace qzble::frame

/*
 * Writes a frame into one fresh buffer in the fixed order header, length, channel, command,
 * payload. Reads the key of an extended frame back by fixed offsets, without moving any position.
 */
#include "qzble/support/FrameCodec.hpp"

#include <stdexcept>

#include "qzble/support/ByteReader.hpp"

namespace qzble::frame {

Bytes encodeFrame(std::uint8_t header, std::uint8_t channel, std::uint8_t command, ByteView payload) {
    if (payload.size() > kMaxPayload) throw std::length_error("frame payload too long");
    // The length field counts channel and command too, so a 3-byte payload gives 5, written as
    // 0x00 0x05.
    const std::size_t counted = payload.size() + 2;
    Bytes out;
    out.reserve(kPayloadOffset + payload.size());
    out.push_back(header);
    out.push_back(static_cast<std::uint8_t>(counted >> 8));
    out.push_back(static_cast<std::uint8_t>(counted & 0xFF));
    out.push_back(channel);
    out.push_back(command);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes standardFrame(std::uint8_t command, ByteView payload) {
    return encodeFrame(kStandardHeader, kSystemChannel, command, payload);
}

Bytes extendedFrame(std::uint8_t channel, std::uint8_t command, ByteView payload) {
    return encodeFrame(kExtendedHeader, channel, command, payload);
}

std::optional<std::uint8_t> extendedKey(ByteView frame, std::uint8_t command) noexcept {
    const ByteReader reader(frame);
    // byteIs is false when the byte is missing, so a frame too short for a header or command fails
    // here and one too short for a key gets nothing from u8At.
    if (!reader.byteIs(kHeaderOffset, kExtendedHeader) || !reader.byteIs(kCommandOffset, command))
        return std::nullopt;
    return reader.u8At(kKeyOffset);
}

}  // namespace qzble::frame

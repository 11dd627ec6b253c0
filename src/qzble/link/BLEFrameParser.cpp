/*
 * Turns one whole frame into a BLEFrame. It reads the header byte, big-endian length, channel and
 * command at fixed offsets, and gives nothing if any is out of range or the header is not a known
 * kind. The rest becomes the payload, and all the input is kept as raw data.
 */
#include "qzble/link/BLEFrameParser.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

std::optional<BLEFrame> BLEFrameParser::parse(ByteView data) const {
    const ByteReader reader(data);
    const auto head = reader.u8At(frame::kHeaderOffset);
    const auto length = reader.be16At(frame::kLengthOffset);
    const auto channel = reader.u8At(frame::kChannelOffset);
    const auto command = reader.u8At(frame::kCommandOffset);
    if (!head || !length || !channel || !command) return std::nullopt;
    const auto header = fromRawBLEFrameHeader(*head);
    if (!header) return std::nullopt;
    BLEFrame parsed;
    parsed.header = *header;
    // Stored as read; it is not checked against the payload actually present.
    parsed.declaredLength = *length;
    parsed.channel = *channel;
    parsed.command = *command;
    const ByteView payload = reader.tailFrom(frame::kPayloadOffset);
    parsed.payload.assign(payload.begin(), payload.end());
    parsed.rawData.assign(data.begin(), data.end());
    return parsed;
}

}  // namespace qzble

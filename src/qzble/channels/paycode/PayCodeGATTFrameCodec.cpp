/*
 * Splits an outgoing payload into frames of at most 244 bytes and puts an inbound series of frames
 * back together. Encoding keeps no state: a payload of up to 240 bytes goes in one single frame,
 * and a longer one goes in a first frame of 240 bytes, middle frames of 242 bytes and a last frame
 * with the rest. Decoding keeps the announced length, the count received and the collected bytes
 * in the codec value. Frames that break the sequence or pass the announced length reset that
 * state, while frames without the marker or of an unknown kind are dropped with the state left as
 * it was.
 */
#include "qzble/channels/paycode/PayCodeGATTFrameCodec.hpp"

#include <algorithm>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/ByteReader.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kMarker = 0x02;
constexpr std::uint8_t kSingle = 0x00;
constexpr std::uint8_t kFirst = 0x01;
constexpr std::uint8_t kMiddle = 0x02;
constexpr std::uint8_t kLast = 0x03;
constexpr std::size_t kLengthHeader = 4;  // marker, kind, 16-bit length
constexpr std::size_t kChunkHeader = 2;   // marker, kind
constexpr std::size_t kFirstChunk = PayCodeGATTFrameCodec::kMaxFrameLength - kLengthHeader;  // 240
constexpr std::size_t kMiddleChunk = PayCodeGATTFrameCodec::kMaxFrameLength - kChunkHeader;  // 242

/// Reserves first, so the insert has no reallocating path: GCC 12 at -O2/-O3 takes that path's
/// move of the empty tail behind the insertion point for a read past the header (-Warray-bounds).
void appendChunk(Bytes& frame, ByteView chunk) {
    frame.reserve(frame.size() + chunk.size());
    frame.insert(frame.end(), chunk.begin(), chunk.end());
}

Bytes frameWithLength(std::uint8_t kind, std::size_t total, ByteView chunk) {
    // The low byte comes first: a total of 300 gives 0x2C then 0x01. The total is at most 65535,
    // so the shifted high byte always fits.
    Bytes frame{kMarker, kind, static_cast<std::uint8_t>(total & 0xFF),
                static_cast<std::uint8_t>(total >> 8)};
    appendChunk(frame, chunk);
    return frame;
}

Bytes frameWithoutLength(std::uint8_t kind, ByteView chunk) {
    Bytes frame{kMarker, kind};
    appendChunk(frame, chunk);
    return frame;
}

/// The little-endian length at bytes 2-3 (the command frames are big-endian; these are not).
std::optional<std::int64_t> announcedLength(const ByteReader& reader) {
    const auto low = reader.u8At(2);
    const auto high = reader.u8At(3);
    if (!low || !high) return std::nullopt;
    return static_cast<std::int64_t>(*low) | (static_cast<std::int64_t>(*high) << 8);
}

}  // namespace

std::vector<Bytes> PayCodeGATTFrameCodec::encode(ByteView payload) {
    const std::size_t n = payload.size();
    if (n > kMaxPayloadLength) throw QZBLEError::vendorFailedMessage("pay-code payload exceeds 65535 bytes");
    // Up to 240 bytes, an empty payload included, go in one single frame: 240 bytes make a
    // 244-byte frame.
    if (n <= kFirstChunk) return {frameWithLength(kSingle, n, payload)};

    std::vector<Bytes> frames;
    // This is a capacity estimate: for 600 bytes it gives 2 + 360/242 = 3, which matches the
    // first, middle and last frames built below.
    frames.reserve(2 + (n - kFirstChunk) / kMiddleChunk);
    frames.push_back(frameWithLength(kFirst, n, payload.first(kFirstChunk)));
    std::size_t offset = kFirstChunk;
    // The test is strictly greater, so a remainder of exactly 242 goes in the last frame rather
    // than in a middle frame followed by an empty last one; 482 bytes make a first frame of 240
    // and a last frame of 242.
    while (n - offset > kMiddleChunk) {
        frames.push_back(frameWithoutLength(kMiddle, payload.subspan(offset, kMiddleChunk)));
        offset += kMiddleChunk;
    }
    frames.push_back(frameWithoutLength(kLast, payload.subspan(offset)));
    return frames;
}

void PayCodeGATTFrameCodec::reset() {
    expectedLength = 0;
    receivedLength = 0;
    assembled.reset();
}

std::optional<Bytes> PayCodeGATTFrameCodec::decode(ByteView frame) {
    const ByteReader reader(frame);
    if (!reader.byteIs(0, kMarker)) return std::nullopt;
    const auto kind = reader.u8At(1);
    if (!kind) return std::nullopt;

    switch (*kind) {
        case kSingle: {
            // A single frame abandons any payload still being reassembled.
            reset();
            const auto length = announcedLength(reader);
            // The frame must hold exactly the announced length: for a length of 5 it must be 9
            // bytes long, and shorter or longer frames are dropped.
            if (!length || frame.size() != static_cast<std::size_t>(*length) + kLengthHeader)
                return std::nullopt;
            const auto chunk = reader.tailFrom(kLengthHeader);
            return Bytes(chunk.begin(), chunk.end());
        }
        case kFirst: {
            reset();
            const auto length = announcedLength(reader);
            if (!length) return std::nullopt;
            const auto chunk = reader.tailFrom(kLengthHeader);
            // A first frame may not carry more than it announces; carrying fewer is the normal
            // case.
            if (static_cast<std::int64_t>(chunk.size()) > *length) return std::nullopt;
            expectedLength = *length;
            receivedLength = static_cast<std::int64_t>(chunk.size());
            assembled = Bytes(chunk.begin(), chunk.end());
            // Even a first frame that holds every announced byte waits for its last frame.
            return std::nullopt;
        }
        case kMiddle:
        case kLast: {
            // A middle or last frame with no first frame before it is dropped, and the codec stays
            // idle.
            if (!assembled) {
                expectedLength = 0;
                receivedLength = 0;
                return std::nullopt;
            }
            const auto chunk = reader.tailFrom(kChunkHeader);
            // A chunk that would pass the announced total drops the whole payload, so the next
            // first frame starts from a clean state.
            if (receivedLength + static_cast<std::int64_t>(chunk.size()) > expectedLength) {
                reset();
                return std::nullopt;
            }
            assembled->insert(assembled->end(), chunk.begin(), chunk.end());
            receivedLength += static_cast<std::int64_t>(chunk.size());
            if (*kind == kMiddle) return std::nullopt;
            std::optional<Bytes> payload;
            // A last frame that leaves the payload short yields nothing, and the reset drops the
            // collected bytes: announced 600 with 598 received ends with no payload.
            if (receivedLength == expectedLength) payload = std::move(*assembled);
            reset();
            return payload;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace qzble

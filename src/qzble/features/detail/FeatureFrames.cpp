/*
 * Holds the frame assembly and argument checks shared by the feature builders. `featureCommand`
 * wraps a key and payload in an extended frame on the feature channel and decides packetizing. The
 * text helpers count and refuse oversized UTF-8, and `send` executes a command while dropping its
 * result.
 */
#include "qzble/features/detail/FeatureFrames.hpp"

#include <string>

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble::features {

BLECommand featureCommand(std::uint8_t command, std::uint8_t key, ByteView payload, Packets packets) {
    // The key counts as payload of the frame: the length field holds payload + 3.
    if (payload.size() + 1 > frame::kMaxPayload)
        refuse("frame payload", "too long: " + std::to_string(payload.size()) + " bytes");
    Bytes body;
    body.reserve(payload.size() + 1);
    body.push_back(key);
    body.insert(body.end(), payload.begin(), payload.end());
    BLECommand out;
    out.data = frame::extendedFrame(frame::kFeatureChannel, command, body);
    switch (packets) {
        case Packets::never:
            out.requiresPacketizing = false;
            break;
        case Packets::whenLong:
            // Decided on the whole assembled frame, headers included, not on the payload alone.
            out.requiresPacketizing = needsPacketizing(out.data);
            break;
        case Packets::always:
            out.requiresPacketizing = true;
            break;
    }
    // Feature commands never wait for an answer; the timeout is the shared feature value.
    out.expectsResponse = false;
    out.timeout = kFeatureTimeout;
    return out;
}

std::uint16_t textByteCount(std::string_view text, std::string_view what) {
    // A text of 65,536 bytes is refused rather than having its count wrap to 0.
    if (text.size() > 0xFFFF) refuse(what, "too long: " + std::to_string(text.size()) + " bytes");
    return static_cast<std::uint16_t>(text.size());
}

void appendCountedText(ByteWriter& out, std::string_view text, std::string_view what) {
    out.appendU16(textByteCount(text, what)).appendUtf8(text);
}

std::string_view encodable(std::string_view text) noexcept {
    // Invalid UTF-8 becomes an empty view, not a repaired string.
    return isValidUtf8(asByteView(text)) ? text : std::string_view{};
}

// The executor's return value is discarded, while its exceptions pass through unchanged.
void send(BLECommandExecutor& executor, const BLECommand& command) {
    (void)executor.execute(command);
}

}  // namespace qzble::features

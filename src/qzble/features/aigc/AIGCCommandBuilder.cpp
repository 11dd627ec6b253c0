/*
 * Encodes generated-content commands as extended-command 0x11 frames and decodes the device's
 * requests. Each builder packs its fields into a ByteWriter, range-checking every integer field
 * with `checkedByte`. `aigc` then wraps the payload under its key. `parseResponse` reads the
 * extended key and builds events from fields at fixed offsets.
 */
#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace features;

namespace {

constexpr std::uint8_t kAigcCommand = 0x11;

// All commands share one command byte and one packet policy; only the key and payload differ.
BLECommand aigc(std::uint8_t key, const ByteWriter& payload) {
    return featureCommand(kAigcCommand, key, payload.bytes(), Packets::whenLong);
}

}  // namespace

BLECommand AIGCCommandBuilder::sendContentResult(std::int64_t state, std::int64_t pack, std::int64_t ellipsis,
                                                 const std::string& content) const {
    ByteWriter out;
    out.appendU8(checkedByte(state, "content state"))
        .appendU8(checkedByte(pack, "content packet"))
        .appendU8(checkedByte(ellipsis, "content ellipsis"));
    appendCountedText(out, encodable(content), "content");
    return aigc(0x02, out);
}

BLECommand AIGCCommandBuilder::sendSpeakText(std::int64_t resultCode, std::int64_t runCode,
                                             const std::string& result, std::int64_t maxLength) const {
    const auto body = encodable(result);
    // For example, with maxLength 10, a body of 10 UTF-16 units sets the flag and 9 does not. A
    // maxLength of zero or below always sets it.
    const bool isLong = maxLength <= 0 || utf16Length(body) >= static_cast<std::uint64_t>(maxLength);
    ByteWriter out;
    out.appendU8(checkedByte(resultCode, "result code"))
        .appendU8(checkedByte(runCode, "run code"))
        .appendU8(flag(isLong));
    appendCountedText(out, body, "spoken result");
    // Uses the same key, 0x02, as `sendContentResult`.
    return aigc(0x02, out);
}

BLECommand AIGCCommandBuilder::syncForegroundStatus(std::int64_t status) const {
    return aigc(0x03, ByteWriter().appendU8(checkedByte(status, "foreground status")));
}

BLECommand AIGCCommandBuilder::syncStyle(const std::string& style, std::int64_t clean) const {
    ByteWriter out;
    // The style text is the last field and is appended without the counted-text helper used by the
    // other commands.
    out.appendU8(checkedByte(clean, "style clean flag")).appendUtf8(encodable(style));
    return aigc(0x04, out);
}

BLECommand AIGCCommandBuilder::sendAIGCResult(std::int64_t result) const {
    return aigc(0x05, ByteWriter().appendU8(checkedByte(result, "creation result")));
}

BLECommand AIGCCommandBuilder::sendAIGCTransferState(std::int64_t state, std::int64_t error) const {
    ByteWriter out;
    out.appendU8(checkedByte(state, "picture state")).appendU8(checkedByte(error, "picture error"));
    return aigc(0x06, out);
}

std::vector<AIGCEvent> AIGCCommandBuilder::parseResponse(ByteView frame) {
    using E = AIGCEvent;
    // A frame without an extended key for command 0x11 yields no events.
    const auto key = frame::extendedKey(frame, kAigcCommand);
    if (!key) return {};
    const ByteReader f(frame);
    switch (*key) {
        case 0x01:
            // Byte 7 is reserved by the device.
            return eventsOf<E>(makeIfAll<E::RecordStatus>(f.u8At(6), f.be16At(8)));
        case 0x03:
            // Keys 0x03 and 0x04 carry no fields to read.
            return {E{E::RequestForegroundStatus{}}};
        case 0x04:
            return {E{E::RequestCurrentStyle{}}};
        case 0x05:
            return eventsOf<E>(makeIfAll<E::BuildRequest>(f.u8At(6)));
        default:
            // Any other key, 0x02 and 0x06 included, yields no events.
            return {};
    }
}

}  // namespace qzble

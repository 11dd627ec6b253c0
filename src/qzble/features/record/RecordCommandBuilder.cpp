/*
 * Builds the recording stream-text command under extended command 0x17 key 0x01 and decodes the
 * device's record reports on the same command. Both enums travel as their raw byte values, and the
 * from-raw helpers reject bytes with no matching case.
 */
#include "qzble/features/record/RecordCommandBuilder.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kRecordCommand = 0x17;
}  // namespace

std::uint8_t rawValue(RecordStreamResultType type) {
    return static_cast<std::uint8_t>(type);
}

// Bytes 0-4 map to failed through replaying; 5 and above give nothing.
std::optional<RecordStreamResultType> fromRawRecordStreamResultType(std::uint8_t raw) {
    if (raw > 4) return std::nullopt;
    return static_cast<RecordStreamResultType>(raw);
}

std::uint8_t rawValue(RecordStreamSendStatus status) {
    return static_cast<std::uint8_t>(status);
}

// Only 0 (sending) and 1 (end) are valid.
std::optional<RecordStreamSendStatus> fromRawRecordStreamSendStatus(std::uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<RecordStreamSendStatus>(raw);
}

BLECommand RecordCommandBuilder::sendStreamText(const std::string& text, RecordStreamResultType resultType,
                                                RecordStreamSendStatus sendStatus, bool needTail) const {
    using namespace features;
    ByteWriter out;
    // Three header bytes, result type, send status and the needTail flag, precede the counted
    // text.
    out.appendU8(rawValue(resultType)).appendU8(rawValue(sendStatus)).appendU8(flag(needTail));
    appendCountedText(out, encodable(text), "stream text");
    // Always cut into packets, whatever the text's length.
    return featureCommand(kRecordCommand, 0x01, out.bytes(), Packets::always);
}

std::vector<RecordEvent> RecordCommandBuilder::parseResponse(ByteView frame) {
    using E = RecordEvent;
    const auto key = frame::extendedKey(frame, kRecordCommand);
    if (!key) return {};
    const ByteReader f(frame);
    switch (*key) {
        case 0x01:
            // makeIfAll yields a RecordControl only when type at byte 6, state at byte 7 and the
            // big-endian maxNum at bytes 8-9 are all present; a shorter frame gives an empty list.
            return features::eventsOf<E>(makeIfAll<E::RecordControl>(f.u8At(6), f.u8At(7), f.be16At(8)));
        case 0x02:
            // Key 0x02 stops stream sending whatever follows the key.
            return {E{E::StopStreamSend{}}};
        default:
            return {};
    }
}

}  // namespace qzble

#include "qzble/features/record/RecordCommandBuilder.hpp"

#include "qzble/model/detail/FrameBytes.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kRecordCommand = 0x17;
}  // namespace

std::uint8_t rawValue(RecordStreamResultType type) { return static_cast<std::uint8_t>(type); }

std::optional<RecordStreamResultType> fromRawRecordStreamResultType(std::uint8_t raw) {
    if (raw > 4) return std::nullopt;
    return static_cast<RecordStreamResultType>(raw);
}

std::uint8_t rawValue(RecordStreamSendStatus status) { return static_cast<std::uint8_t>(status); }

std::optional<RecordStreamSendStatus> fromRawRecordStreamSendStatus(std::uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<RecordStreamSendStatus>(raw);
}

std::vector<RecordEvent> RecordCommandBuilder::parseResponse(ByteView frame) {
    using namespace detail;
    if (frame.size() < 6 || frame[0] != kExtendedHeader || frame[4] != kRecordCommand) return {};
    switch (frame[5]) {
        case 0x01:
            if (frame.size() < 10) return {};
            return {RecordEvent{RecordEvent::RecordControl{u8At(frame, 6), u8At(frame, 7), be16At(frame, 8)}}};
        case 0x02:
            return {RecordEvent{RecordEvent::StopStreamSend{}}};
        default:
            return {};
    }
}

}  // namespace qzble

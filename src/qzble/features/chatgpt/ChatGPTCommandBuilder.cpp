#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

#include "qzble/model/detail/FrameBytes.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kAssistantCommand = 0x05;
}  // namespace

std::vector<ChatGPTEvent> ChatGPTCommandBuilder::parseResponse(ByteView frame) {
    using namespace detail;
    using E = ChatGPTEvent;
    if (frame.size() < 6 || frame[0] != kExtendedHeader || frame[4] != kAssistantCommand) return {};
    const std::uint8_t key = frame[5];
    switch (key) {
        case 0x01:
            return {E{E::RequestMessageCount{}}};
        case 0x0E:
            return {E{E::QaTopicRequest{}}};
        case 0x0C:
            if (frame.size() < 8) return {};
            return {E{E::QaSelectTopic{u8At(frame, 7)}}};
        default:
            break;
    }
    if (frame.size() < 7) return {};
    switch (key) {
        case 0x02:
            return {E{E::RecordingStatus{u8At(frame, 6)}}};
        case 0x06:
            return {E{E::RecordingLanguage{u8At(frame, 6)}}};
        case 0x09:
            return {E{E::SupportStream{frame[6]}}};
        case 0x0B:
            return {E{E::QaSelectLabel{u8At(frame, 6), utf8TailOrEmpty(frame, 7)}}};
        case 0x0D:
            return {E{E::QaReQuestion{u8At(frame, 6)}}};
        default:
            return {};
    }
}

}  // namespace qzble

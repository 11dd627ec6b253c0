#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kAssistantCommand = 0x05;
}  // namespace

std::vector<ChatGPTEvent> ChatGPTCommandBuilder::parseResponse(ByteView frame) {
    using E = ChatGPTEvent;
    const auto key = frame::extendedKey(frame, kAssistantCommand);
    if (!key) return {};
    const ByteReader f(frame);
    switch (*key) {
        case 0x01:
            return {E{E::RequestMessageCount{}}};
        case 0x0E:
            return {E{E::QaTopicRequest{}}};
        case 0x0C:
            if (auto topic = makeIfAll<E::QaSelectTopic>(f.u8At(7))) return {E{*topic}};
            return {};
        default:
            break;
    }
    const auto value = f.u8At(6);
    if (!value) return {};
    switch (*key) {
        case 0x02:
            return {E{E::RecordingStatus{*value}}};
        case 0x06:
            return {E{E::RecordingLanguage{*value}}};
        case 0x09:
            return {E{E::SupportStream{*value}}};
        case 0x0B:
            return {E{E::QaSelectLabel{*value, f.utf8TailOrEmpty(7)}}};
        case 0x0D:
            return {E{E::QaReQuestion{*value}}};
        default:
            return {};
    }
}

}  // namespace qzble

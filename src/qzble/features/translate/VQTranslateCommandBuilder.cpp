#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

#include "qzble/model/detail/FrameBytes.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kTranslateCommand = 0x16;
}  // namespace

std::vector<TranslateEvent> VQTranslateCommandBuilder::parseResponse(ByteView frame) {
    using namespace detail;
    if (frame.size() < 6 || frame[0] != kExtendedHeader || frame[4] != kTranslateCommand) return {};
    switch (frame[5]) {
        case 0x01:
            return {TranslateEvent{TranslateEvent::RequestLangTypes{}}};
        case 0x02:
            if (frame.size() < 8) return {};
            return {TranslateEvent{TranslateEvent::ReceiveLang{u8At(frame, 6), u8At(frame, 7)}}};
        case 0x03:
            if (frame.size() < 7) return {};
            return {TranslateEvent{TranslateEvent::TtsResult{u8At(frame, 6)}}};
        case 0x05:
            if (frame.size() < 7) return {};
            return {TranslateEvent{TranslateEvent::TtsSupportCheck{u8At(frame, 6)}}};
        default:
            return {};
    }
}

}  // namespace qzble

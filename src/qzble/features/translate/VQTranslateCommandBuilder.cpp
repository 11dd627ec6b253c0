#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kTranslateCommand = 0x16;
}  // namespace

std::vector<TranslateEvent> VQTranslateCommandBuilder::parseResponse(ByteView frame) {
    using E = TranslateEvent;
    const auto key = frame::extendedKey(frame, kTranslateCommand);
    if (!key) return {};
    const ByteReader f(frame);
    const auto one = [](auto event) -> std::vector<E> {
        if (!event) return {};
        return {E{*event}};
    };
    switch (*key) {
        case 0x01:
            return {E{E::RequestLangTypes{}}};
        case 0x02:
            return one(makeIfAll<E::ReceiveLang>(f.u8At(6), f.u8At(7)));
        case 0x03:
            return one(makeIfAll<E::TtsResult>(f.u8At(6)));
        case 0x05:
            return one(makeIfAll<E::TtsSupportCheck>(f.u8At(6)));
        default:
            return {};
    }
}

}  // namespace qzble

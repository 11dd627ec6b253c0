#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kAigcCommand = 0x11;
}  // namespace

std::vector<AIGCEvent> AIGCCommandBuilder::parseResponse(ByteView frame) {
    using E = AIGCEvent;
    const auto key = frame::extendedKey(frame, kAigcCommand);
    if (!key) return {};
    const ByteReader f(frame);
    const auto one = [](auto event) -> std::vector<E> {
        if (!event) return {};
        return {E{*event}};
    };
    switch (*key) {
        case 0x01:
            // Byte 7 is reserved by the device.
            return one(makeIfAll<E::RecordStatus>(f.u8At(6), f.be16At(8)));
        case 0x03:
            return {E{E::RequestForegroundStatus{}}};
        case 0x04:
            return {E{E::RequestCurrentStyle{}}};
        case 0x05:
            return one(makeIfAll<E::BuildRequest>(f.u8At(6)));
        default:
            return {};
    }
}

}  // namespace qzble

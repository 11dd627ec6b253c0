#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

#include "qzble/model/detail/FrameBytes.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kAigcCommand = 0x11;
}  // namespace

std::vector<AIGCEvent> AIGCCommandBuilder::parseResponse(ByteView frame) {
    using namespace detail;
    if (frame.size() < 6 || frame[0] != kExtendedHeader || frame[4] != kAigcCommand) return {};
    switch (frame[5]) {
        case 0x01:
            // Byte 7 is reserved by the device.
            if (frame.size() < 10) return {};
            return {AIGCEvent{AIGCEvent::RecordStatus{u8At(frame, 6), be16At(frame, 8)}}};
        case 0x03:
            return {AIGCEvent{AIGCEvent::RequestForegroundStatus{}}};
        case 0x04:
            return {AIGCEvent{AIGCEvent::RequestCurrentStyle{}}};
        case 0x05:
            if (frame.size() < 7) return {};
            return {AIGCEvent{AIGCEvent::BuildRequest{u8At(frame, 6)}}};
        default:
            return {};
    }
}

}  // namespace qzble

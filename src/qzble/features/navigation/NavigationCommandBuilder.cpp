#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

#include "qzble/model/detail/FrameBytes.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kNavigationCommand = 0x09;
constexpr std::uint8_t kImageTransferCommand = 0x17;
constexpr std::uint8_t kImageTransferKey = 0x04;
constexpr std::int64_t kUnknownSize = -1;
}  // namespace

std::vector<QZNavigationEvent> NavigationCommandBuilder::parseResponse(ByteView frame) {
    using namespace detail;
    using E = QZNavigationEvent;
    const std::size_t n = frame.size();
    if (n <= 5 || frame[0] != kExtendedHeader) return {};

    if (frame[4] == kNavigationCommand) {
        if (frame[5] == 0x02) return {E{E::NavigationEnded{}}};
        if (frame[5] == 0x01 && n != 6) {
            if (n >= 11) return {E{E::DeviceStatus{u8At(frame, 6), be16At(frame, 7), be16At(frame, 9)}}};
            return {E{E::DeviceStatus{u8At(frame, 6), kUnknownSize, kUnknownSize}}};
        }
        return {};
    }

    if (frame[4] == kImageTransferCommand && frame[5] == kImageTransferKey && n >= 8 && frame[6] == 0x00) {
        const std::uint8_t state = frame[7];
        if (state == 0 || state == 2) return {E{E::ImageTransfer{state, std::nullopt, std::nullopt}}};
        if (state == 1 && n > 8) return {E{E::ImageTransfer{1, u8At(frame, 8), utf8TailOrEmpty(frame, 9)}}};
    }
    return {};
}

}  // namespace qzble

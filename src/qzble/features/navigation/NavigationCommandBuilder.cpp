#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kNavigationCommand = 0x09;
constexpr std::uint8_t kImageTransferCommand = 0x17;
constexpr std::uint8_t kImageTransferKey = 0x04;
constexpr std::int64_t kUnknownSize = -1;
}  // namespace

std::vector<QZNavigationEvent> NavigationCommandBuilder::parseResponse(ByteView frame) {
    using E = QZNavigationEvent;
    const ByteReader f(frame);

    if (const auto key = frame::extendedKey(frame, kNavigationCommand)) {
        if (*key == 0x02) return {E{E::NavigationEnded{}}};
        const auto mode = f.u8At(6);
        if (*key != 0x01 || !mode) return {};
        const auto width = f.be16At(7);
        const auto height = f.be16At(9);
        if (width && height) return {E{E::DeviceStatus{*mode, *width, *height}}};
        return {E{E::DeviceStatus{*mode, kUnknownSize, kUnknownSize}}};
    }

    if (frame::extendedKey(frame, kImageTransferCommand) == kImageTransferKey && f.byteIs(6, 0x00)) {
        const auto state = f.u8At(7);
        if (state == 0 || state == 2) return {E{E::ImageTransfer{*state, std::nullopt, std::nullopt}}};
        const auto count = f.u8At(8);
        if (state == 1 && count) return {E{E::ImageTransfer{1, *count, f.utf8TailOrEmpty(9)}}};
    }
    return {};
}

}  // namespace qzble

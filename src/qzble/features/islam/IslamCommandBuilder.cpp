#include "qzble/features/islam/IslamCommandBuilder.hpp"

#include "qzble/model/detail/FrameBytes.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kIslamCommand = 0x06;
constexpr std::int64_t kRosaryYearBase = 2000;
}  // namespace

std::vector<QZIslamEvent> IslamCommandBuilder::parseResponse(ByteView frame) {
    using namespace detail;
    using E = QZIslamEvent;
    if (frame.size() < 6 || frame[0] != kExtendedHeader || frame[4] != kIslamCommand) return {};
    switch (frame[5]) {
        case 0x02:
            return {E{E::RequestKaabaInfo{}}};
        case 0x05:
            if (frame.size() < 11) return {};
            return {E{E::RosaryData{kRosaryYearBase + u8At(frame, 6), u8At(frame, 7), u8At(frame, 8),
                                    be16At(frame, 9)}}};
        case 0x06:
            if (frame.size() < 11) return {};
            return {E{E::QuranRequest{u8At(frame, 6), be16At(frame, 7), u8At(frame, 9), u8At(frame, 10)}}};
        case 0x09:
            if (frame.size() < 7) return {};
            return {E{E::ScenesRequest{u8At(frame, 6)}}};
        case 0x0B:
            if (frame.size() < 12) return {};
            return {E{E::PrayRequest{u8At(frame, 6), u8At(frame, 7), be16At(frame, 8), u8At(frame, 10),
                                     u8At(frame, 11)}}};
        case 0x0E:
            if (frame.size() < 8) return {};
            return {E{E::AudioBroadcast{u8At(frame, 6), u8At(frame, 7)}}};
        default:
            return {};
    }
}

}  // namespace qzble

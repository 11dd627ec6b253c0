#include "qzble/features/islam/IslamCommandBuilder.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kIslamCommand = 0x06;
constexpr std::int64_t kRosaryYearBase = 2000;
}  // namespace

std::vector<QZIslamEvent> IslamCommandBuilder::parseResponse(ByteView frame) {
    using E = QZIslamEvent;
    const auto key = frame::extendedKey(frame, kIslamCommand);
    if (!key) return {};
    const ByteReader f(frame);
    const auto one = [](auto event) -> std::vector<E> {
        if (!event) return {};
        return {E{*event}};
    };
    switch (*key) {
        case 0x02:
            return {E{E::RequestKaabaInfo{}}};
        case 0x05: {
            auto rosary = makeIfAll<E::RosaryData>(f.u8At(6), f.u8At(7), f.u8At(8), f.be16At(9));
            if (rosary) rosary->year += kRosaryYearBase;
            return one(rosary);
        }
        case 0x06:
            return one(makeIfAll<E::QuranRequest>(f.u8At(6), f.be16At(7), f.u8At(9), f.u8At(10)));
        case 0x09:
            return one(makeIfAll<E::ScenesRequest>(f.u8At(6)));
        case 0x0B:
            return one(makeIfAll<E::PrayRequest>(f.u8At(6), f.u8At(7), f.be16At(8), f.u8At(10), f.u8At(11)));
        case 0x0E:
            return one(makeIfAll<E::AudioBroadcast>(f.u8At(6), f.u8At(7)));
        default:
            return {};
    }
}

}  // namespace qzble

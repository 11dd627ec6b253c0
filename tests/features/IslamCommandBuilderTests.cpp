#include "qzble/features/islam/IslamCommandBuilder.hpp"

#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using E = QZIslamEvent;

TEST(IslamCommandBuilder, DecodesReligiousPracticeRequests) {
    const std::vector<testing::DecoderRow<E>> rows = {
        {"kaaba request", hexFrame("EA 00 03 00 06 02"), {E{E::RequestKaabaInfo{}}}},
        {"rosary data", hexFrame("EA 00 08 00 06 05 18 03 0D 00 21"), {E{E::RosaryData{2024, 3, 13, 33}}}},
        {"rosary data of 10 bytes", hexFrame("EA 00 07 00 06 05 18 03 0D 00"), {}},
        {"quran request", hexFrame("EA 00 08 00 06 06 02 01 2C 03 01"), {E{E::QuranRequest{2, 300, 3, 1}}}},
        {"quran request of 10 bytes", hexFrame("EA 00 07 00 06 06 02 01 2C 03"), {}},
        {"scenes request", hexFrame("EA 00 04 00 06 09 04"), {E{E::ScenesRequest{4}}}},
        {"scenes request without segment", hexFrame("EA 00 03 00 06 09"), {}},
        {"pray request", hexFrame("EA 00 09 00 06 0B 01 02 FF FF 03 00"), {E{E::PrayRequest{1, 2, 65535, 3, 0}}}},
        {"pray request of 11 bytes", hexFrame("EA 00 08 00 06 0B 01 02 00 07 03"), {}},
        {"audio broadcast", hexFrame("EA 00 05 00 06 0E 01 00"), {E{E::AudioBroadcast{1, 0}}}},
        {"audio broadcast of 7 bytes", hexFrame("EA 00 04 00 06 0E 01"), {}},
        {"worship times key of the phone", hexFrame("EA 00 03 00 06 01"), {}},
        {"other command", hexFrame("EA 00 03 00 07 02"), {}},
        {"standard frame", hexFrame("AB 00 03 00 06 02"), {}},
        {"no key", hexFrame("EA 00 02 00 06"), {}},
    };
    testing::expectDecodes(rows, [](const Bytes& frame) { return IslamCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble

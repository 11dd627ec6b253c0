/*
 * Builds extended commands on feature command 0x06, one key byte per operation, and decodes the
 * device's 0x06 frames into QZIslamEvent values. Numeric fields are range-checked as they are
 * written and text goes through encodable and appendCountedText; frames that carry text pass
 * Packets::whenLong, fixed-size ones Packets::never. parseResponse reads fields at fixed offsets
 * from byte 6 on and returns an empty list for another command, an unknown key or a frame whose
 * fields makeIfAll cannot all build.
 */
#include "qzble/features/islam/IslamCommandBuilder.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

using namespace features;

namespace {

constexpr std::uint8_t kIslamCommand = 0x06;
constexpr std::int64_t kRosaryYearBase = 2000;
constexpr std::size_t kWorshipTimes = 5;
// 15359 minutes is 255:59, the last time whose hour still fits the one hour byte.
constexpr std::int64_t kMaxWorshipMinutes = 255 * 60 + 59;

BLECommand religion(std::uint8_t key, const ByteWriter& payload, Packets packets) {
    return featureCommand(kIslamCommand, key, payload.bytes(), packets);
}

BLECommand titleFrame(std::uint8_t key, const std::string& title) {
    ByteWriter out;
    appendCountedText(out, encodable(title), "title");
    return religion(key, out, Packets::whenLong);
}

}  // namespace

BLECommand IslamCommandBuilder::syncWorshipTimes(const std::vector<IslamWorshipTime>& times,
                                                 std::int64_t dayOffset) const {
    if (times.size() != kWorshipTimes)
        refuse("worship times", "must be exactly 5, not " + std::to_string(times.size()));
    ByteWriter out;
    std::uint8_t ringMask = 0;
    // Each time becomes an hour byte and a minute byte, e.g. 330 minutes gives 05 1E; bit i of
    // ringMask marks times[i] as ringing, so the five flags fit one byte.
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto minutes = times[i].minutes;
        if (minutes < 0 || minutes > kMaxWorshipMinutes)
            refuse("worship time", "out of range 0-15359 minutes: " + std::to_string(minutes));
        out.appendU8(static_cast<std::uint8_t>(minutes / 60))
            .appendU8(static_cast<std::uint8_t>(minutes % 60));
        if (times[i].needRing) ringMask |= static_cast<std::uint8_t>(1u << i);
    }
    // The payload is therefore 12 bytes: five hour-minute pairs, the mask and the checked day
    // offset.
    out.appendU8(ringMask).appendU8(checkedByte(dayOffset, "day offset"));
    return religion(0x01, out, Packets::never);
}

BLECommand IslamCommandBuilder::syncKaaba(std::int64_t direction, std::int64_t distance) const {
    ByteWriter out;
    // Direction is checked to 16 bits, while distance keeps only its low 32 bits.
    out.appendU16(checkedU16(direction, "Kaaba direction")).appendU32(static_cast<std::uint32_t>(distance));
    return religion(0x03, out, Packets::never);
}

BLECommand IslamCommandBuilder::getRosaryCount() const {
    return religion(0x04, ByteWriter(), Packets::never);
}

BLECommand IslamCommandBuilder::sendQuranContent(const std::string& content, std::int64_t sura,
                                                 std::int64_t aya, std::int64_t idNum, bool needTitle,
                                                 bool isLast) const {
    ByteWriter out;
    out.appendU8(checkedByte(sura, "sura"))
        .appendU16(checkedU16(aya, "aya"))
        .appendU8(checkedByte(idNum, "id number"))
        .appendU8(flag(needTitle))
        .appendU8(flag(isLast));
    appendCountedText(out, encodable(content), "Quran content");
    return religion(0x07, out, Packets::whenLong);
}

BLECommand IslamCommandBuilder::sendQuranTitle(const std::string& title) const {
    return titleFrame(0x08, title);
}

BLECommand IslamCommandBuilder::sendScenesTitles(const std::vector<std::string>& titles,
                                                 std::int64_t directoryNum, std::int64_t flag) const {
    ByteWriter out;
    // The parameter `flag` hides the helper features::flag in this method, so here it is the
    // checked scene-flag byte; sendPrayContent names the helper in full.
    out.appendU8(checkedByte(directoryNum, "directory number")).appendU8(checkedByte(flag, "scene flag"));
    for (const auto& title : titles) appendCountedText(out, encodable(title), "scene title");
    return religion(0x0A, out, Packets::whenLong);
}

BLECommand IslamCommandBuilder::sendPrayContent(const std::string& content, std::int64_t scene,
                                                std::int64_t sura, std::int64_t aya, std::int64_t idNum,
                                                bool needTitle, bool isLast) const {
    ByteWriter out;
    out.appendU8(checkedByte(scene, "scene"))
        .appendU8(checkedByte(sura, "sura"))
        .appendU16(checkedU16(aya, "aya"))
        .appendU8(checkedByte(idNum, "id number"))
        .appendU8(features::flag(needTitle))
        .appendU8(features::flag(isLast));
    appendCountedText(out, encodable(content), "prayer content");
    return religion(0x0C, out, Packets::whenLong);
}

BLECommand IslamCommandBuilder::sendPrayTitle(const std::string& title) const {
    return titleFrame(0x0D, title);
}

BLECommand IslamCommandBuilder::sendQuranPlayback(std::int64_t state) const {
    return religion(0x0F, ByteWriter().appendU8(checkedByte(state, "playback state")), Packets::never);
}

std::vector<QZIslamEvent> IslamCommandBuilder::parseResponse(ByteView frame) {
    using E = QZIslamEvent;
    // Without a key from frame::extendedKey for command 0x06 the frame yields no events.
    const auto key = frame::extendedKey(frame, kIslamCommand);
    if (!key) return {};
    const ByteReader f(frame);
    switch (*key) {
        case 0x02:
            return {E{E::RequestKaabaInfo{}}};
        case 0x05: {
            auto rosary = makeIfAll<E::RosaryData>(f.u8At(6), f.u8At(7), f.u8At(8), f.be16At(9));
            // The year arrives as an offset from kRosaryYearBase and is made whole only when every
            // field was read.
            if (rosary) rosary->year += kRosaryYearBase;
            return eventsOf<E>(rosary);
        }
        case 0x06:
            return eventsOf<E>(makeIfAll<E::QuranRequest>(f.u8At(6), f.be16At(7), f.u8At(9), f.u8At(10)));
        case 0x09:
            return eventsOf<E>(makeIfAll<E::ScenesRequest>(f.u8At(6)));
        case 0x0B:
            return eventsOf<E>(
                makeIfAll<E::PrayRequest>(f.u8At(6), f.u8At(7), f.be16At(8), f.u8At(10), f.u8At(11)));
        case 0x0E:
            return eventsOf<E>(makeIfAll<E::AudioBroadcast>(f.u8At(6), f.u8At(7)));
        default:
            return {};
    }
}

}  // namespace qzble

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZIslamEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One daily worship time: minutes after midnight and whether its reminder ringtone plays.
struct IslamWorshipTime {
    std::int64_t minutes = 0;
    bool needRing = false;
    friend bool operator==(const IslamWorshipTime&, const IslamWorshipTime&) = default;
};

/// Commands and device frames of the religious-practice features (extended command 0x06). No
/// command expects an answer; text frames longer than one packet are cut into packets, texts are
/// sent whole with their byte count. A value outside its field's range is refused with
/// `protocolInvalid` and no frame is built.
struct IslamCommandBuilder {
    /// Exactly five times (minutes 0-15359), the ring mask (entry 0 in bit 0) and the day offset.
    BLECommand syncWorshipTimes(const std::vector<IslamWorshipTime>& times, std::int64_t dayOffset) const;
    /// Distance is sent as its low 32 bits.
    BLECommand syncKaaba(std::int64_t direction, std::int64_t distance) const;
    BLECommand getRosaryCount() const;
    BLECommand sendQuranContent(const std::string& content, std::int64_t sura, std::int64_t aya,
                                std::int64_t idNum, bool needTitle, bool isLast) const;
    BLECommand sendQuranTitle(const std::string& title) const;
    BLECommand sendScenesTitles(const std::vector<std::string>& titles, std::int64_t directoryNum,
                                std::int64_t flag) const;
    BLECommand sendPrayContent(const std::string& content, std::int64_t scene, std::int64_t sura,
                               std::int64_t aya, std::int64_t idNum, bool needTitle, bool isLast) const;
    BLECommand sendPrayTitle(const std::string& title) const;
    BLECommand sendQuranPlayback(std::int64_t state) const;

    /// Decodes one inbound frame; an empty list for anything that is not a religious-practice request.
    static std::vector<QZIslamEvent> parseResponse(ByteView frame);
};

}  // namespace qzble

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/features/aimusic/AIMusicEvent.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One music category offered to the device.
struct AIMusicClassifyItem {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const AIMusicClassifyItem&, const AIMusicClassifyItem&) = default;
};

/// Commands and device frames of AI music (extended command 0x05, keys 0x0F to 0x13). No command
/// expects an answer; frames longer than one packet are cut into packets. Names are shown as
/// their first 15 user-perceived characters followed by "..." when longer (the cut flag then is
/// 1). A value outside its field's range is refused with `protocolInvalid`.
struct AIMusicCommandBuilder {
    /// Item count, then per item its id (two bytes), shown name and "|". A name containing "|"
    /// is refused: it would forge entries in the device's list. At most 255 items.
    BLECommand sendClassifyIDsNames(const std::vector<AIMusicClassifyItem>& items) const;
    /// Sends `state` before `mainId`, as the device reads them.
    BLECommand sendPlayAudio(std::int64_t mainId, std::int64_t state, std::int64_t subId, std::int64_t songId,
                             const std::string& songName) const;
    /// The shown name follows only when `result` is 0.
    BLECommand sendAudioInfo(const std::string& name, std::int64_t result, std::int64_t state) const;
    /// The shown name when `result` is 0, else one zero byte.
    BLECommand sendAudioGPTResult(std::int64_t result, const std::string& audioName) const;
    BLECommand syncSearchSwitch(bool on) const;

    /// The name as the device shows it: at most 15 characters, else 15 and "...".
    static std::string shownName(const std::string& name);

    /// Decodes one inbound frame; an empty list for anything that is not an AI-music request.
    static std::vector<AIMusicEvent> parseResponse(ByteView frame);
};

}  // namespace qzble

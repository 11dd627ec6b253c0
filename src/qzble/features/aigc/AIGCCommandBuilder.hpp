#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/AIGCEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the generated-content feature (extended command 0x11). No
/// command expects an answer; frames longer than one packet are cut into packets; texts are sent
/// whole. A value outside its field's range is refused with `protocolInvalid`.
struct AIGCCommandBuilder {
    BLECommand sendContentResult(std::int64_t state, std::int64_t pack, std::int64_t ellipsis,
                                 const std::string& content) const;
    /// The over-length flag is set when the result has at least `maxLength` UTF-16 units.
    BLECommand sendSpeakText(std::int64_t resultCode, std::int64_t runCode, const std::string& result,
                             std::int64_t maxLength) const;
    BLECommand syncForegroundStatus(std::int64_t status) const;
    BLECommand syncStyle(const std::string& style, std::int64_t clean) const;
    BLECommand sendAIGCResult(std::int64_t result) const;
    BLECommand sendAIGCTransferState(std::int64_t state, std::int64_t error) const;

    /// Decodes one inbound frame; an empty list for anything that is not a generated-content request.
    static std::vector<AIGCEvent> parseResponse(ByteView frame);
};

}  // namespace qzble

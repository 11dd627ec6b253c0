#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/TranslateEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the translation feature (extended command 0x16, and 0x17 key
/// 0x01 for the question text). No command expects an answer; frames longer than one packet are
/// cut into packets. A value outside its field's range is refused with `protocolInvalid`.
struct VQTranslateCommandBuilder {
    /// Each entry is the id (0-255) and the name followed by ",", up to the shorter list. A name
    /// that contains "," is refused: it would forge entries in the device's list.
    BLECommand sendLangTypes(const std::vector<std::int64_t>& ids,
                             const std::vector<std::string>& langNames) const;
    BLECommand sendTranslatedResult(const std::string& text, bool isComplete, bool isFinished,
                                    bool tailed) const;
    /// Codes clamped; the over-length byte is 1 from 300 UTF-16 units on, else `overLength` clamped.
    BLECommand sendStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                                const std::string& content) const;
    /// As `sendStreamResult` on 0x17 key 0x01, long from 30 UTF-16 units on.
    BLECommand sendQuestionStreamResult(std::int64_t code, std::int64_t completeCode, std::int64_t overLength,
                                        const std::string& content) const;
    BLECommand sendTTSEnd() const;
    BLECommand sendTTSLangType(std::uint8_t lang, bool isSupported) const;

    /// Decodes one inbound frame; an empty list for anything that is not a translation request.
    static std::vector<TranslateEvent> parseResponse(ByteView frame);
};

}  // namespace qzble

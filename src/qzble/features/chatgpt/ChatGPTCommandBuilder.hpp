#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/ChatGPTEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class Calendar;
class TimeZone;

/// Commands and device frames of the chat assistant (extended command 0x05, keys 0x01 to 0x0E).
/// No command expects an answer; frames longer than one packet are cut into packets. Texts are
/// sent whole: the over-length flags only tell the device that a text is long. A value outside its
/// field's range is refused with `protocolInvalid` (fields the device reads clamped say so).
struct ChatGPTCommandBuilder {
    BLECommand sendMessageCount(std::int64_t count) const;
    BLECommand sendASR(std::int64_t status, const std::string& text, bool beyond) const;
    BLECommand sendAnswer(std::int64_t status, const std::string& text, bool beyond) const;
    /// A to-do entry dated by the minute of `timestamp` (seconds since 1970) in `timeZone`; only
    /// the years 2000 to 2255 can be sent.
    BLECommand sendMemorandum(std::int64_t id, const std::string& title, double timestamp,
                              const std::string& content, bool beyondTitle, bool beyondContent,
                              const Calendar& calendar, const TimeZone& timeZone) const;
    BLECommand sendEmptyMemorandum() const;
    /// Shares its key with `sendQuestion` and `sendASRStreaming`.
    BLECommand sendAreaType(std::int64_t type) const;
    /// Code and complete code are clamped; the over-length byte is 1 from 30 UTF-16 units on,
    /// else `overLength` clamped.
    BLECommand sendQuestion(std::int64_t code, const std::string& content, std::int64_t completeCode,
                            std::int64_t overLength) const;
    /// The status (0 to 255) after two zero bytes; the packet number and the ellipsis flag are
    /// not sent, as the device expects.
    BLECommand sendASRStreaming(std::int64_t status, std::int64_t pack, bool ellipsis,
                                const std::string& text) const;
    BLECommand sendAnswerStreaming(std::int64_t status, const std::string& text, bool beyond) const;
    /// As `sendQuestion`, long from 300 UTF-16 units on.
    BLECommand sendResult(std::int64_t code, const std::string& content, std::int64_t completeCode,
                          std::int64_t overLength) const;
    BLECommand sendQAType(std::int64_t type, std::int64_t lang, const std::string& selectContent) const;
    /// Over-length flag set when the title has more than 300 UTF-8 bytes.
    BLECommand sendHealthQATitle(std::int64_t first, const std::string& title) const;
    /// The id is clamped; over-length flag set when the content has more than 300 UTF-8 bytes.
    BLECommand sendTemplateQuestion(std::int64_t id, const std::string& content) const;

    /// Decodes one inbound frame; an empty list for anything that is not an assistant request.
    static std::vector<ChatGPTEvent> parseResponse(ByteView frame);
};

}  // namespace qzble

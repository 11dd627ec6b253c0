/*
 * Builds the chat-assistant commands as extended frames with command 0x05, one key per command,
 * each cut into packets only when long. Two helpers share the layouts used by several keys:
 * status-and-text, and coded content whose over-length byte is forced once the text reaches a
 * threshold. Texts pass through `encodable` first, so invalid UTF-8 goes out as an empty text with
 * length 0. `parseResponse` runs the other way, mapping an inbound assistant frame's key and value
 * bytes to events.
 */
#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

#include <cmath>
#include <string>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/Calendar.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace features;

namespace {

// Used both to build every outgoing frame and to recognise inbound assistant frames in
// `parseResponse`.
constexpr std::uint8_t kAssistantCommand = 0x05;
// UTF-16 unit counts at which `codedContent` writes 1 as the over-length byte, whatever the caller
// passed.
constexpr std::size_t kQuestionLongUnits = 30;
constexpr std::size_t kResultLongUnits = 300;
// A UTF-8 byte count, unlike the two limits above; the flag is set only when a text has strictly
// more bytes than this.
constexpr std::size_t kTitleLongBytes = 300;
// The year is sent as an offset from this base in one checked byte, so only 2000 to 2255 pass.
constexpr std::int64_t kYearBase = 2000;

BLECommand assistant(std::uint8_t key, const ByteWriter& payload) {
    return featureCommand(kAssistantCommand, key, payload.bytes(), Packets::whenLong);
}

/// Status, text length, flag, text: the layout of recognised speech and of answers.
BLECommand statusText(std::uint8_t key, std::int64_t status, const std::string& text, bool beyond) {
    // The length field and the bytes both come from `body`, so an invalid text yields length 0
    // with nothing after it.
    const auto body = encodable(text);
    ByteWriter out;
    // The status is refused outside 0 to 255 rather than clamped.
    out.appendU8(checkedByte(status, "assistant status"))
        .appendU16(textByteCount(body, "assistant text"))
        .appendU8(flag(beyond))
        .appendUtf8(body);
    return assistant(key, out);
}

/// Code, complete code, over-length byte, counted content: questions and results.
BLECommand codedContent(std::uint8_t key, std::int64_t code, const std::string& content,
                        std::int64_t completeCode, std::int64_t overLength, std::size_t longUnits) {
    const auto body = encodable(content);
    // A question of 30 UTF-16 units gets 1 here even if `overLength` is 0; at 29 units, an
    // `overLength` of 500 is clamped into a byte instead.
    const std::uint8_t over = utf16Length(body) >= longUnits ? 0x01 : clampedByte(overLength);
    ByteWriter out;
    out.appendU8(clampedByte(code)).appendU8(clampedByte(completeCode)).appendU8(over);
    appendCountedText(out, body, "assistant content");
    return assistant(key, out);
}

}  // namespace

BLECommand ChatGPTCommandBuilder::sendMessageCount(std::int64_t count) const {
    return assistant(0x01, ByteWriter().appendU8(checkedByte(count, "message count")));
}

BLECommand ChatGPTCommandBuilder::sendASR(std::int64_t status, const std::string& text, bool beyond) const {
    return statusText(0x03, status, text, beyond);
}

BLECommand ChatGPTCommandBuilder::sendAnswer(std::int64_t status, const std::string& text,
                                             bool beyond) const {
    return statusText(0x04, status, text, beyond);
}

BLECommand ChatGPTCommandBuilder::sendMemorandum(std::int64_t id, const std::string& title, double timestamp,
                                                 const std::string& content, bool beyondTitle,
                                                 bool beyondContent, const Calendar& calendar,
                                                 const TimeZone& timeZone) const {
    (void)calendar;  // the Gregorian calendar; only its zone would differ, and the given zone replaces it
    // NaN and infinities fail `isfinite`, so they are refused together with out-of-range values
    // and with any second `instantFromSeconds` rejects.
    std::optional<std::chrono::system_clock::time_point> instant;
    if (std::isfinite(timestamp) && std::abs(timestamp) < 9.0e12)
        instant = Calendar::instantFromSeconds(static_cast<std::int64_t>(std::floor(timestamp)));
    if (!instant) refuse("memorandum timestamp", "out of range: " + std::to_string(timestamp));
    // Components come from a calendar built on `timeZone` alone; the `calendar` argument plays no
    // part.
    const auto local = Calendar(timeZone).components(*instant);
    const auto titleBytes = encodable(title);
    const auto contentBytes = encodable(content);
    ByteWriter out;
    // A local year of 2024 is sent as 24; 1999 gives -1 and is refused. Month, day, hour and
    // minute are cast without a check.
    out.appendU16(checkedU16(id, "memorandum id"))
        .appendU8(checkedByte(local.year - kYearBase, "memorandum year - 2000"))
        .appendU8(static_cast<std::uint8_t>(local.month))
        .appendU8(static_cast<std::uint8_t>(local.day))
        .appendU8(static_cast<std::uint8_t>(local.hour))
        .appendU8(static_cast<std::uint8_t>(local.minute))
        .appendU16(textByteCount(titleBytes, "memorandum title"))
        .appendU8(flag(beyondTitle))
        .appendUtf8(titleBytes)
        .appendU16(textByteCount(contentBytes, "memorandum content"))
        .appendU8(flag(beyondContent))
        .appendUtf8(contentBytes);
    return assistant(0x05, out);
}

BLECommand ChatGPTCommandBuilder::sendEmptyMemorandum() const {
    // Key 0x06 with a single zero byte clears the device's entries, as `GPTService::clearTodo`
    // uses it.
    return assistant(0x06, ByteWriter().appendU8(0x00));
}

BLECommand ChatGPTCommandBuilder::sendAreaType(std::int64_t type) const {
    return assistant(0x07, ByteWriter().appendU8(checkedByte(type, "area type")));
}

BLECommand ChatGPTCommandBuilder::sendQuestion(std::int64_t code, const std::string& content,
                                               std::int64_t completeCode, std::int64_t overLength) const {
    // Key 0x07 is also used by `sendAreaType` and `sendASRStreaming`, so only the payload layout
    // tells these frames apart.
    return codedContent(0x07, code, content, completeCode, overLength, kQuestionLongUnits);
}

BLECommand ChatGPTCommandBuilder::sendASRStreaming(std::int64_t status, std::int64_t pack, bool ellipsis,
                                                   const std::string& text) const {
    (void)pack;
    (void)ellipsis;
    const auto body = encodable(text);
    ByteWriter out;
    // `pack` and `ellipsis` never reach the wire.
    out.appendU8(0x00).appendU8(0x00).appendU8(checkedByte(status, "streaming status"));
    appendCountedText(out, body, "streaming text");
    return assistant(0x07, out);
}

BLECommand ChatGPTCommandBuilder::sendAnswerStreaming(std::int64_t status, const std::string& text,
                                                      bool beyond) const {
    const auto body = encodable(text);
    ByteWriter out;
    // Unlike `sendASR`, the status takes two bytes here, so values up to 65,535 pass.
    out.appendU16(checkedU16(status, "streaming status")).appendU8(flag(beyond));
    appendCountedText(out, body, "streaming answer");
    return assistant(0x08, out);
}

BLECommand ChatGPTCommandBuilder::sendResult(std::int64_t code, const std::string& content,
                                             std::int64_t completeCode, std::int64_t overLength) const {
    return codedContent(0x08, code, content, completeCode, overLength, kResultLongUnits);
}

BLECommand ChatGPTCommandBuilder::sendQAType(std::int64_t type, std::int64_t lang,
                                             const std::string& selectContent) const {
    ByteWriter out;
    // The selected content has no length prefix and runs to the end of the frame.
    out.appendU8(checkedByte(type, "question type"))
        .appendU8(checkedByte(lang, "question language"))
        .appendUtf8(encodable(selectContent));
    return assistant(0x0A, out);
}

BLECommand ChatGPTCommandBuilder::sendHealthQATitle(std::int64_t first, const std::string& title) const {
    const auto body = encodable(title);
    ByteWriter out;
    // A title of 301 UTF-8 bytes sets the flag; exactly 300 does not.
    out.appendU8(checkedByte(first, "health question"))
        .appendU8(0x00)
        .appendU8(flag(body.size() > kTitleLongBytes))
        .appendUtf8(body);
    return assistant(0x0C, out);
}

BLECommand ChatGPTCommandBuilder::sendTemplateQuestion(std::int64_t id, const std::string& content) const {
    const auto body = encodable(content);
    ByteWriter out;
    // The first byte is fixed at 0x01 here, where `sendHealthQATitle` takes it from `first`; the
    // id is clamped, not refused.
    out.appendU8(0x01)
        .appendU8(clampedByte(id))
        .appendU8(flag(body.size() > kTitleLongBytes))
        .appendUtf8(body);
    return assistant(0x0C, out);
}

std::vector<ChatGPTEvent> ChatGPTCommandBuilder::parseResponse(ByteView frame) {
    using E = ChatGPTEvent;
    // Frames that carry another command, or no key, yield no key and so no events.
    const auto key = frame::extendedKey(frame, kAssistantCommand);
    if (!key) return {};
    const ByteReader f(frame);
    // These keys carry no value byte at offset 6; 0x0C reads its topic at offset 7 and yields
    // nothing when the frame is too short.
    switch (*key) {
        case 0x01:
            return {E{E::RequestMessageCount{}}};
        case 0x0E:
            return {E{E::QaTopicRequest{}}};
        case 0x0C:
            return eventsOf<E>(makeIfAll<E::QaSelectTopic>(f.u8At(7)));
        default:
            break;
    }
    // Every remaining key needs the byte at offset 6, so a frame ending before it yields an empty
    // list.
    const auto value = f.u8At(6);
    if (!value) return {};
    switch (*key) {
        case 0x02:
            return {E{E::RecordingStatus{*value}}};
        case 0x06:
            return {E{E::RecordingLanguage{*value}}};
        case 0x09:
            return {E{E::SupportStream{*value}}};
        case 0x0B:
            // The label text is everything from offset 7 on, empty when the frame ends at the
            // value byte.
            return {E{E::QaSelectLabel{*value, f.utf8TailOrEmpty(7)}}};
        case 0x0D:
            return {E{E::QaReQuestion{*value}}};
        // Unknown keys are ignored rather than reported.
        default:
            return {};
    }
}

}  // namespace qzble

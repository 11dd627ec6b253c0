/*
 * Encodes the translation feature's outgoing commands and decodes its incoming requests. Every
 * outgoing command goes through translation(), which makes an extended frame cut into packets when
 * long. The two stream results share streamResult and differ only in command, key and the length
 * at which content counts as long. parseResponse reads only frames of command 0x16 and turns each
 * known key into at most one event.
 */
#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

#include <algorithm>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace features;

namespace {

constexpr std::uint8_t kTranslateCommand = 0x16;
constexpr std::uint8_t kQuestionCommand = 0x17;
constexpr char kLanguageSeparator = ',';
constexpr std::size_t kResultLongUnits = 300;
constexpr std::size_t kQuestionLongUnits = 30;

BLECommand translation(std::uint8_t command, std::uint8_t key, const ByteWriter& payload) {
    return featureCommand(command, key, payload.bytes(), Packets::whenLong);
}

BLECommand streamResult(std::uint8_t command, std::uint8_t key, std::int64_t code, std::int64_t completeCode,
                        std::int64_t overLength, const std::string& content, std::size_t longUnits) {
    const auto body = encodable(content);
    // The over-length byte is forced to 1 once the content reaches the threshold in UTF-16 units;
    // below it, the caller's value is clamped to a byte. With threshold 300, content of 300 units
    // and overLength 0 sends 1, while 299 units with overLength 7 sends 7.
    const std::uint8_t over = utf16Length(body) >= longUnits ? 0x01 : clampedByte(overLength);
    ByteWriter out;
    out.appendU8(clampedByte(code)).appendU8(clampedByte(completeCode)).appendU8(over);
    appendCountedText(out, body, "translation content");
    return translation(command, key, out);
}

}  // namespace

BLECommand VQTranslateCommandBuilder::sendLangTypes(const std::vector<std::int64_t>& ids,
                                                    const std::vector<std::string>& langNames) const {
    ByteWriter out;
    // Entries past the shorter list are dropped silently, and empty lists give an empty payload.
    const auto count = std::min(ids.size(), langNames.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = encodable(langNames[i]);
        if (name.find(kLanguageSeparator) != std::string_view::npos)
            refuse("language name", "contains the separator \",\": " + std::string(name));
        // Each entry is the id byte, the name bytes, then ','. Ids {1, 2} with names "en" and "fr"
        // give 01 e n , 02 f r ,. The id is checked rather than clamped, so 256 is refused.
        out.appendU8(checkedByte(ids[i], "language id")).appendUtf8(name).appendU8(kLanguageSeparator);
    }
    return translation(kTranslateCommand, 0x01, out);
}

BLECommand VQTranslateCommandBuilder::sendTranslatedResult(const std::string& text, bool isComplete,
                                                           bool isFinished, bool tailed) const {
    ByteWriter out;
    out.appendU8(flag(isComplete)).appendU8(flag(isFinished)).appendU8(flag(tailed));
    appendCountedText(out, encodable(text), "translated text");
    return translation(kTranslateCommand, 0x04, out);
}

BLECommand VQTranslateCommandBuilder::sendStreamResult(std::int64_t code, std::int64_t completeCode,
                                                       std::int64_t overLength,
                                                       const std::string& content) const {
    // Key 0x04 is shared with sendTranslatedResult on the same command.
    return streamResult(kTranslateCommand, 0x04, code, completeCode, overLength, content, kResultLongUnits);
}

BLECommand VQTranslateCommandBuilder::sendQuestionStreamResult(std::int64_t code, std::int64_t completeCode,
                                                               std::int64_t overLength,
                                                               const std::string& content) const {
    return streamResult(kQuestionCommand, 0x01, code, completeCode, overLength, content, kQuestionLongUnits);
}

BLECommand VQTranslateCommandBuilder::sendTTSEnd() const {
    return translation(kTranslateCommand, 0x03, ByteWriter().appendU8(0x01));
}

BLECommand VQTranslateCommandBuilder::sendTTSLangType(std::uint8_t lang, bool isSupported) const {
    return translation(kTranslateCommand, 0x05, ByteWriter().appendU8(lang).appendU8(flag(isSupported)));
}

std::vector<TranslateEvent> VQTranslateCommandBuilder::parseResponse(ByteView frame) {
    using E = TranslateEvent;
    // Frames of any other command, or with no extended key, give an empty list.
    const auto key = frame::extendedKey(frame, kTranslateCommand);
    if (!key) return {};
    const ByteReader f(frame);
    switch (*key) {
        case 0x01:
            return {E{E::RequestLangTypes{}}};
        case 0x02:
            // Key 0x01 reads no bytes, the language event is built from bytes 6 and 7, and keys
            // 0x03 and 0x05 use byte 6 alone. Key 0x04 and unknown keys give no event.
            return eventsOf<E>(makeIfAll<E::ReceiveLang>(f.u8At(6), f.u8At(7)));
        case 0x03:
            return eventsOf<E>(makeIfAll<E::TtsResult>(f.u8At(6)));
        case 0x05:
            return eventsOf<E>(makeIfAll<E::TtsSupportCheck>(f.u8At(6)));
        default:
            return {};
    }
}

}  // namespace qzble

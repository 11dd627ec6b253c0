/*
 * Encodes the AI-music commands and decodes the device's AI-music frames. Each send method writes
 * its fields into a ByteWriter in the device's order. checkedByte and checkedU16 check numbers
 * against their field's range, and music() wraps the payload in an extended command 0x05 frame
 * that is packetized when long. Names go through shownName, and isCut reports the same length test
 * as a flag. parseResponse first checks the extended key, then reads fields at fixed offsets.
 */
#include "qzble/features/aimusic/AIMusicCommandBuilder.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace features;

namespace {

constexpr std::uint8_t kMusicCommand = 0x05;
constexpr std::size_t kShownCharacters = 15;
constexpr std::string_view kEllipsis = "...";
constexpr char kSeparator = '|';
constexpr std::size_t kMaxItems = 255;

BLECommand music(std::uint8_t key, const ByteWriter& payload) {
    return featureCommand(kMusicCommand, key, payload.bytes(), Packets::whenLong);
}

// Uses the same text and the same 15-character bound as shownName, so the flag is 1 exactly when
// shownName appended "...". A 20-character name gives flag 1; one of exactly 15 gives 0.
bool isCut(const std::string& name) {
    return graphemeCount(encodable(name)) > kShownCharacters;
}

}  // namespace

std::string AIMusicCommandBuilder::shownName(const std::string& name) {
    const auto text = encodable(name);
    if (graphemeCount(text) <= kShownCharacters) return std::string(text);
    // For example, a 20-character name becomes its first 15 characters plus "...", 18 characters
    // in all.
    return graphemePrefix(text, kShownCharacters) + std::string(kEllipsis);
}

BLECommand AIMusicCommandBuilder::sendClassifyIDsNames(const std::vector<AIMusicClassifyItem>& items) const {
    // The item count is written as one byte, so 256 items would wrap to 0 and must be refused
    // first.
    if (items.size() > kMaxItems)
        refuse("category list", "too long: " + std::to_string(items.size()) + " items");
    ByteWriter out;
    out.appendU8(static_cast<std::uint8_t>(items.size()));
    for (const auto& item : items) {
        // The whole name is checked, so a "|" is refused even past the 15th character, where
        // shownName would have dropped it.
        if (encodable(item.name).find(kSeparator) != std::string_view::npos)
            refuse("category name", "contains the separator \"|\": " + item.name);
        // Every entry ends with "|", the last one included. Two items give: count 2, id, name,
        // "|", id, name, "|".
        out.appendU16(checkedU16(item.id, "category id"))
            .appendUtf8(shownName(item.name))
            .appendU8(kSeparator);
    }
    return music(0x0F, out);
}

BLECommand AIMusicCommandBuilder::sendPlayAudio(std::int64_t mainId, std::int64_t state, std::int64_t subId,
                                                std::int64_t songId, const std::string& songName) const {
    ByteWriter out;
    out.appendU8(checkedByte(state, "play state"))
        .appendU8(checkedByte(mainId, "main category id"))
        .appendU8(checkedByte(subId, "sub-category id"))
        .appendU16(checkedU16(songId, "song id"))
        .appendUtf8(shownName(songName));
    return music(0x10, out);
}

BLECommand AIMusicCommandBuilder::sendAudioInfo(const std::string& name, std::int64_t result,
                                                std::int64_t state) const {
    ByteWriter out;
    out.appendU8(checkedByte(state, "audio state"))
        .appendU8(checkedByte(result, "audio result"))
        .appendU8(flag(isCut(name)));
    // When result is not 0 the payload stops after three bytes, but the cut flag is still taken
    // from the name.
    if (result == 0) out.appendUtf8(shownName(name));
    return music(0x11, out);
}

BLECommand AIMusicCommandBuilder::sendAudioGPTResult(std::int64_t result,
                                                     const std::string& audioName) const {
    ByteWriter out;
    out.appendU8(checkedByte(result, "assistant result")).appendU8(flag(isCut(audioName)));
    if (result == 0) {
        out.appendUtf8(shownName(audioName));
    } else {
        // On failure one zero byte stands in for the name, so the payload always has at least
        // three bytes.
        out.appendU8(0x00);
    }
    return music(0x12, out);
}

BLECommand AIMusicCommandBuilder::syncSearchSwitch(bool on) const {
    return music(0x13, ByteWriter().appendU8(flag(on)));
}

std::vector<AIMusicEvent> AIMusicCommandBuilder::parseResponse(ByteView frame) {
    using E = AIMusicEvent;
    // extendedKey yields nothing for frames of any other command, which gives an empty list.
    const auto key = frame::extendedKey(frame, kMusicCommand);
    if (!key) return {};
    const ByteReader f(frame);
    switch (*key) {
        case 0x0F:
            return eventsOf<E>(makeIfAll<E::RequestSubCategoryList>(f.u8At(6)));
        case 0x10:
            // The sub-category is byte 6, the song id is bytes 7-8 read big-endian, and the
            // operation is byte 9.
            return eventsOf<E>(makeIfAll<E::PlayAudio>(f.u8At(6), f.be16At(7), f.u8At(9)));
        case 0x11:
            return eventsOf<E>(makeIfAll<E::PlayControl>(f.u8At(6)));
        case 0x13:
            // This case carries no data, so none of the frame's bytes are read.
            return {E{E::SearchSwitchRequest{}}};
        default:
            // Key 0x12 and any other key give no event.
            return {};
    }
}

}  // namespace qzble

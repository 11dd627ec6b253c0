/*
 * Builds the navigation commands under extended command 0x09 and the image-transfer and navi-state
 * commands under 0x17, and decodes the device's reports on both. Each builder writes a payload
 * with ByteWriter and wraps it through navigation or featureCommand; texts pass through encodable
 * first, and limited destinations are cut by whole characters with a flag byte in front.
 * parseResponse reads fixed offsets from byte 6 of the frame and yields at most one event.
 */
#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace features;

namespace {

constexpr std::uint8_t kNavigationCommand = 0x09;
constexpr std::uint8_t kImageTransferCommand = 0x17;
constexpr std::uint8_t kImageTransferKey = 0x04;
constexpr std::uint8_t kNaviStateKey = 0x05;
// Width and height given in DeviceStatus when the status frame is too short to carry both.
constexpr std::int64_t kUnknownSize = -1;
// Character limits for sendMapNaviStatus (8) and sendMapNaviData (30).
constexpr std::size_t kStatusCharacters = 8;
constexpr std::size_t kDataCharacters = 30;

BLECommand navigation(std::uint8_t key, const ByteWriter& payload, Packets packets) {
    return featureCommand(kNavigationCommand, key, payload.bytes(), packets);
}

/// The first `limit` characters and the flag that tells the device whether the limit was reached.
void appendCut(ByteWriter& out, const std::string& text, std::size_t limit) {
    // graphemePrefix keeps whole user-perceived characters, so a cut never splits one. The flag is
    // set whenever the kept count equals the limit: with limit 8, a 12-character text keeps 8 and
    // sets it, an exactly 8-character text also sets it, and a 5-character text keeps all 5 and
    // clears it.
    const auto kept = graphemePrefix(encodable(text), limit);
    out.appendU8(flag(graphemeCount(kept) == limit)).appendUtf8(kept);
}

}  // namespace

BLECommand NavigationCommandBuilder::queryDeviceType() const {
    return navigation(0x01, ByteWriter(), Packets::never);
}

BLECommand NavigationCommandBuilder::sendMapMode(std::int64_t mode) const {
    // Clamped: mode 300 is sent as 255 and -4 as 0.
    return navigation(0x05, ByteWriter().appendU8(clampedByte(mode)), Packets::never);
}

BLECommand NavigationCommandBuilder::sendNavigationAction(std::int64_t navModel, std::int64_t status,
                                                          std::int64_t flag,
                                                          const std::string& destination) const {
    ByteWriter out;
    // Unlike the map variant on the same key, each byte here is checked and refused outside 0-255
    // instead of clamped.
    out.appendU8(checkedByte(navModel, "navigation model"))
        .appendU8(checkedByte(status, "navigation status"))
        .appendU8(checkedByte(flag, "navigation flag"))
        .appendUtf8(encodable(destination));
    // Always cut into packets because the destination is sent whole and has no length limit.
    return navigation(0x02, out, Packets::always);
}

BLECommand NavigationCommandBuilder::sendMapNaviStatus(std::int64_t naviType, std::int64_t status,
                                                       const std::string& destination) const {
    ByteWriter out;
    out.appendU8(clampedByte(naviType)).appendU8(clampedByte(status));
    // The cut flag and kept text follow the two clamped bytes.
    appendCut(out, destination, kStatusCharacters);
    return navigation(0x02, out, Packets::always);
}

BLECommand NavigationCommandBuilder::sendNavigationData(std::int64_t orientation, bool flag,
                                                        const std::string& description) const {
    ByteWriter out;
    out.appendU8(checkedByte(orientation, "navigation orientation"))
        .appendU8(features::flag(flag))
        .appendUtf8(encodable(description));
    return navigation(0x03, out, Packets::always);
}

BLECommand NavigationCommandBuilder::sendMapNaviData(std::int64_t direction,
                                                     const std::string& destination) const {
    ByteWriter out;
    out.appendU8(clampedByte(direction));
    appendCut(out, destination, kDataCharacters);
    return navigation(0x03, out, Packets::always);
}

// Key 0x04 carries one byte; this variant refuses an out-of-range orientation while
// sendMapNaviDirection clamps it.
BLECommand NavigationCommandBuilder::sendCompassOrientation(std::int64_t orientation) const {
    return navigation(0x04, ByteWriter().appendU8(checkedByte(orientation, "compass orientation")),
                      Packets::never);
}

BLECommand NavigationCommandBuilder::sendMapNaviDirection(std::int64_t direction) const {
    return navigation(0x04, ByteWriter().appendU8(clampedByte(direction)), Packets::never);
}

BLECommand NavigationCommandBuilder::sendNaviTransferOverState(std::int64_t state) const {
    // The leading 0x00 matches the byte parseResponse expects at offset 6 of an image-transfer
    // report.
    return featureCommand(kImageTransferCommand, kImageTransferKey,
                          ByteWriter().appendU8(0x00).appendU8(clampedByte(state)).bytes(), Packets::never);
}

BLECommand NavigationCommandBuilder::sendNaviState(std::int64_t state, std::int64_t error,
                                                   std::int64_t frame) const {
    ByteWriter out;
    // Four bytes: state, error, a fixed 0x00, then frame; only the three given values are clamped.
    out.appendU8(clampedByte(state)).appendU8(clampedByte(error)).appendU8(0x00).appendU8(clampedByte(frame));
    return featureCommand(kImageTransferCommand, kNaviStateKey, out.bytes(), Packets::never);
}

std::vector<QZNavigationEvent> NavigationCommandBuilder::parseResponse(ByteView frame) {
    using E = QZNavigationEvent;
    const ByteReader f(frame);

    // Any key 0x02 frame ends navigation whatever its payload; key 0x01 needs the mode at byte 6,
    // any other key gives nothing.
    if (const auto key = frame::extendedKey(frame, kNavigationCommand)) {
        if (*key == 0x02) return {E{E::NavigationEnded{}}};
        const auto mode = f.u8At(6);
        if (*key != 0x01 || !mode) return {};
        // Big-endian 16-bit width at bytes 7-8 and height at 9-10; if either is missing both fall
        // back to -1.
        const auto width = f.be16At(7);
        const auto height = f.be16At(9);
        if (width && height) return {E{E::DeviceStatus{*mode, *width, *height}}};
        return {E{E::DeviceStatus{*mode, kUnknownSize, kUnknownSize}}};
    }

    // Only an image-transfer report whose byte 6 is 0x00 is decoded here.
    if (frame::extendedKey(frame, kImageTransferCommand) == kImageTransferKey && f.byteIs(6, 0x00)) {
        const auto state = f.u8At(7);
        // States 0 and 2 carry no count or name; state 1 needs a count at byte 8 and takes the
        // UTF-8 text from byte 9 on, or an empty one.
        if (state == 0 || state == 2) return {E{E::ImageTransfer{*state, std::nullopt, std::nullopt}}};
        const auto count = f.u8At(8);
        if (state == 1 && count) return {E{E::ImageTransfer{1, *count, f.utf8TailOrEmpty(9)}}};
    }
    // Other states, state 1 without a count, and every other frame give an empty list.
    return {};
}

}  // namespace qzble
